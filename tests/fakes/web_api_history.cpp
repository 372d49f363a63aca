/*
 * Keeps lists of sendings, statuses and replies and answers GET requests from them through
 * callbacks installed in a WebApiFake. A request first uses up a reply queued for its route, then
 * is answered by path, by sending id or by period, with statuses split into pages. Requests coming
 * through the fake take its lock first and this object's second, so nothing here may call the fake
 * while holding its own lock.
 */
#include "web_api_history.h"

#include <cstdio>
#include <ctime>
#include <optional>

namespace plumet::fakes {
namespace {

// The query's pairs, decoded; the first value of a repeated name.
std::map<std::string, std::string> query_pairs(const std::string& query) {
    httplib::Params params;
    httplib::detail::parse_query_text(query, params);
    std::map<std::string, std::string> out;
    for (const auto& [name, value] : params) out.try_emplace(name, value);
    return out;
}

// "YYYY-MM-DDThh:mm:ss" then "Z" or "+hh:mm" / "-hh:mm", as seconds since 1970.
std::optional<std::time_t> seconds_of(const nlohmann::json& value) {
    if (!value.is_string()) return std::nullopt;
    const std::string text = value.get<std::string>();
    std::tm tm{};
    int consumed = 0;
    // %n stores how many characters were read and is not counted in the result, hence 6. For
    // "2024-03-01T12:00:00+02:00" it stores 19, leaving "+02:00" as the zone.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &consumed) != 6)
        return std::nullopt;
    // std::tm counts years from 1900 and months from 0.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // timegm reads the fields as UTC, so the machine's own time zone has no effect.
    std::time_t seconds = timegm(&tm);
    const std::string zone = text.substr(static_cast<std::size_t>(consumed));
    int hours = 0, minutes = 0;
    if (zone == "Z") return seconds;
    if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') &&
        std::sscanf(zone.c_str() + 1, "%2d:%2d", &hours, &minutes) == 2) {
        const std::time_t offset = hours * 3600 + minutes * 60;
        // A zone ahead of UTC is subtracted: 12:00:00+02:00 loses 7200 seconds and becomes
        // 10:00:00 UTC.
        return zone[0] == '+' ? seconds - offset : seconds + offset;
    }
    // Anything else after the seconds, such as a fraction, makes the time unreadable.
    return std::nullopt;
}

bool in_period(const nlohmann::json& record, const char* key, std::time_t start, std::time_t end) {
    if (!record.is_object() || !record.contains(key)) return false;
    const auto at = seconds_of(record[key]);
    // The end is excluded, so a record on the border of two adjoining periods falls only in the
    // later one.
    return at && *at >= start && *at < end;
}

bool of_sending(const nlohmann::json& record, const std::string& id) {
    if (!record.is_object() || !record.contains("SendingId")) return false;
    const nlohmann::json& value = record["SendingId"];
    // The id may be stored as text or as a number: both "42" and 42 match the query value 42,
    // since dump() writes the number as its digits.
    return value.is_string() ? value.get<std::string>() == id : value.dump() == id;
}

const char* const kRoutes[] = {"/history", "/status", "/replies"};

}  // namespace

// The callbacks capture this object, and its destructor uses the fake again, so the fake must
// outlive it.
FakeHistory::FakeHistory(WebApiFake& fake, Mount mount) : fake_(fake), mount_(mount) {
    if (mount_ == Mount::Responder) {
        fake_.set_responder([this](const ApiRequest& request) { return answer(request); });
        return;
    }
    for (const char* path : kRoutes) fake_.set_route("GET", path, [this](const ApiRequest& request) { return answer(request); });
}

// The fake calls its responder and routes under its own lock: once this returns, no answer of this object runs
// or starts.
FakeHistory::~FakeHistory() {
    if (mount_ == Mount::Responder) {
        fake_.set_responder(nullptr);
        return;
    }
    for (const char* path : kRoutes)
        fake_.set_route("GET", path, [](const ApiRequest&) { return ApiReply{404, R"({"Message":"no"})"}; });
}

void FakeHistory::add_sending(nlohmann::json record) {
    std::lock_guard guard(lock_);
    sendings_.push_back(std::move(record));
}

void FakeHistory::add_status(nlohmann::json record) {
    std::lock_guard guard(lock_);
    statuses_.push_back(std::move(record));
}

void FakeHistory::add_reply(nlohmann::json record) {
    std::lock_guard guard(lock_);
    replies_.push_back(std::move(record));
}

void FakeHistory::set_page_size(std::size_t statuses) {
    std::lock_guard guard(lock_);
    page_size_ = statuses;
}

void FakeHistory::set_endless_pages(int pages) {
    std::lock_guard guard(lock_);
    endless_pages_ = pages;
}

void FakeHistory::fail_next(const std::string& route, ApiReply reply) {
    std::lock_guard guard(lock_);
    // The route is matched as exact text against the key built in answer(), and replies queued for
    // one route are used first in, first out.
    failures_[route].push_back(std::move(reply));
}

std::optional<ApiReply> FakeHistory::answer_if_held(const ApiRequest& request) {
    {
        // Locked only for this block, because answer() takes the same non-recursive mutex.
        std::lock_guard guard(lock_);
        const std::map<std::string, std::string> query = query_pairs(request.query);
        if (const auto sending = query.find("sendingid"); sending != query.end()) {
            const auto held = [&](const std::vector<nlohmann::json>& records) {
                for (const nlohmann::json& r : records)
                    if (of_sending(r, sending->second)) return true;
                return false;
            };
            // Looked up before any queued failure, so a failure queued for a sending that has no
            // record is not used up here.
            if (!held(statuses_) && !held(replies_) && !held(sendings_)) return std::nullopt;
        }
    }
    return answer(request);
}

ApiReply FakeHistory::answer(const ApiRequest& request) {
    std::lock_guard guard(lock_);
    if (request.method != "GET") return ApiReply{405, R"({"Message":"no"})"};
    const std::map<std::string, std::string> query = query_pairs(request.query);
    const auto sending = query.find("sendingid");
    // Other parameters are dropped from the key: a reading by period is "/status", one for sending
    // 7 is "/status?sendingid=7".
    const std::string route = sending == query.end() ? request.path : request.path + "?sendingid=" + sending->second;
    // A used-up queue stays in the map, so it must also be checked for being empty.
    if (auto it = failures_.find(route); it != failures_.end() && !it->second.empty()) {
        ApiReply reply = std::move(it->second.front());
        it->second.pop_front();
        return reply;
    }

    if (request.path == "/history") return ApiReply{200, nlohmann::json{{"data", sendings_}}.dump()};
    if (request.path != "/status" && request.path != "/replies") return ApiReply{404, R"({"Message":"no"})"};
    const bool statuses = request.path == "/status";
    const std::vector<nlohmann::json>& records = statuses ? statuses_ : replies_;
    nlohmann::json out = nlohmann::json::array();
    // A sending id takes precedence over a period, and its records are neither filtered by time
    // nor paged.
    if (sending != query.end()) {
        for (const nlohmann::json& r : records)
            if (of_sending(r, sending->second)) out.push_back(r);
        return ApiReply{200, out.dump()};
    }

    const auto start = query.contains("start") ? seconds_of(query.at("start")) : std::nullopt;
    const auto end = query.contains("end") ? seconds_of(query.at("end")) : std::nullopt;
    if (!start || !end) return ApiReply{400, R"({"Message":"start and end are required"})"};
    // Pointers into the stored records; they stay valid because the lock is held until the answer
    // is built.
    std::vector<const nlohmann::json*> found;
    for (const nlohmann::json& r : records)
        if (in_period(r, statuses ? "SentOn" : "ReceivedOn", *start, *end)) found.push_back(&r);
    if (!statuses) {
        for (const nlohmann::json* r : found) out.push_back(*r);
        return ApiReply{200, out.dump()};
    }

    // Cursors are "p<index of the page's first status>".
    std::size_t first = 0;
    if (auto after = query.find("after"); after != query.end()) {
        if (!after->second.starts_with("p")) return ApiReply{400, R"({"Message":"bad cursor"})"};
        first = std::stoul(after->second.substr(1));
    }
    // With five statuses and pages of 2, the first page holds 0 and 1 and names "p2", the next
    // holds 2 and 3 and names "p4", and the last holds 4 and names none. A cursor past the end
    // gives an empty page.
    for (std::size_t i = first; i < found.size() && i < first + page_size_; ++i) out.push_back(*found[i]);
    ApiReply::Headers headers;
    const bool endless = endless_pages_ > 0;
    // Each status page read by period uses up one, even where a next page would have been named
    // anyway.
    if (endless) --endless_pages_;
    if (endless || first + page_size_ < found.size())
        headers.emplace_back("X-Next-After", "p" + std::to_string(first + page_size_));
    return ApiReply{200, out.dump(), std::move(headers)};
}

}  // namespace plumet::fakes
