// The Axonaut connector: the companies of an account, of the kinds the user ticks, and their employees as the
// table staged for the import. The API has one fixed address (a build setting); the key goes only in the
// "userApiKey" header, never in a query, a message or the log. Each kind is read page by page from page 1;
// a page that brings no company new to that kind ends it (an API that ignores "page" included). Runs on the
// caller's thread, one request at a time; a page failing midway gives its error and no table.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "model/connector_records.h"
#include "model/import_records.h"

namespace plumet {

// The service name under which the base address may be pointed elsewhere and the details are saved.
inline constexpr std::string_view kAxonautService = "axonaut";

std::expected<StagedImport, std::string> fetch_axonaut_companies(std::string_view key, const Kinds& kinds);

}  // namespace plumet
