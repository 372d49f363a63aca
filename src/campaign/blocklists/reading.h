// Reading the local copy of the block lists: one page of a list (newest first), the numbers of a list, the
// stored entries for an export or a backup, and each list's status. Nothing here calls the web API; each call
// opens its own connection (WAL: a synchronisation writing at the same time does not block it, and it sees
// the lists as they were before that synchronisation's commit). Every user text is bound as a parameter.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/export_records.h"
#include "model/grid_answers.h"

namespace plumet {

// One stored entry, as exported or backed up.
struct BlocklistRow {
    std::string msisdn;
    std::optional<std::int64_t> added_at;  // Unix seconds
    std::optional<std::string> source;
    bool operator==(const BlocklistRow&) const = default;
};

// Every entry of the list, by number.
std::expected<std::vector<BlocklistRow>, std::string> read_blocklist_entries(const std::filesystem::path& db_path,
                                                                             Kind kind);

// The entries matching the search (all of them when the search reads as no number: parse_phone_lenient), at
// most 1,000 from `offset`, newest web-API entries first, then the entries added here by number; `total`
// counts every match. The limit is brought within 1 to 1,000 and the offset to 0 or more.
std::expected<BlocklistPage, std::string> page_blocklist(const std::filesystem::path& db_path, Kind kind,
                                                         std::string_view search, std::int64_t offset,
                                                         std::int64_t limit);

// The numbers matching the search, in page order, without limit.
std::expected<std::vector<std::string>, std::string> list_blocklist_numbers(const std::filesystem::path& db_path,
                                                                            Kind kind, std::string_view search);

// The two lists' status, STOP first.
std::expected<std::vector<BlocklistStatus>, std::string> read_lists_status(const std::filesystem::path& db_path);

}  // namespace plumet
