// How an import reads a cell as a phone number: the French national number whose leading zero a spreadsheet
// dropped (612345678), and the score of a cell when the import looks for the column of phone numbers.
// Pure functions, callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace plumet {

// Trimmed, the cell does not begin with "+", holds exactly nine ASCII digits of which the first is not "0",
// and nothing but digits, spaces, "." and "-" (612345678, 6 12 34 56 78, 6.12.34.56.78).
bool lacks_leading_zero(std::string_view cell);

// The trimmed cell, with "0" in front when it lacks its leading zero: what the import hands to the store.
std::string phone_cell_text(std::string_view cell);

// 2 for a valid mobile number (once a lost leading zero is put back), 1 for another valid number, 0 otherwise
// (no ASCII digit, not a number).
int phone_score(std::string_view cell);

}  // namespace plumet
