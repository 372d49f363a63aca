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

// How plumet_fold_match(x, p, kind) compares plumet_fold(x) with p, byte for byte. For a p that is UTF-8
// and not empty, each answers as the SQL on the folded text does: `= p`, `substr(.., 1, n) = p` and
// `substr(.., -n) = p` for the n characters of p, and `instr(.., p) > 0`.
enum class FoldMatch : int { Equals = 0, Starts = 1, Ends = 2, Contains = 3 };

// Registers the SQL functions plumet_fold(x): fold_text of a text value, '' for anything else (and for a
// text that is not UTF-8); and plumet_fold_match(x, p, kind), with no text made for the folded x; NULL for a
// NULL p or kind.
sql::Result<> register_fold_function(sql::Connection& conn);

// Frees the std::string that an SQL function keeps as its buffer (the destructor handed to the engine with it).
void delete_text_buffer(void* buffer);

}  // namespace plumet
