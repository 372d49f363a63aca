/*
 * Serves two paged reads from records held in memory. The guard checks the token, and the
 * responder passes requests to answer(), which matches path and query exactly, picks the record
 * set and leaves serve() to cut the page and build the next link. The setters and answer() share
 * one mutex, so records can be replaced between two requests.
 */
#include "edeal_fake.h"

namespace plumet::fakes {

EdealFake::EdealFake(ServiceFake& service) : service_(service) {
    service_.set_guard([](const ServiceRequest& request) -> std::optional<ApiReply> {
        if (request.header("X-Authorization") == kToken) return std::nullopt;
        return ApiReply{401, R"({"error":"invalid token"})"};
    });
    service_.set_responder([this](const ServiceRequest& request) { return answer(request); });
}

// The responder captures this object, so both callbacks are cleared before it goes; the service
// has to outlive it.
EdealFake::~EdealFake() {
    service_.set_guard(nullptr);
    service_.set_responder(nullptr);
}

std::string EdealFake::access() const { return service_.base() + "api"; }

void EdealFake::set_populations(nlohmann::json populations, EdealPages pages) {
    std::lock_guard lock(lock_);
    populations_ = Served{std::move(populations), std::move(pages)};
}

void EdealFake::set_entries(const std::string& population_id, nlohmann::json entries, EdealPages pages) {
    std::lock_guard lock(lock_);
    entries_[population_id] = Served{std::move(entries), std::move(pages)};
}

// Called with lock_ held, because taking a queued failure changes `served`.
ApiReply EdealFake::serve(const ServiceRequest& request, Served& served) const {
    std::size_t index = 0;
    try {
        // Pages count from 1 in the query and from 0 here; a missing page means the first, and
        // text that is no number throws and gives 400.
        index = std::stoul(request.param("page").value_or("1")) - 1;
    } catch (...) {
        return ApiReply{400, R"({"error":"bad page"})"};
    }
    // Each request uses up one queued reply: with two queued for a page, the third request gets
    // its records.
    if (auto failing = served.pages.failures.find(index);
        failing != served.pages.failures.end() && !failing->second.empty()) {
        ApiReply reply = std::move(failing->second.front());
        failing->second.pop_front();
        return reply;
    }
    const std::size_t per_page = served.pages.per_page;
    nlohmann::json results = nlohmann::json::array();
    for (std::size_t i = index * per_page; i < served.records.size() && i < (index + 1) * per_page; ++i)
        results.push_back(served.records[i]);
    // The next link repeats the query, its page number last.
    std::string query = request.query;
    // Everything from the last "&page=" is dropped, or each link would carry the earlier page
    // numbers as well.
    if (const std::size_t at = query.rfind("&page="); at != std::string::npos) query.erase(at);
    // The base ends with "/", removed here because the path and target start with one.
    const std::string origin = served.pages.next_origin.value_or(service_.base().substr(0, service_.base().size() - 1));
    nlohmann::json next = nullptr;
    // A looping page links to itself even when it is the last. Otherwise, with 5 records by 2,
    // index 1 links to page 3 (4 < 5) and index 2 has no next link.
    if (served.pages.loop_at == index) next = origin + request.target;
    else if ((index + 1) * per_page < served.records.size())
        next = origin + request.path + "?" + query + "&page=" + std::to_string(index + 2);
    return ApiReply{200, nlohmann::json{{"data", {{"query_results", results}, {"next_page_uri", next}}}}.dump()};
}

ApiReply EdealFake::answer(const ServiceRequest& request) {
    std::lock_guard lock(lock_);
    const std::string filter = request.param("filter").value_or("");
    if (request.method == "GET" && request.path == "/api/Population") {
        if (filter != "{{[PopIsPer,=,1]}}" || request.param("restrict_to") != std::optional<std::string>("{PopID,PopName}"))
            return ApiReply{400, R"({"error":"bad query"})"};
        return serve(request, populations_);
    }
    if (request.method == "GET" && request.path == "/api/PopulationEntry") {
        const std::string prefix = "{{[PpePopID,=,";
        if (!filter.starts_with(prefix) || !filter.ends_with("]}}") || request.param("nb_of_result") != std::optional<std::string>("9000"))
            return ApiReply{400, R"({"error":"bad query"})"};
        // The 3 is the length of the closing "]}}": "{{[PpePopID,=,42]}}" has 19 characters, less
        // 14 and 3 leaves "42".
        const std::string id = filter.substr(prefix.size(), filter.size() - prefix.size() - 3);
        auto it = entries_.find(id);
        // An unknown population is an empty list, not an error.
        if (it == entries_.end()) return ApiReply{200, R"({"data":{"query_results":[],"next_page_uri":null}})"};
        return serve(request, it->second);
    }
    return ApiReply{404, R"({"error":"no such resource"})"};
}

}  // namespace plumet::fakes
