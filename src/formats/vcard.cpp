/*
 * Reads vCard text into one row per card that has a telephone number. unfold rebuilds the logical
 * lines, then parse_vcard cuts each into name, parameters and value, and decode_value undoes
 * quoted-printable before the escapes and ";" components are handled. Values gather in a Card
 * between BEGIN and END, where fill lets the first non-empty value of a field win. A row is
 * emitted only at END, so a card left open at the end of the text gives none.
 */
#include "formats/vcard.h"

#include <optional>

#include "common/text.h"
#include "formats/text_decoding.h"

namespace plumet {
namespace {

// The values are positions in VcardRow, so reordering them moves the columns of every row
// returned.
enum Field : std::size_t { kPhone, kFamily, kGiven, kFull, kOrg, kTitle, kEmail, kStreet, kCity, kPostal, kCountry };

struct Card {
    // `mobile` takes the first non-empty number marked CELL; `other` takes the first of the
    // remaining ones, a second CELL number included.
    std::string mobile, other;
    VcardRow fields;  // kPhone stays empty until the card is closed
};

// An empty value leaves the field open, so a later property of the same kind can still supply it.
void fill(std::string& field, std::string value) {
    if (field.empty()) field = std::move(value);
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "=C3=A9" gives the two bytes C3 A9, which are not text until decode_value applies the charset.
// An "=" without two hexadecimal digits after it is kept as it stands.
std::string decode_quoted_printable(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '=' && i + 2 < value.size() && hex_value(value[i + 1]) >= 0 && hex_value(value[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(value[i + 1]) * 16 + hex_value(value[i + 2])));
            i += 2;
        } else {
            out.push_back(value[i]);
        }
    }
    return out;
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = text.find(separator, at);
        // Empty pieces are kept and there is always at least one: "A;;B" gives three and an empty
        // text gives one.
        out.emplace_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return out;
}

// The logical lines: folded lines joined, quoted-printable soft line breaks joined.
std::vector<std::string> unfold(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = text.find('\n', at);
        std::string_view piece = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (piece.ends_with('\r')) piece.remove_suffix(1);
        if (!lines.empty() && !piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) {
            // Only the first blank is the fold mark; any further ones belong to the value.
            lines.back().append(piece.substr(1));
        } else if (!lines.empty() && lines.back().ends_with('=') &&
                   ascii_upper(lines.back()).find("QUOTED-PRINTABLE") != std::string::npos) {
            // The "=" is only the mark of the break. The joined line may end in "=" again, so a
            // value can run over many lines. Requiring QUOTED-PRINTABLE in the line keeps base64
            // data, which may also end in "=", from swallowing the next property.
            lines.back().pop_back();
            lines.back().append(piece);
        } else {
            lines.emplace_back(piece);
        }
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return lines;
}

// Expects parameters already in upper case, as parse_vcard passes them. CHARSET counts only
// together with quoted-printable; otherwise the raw text is returned unchanged.
std::string decode_value(std::string_view raw, const std::vector<std::string>& params) {
    bool quoted_printable = false;
    std::optional<std::string_view> charset;
    for (const std::string& p : params) {
        if (p == "QUOTED-PRINTABLE" || p == "ENCODING=QUOTED-PRINTABLE") quoted_printable = true;
        if (!charset && p.starts_with("CHARSET=")) charset = std::string_view(p).substr(8);
    }
    if (!quoted_printable) return std::string(raw);
    const std::string bytes = decode_quoted_printable(raw);
    std::string_view content = bytes;
    std::string_view encoding = "UTF-8";
    // An unknown charset leaves UTF-8 in place. "caf=E9" with CHARSET=ISO-8859-1 becomes the byte
    // E9 after "caf", read as windows-1252, the standard's encoding for that label, hence "café".
    if (charset)
        if (auto found = encoding_for_label(*charset)) encoding = *found;
    if (auto mark = byte_order_mark(content)) {
        encoding = mark->encoding;
        content.remove_prefix(mark->length);
    }
    return decode_bytes(content, encoding);
}

bool is_vcard_word(std::string_view value) { return ascii_equal_ignoring_case(trim_white_space(value), "vcard"); }

}  // namespace

std::string unescape_vcard_text(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out.push_back(value[i]);
            continue;
        }
        // A backslash with nothing after it is dropped.
        if (i + 1 >= value.size()) break;
        const char next = value[++i];
        // An escaped line break becomes a space; any other escaped character stands for itself, so
        // "A\, B\nC" gives "A, B C".
        out.push_back(next == 'n' || next == 'N' ? ' ' : next);
    }
    return std::string(trim_white_space(out));
}

// Splits before unescaping, since afterwards an escaped ";" would look like a separator: "a\;b;c"
// gives "a;b" and "c". The result holds at least one part, which parse_vcard relies on when it
// reads parts[0].
std::vector<std::string> split_vcard_components(std::string_view value) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\') {
            // Steps over the escaped character so that it is never tested as a separator.
            ++i;
        } else if (value[i] == ';') {
            parts.push_back(unescape_vcard_text(value.substr(start, i - start)));
            start = i + 1;
        }
    }
    parts.push_back(unescape_vcard_text(value.substr(std::min(start, value.size()))));
    return parts;
}

std::vector<VcardRow> parse_vcard(std::string_view text) {
    std::vector<VcardRow> rows;
    std::optional<Card> card;
    for (const std::string& line : unfold(text)) {
        // The first colon ends the name part; later ones, as in "TEL:tel:112", stay in the value.
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string_view name_part = std::string_view(line).substr(0, colon);
        const std::string_view raw_value = std::string_view(line).substr(colon + 1);
        const std::size_t semicolon = name_part.find(';');
        std::string_view name = name_part.substr(0, semicolon);
        // Removes a group prefix: "item1.TEL" is treated as "TEL".
        if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
        const std::string property = ascii_upper(name);
        std::vector<std::string> params;
        if (semicolon != std::string_view::npos)
            for (std::string& p : split(name_part.substr(semicolon + 1), ';')) params.push_back(ascii_upper(p));

        if (property == "BEGIN" && is_vcard_word(raw_value)) {
            // A BEGIN inside an open card discards what that card had gathered.
            card.emplace();
            continue;
        }
        if (property == "END" && is_vcard_word(raw_value)) {
            if (card && (!card->mobile.empty() || !card->other.empty())) {
                // A mobile number is preferred whatever the order of the TEL lines; the other
                // number serves only when there is none.
                card->fields[kPhone] = !card->mobile.empty() ? std::move(card->mobile) : std::move(card->other);
                rows.push_back(std::move(card->fields));
            }
            // Closing the card makes the properties up to the next BEGIN be ignored.
            card.reset();
            continue;
        }
        if (!card) continue;

        const std::string value = decode_value(raw_value, params);
        VcardRow& f = card->fields;
        if (property == "N") {
            // The family name comes first and the given name second: "Dupont;Marie;;;" fills both,
            // while a value without ";" fills only the family name.
            auto parts = split_vcard_components(value);
            fill(f[kFamily], std::move(parts[0]));
            if (parts.size() > 1) fill(f[kGiven], std::move(parts[1]));
        } else if (property == "FN") {
            fill(f[kFull], unescape_vcard_text(value));
        } else if (property == "TEL") {
            const std::string unescaped = unescape_vcard_text(value);
            std::string_view number = unescaped;
            while (number.starts_with("tel:")) number.remove_prefix(4);
            bool cell = false;
            // A search within the parameter accepts the bare "CELL" as well as "TYPE=CELL,VOICE",
            // which stays one parameter because only ";" separates them.
            for (const std::string& p : params) cell = cell || p.find("CELL") != std::string::npos;
            if (cell && card->mobile.empty()) card->mobile = std::string(number);
            else fill(card->other, std::string(number));
        } else if (property == "ORG") {
            // Takes the first component that is not empty, so ";Ventes" gives "Ventes".
            for (std::string& part : split_vcard_components(value))
                if (!part.empty()) {
                    fill(f[kOrg], std::move(part));
                    break;
                }
        } else if (property == "ADR") {
            auto parts = split_vcard_components(value);
            // Positions in the standard's ADR value; 0, 1 and 4 (post office box, extended
            // address, region) are not kept. Each field fills separately, so a second ADR supplies
            // only what the first left empty.
            constexpr std::pair<std::size_t, Field> kAddress[] = {{2, kStreet}, {3, kCity}, {5, kPostal}, {6, kCountry}};
            for (const auto& [index, field] : kAddress)
                if (index < parts.size()) fill(f[field], std::move(parts[index]));
        } else if (property == "EMAIL") {
            std::string email = unescape_vcard_text(value);
            if (email.starts_with("mailto:")) email.erase(0, 7);
            fill(f[kEmail], std::move(email));
        } else if (property == "TITLE") {
            fill(f[kTitle], unescape_vcard_text(value));
        }
    }
    return rows;
}

}  // namespace plumet
