/*
 * Answers the rollback command with a translated refusal, without touching the installation.
 */
#include "update/rollback.h"

#include "i18n/i18n.h"

namespace plumet {

std::expected<json::Value, std::string> rollback_start() {
    return std::unexpected(build_message("Le retour à l'ancienne version n'existe que sous Windows."));
}

}  // namespace plumet
