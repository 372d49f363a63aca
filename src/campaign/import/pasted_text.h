// Pasted text read as import rows: a table when its first non-blank line holds a TAB, otherwise a bare list of
// phone numbers, one row a number, found wherever they stand in the text. The phone pattern is compiled once
// per process (thread-safe first use) and shared read-only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plumet {

// Whether the text is read as TAB-separated rows (its first non-blank line holds a TAB).
bool pasted_text_is_table(std::string_view text);

// The phone numbers of a free text, in order, each trimmed: runs of digits with spaces (no-break ones
// included), dots, dashes, brackets and slashes between them, and at least 8 digits; a run that holds several
// numbers one after the other (two on one line, or two joined by a slash) gives each of them, and a number
// whose groups are separated by slashes (06/12/34/56/78) stays whole.
std::vector<std::string> find_pasted_numbers(std::string_view text);

}  // namespace plumet
