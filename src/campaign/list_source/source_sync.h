// The comparison of a linked list with its source read again, and its application. Rows are matched by their
// sync key (the msisdn of the phone, a lost leading zero put back; the phone's digits when it does not read as
// a number): a source key no recipient has is added, a recipient whose mapped columns differ is updated, a
// recipient the source no longer lists is missing (removed when the link says so). An applied run writes the
// updates, the removals, the additions and the link with its new lastSync in ONE transaction: a failure
// anywhere leaves the campaign as it was; the runner's undo step takes the whole run back.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "campaign/import/import_table.h"
#include "campaign/store/store.h"
#include "model/list_source_records.h"

namespace plumet {

// The key by which a phone text is matched; may be empty (no digit at all).
std::string sync_key(std::string_view phone);

struct SourceMapping {
    std::size_t phone_index = 0;
    std::vector<std::pair<std::size_t, std::int64_t>> columns;  // (source column, campaign column id)
};

// The saved mapping found again among the re-read headers (trimmed, ASCII case-insensitive); entries of deleted
// columns dropped. Refuses a header that is gone and a mapping without the phone.
std::expected<SourceMapping, std::string> check_source_mapping(const std::vector<std::string>& headers,
                                                               const std::vector<MappingEntry>& mapping,
                                                               const std::unordered_set<std::int64_t>& column_ids);

// Looks at the report of a merge about to be applied; a refusal ends the call before anything is written.
using SyncCheck = std::function<std::expected<void, std::string>(const SyncReport&)>;

// The report of the merge; with `apply`, the merge done (see the head of this file) once `check` (when given)
// accepted its report. `link` carries the owner and removeMissing of this run; `label` becomes the source of
// added recipients.
std::expected<SyncReport, std::string> sync_list_source(Store& store, const ListSource& link, std::string_view label,
                                                        const std::vector<std::string>& headers, const CellTable& rows,
                                                        bool apply, const SyncCheck& check = {});

}  // namespace plumet
