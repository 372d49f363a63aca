// The contact lists kept in the signed-in account on the messaging web API, read as a recipient table. The
// list goes through the web-API client (its bearer token, time-outs, exchange log and error texts, the
// session-retry signal passed on unchanged) and keeps every contact as it is: choosing and checking phone
// numbers is the staging step's work. Pages of 5000 contacts, at most 400 (so a list of 2,000,000 contacts
// or more is refused); a page equal to the one before is refused too (a web API ignoring its offset). All
// contacts are held until the table is built; a failure at any page gives its error and no table.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "model/import_records.h"
#include "model/json/record.h"
#include "model/op_result.h"
#include "webapi/api_access.h"

namespace plumet {

inline constexpr std::int64_t kListPageSize = 5000;
inline constexpr std::size_t kListMaxPages = 400;

// GET /lists/{id}?withTypes=true for the label and the fields, then /lists/{id}/contacts page by page.
std::expected<StagedImport, OpError> fetch_list_contacts(const ApiAccess& access, std::int64_t list_id);

// The table of the contacts read: "Téléphone" always, then "Prénom", "Nom" and "E-mail" when the list's
// "BaseFields" name them, then one column per extra field (a key met before adds nothing); one row per
// contact, cells as written (strings untrimmed, other values as compact JSON, missing and null empty).
StagedImport parse_list_contacts_page(std::string label, const json::Value& description,
                                      const std::vector<json::Value>& contacts);

}  // namespace plumet
