// The account's sending history as the web API serves it, answered through a WebApiFake. GET /history gives
// {"data": [every sending added]}. GET /status and GET /replies with "start" and "end" give the statuses whose
// "SentOn" and the replies whose "ReceivedOn" fall in [start, end) (RFC 3339 with "Z" or an offset; a record
// without a readable time is in no period); the statuses come a page at a time, a page that is not the last
// naming the next one in the header "X-Next-After", whose value the next request sends as "after". With
// "sendingid" they give every status or reply of that sending, whatever its time. The next answers of a route
// can be replaced by given replies, to make one reading fail.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "web_api.h"

namespace plumet::fakes {

class FakeHistory {
public:
    // How the history answers: as the fake's responder (every path), or on the routes GET /history, /status and
    // /replies only, so that another responder (the block lists) answers beside it.
    enum class Mount { Responder, Routes };

    // Installs itself as the fake's responder (or on its routes), and takes itself off again (after the answer
    // under way).
    explicit FakeHistory(WebApiFake& fake, Mount mount = Mount::Responder);
    ~FakeHistory();
    FakeHistory(const FakeHistory&) = delete;
    FakeHistory& operator=(const FakeHistory&) = delete;

    // Records as the web API writes them; statuses and replies are filed by their "SendingId".
    void add_sending(nlohmann::json record);
    void add_status(nlohmann::json record);
    void add_reply(nlohmann::json record);
    void set_page_size(std::size_t statuses);
    // The next `pages` status pages read by period all name a next page, past the last status too.
    void set_endless_pages(int pages);
    // The next requests of the route answer these replies, in order, before the history does. Routes:
    // "/history"; "/status" and "/replies" for the readings by period; "/status?sendingid=<id>" and
    // "/replies?sendingid=<id>" for one sending.
    void fail_next(const std::string& route, ApiReply reply);

    // The answer of a GET request to one of the routes, when it is the history's to give: a reading by period,
    // or the statuses or replies of a sending it holds; none for another sending, which is left to whoever
    // else answers beside it.
    std::optional<ApiReply> answer_if_held(const ApiRequest& request);

private:
    ApiReply answer(const ApiRequest& request);

    WebApiFake& fake_;
    Mount mount_;
    std::mutex lock_;
    std::vector<nlohmann::json> sendings_;
    std::vector<nlohmann::json> statuses_;
    std::vector<nlohmann::json> replies_;
    std::map<std::string, std::deque<ApiReply>> failures_;
    std::size_t page_size_ = 2;
    int endless_pages_ = 0;
};

}  // namespace plumet::fakes
