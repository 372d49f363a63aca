// The account's two block lists as the web API serves them, answered through a WebApiFake: GET /blacklist and
// /bouncelist give the entries whose id is above the query's lastid (a JSON array of {Id, PhoneNumber,
// DateAdded, Source}), with the header "x-plumet-details: 1" when asked; POST and DELETE with {"PhoneNumbers":
// [...]} add or remove numbers and answer {"OK": [...], "ERRORS": [...]} ("already in list", "not found", or
// "Invalid phone number" for the numbers set to be refused). The next answers of a list can be replaced by
// given replies, to make a download or an edit fail midway.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "web_api.h"

namespace plumet::fakes {

struct ListEntry {
    std::int64_t id = 0;
    std::string phone;   // as the web API writes it, such as "+33612345678"
    std::string date;    // DateAdded, empty: not sent
    std::string source;  // Source, empty: not sent
};

class FakeBlocklists {
public:
    // Installs itself as the fake's responder, and takes itself off again (after the answer under way).
    explicit FakeBlocklists(WebApiFake& fake);
    ~FakeBlocklists();
    FakeBlocklists(const FakeBlocklists&) = delete;
    FakeBlocklists& operator=(const FakeBlocklists&) = delete;

    // Appends `count` entries to the list ("blacklist" or "bouncelist") with ids first_id, first_id + 1, ...
    // and the numbers +336 followed by 8 digits from `first_number` on.
    void fill(const std::string& list, std::int64_t count, std::int64_t first_id, std::int64_t first_number);
    void add(const std::string& list, ListEntry entry);
    void set_details(bool sent);
    // The next requests of this method on this list answer these replies, in order, before the list does;
    // pass_next lets one request in that order be answered by the list.
    void fail_next(const std::string& method, const std::string& list, ApiReply reply);
    void pass_next(const std::string& method, const std::string& list);
    // Numbers (msisdn digits) that POST and DELETE refuse as invalid.
    void refuse(const std::string& msisdn);

    std::vector<ListEntry> entries(const std::string& list) const;
    // The numbers of every POST or DELETE body on the list, one vector a request (those answered by a given
    // reply included).
    std::vector<std::vector<std::string>> edits(const std::string& method, const std::string& list) const;

private:
    ApiReply answer(const ApiRequest& request);

    WebApiFake& fake_;
    mutable std::mutex lock_;
    std::map<std::string, std::vector<ListEntry>> lists_;
    std::map<std::string, std::deque<std::optional<ApiReply>>> failures_;  // by "METHOD list"
    std::map<std::string, std::vector<std::vector<std::string>>> edits_;
    std::set<std::string> refused_;
    std::int64_t next_id_ = 1'000'000;
    bool details_ = true;
};

}  // namespace plumet::fakes
