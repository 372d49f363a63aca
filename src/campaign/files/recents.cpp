#include "campaign/files/recents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "campaign/files/documents.h"
#include "campaign/files/files.h"
#include "campaign/store/store.h"
#include "common/text.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Reads exactly n digits at text[i].
std::optional<unsigned> digits(std::string_view text, std::size_t& i, std::size_t n) {
    if (i + n > text.size()) return std::nullopt;
    unsigned v = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const char c = text[i + k];
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    i += n;
    return v;
}

bool expect(std::string_view text, std::size_t& i, char c) {
    if (i >= text.size() || text[i] != c) return false;
    ++i;
    return true;
}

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
    const auto secs = std::chrono::floor<std::chrono::seconds>(since);
    Rfc3339Time t;
    t.local_seconds = secs.count();
    t.nanos = static_cast<std::int32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());
    return t;
}

}  // namespace

std::optional<Rfc3339Time> parse_rfc3339(std::string_view text) {
    std::size_t i = 0;
    auto year = digits(text, i, 4);
    if (!year || !expect(text, i, '-')) return std::nullopt;
    auto month = digits(text, i, 2);
    if (!month || *month < 1 || *month > 12 || !expect(text, i, '-')) return std::nullopt;
    auto day = digits(text, i, 2);
    if (!day || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
    if (i >= text.size() || (text[i] != 'T' && text[i] != 't' && text[i] != ' ')) return std::nullopt;
    ++i;
    auto hour = digits(text, i, 2);
    if (!hour || *hour > 23 || !expect(text, i, ':')) return std::nullopt;
    auto minute = digits(text, i, 2);
    if (!minute || *minute > 59 || !expect(text, i, ':')) return std::nullopt;
    auto second = digits(text, i, 2);
    if (!second || *second > 59) return std::nullopt;
    Rfc3339Time t;
    if (i < text.size() && text[i] == '.') {
        ++i;
        std::size_t count = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++count)
            if (count < 9) t.nanos = t.nanos * 10 + (text[i] - '0');
        if (count == 0) return std::nullopt;
        for (std::size_t k = count; k < 9; ++k) t.nanos *= 10;
    }
    if (i >= text.size()) return std::nullopt;
    if (text[i] == 'Z' || text[i] == 'z') {
        ++i;
    } else if (text[i] == '+' || text[i] == '-') {
        const int sign = text[i] == '-' ? -1 : 1;
        ++i;
        auto oh = digits(text, i, 2);
        if (!oh || *oh > 23 || !expect(text, i, ':')) return std::nullopt;
        auto om = digits(text, i, 2);
        if (!om || *om > 59) return std::nullopt;
        t.offset_minutes = sign * static_cast<std::int32_t>(*oh * 60 + *om);
    } else {
        return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    t.local_seconds = days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
    return t;
}

std::string format_rfc3339(const Rfc3339Time& time) {
    const std::int64_t days = time.local_seconds >= 0 ? time.local_seconds / 86400 : (time.local_seconds - 86399) / 86400;
    const std::int64_t secs = time.local_seconds - days * 86400;
    std::int64_t y = 0;
    unsigned m = 0, d = 0;
    civil_from_days(days, y, m, d);
    char out[64];
    int n = std::snprintf(out, sizeof out, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(y), m, d,
                          static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                          static_cast<long long>(secs % 60));
    std::string text(out, static_cast<std::size_t>(n));
    if (time.nanos != 0) {
        if (time.nanos % 1'000'000 == 0) n = std::snprintf(out, sizeof out, ".%03d", time.nanos / 1'000'000);
        else if (time.nanos % 1000 == 0) n = std::snprintf(out, sizeof out, ".%06d", time.nanos / 1000);
        else n = std::snprintf(out, sizeof out, ".%09d", time.nanos);
        text.append(out, static_cast<std::size_t>(n));
    }
    const int off = time.offset_minutes < 0 ? -time.offset_minutes : time.offset_minutes;
    n = std::snprintf(out, sizeof out, "%c%02d:%02d", time.offset_minutes < 0 ? '-' : '+', off / 60, off % 60);
    text.append(out, static_cast<std::size_t>(n));
    return text;
}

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
    while (ok && !rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), file.c_str()) != 0) (void)::unlink(temp.c_str());
}

void add_recent(const fs::path& file, std::string_view path, std::string_view opened_at) {
    const fs::path p(path);
    std::vector<Recent> list;
    list.push_back(Recent{std::string(path), std::string(opened_at)});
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
            if (!row || !*row) break;
            auto t = sending_time(rows->optional_text(2), rows->text(1));
            if (!t) continue;
            const bool future = before(now, *t);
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
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    std::string ext = name.substr(dot + 1);
    if (!json::is_valid_utf8(ext)) return std::nullopt;
    ext = ascii_lower(ext);
    if (ext != "sms" && ext != "plumet") return std::nullopt;
    const fs::path full = arg.is_absolute() ? arg : current_folder / arg;
    struct stat st{};
    if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return display_text(full);
}

}  // namespace plumet
