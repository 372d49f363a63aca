// The two rules a sender name (the alphanumeric sender shown on the recipient's phone) must pass: the message
// rule, checked on the sender of the campaign's message before a sending, and the stricter declaration rule,
// checked before a new sender is declared on the account. Letters are the unaccented ASCII letters, digits 0-9,
// a space U+0020; the sender is trimmed of Unicode white space first. Pure functions, callable from any thread;
// each gives at most one sentence, that of the first failed test, already translated.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plumet {

// Nothing for an empty (or blank) sender or one that may sign a message; else the first failed test: a number
// (digits only, one leading "+" allowed), a character other than a letter, digit or space, a length outside 3 to
// 11 characters.
std::optional<std::string> check_sender(std::string_view sender);

// Nothing when the trimmed sender may be declared, else the first failed test: a character other than a letter
// or digit (a space included), a length outside 3 to 11 characters (an empty sender included), no letter.
std::optional<std::string> check_sender_no_spaces(std::string_view sender);

}  // namespace plumet
