// Additions to and removals from the account's block lists. Every change is made on the web API first, in
// batches of 500 numbers, and only what the web API applied is then mirrored into the local copy, one
// transaction per batch, so that the local copy never holds what the account does not.
//
// A mass removal (11 numbers or more, or at least as many as the list holds) is refused unless the count is
// typed to confirm it, and is preceded by a CSV copy of the entries about to go, written in the folder
// "Sauvegardes", created readable by its owner only and read back before anything is removed: when the copy
// cannot be written, nothing is removed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "campaign/blocklists/lists_progress.h"
#include "model/export_records.h"
#include "model/op_result.h"
#include "webapi/api_access.h"

namespace plumet {

struct ParsedNumbers {
    std::vector<std::string> numbers;     // msisdns, each once, in order of first appearance
    std::vector<std::string> unreadable;  // the pieces that are no valid number, as read
    bool operator==(const ParsedNumbers&) const = default;
};

// The numbers of a pasted text or file: pieces cut at tabs, line ends, commas and semicolons, trimmed of
// blanks and of double quotes; pieces without a digit, with a colon (a time) or shaped like a date (three
// groups of digits separated by "-", "/" or "." with the year first or last) are skipped.
ParsedNumbers parse_list_numbers(std::string_view text);

// Sends the numbers to the web API (POST to add, DELETE to remove, on /blacklist or /bouncelist) and mirrors
// what it applied (a number it reports as already in, or already out of, the list counts as applied); phase
// "write" with `done` rising by batch. The number applied; "L'API a refusé : {errors}" (at most three reasons)
// when it refused every number; the web API's error as it comes (earlier batches stay applied, here and
// there); "Copie locale des listes : {e}" when the mirror fails.
std::expected<std::uint64_t, OpError> edit_blocklist_via_api(const ApiAccess& access,
                                                             const std::filesystem::path& db_path, Kind kind,
                                                             const std::vector<std::string>& numbers, bool add,
                                                             ListsProgressHandle& progress);

struct RemovalOutcome {
    std::optional<std::filesystem::path> backup;  // the copy written before a mass removal
    std::uint64_t count = 0;                      // numbers the web API removed
};

// A removal, with the mass-removal rule: "Retrait massif : tapez le nombre d'entrées pour le confirmer."
// unless `confirm` equals the count; "Copie de sécurité impossible, rien n'a été retiré : {e}" when the copy
// fails (the web API is then not called). The copy is named "retrait-desabonnes-{stamp}.csv" or
// "retrait-npai-{stamp}.csv" (UTC "%Y%m%d-%H%M%S"), with "-2" to "-99" before ".csv" when the name is taken.
std::expected<RemovalOutcome, OpError> apply_blocklist_edit(const ApiAccess& access,
                                                            const std::filesystem::path& db_path, Kind kind,
                                                            const std::vector<std::string>& numbers,
                                                            std::optional<std::int64_t> confirm,
                                                            const std::filesystem::path& backup_dir,
                                                            ListsProgressHandle& progress);

}  // namespace plumet
