/*
 * Gathers the pages given by a caller's hook into one vector, until a last page, an empty page or
 * a tolerated repeat ends the read, or an error discards it. The hook's offset is the number of
 * records held, so it advances only when records are added.
 */
#include "campaign/connectors/paged_read.h"

#include <algorithm>
#include <iterator>

#include "i18n/i18n.h"

namespace plumet {

std::string too_many_records_text(std::size_t cap) {
    return build_message("Trop de lignes à importer (plus de {n}) : import interrompu.",
                         {{"n", group_digits(static_cast<std::int64_t>(cap))}});
}

std::expected<std::vector<json::Value>, std::string> read_pages(const PageLimits& limits, const PageReader& read_page) {
    std::vector<json::Value> records;
    std::size_t previous_size = 0;  // the page before is the tail of `records`
    for (std::size_t index = 0;; ++index) {
        auto page = read_page(index, records.size());
        if (!page) return std::unexpected(std::move(page.error()));
        if (page->records.empty() && (limits.empty_page_ends || page->last)) break;
        // The size comparison comes first and keeps the tail iterator in range, as previous_size
        // records were just appended.
        const bool repeated = index > 0 && !page->records.empty() && page->records.size() == previous_size &&
                              std::equal(page->records.begin(), page->records.end(), records.end() - previous_size);
        if (repeated && limits.repeated == RepeatedPage::Fail) return std::unexpected(limits.repeated_text);
        if (repeated && limits.repeated == RepeatedPage::Stop) break;
        // Subtracting from the cap avoids an overflowing sum, and min stops the difference from
        // wrapping. With a cap of 10 and 7 held, a page of 3 passes and one of 4 fails.
        if (page->records.size() > limits.max_records - std::min(limits.max_records, records.size()))
            return std::unexpected(limits.too_many_text.empty() ? too_many_records_text(limits.max_records)
                                                                : limits.too_many_text);
        previous_size = page->records.size();
        records.insert(records.end(), std::make_move_iterator(page->records.begin()),
                       std::make_move_iterator(page->records.end()));
        if (page->last) break;
        // Tested after the last-page exit: with max_pages 3, a third page marked last succeeds,
        // otherwise the read fails without asking for a fourth.
        if (index + 1 >= limits.max_pages) return std::unexpected(limits.endless_text);
    }
    return records;
}

}  // namespace plumet
