// The folding used inside the campaign database: lower case with the accented Latin letters and ligatures
// folded to plain ones, blanks and punctuation kept (unlike fold_accents, which makes comparison keys).
#pragma once

#include <string>
#include <string_view>

#include "common/sqlite.h"

namespace plumet {

std::string fold_text(std::string_view text);
// Appends fold_text(text) to `out`.
void append_folded(std::string& out, std::string_view text);
// Appends fold_text(text) to `out` and gives true when the text is UTF-8 (is_valid_utf8); false, with a part
// of it appended, when it is not. One pass for both.
bool append_folded_if_valid(std::string& out, std::string_view text);

// Registers the SQL function plumet_fold(x): fold_text of a text value, '' for anything else.
sql::Result<> register_fold_function(sql::Connection& conn);

}  // namespace plumet
