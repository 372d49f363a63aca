// Comparison keys for names typed by people, and small text helpers. Pure functions, callable from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plumet {

// "  Prénom " -> "prenom", "Date d'envoi" -> "date_d_envoi"; a text without any ASCII letter or digit
// comes back in its folded form.
std::string fold_accents(std::string_view text);

// The first n characters (Unicode scalar values) of the text, or the whole text when it is shorter.
std::string truncate_chars(std::string_view text, std::size_t n);

// The text without the Unicode white space (characters with the White_Space property) at both ends.
std::string_view trim_white_space(std::string_view text);

// Appends the bytes with everything but A-Z a-z 0-9 - . _ ~ written as %XX.
void percent_encode_into(std::string_view bytes, std::string& out);

// Appends the text with each ':', '{' and '}' replaced by one space.
void blank_braces_and_colons(std::string_view text, std::string& out);

}  // namespace plumet
