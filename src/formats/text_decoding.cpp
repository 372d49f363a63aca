/*
 * Settles on one encoding name first and converts second, with that name as the only link between
 * the two halves. decode_impl takes it from the label, the byte-order mark or detect_encoding;
 * decode_bytes then picks a converter by exact comparison: the UTF-8 and UTF-16 decoders written
 * here, a lookup table for a single-byte encoding, or iconv for the East Asian ones. Names must
 * therefore keep the spelling and case that encoding_for_label gives. Malformed input becomes
 * U+FFFD inside the converters, so the errors that decode_impl returns all concern the choice of
 * encoding.
 */
#include "formats/text_decoding.h"

#include <iconv.h>
#include <uchardet.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "common/text.h"
#include "formats/encoding_tables.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

// Takes three bytes in UTF-8 (EF BF BD), a length that is_well_formed_utf8 and decode_with_iconv
// both count on.
constexpr char32_t kReplacement = U'\uFFFD';

// Independent of the locale, unlike tolower, so a label is looked up the same way on every system.
char ascii_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_ascii_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The decoder of the standard for UTF-8: each maximal ill-formed subpart becomes one U+FFFD.
std::string decode_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    char32_t cp = 0;
    int needed = 0, seen = 0;
    // The range the next continuation byte must fall in. Some lead bytes narrow it for the second
    // byte alone; it returns to 0x80-0xBF as soon as that byte is accepted or refused.
    unsigned lower = 0x80, upper = 0xBF;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (needed == 0) {
            ++i;
            if (b < 0x80) {
                out.push_back(static_cast<char>(b));
            } else if (b >= 0xC2 && b <= 0xDF) {
                needed = 1;
                cp = b & 0x1F;
            } else if (b >= 0xE0 && b <= 0xEF) {
                // E0 followed by 80-9F would be an overlong form, and ED followed by A0-BF a
                // surrogate. E0 80 80 therefore gives three U+FFFD: one for E0, then one for each
                // 80 read again as a lead byte.
                if (b == 0xE0) lower = 0xA0;
                if (b == 0xED) upper = 0x9F;
                needed = 2;
                cp = b & 0x0F;
            } else if (b >= 0xF0 && b <= 0xF4) {
                // The same for four bytes: F0 followed by 80-8F would be overlong, and F4 followed
                // by 90-BF would pass U+10FFFF.
                if (b == 0xF0) lower = 0x90;
                if (b == 0xF4) upper = 0x8F;
                needed = 3;
                cp = b & 0x07;
            } else {
                append_utf8(kReplacement, out);
            }
            continue;
        }
        if (b < lower || b > upper) {
            // The byte is read again as the start of what follows.
            cp = 0;
            needed = seen = 0;
            lower = 0x80;
            upper = 0xBF;
            // Since i has not moved and needed is 0 again, the same byte goes through the
            // lead-byte branch on the next turn. E2 82 41 thus gives one U+FFFD for the cut
            // sequence and keeps the "A".
            append_utf8(kReplacement, out);
            continue;
        }
        ++i;
        lower = 0x80;
        upper = 0xBF;
        // Each continuation byte adds six bits: for C3 A9, 3 is shifted to 0xC0 and joined with
        // 0x29, giving U+00E9.
        cp = (cp << 6) | (b & 0x3F);
        if (++seen == needed) {
            append_utf8(cp, out);
            cp = 0;
            needed = seen = 0;
        }
    }
    // The input ended inside a sequence: one U+FFFD stands for the whole unfinished part.
    if (needed != 0) append_utf8(kReplacement, out);
    return out;
}

bool is_well_formed_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        // Eight ASCII bytes at a time.
        while (i + 8 <= bytes.size()) {
            // Copied rather than read through a cast pointer, since the position need not be
            // aligned for a 64-bit load. The mask tests the top bit of each byte, so byte order
            // does not matter.
            std::uint64_t word;
            std::copy_n(bytes.data() + i, 8, reinterpret_cast<char*>(&word));
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= bytes.size()) break;
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        // next_code_point gives U+FFFD both for a genuine one and for a malformed byte, so the
        // distance it moved tells them apart.
        const std::size_t before = i;
        if (next_code_point(bytes, i) == kReplacement) {
            // A real U+FFFD is three bytes; an ill-formed byte moves by one.
            if (i - before != 3) return false;
        }
    }
    return true;
}

std::string decode_utf16(std::string_view bytes, bool big_endian) {
    std::string out;
    out.reserve(bytes.size());
    // A high surrogate waiting for its low one; it is held across turns of the loop because each
    // turn reads a single unit.
    std::optional<char32_t> lead;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        const auto b0 = static_cast<unsigned char>(bytes[i]), b1 = static_cast<unsigned char>(bytes[i + 1]);
        const char32_t unit = big_endian ? (b0 << 8 | b1) : (b1 << 8 | b0);
        if (lead) {
            const char32_t l = *lead;
            lead.reset();
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
                append_utf8(0x10000 + ((l - 0xD800) << 10) + (unit - 0xDC00), out);
                continue;
            }
            append_utf8(kReplacement, out);  // and the unit is read on its own below
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) lead = unit;
        else if (unit >= 0xDC00 && unit <= 0xDFFF) append_utf8(kReplacement, out);
        else append_utf8(unit, out);
    }
    // A lone high surrogate, an odd last byte, or both together at the end give a single U+FFFD.
    if (lead || i < bytes.size()) append_utf8(kReplacement, out);
    return out;
}

const encoding_tables::SingleByteTable* single_byte_table(std::string_view encoding) {
    // The standard gives both names the same byte mapping; they differ in text direction, which
    // does not affect decoding.
    if (encoding == "ISO-8859-8-I") encoding = "ISO-8859-8";
    for (const auto& table : encoding_tables::kSingleByte)
        if (table.name == encoding) return &table;
    return nullptr;
}

std::string decode_single_byte(std::string_view bytes, const encoding_tables::SingleByteTable& table) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out.push_back(c);
        } else {
            // The table covers 0x80 to 0xFF only, and a zero entry marks a byte to which the
            // encoding gives no character.
            const std::uint16_t cp = table.upper[b - 0x80];
            append_utf8(cp ? cp : kReplacement, out);
        }
    }
    return out;
}

// The multi-byte encodings of East Asia, through the system's converter with its closest code page.
std::string decode_with_iconv(std::string_view bytes, const char* system_name) {
    iconv_t cd = iconv_open("UTF-8", system_name);
    // A system without this converter still yields text: the ASCII part survives and the rest
    // mostly turns into U+FFFD.
    if (cd == reinterpret_cast<iconv_t>(-1)) return decode_utf8(bytes);
    std::string out;
    // A first guess only, as the loop doubles the buffer when it is full. The 16 extra bytes keep
    // the size above zero, without which doubling would never make room.
    out.resize(bytes.size() * 2 + 16);
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    std::size_t used = 0;
    while (in_left > 0) {
        // Recomputed on every turn, because a resize may move the buffer and leave an earlier
        // pointer dangling.
        char* dst = out.data() + used;
        std::size_t dst_left = out.size() - used;
        const std::size_t rc = iconv(cd, &in, &in_left, &dst, &dst_left);
        // Updated before the result is examined: iconv keeps what it converted before stopping,
        // even when it reports an error.
        used = out.size() - dst_left;
        if (rc != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) {
            // Nothing is skipped here: iconv has moved `in` past what it converted, and the next
            // call resumes there.
            out.resize(out.size() * 2);
            continue;
        }
        // An invalid sequence (EILSEQ) or one cut short at the end (EINVAL): one U+FFFD, one byte skipped.
        if (out.size() - used < 3) out.resize(out.size() * 2);
        std::string mark;
        append_utf8(kReplacement, mark);
        std::copy(mark.begin(), mark.end(), out.begin() + static_cast<std::ptrdiff_t>(used));
        used += mark.size();
        ++in;
        --in_left;
        // Puts the converter back in its initial shift state, which matters for ISO-2022-JP, where
        // escape sequences change the meaning of later bytes.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    out.resize(used);
    return out;
}

const char* system_name_of(std::string_view encoding) {
    // Vendor code pages stand in for the plain names because the standard's own mappings include
    // those extensions: its EUC-KR, for one, is the wider code page 949.
    static constexpr std::pair<std::string_view, const char*> kNames[] = {
        {"Shift_JIS", "CP932"}, {"EUC-JP", "EUC-JP-MS"}, {"ISO-2022-JP", "ISO-2022-JP"}, {"EUC-KR", "CP949"},
        {"GBK", "GBK"},         {"gb18030", "GB18030"},  {"Big5", "BIG5-HKSCS"},
    };
    for (const auto& [name, system] : kNames)
        if (name == encoding) return system;
    return nullptr;
}

// Every byte above 0x7F that windows-1252 reads as a letter or a sign that French text uses.
bool reads_as_french_windows_1252(std::string_view bytes) {
    static const auto kFrench = [] {
        std::array<bool, 128> set{};
        for (unsigned b : {0x80u, 0x82u, 0x84u, 0x85u, 0x8Bu, 0x8Cu, 0x91u, 0x92u, 0x93u, 0x94u, 0x95u, 0x96u,
                           0x97u, 0x9Bu, 0x9Cu, 0x9Fu, 0xA0u, 0xA7u, 0xA9u, 0xABu, 0xB0u, 0xB2u, 0xBBu, 0xC0u,
                           0xC2u, 0xC4u, 0xC6u, 0xC7u, 0xC8u, 0xC9u, 0xCAu, 0xCBu, 0xCEu, 0xCFu, 0xD4u, 0xD6u,
                           0xD9u, 0xDBu, 0xDCu, 0xE0u, 0xE2u, 0xE4u, 0xE6u, 0xE7u, 0xE8u, 0xE9u, 0xEAu, 0xEBu,
                           0xEEu, 0xEFu, 0xF4u, 0xF6u, 0xF9u, 0xFBu, 0xFCu, 0xFFu})
            set[b - 0x80] = true;
        return set;
    }();
    // Bytes that are all ASCII give false, as they say nothing about windows-1252. detect_encoding
    // asks only after the UTF-8 check has failed, so there at least one high byte is present.
    bool any = false;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) continue;
        if (!kFrench[b - 0x80]) return false;
        any = true;
    }
    return any;
}

// UTF-16 without a mark: text in Latin scripts has a zero in nearly every other byte.
std::optional<std::string_view> unmarked_utf16(std::string_view bytes) {
    // At most 65,536 pairs, the first 128 KiB, are sampled, so the cost stays bounded on a large
    // file. Fewer than two pairs are too little to judge.
    const std::size_t pairs = std::min<std::size_t>(bytes.size() / 2, 1 << 16);
    if (pairs < 2) return std::nullopt;
    std::size_t even = 0, odd = 0;
    for (std::size_t p = 0; p < pairs; ++p) {
        even += bytes[2 * p] == 0;
        odd += bytes[2 * p + 1] == 0;
    }
    // One side needs zeros in at least 40% of the pairs and the other in under 5%. "Bonjour" in
    // little-endian has 7 pairs with odd = 7 and even = 0: 70 >= 28 and 0 < 7, so UTF-16LE. Binary
    // data with zeros on both sides fails both tests.
    if (odd * 10 >= pairs * 4 && even * 20 < pairs) return "UTF-16LE";
    if (even * 10 >= pairs * 4 && odd * 20 < pairs) return "UTF-16BE";
    return std::nullopt;
}

std::optional<std::string> charset_detector_answer(std::string_view bytes) {
    std::unique_ptr<std::remove_pointer_t<uchardet_t>, void (*)(uchardet_t)> detector(uchardet_new(),
                                                                                       uchardet_delete);
    if (!detector) return std::nullopt;
    constexpr std::size_t kChunk = 1 << 20;
    for (std::size_t at = 0; at < bytes.size(); at += kChunk)
        if (uchardet_handle_data(detector.get(), bytes.data() + at, std::min(kChunk, bytes.size() - at)) != 0)
            return std::nullopt;
    // The detector must be told that the data has ended before its answer is read.
    uchardet_data_end(detector.get());
    const char* name = uchardet_get_charset(detector.get());
    if (!name || !*name) return std::nullopt;
    // Copied because the name belongs to the detector, which is freed on return.
    return std::string(name);
}

// The detector answers that detect_encoding keeps without a second look; any other gives way when
// the bytes read as French windows-1252.
bool is_french_choice(std::string_view encoding) {
    return encoding == "UTF-8" || encoding == "windows-1252" || encoding == "ISO-8859-15" ||
           encoding == "UTF-16LE" || encoding == "UTF-16BE";
}

std::string unknown_charset_message() {
    return build_message("Le jeu de caractères du fichier n'a pas pu être reconnu : choisissez son encodage.");
}

// Serves both overloads of decode_with_encoding: Bytes is std::string when the caller gives its
// buffer up, and a reference to a string_view otherwise.
template <class Bytes>
std::expected<DecodedText, std::string> decode_impl(Bytes&& bytes, std::optional<std::string_view> label) {
    std::string encoding;
    if (label) {
        // Checked before the mark is looked for, so an unknown label is refused even when a mark
        // would have overridden it.
        const auto found = encoding_for_label(*label);
        if (!found) return std::unexpected(build_message("Encodage inconnu : {label}", {{"label", *label}}));
        encoding = *found;
    }
    const std::optional<ByteOrderMark> mark = byte_order_mark(bytes);
    std::string_view content(bytes);
    if (mark) {
        encoding = mark->encoding;
        content.remove_prefix(mark->length);
    } else if (!label) {
        auto detected = detect_encoding(content);
        if (!detected) return std::unexpected(unknown_charset_message());
        encoding = std::move(*detected);
    }
    // Only a label can lead here: a mark never names this encoding and detect_encoding discards
    // it. A mark found above has already replaced such a label, and that file is read normally.
    if (encoding == "replacement" && !content.empty())
        return std::unexpected(build_message(
            "L'encodage « {label} » ne permet pas de lire ce fichier : choisissez un autre encodage.",
            {{"label", label.value_or(encoding)}}));

    // Compiled only for a string handed over by the caller; a view owns no buffer to give back.
    if constexpr (std::is_same_v<std::remove_cvref_t<Bytes>, std::string> && !std::is_lvalue_reference_v<Bytes>) {
        if (encoding == "UTF-8" && is_well_formed_utf8(content)) {
            // `content` views this buffer and is stale after the erase, so it must not be used
            // again on this path.
            if (mark) bytes.erase(0, mark->length);
            return DecodedText{std::move(bytes), std::move(encoding)};
        }
    }
    std::string text = decode_bytes(content, encoding);
    return DecodedText{std::move(text), std::move(encoding)};
}

}  // namespace

std::optional<std::string_view> encoding_for_label(std::string_view label) {
    while (!label.empty() && is_ascii_white_space(label.front())) label.remove_prefix(1);
    while (!label.empty() && is_ascii_white_space(label.back())) label.remove_suffix(1);
    std::string key(label);
    for (char& c : key) c = ascii_lower_char(c);
    const auto& labels = encoding_tables::kLabels;
    // The binary search needs kLabels sorted by byte value with lower-case labels; an entry out of
    // order could make valid labels unfindable.
    const auto it = std::lower_bound(labels.begin(), labels.end(), key,
                                     [](const encoding_tables::LabelEntry& e, const std::string& k) {
                                         return e.label < std::string_view(k);
                                     });
    if (it == labels.end() || it->label != key) return std::nullopt;
    return it->name;
}

std::optional<ByteOrderMark> byte_order_mark(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) return ByteOrderMark{"UTF-8", 3};
    if (bytes.starts_with("\xFF\xFE")) return ByteOrderMark{"UTF-16LE", 2};
    if (bytes.starts_with("\xFE\xFF")) return ByteOrderMark{"UTF-16BE", 2};
    return std::nullopt;
}

// Ends in UTF-8 for a name that no branch knows, so there is no failure to report. The comparisons
// are case-sensitive: "utf-16le" would end there too.
std::string decode_bytes(std::string_view bytes, std::string_view encoding) {
    if (encoding == "UTF-8") return is_well_formed_utf8(bytes) ? std::string(bytes) : decode_utf8(bytes);
    if (encoding == "UTF-16LE") return decode_utf16(bytes, false);
    if (encoding == "UTF-16BE") return decode_utf16(bytes, true);
    if (encoding == "replacement") {
        std::string out;
        // decode_impl refuses such content earlier, but a direct caller, such as decode_value in
        // vcard.cpp with a CHARSET parameter, can reach this.
        if (!bytes.empty()) append_utf8(kReplacement, out);
        return out;
    }
    if (encoding == "x-user-defined") {
        std::string out;
        out.reserve(bytes.size());
        for (char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            if (b < 0x80) out.push_back(c);
            else append_utf8(0xF780 + b - 0x80, out);
        }
        return out;
    }
    if (const auto* table = single_byte_table(encoding)) return decode_single_byte(bytes, *table);
    if (const char* system = system_name_of(encoding)) return decode_with_iconv(bytes, system);
    return decode_utf8(bytes);
}

bool holds_binary_bytes(std::string_view bytes) {
    // Marked or recognisable UTF-16 is let through first, because its ASCII characters contain NUL
    // bytes.
    if (byte_order_mark(bytes) || unmarked_utf16(bytes)) return false;
    return bytes.find('\0') != std::string_view::npos;
}

std::optional<std::string> detect_encoding(std::string_view bytes) {
    // The order of the three tests matters. UTF-16 text in a Latin script is full of NULs, which
    // the next test rejects, and NUL is valid UTF-8, so binary data would pass the third test if
    // the second did not stop it. Empty input passes through to "UTF-8".
    if (auto utf16 = unmarked_utf16(bytes)) return std::string(*utf16);
    if (bytes.find('\0') != std::string_view::npos) return std::nullopt;
    if (is_well_formed_utf8(bytes)) return "UTF-8";
    std::optional<std::string_view> encoding;
    if (auto answer = charset_detector_answer(bytes)) {
        std::string name = ascii_lower(*answer);
        // The detector's own names for encodings that the standard labels otherwise.
        if (name == "mac-cyrillic") name = "x-mac-cyrillic";
        else if (name == "uhc") name = "euc-kr";
        else if (name == "utf-16") name = "utf-16le";
        encoding = encoding_for_label(name);
    }
    // The standard assigns labels such as "iso-2022-kr" to this encoding, which cannot be read;
    // dropping it leaves the windows-1252 test a chance.
    if (encoding && *encoding == "replacement") encoding.reset();
    // For "caf" followed by E9, an answer of ISO-8859-2 is replaced by windows-1252 because E9 is
    // in the French set. One byte outside the set is enough to let the detector's answer stand.
    if ((!encoding || !is_french_choice(*encoding)) && reads_as_french_windows_1252(bytes)) return "windows-1252";
    if (!encoding) return std::nullopt;
    return std::string(*encoding);
}

std::expected<DecodedText, std::string> decode_with_encoding(std::string_view bytes,
                                                             std::optional<std::string_view> label) {
    return decode_impl(bytes, label);
}

std::expected<DecodedText, std::string> decode_with_encoding(std::string&& bytes,
                                                             std::optional<std::string_view> label) {
    // std::move is what selects the branch that reuses the buffer; passing the named parameter
    // alone would take the copying path.
    return decode_impl(std::move(bytes), label);
}

}  // namespace plumet
