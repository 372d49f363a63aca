// An E-deal CRM's REST API played by a loopback service fake, below "/api/": the security token checked in the
// "X-Authorization" header of every request, the person populations (resource "Population", filter
// {{[PopIsPer,=,1]}}) and a population's entries (resource "PopulationEntry", filter {{[PpePopID,=,id]}}),
// served per_page records a page with the address of the next page in "data.next_page_uri". The next link can
// point at another origin or back at the same page, and a page's requests can be answered by queued replies
// first (a passing failure, then the page).
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "service_fake.h"

namespace plumet::fakes {

struct EdealPages {
    std::size_t per_page = 2;
    std::optional<std::string> next_origin{};   // "https://host:port" of the next links; none: this fake's
    std::optional<std::size_t> loop_at{};       // this page (0 first) links to itself
    std::map<std::size_t, std::deque<ApiReply>> failures{};  // by page: replies given before the page itself
};

class EdealFake {
public:
    explicit EdealFake(ServiceFake& service);
    ~EdealFake();
    EdealFake(const EdealFake&) = delete;
    EdealFake& operator=(const EdealFake&) = delete;

    static constexpr const char* kToken = "edl-9c1f5a7e3b";

    // The access address as the user types it (https://127.0.0.1:PORT/api).
    std::string access() const;

    void set_populations(nlohmann::json populations, EdealPages pages = {});
    void set_entries(const std::string& population_id, nlohmann::json entries, EdealPages pages = {});

private:
    struct Served {
        nlohmann::json records;
        EdealPages pages;
    };
    ApiReply serve(const ServiceRequest& request, Served& served) const;
    ApiReply answer(const ServiceRequest& request);

    ServiceFake& service_;
    std::mutex lock_;
    Served populations_;
    std::map<std::string, Served> entries_;  // by population id
};

}  // namespace plumet::fakes
