// The texts the grid's quick search looks into, kept by the connection so that a search reads one short text
// a row instead of folding every cell of every row again.
//
// `temp.search_texts` (id, text, msisdn) holds for each recipient plumet_fold of its phone and cells joined
// with U+0001 (exactly the text the search condition is defined on) and its msisdn. It is made at the first
// search, for the columns of that moment, and brought up to date before each search: TEMP triggers note in
// `temp.search_dirty` every recipient added, removed or changed, and only those rows are read again (all of
// them after a change of most of the list, or when the columns are no longer those the texts were made for).
// Nothing is written into the document, and the writings of the kept texts do not count as changes of it
// (they go to the store's kept_changes). Like every TEMP table they follow the transactions of the connection.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "campaign/store/store.h"
#include "model/view_records.h"

namespace plumet {

// The kept texts, as a table `q` with `id`, `text` and `msisdn` for every recipient.
extern const std::string_view kSearchTextsTable;

// Registers plumet_contains(text, needle): instr(text, needle) > 0 for a valid UTF-8 text, in one pass.
sql::Result<> register_quick_search_function(sql::Connection& conn);

// Makes the kept texts, or brings them up to date, for the given columns (in their display order).
std::expected<void, std::string> prepare_search_texts(Store& store, const std::vector<Column>& columns);

}  // namespace plumet
