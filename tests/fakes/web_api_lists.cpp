/*
 * Keeps named lists of numbers in memory and serves them as web API replies. The constructor
 * installs answer() as the fake's responder. Each request then takes one path: the route is
 * checked, an edit is recorded, a queued reply is used if there is one, and otherwise the list
 * itself is read or changed. Tests prepare and inspect the same state from outside, so the
 * setters, the getters and answer() take lock_. Queued replies and recorded edits share keys such
 * as "POST blacklist", the path without its slash.
 */
#include "web_api_lists.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

namespace plumet::fakes {
namespace {

// Reduces a stored phone to the form edits name it by: "+33612345678" gives "33612345678".
std::string digits_of(const std::string& phone) {
    std::string out;
    for (char c : phone)
        if (c >= '0' && c <= '9') out.push_back(c);
    return out;
}

// Splits the query on '&': in "a=1&lastid=42" the second pair starts at 4 and gives 42. Without
// the parameter the result is 0, below any positive id, so a first download starts at the
// beginning.
std::int64_t last_id_of(const std::string& query) {
    for (std::size_t at = 0; at < query.size();) {
        std::size_t end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(at, end - at);
        if (pair.starts_with("lastid=")) return std::stoll(pair.substr(7));
        // On the last pair this lands one past the query's size, which ends the loop.
        at = end + 1;
    }
    return 0;
}

// dump() adds the surrounding quotes and the escapes, so callers write none of their own.
void append_json_string(std::string& out, const std::string& text) {
    out += nlohmann::json(text).dump();
}

}  // namespace

FakeBlocklists::FakeBlocklists(WebApiFake& fake) : fake_(fake) {
    fake_.set_responder([this](const ApiRequest& request) { return answer(request); });
}

// The fake calls its responder under its own lock: once this returns, no answer of this object runs or starts.
FakeBlocklists::~FakeBlocklists() { fake_.set_responder(nullptr); }

void FakeBlocklists::fill(const std::string& list, std::int64_t count, std::int64_t first_id, std::int64_t first_number) {
    std::lock_guard guard(lock_);
    auto& entries = lists_[list];
    // Counts the entries already there, because a second fill appends to the first.
    entries.reserve(entries.size() + static_cast<std::size_t>(count));
    static const char* const kSources[] = {"sms", "detected", "manual", ""};
    for (std::int64_t i = 0; i < count; ++i) {
        char phone[32];
        // Pads to at least 8 digits: 5 becomes "+33600000005".
        std::snprintf(phone, sizeof phone, "+336%08lld", static_cast<long long>(first_number + i));
        char date[32];
        // Days stop at 28 so that the date exists in every month; i = 13 gives 2024-02-14.
        std::snprintf(date, sizeof date, "2024-%02lld-%02lld 10:00:00", static_cast<long long>(1 + i % 12),
                      static_cast<long long>(1 + i % 28));
        // Every fourth entry has an empty source and is therefore served without a Source field.
        entries.push_back(ListEntry{first_id + i, phone, date, kSources[i % 4]});
    }
}

void FakeBlocklists::add(const std::string& list, ListEntry entry) {
    std::lock_guard guard(lock_);
    lists_[list].push_back(std::move(entry));
}

void FakeBlocklists::set_details(bool sent) {
    std::lock_guard guard(lock_);
    details_ = sent;
}

void FakeBlocklists::fail_next(const std::string& method, const std::string& list, ApiReply reply) {
    std::lock_guard guard(lock_);
    failures_[method + " " + list].push_back(std::move(reply));
}

void FakeBlocklists::pass_next(const std::string& method, const std::string& list) {
    std::lock_guard guard(lock_);
    // An empty optional holds a place in the queue: pass_next followed by fail_next lets one page
    // through and fails the second.
    failures_[method + " " + list].push_back(std::nullopt);
}

void FakeBlocklists::refuse(const std::string& msisdn) {
    std::lock_guard guard(lock_);
    refused_.insert(msisdn);
}

std::vector<ListEntry> FakeBlocklists::entries(const std::string& list) const {
    std::lock_guard guard(lock_);
    auto it = lists_.find(list);
    return it == lists_.end() ? std::vector<ListEntry>{} : it->second;
}

std::vector<std::vector<std::string>> FakeBlocklists::edits(const std::string& method, const std::string& list) const {
    std::lock_guard guard(lock_);
    auto it = edits_.find(method + " " + list);
    return it == edits_.end() ? std::vector<std::vector<std::string>>{} : it->second;
}

ApiReply FakeBlocklists::answer(const ApiRequest& request) {
    // Called under the fake's lock, one request at a time.
    std::lock_guard guard(lock_);
    if (request.path != "/blacklist" && request.path != "/bouncelist") return ApiReply{404, R"({"Message":"no"})"};
    const std::string list = request.path.substr(1);
    std::vector<std::string> numbers;
    if (request.method != "GET") {
        // With exceptions off, an unreadable body gives a value that is no object, and the edit is
        // recorded with no numbers.
        const nlohmann::json sent = nlohmann::json::parse(request.body, nullptr, false);
        if (sent.is_object() && sent.contains("PhoneNumbers") && sent["PhoneNumbers"].is_array())
            for (const auto& n : sent["PhoneNumbers"])
                if (n.is_string()) numbers.push_back(n.get<std::string>());
        // Recorded before the queue is looked at, so that an edit answered by a queued reply still
        // counts.
        edits_[request.method + " " + list].push_back(numbers);
    }
    if (auto it = failures_.find(request.method + " " + list); it != failures_.end() && !it->second.empty()) {
        std::optional<ApiReply> reply = it->second.front();
        it->second.pop_front();
        // A queued reply leaves the list unchanged, even for a POST or DELETE.
        if (reply) return *reply;
    }
    auto& entries = lists_[list];
    if (request.method == "GET") {
        const std::int64_t last_id = last_id_of(request.query);
        std::string body = "[";
        for (const ListEntry& e : entries) {
            // Strictly above: a client that sends the last id it received does not get that entry
            // twice.
            if (e.id <= last_id) continue;
            if (body.size() > 1) body += ',';
            body += "{\"Id\":" + std::to_string(e.id) + ",\"PhoneNumber\":";
            append_json_string(body, e.phone);
            if (!e.date.empty()) {
                body += ",\"DateAdded\":";
                append_json_string(body, e.date);
            }
            if (!e.source.empty()) {
                body += ",\"Source\":";
                append_json_string(body, e.source);
            }
            body += '}';
        }
        body += ']';
        ApiReply::Headers headers;
        if (details_) headers.emplace_back("x-plumet-details", "1");
        return ApiReply{200, std::move(body), std::move(headers)};
    }

    nlohmann::json ok = nlohmann::json::array();
    nlohmann::json errors = nlohmann::json::array();
    // Numbers are handled one by one against the current list, so a number sent twice in one POST
    // is added, then reported as already there. Methods other than GET and POST remove.
    for (const std::string& number : numbers) {
        const auto held = std::find_if(entries.begin(), entries.end(),
                                       [&](const ListEntry& e) { return digits_of(e.phone) == number; });
        // Tested first, so a refused number that is in the list stays there on DELETE.
        if (refused_.contains(number)) {
            errors.push_back({{"PhoneNumber", number}, {"Error", "Invalid phone number"}});
        } else if (request.method == "POST") {
            if (held != entries.end()) {
                errors.push_back({{"PhoneNumber", number}, {"Error", "Number already in list"}});
            } else {
                // The first id given out is 1,000,001; the empty date keeps DateAdded out of later
                // downloads.
                entries.push_back(ListEntry{++next_id_, "+" + number, "", "manual"});
                ok.push_back(number);
            }
        } else if (held == entries.end()) {
            errors.push_back({{"PhoneNumber", number}, {"Error", "Number not found"}});
        } else {
            entries.erase(held);
            ok.push_back(number);
        }
    }
    // The status is 200 even when every number ended in ERRORS.
    return ApiReply{200, nlohmann::json{{"OK", ok}, {"ERRORS", errors}}.dump()};
}

}  // namespace plumet::fakes
