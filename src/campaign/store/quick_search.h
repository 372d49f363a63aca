// The grid's quick search, worked out on each row as the view reads it: plumet_search(needle, phone, cell...)
// is instr(plumet_fold(phone || char(1) || COALESCE(cell, '') ...), needle) > 0, the folded phone and cells
// joined with U+0001, but folded into one buffer kept by the connection, with no text made for the database
// and nothing allocated for a row. Nothing is kept between searches, so no edit, undo or rolled-back change
// can leave a search behind the rows.
#pragma once

#include <string>
#include <vector>

#include "campaign/store/store.h"
#include "model/view_records.h"

namespace plumet {

// Registers plumet_search(needle, phone, cell...): true when the needle is found in the folded text of the
// phone and cells (a NULL cell is an empty one; a phone or cell that is not UTF-8 empties the whole text, as
// plumet_fold does), in one pass; a needle that starts inside a character is never found. NULL for a NULL
// needle.
sql::Result<> register_quick_search_function(sql::Connection& conn);

// The condition of the quick search on row `r` for the folded needle in the placeholder `needle`, over the
// phone and the given columns (in their display order).
std::string quick_search_sql(const std::string& needle, const std::vector<Column>& columns);

}  // namespace plumet
