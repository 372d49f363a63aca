// Electronic business cards (vCard 2.1, 3.0 and 4.0) read leniently into rows of eleven texts: folded lines
// unfolded, quoted-printable values decoded in their CHARSET, escapes resolved; what cannot be used is
// skipped, and nothing ever fails. Pure functions, callable from any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace plumet {

// One card: phone (the first TEL whose parameters name CELL, else the first TEL; "tel:" removed), family
// name, given name, full name, organisation, title, e-mail ("mailto:" removed), street, city, postal code,
// country. Each holds the first non-empty value the card gives it.
inline constexpr std::size_t kVcardFields = 11;
using VcardRow = std::array<std::string, kVcardFields>;

// The rows of the cards that carry a phone number, in file order. Cards never closed, cards opened again
// before their end and cards without a phone give no row.
std::vector<VcardRow> parse_vcard(std::string_view text);

// A structured value split at every ";" not escaped by a backslash, each part unescaped.
std::vector<std::string> split_vcard_components(std::string_view value);

// Backslash escapes resolved ("\n" and "\N" as one blank, "\x" as x, a final lone backslash dropped), then
// white space trimmed at both ends.
std::string unescape_vcard_text(std::string_view value);

}  // namespace plumet
