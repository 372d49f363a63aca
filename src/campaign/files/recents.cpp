/*
 * Keeps a JSON list of opened campaigns on disk and draws summary figures from campaign files. No
 * list stays in memory between calls: adding or forgetting an entry reads the file, builds a new
 * list and writes it back whole, so an unreadable list is replaced by the next change. Summaries
 * use a read-only connection and sort sendings into past and future by the clock. A separate check
 * filters launch paths.
 */
#include "campaign/files/recents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "campaign/files/documents.h"
#include "campaign/files/files.h"
#include "campaign/store/store.h"
#include "common/text.h"
#include "common/utc_time.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;

// Compares instants, not their written form: 14:00+02:00 and 12:00Z are equal, so neither is
// before the other.
bool before(const Rfc3339Time& a, const Rfc3339Time& b) {
    return a.utc_seconds() != b.utc_seconds() ? a.utc_seconds() < b.utc_seconds() : a.nanos < b.nanos;
}

// The row's time: its planned time when it reads, else its request time.
std::optional<Rfc3339Time> sending_time(const std::optional<std::string>& scheduled, const std::string& requested) {
    if (scheduled)
        if (auto t = parse_rfc3339(*scheduled)) return t;
    return parse_rfc3339(requested);
}

Rfc3339Time now_utc() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // Floor rounds down even before 1970, so the remainder stays within 0 to 999,999,999
    // nanoseconds.
    const auto secs = std::chrono::floor<std::chrono::seconds>(since);
    Rfc3339Time t;
    t.local_seconds = secs.count();
    t.nanos = static_cast<std::int32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());
    return t;
}

}  // namespace

std::vector<Recent> read_recents(const fs::path& file) {
    auto text = read_text_file(file);
    if (!text) return {};
    auto list = json::from_text<std::vector<Recent>>(*text);
    if (!list) return {};
    return std::move(*list);
}

std::vector<RecentItem> load_recents(const fs::path& file) {
    std::vector<RecentItem> out;
    for (Recent& r : read_recents(file)) {
        const fs::path p(r.path);
        RecentItem item;
        item.file_name = display_text(p.filename());
        item.folder = display_text(p.parent_path());
        // Looked up on each load: a campaign deleted since stays listed, with exists false.
        item.exists = file_exists(p);
        item.path = std::move(r.path);
        item.opened_at = std::move(r.opened_at);
        out.push_back(std::move(item));
    }
    return out;
}

void save_recents(const fs::path& file, const std::vector<Recent>& list) {
    std::error_code ec;
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
    const std::string text = json::to_indented_text(json::to_ordered(list));
    // A temporary file beside it, then a rename: a crash or a full disk never leaves half a list.
    fs::path temp = file;
    temp += '.';
    temp += random_token();
    temp += ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string_view rest = text;
    bool ok = true;
    // One write may take only part of the text: if 200 of 500 bytes go, the next turn sends the
    // remaining 300. A result of 0 counts as failure.
    while (ok && !rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // The close stands first so that the descriptor is released even after a failed write. Its own
    // error counts too, and either failure skips the rename, which keeps the old list.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), file.c_str()) != 0) (void)::unlink(temp.c_str());
}

void add_recent(const fs::path& file, std::string_view path, std::string_view opened_at) {
    const fs::path p(path);
    std::vector<Recent> list;
    list.push_back(Recent{std::string(path), std::string(opened_at)});
    // The new entry already counts towards the limit: with 10 stored entries and no match, the
    // first 9 are kept and the last is dropped.
    for (Recent& r : read_recents(file))
        if (list.size() < kMaxRecents && !same_path(fs::path(r.path), p)) list.push_back(std::move(r));
    save_recents(file, list);
}

void forget_recent(const fs::path& file, std::string_view path) {
    std::vector<Recent> list = read_recents(file);
    const fs::path p(path);
    std::erase_if(list, [&](const Recent& r) { return same_path(fs::path(r.path), p); });
    save_recents(file, list);
}

void clear_recents(const fs::path& file) { save_recents(file, {}); }

std::optional<RecentSummary> summarize_campaign_file(const fs::path& path) {
    auto conn = open_read_only(path);
    if (!conn) return std::nullopt;
    RecentSummary summary;
    {
        // This count decides whether the file passes as a campaign; a failure in the later queries
        // only leaves their fields at the defaults.
        auto count = conn->prepare("SELECT COUNT(*) FROM recipients");
        if (!count) return std::nullopt;
        auto row = count->step();
        if (!row || !*row) return std::nullopt;
        summary.recipients = count->int64(0);
    }
    if (auto msg = conn->prepare("SELECT TRIM(COALESCE(text, '')) <> '' FROM message WHERE id = 1")) {
        auto row = msg->step();
        summary.has_message = row && *row && msg->int64(0) != 0;
    }
    const Rfc3339Time now = now_utc();
    std::optional<Rfc3339Time> next, last;
    if (auto rows = conn->prepare(
            "SELECT status, requested_at, scheduled_for FROM sendings WHERE kind IN ('real', 'legacy') AND status "
            "NOT IN ('cancelled', 'error')")) {
        for (;;) {
            auto row = rows->step();
            // An error ends the loop just as the last row does, keeping the figures gathered so
            // far.
            if (!row || !*row) break;
            auto t = sending_time(rows->optional_text(2), rows->text(1));
            if (!t) continue;
            const bool future = before(now, *t);
            // With now at 12:00, scheduled rows at 13:00 and 15:00 give upcoming 2 and next 13:00.
            // A row at 11:00 counts as past even if still marked scheduled, and a future row with
            // another status counts for neither.
            if (rows->text(0) == "scheduled" && future) {
                ++summary.upcoming;
                if (!next || before(*t, *next)) next = t;
            } else if (!future) {
                if (!last || before(*last, *t)) last = t;
            }
        }
    }
    if (next) summary.next_scheduled = format_rfc3339(*next);
    if (last) summary.last_sent = format_rfc3339(*last);
    summary.modified_at = modified_at_text(path);
    summary.path = display_text(path);
    return summary;
}

std::optional<std::string> filter_launch_path(const fs::path& current_folder, std::string_view argument) {
    const fs::path arg(argument);
    const std::string name = arg.filename().native();
    const std::size_t dot = name.rfind('.');
    // A name such as ".plumet", whose only dot comes first, has no extension here.
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    std::string ext = name.substr(dot + 1);
    if (!json::is_valid_utf8(ext)) return std::nullopt;
    ext = ascii_lower(ext);
    if (ext != "sms" && ext != "plumet") return std::nullopt;
    const fs::path full = arg.is_absolute() ? arg : current_folder / arg;
    struct stat st{};
    // stat follows symbolic links, so a link to a campaign file is accepted, while a folder named
    // "x.plumet" is not.
    if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return display_text(full);
}

}  // namespace plumet
