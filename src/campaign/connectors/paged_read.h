// Paged reading of an outside service's records, with the limits every connector keeps: a page count past
// which the service is taken to be looping, a cap on the records held, and a rule for a page that comes back
// equal to the one before (a service that ignores its paging parameter). A read either gives every record of
// every page in order, or fails with one sentence and gives nothing: a page failing midway leaves no partial
// table behind, so nothing is staged. Pages are read one after the other on the caller's thread.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "model/json/record.h"

namespace plumet {

// The most records one fetch holds, whatever the service (what the largest paging limits allow).
inline constexpr std::size_t kConnectorRowCap = 2'500'000;

// What to do with a non-empty page equal (JSON equality, element by element) to the page before it.
enum class RepeatedPage {
    Fail,    // fail with `repeated_text`
    Stop,    // end the read without adding it
    Accept,  // add it like any other
};

struct PageLimits {
    std::size_t max_pages = 0;                  // a page numbered max_pages that is not the last fails
    std::size_t max_records = kConnectorRowCap;  // more records than this fails with `too_many_text`
    RepeatedPage repeated = RepeatedPage::Fail;
    // false: an empty page that is not the last one goes on to the next (a service paging by next-page links
    // may answer a page without records); true: an empty page ends the read.
    bool empty_page_ends = true;
    std::string endless_text{};   // ready-made sentences, e.g. "HelloAsso renvoie des pages sans fin : ..."
    std::string repeated_text{};  // (RepeatedPage::Fail only)
    std::string too_many_text{};  // empty: the frame's own sentence naming max_records
};

// One page as the service's hook read it: its records, and whether it is the last one (the hook's own rule:
// a short page, a total-pages member reached, no next cursor...). An empty page ends the read unless the limits
// say otherwise.
struct Page {
    std::vector<json::Value> records;
    bool last = false;
};

// Reads page `index` (0 for the first); `offset` is the number of records read before it.
using PageReader = std::function<std::expected<Page, std::string>(std::size_t index, std::size_t offset)>;

// Every record of every page, in order; or the first failure of a page, or of a limit.
std::expected<std::vector<json::Value>, std::string> read_pages(const PageLimits& limits, const PageReader& read_page);

// "Trop de lignes à importer (plus de {n}) : import interrompu."
std::string too_many_records_text(std::size_t cap);

}  // namespace plumet
