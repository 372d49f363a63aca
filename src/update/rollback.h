// Going back to the previous version: offered on Windows only.
#pragma once

#include <expected>
#include <string>

#include "model/json/input.h"

namespace plumet {

// The command rollback_start: on this system always "Le retour à l'ancienne version n'existe que sous
// Windows.".
std::expected<json::Value, std::string> rollback_start();

}  // namespace plumet
