// Working copies left behind by a program that ended without closing its document: listed at start, reopened
// as the current document or discarded.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "campaign/files/open_document.h"
#include "model/json/record.h"

namespace plumet {

struct RecoveryCopy {
    std::string id;                           // the working copy's file name without its extension
    std::string file_name;                    // the campaign's file name, or "Sans titre.plumet"
    std::optional<std::string> source;        // the campaign path recorded in the side file
    std::optional<std::string> modified_at;   // the copy's last change, UTC, "YYYY-MM-DDThh:mm:ssZ"
    std::int64_t rows = 0;
    bool operator==(const RecoveryCopy&) const = default;
};

template <>
inline constexpr auto json::json_form<RecoveryCopy> = json::record<RecoveryCopy>(
    "RecoveryCopy",
    json::field("id", &RecoveryCopy::id),
    json::field("fileName", &RecoveryCopy::file_name),
    json::field("source", &RecoveryCopy::source),
    json::field("modifiedAt", &RecoveryCopy::modified_at),
    json::field("rows", &RecoveryCopy::rows));

// The copies of the work folder that no running program holds (their side file is not locked), in the order
// the system lists them; unreadable, malformed and non-campaign entries are left out. Never fails.
std::vector<RecoveryCopy> list_orphan_working_copies(const std::filesystem::path& work_folder);
// Reopens a copy in place as the current document, marked restored (unsaved).
std::expected<OpenDocument, std::string> recover_working_copy(const std::filesystem::path& work_folder,
                                                              std::string_view id);
// Deletes a copy's files.
std::expected<void, std::string> discard_working_copy(const std::filesystem::path& work_folder, std::string_view id);

}  // namespace plumet
