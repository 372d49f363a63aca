// What the doc_call gateway hands, through the runner, to every operation of one call.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "webapi/api_access.h"
#include "campaign/files/doc_state.h"

namespace plumet {

struct OperationContext {
    std::filesystem::path work_dir;      // the working copies; its parent is the application data folder
    std::filesystem::path recents_file;  // recents.json
    std::optional<ApiAccess> api;        // only for the operations that need the web API
    DocState doc;
};

// The call's web-API access, or "Accès à l'API non configuré.".
std::expected<ApiAccess, std::string> api_config(const OperationContext& context);

}  // namespace plumet
