// The campaigns opened lately ("recents.json", at most 10, most recent first), their summaries for the home
// screen, and the filter of the paths handed to the program at launch.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json/record.h"
#include "model/recents.h"

namespace plumet {

inline constexpr std::size_t kMaxRecents = 10;

struct RecentItem {
    std::string path;
    std::string file_name;  // empty when the path has none
    std::string folder;     // empty when the path has none
    std::string opened_at;
    bool exists = false;
    bool operator==(const RecentItem&) const = default;
};

struct RecentSummary {
    std::string path;
    std::int64_t recipients = 0;
    bool has_message = false;
    std::optional<std::string> next_scheduled;  // earliest future planned sending
    std::int64_t upcoming = 0;                  // future planned sending rows
    std::optional<std::string> last_sent;       // latest past sending
    std::optional<std::string> modified_at;     // the file's last change, UTC
    bool operator==(const RecentSummary&) const = default;
};

template <>
inline constexpr auto json::json_form<RecentItem> = json::record<RecentItem>(
    "RecentItem",
    json::field("path", &RecentItem::path),
    json::field("fileName", &RecentItem::file_name),
    json::field("folder", &RecentItem::folder),
    json::field("openedAt", &RecentItem::opened_at),
    json::field("exists", &RecentItem::exists));

template <>
inline constexpr auto json::json_form<RecentSummary> = json::record<RecentSummary>(
    "RecentSummary",
    json::field("path", &RecentSummary::path),
    json::field("recipients", &RecentSummary::recipients),
    json::field("hasMessage", &RecentSummary::has_message),
    json::field("nextScheduled", &RecentSummary::next_scheduled),
    json::field("upcoming", &RecentSummary::upcoming),
    json::field("lastSent", &RecentSummary::last_sent),
    json::field("modifiedAt", &RecentSummary::modified_at));

// The stored list; a missing or broken file gives the empty list.
std::vector<Recent> read_recents(const std::filesystem::path& file);
std::vector<RecentItem> load_recents(const std::filesystem::path& file);
// Replaces the file through a temporary file and a rename; failures are ignored.
void save_recents(const std::filesystem::path& file, const std::vector<Recent>& list);
// Puts the path first (dropping other entries of the same file) and keeps 10 entries.
void add_recent(const std::filesystem::path& file, std::string_view path, std::string_view opened_at);
void forget_recent(const std::filesystem::path& file, std::string_view path);
void clear_recents(const std::filesystem::path& file);

// A campaign file summarised without opening it as a document; none when it cannot be read as a campaign.
std::optional<RecentSummary> summarize_campaign_file(const std::filesystem::path& path);

// The full path of a launch argument naming an existing campaign (".plumet") or legacy campaign (".sms")
// file, in any case; none for anything else.
std::optional<std::string> filter_launch_path(const std::filesystem::path& current_folder, std::string_view argument);

}  // namespace plumet
