/*
 * Reduces text to a form for searching: lower case, with Latin-1 letters also losing their
 * accents, so that É and e compare equal. Two walks over UTF-8 text share one table and one helper
 * for letters past U+00FF; one keeps invalid bytes, the other stops at them. They must agree on
 * valid text, because the search side folds its value with the first while the SQL functions fold
 * the columns with the second. Each SQL function owns a string buffer that is reused from row to
 * row.
 */
#include "campaign/store/fold.h"

#include <cstdint>
#include <cstring>

#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "common/text.h"

namespace plumet {
namespace {

// U+00C0..U+00FF: the replacement, or nullptr for the letters kept as they are (× ÷ ð þ).
constexpr const char* kLatin1Fold[64] = {
    "a", "a", "a", "a", "a", "a", "ae", "c",        // C0-C7
    "e", "e", "e", "e", "i", "i", "i",  "i",        // C8-CF
    "\xC3\xB0", "n", "o", "o", "o", "o", "o", nullptr,  // D0-D7: Ð -> ð, ×
    "o", "u", "u", "u", "u", "y", "\xC3\xBE", "ss",  // D8-DF: Þ -> þ
    "a", "a", "a", "a", "a", "a", "ae", "c",        // E0-E7
    "e", "e", "e", "e", "i", "i", "i",  "i",        // E8-EF
    nullptr, "n", "o", "o", "o", "o", "o", nullptr,  // F0-F7: ð, ÷
    "o", "u", "u", "u", "u", "y", nullptr, "y",     // F8-FF: þ
};

// Appends the full Unicode lower-case mapping of one code point above U+00FF.
void append_lower(std::string& out, UChar32 cp) {
    // Both cases give the two letters here, since lower-casing alone would leave the ligature in
    // place.
    if (cp == 0x152 || cp == 0x153) {  // Œ œ
        out += "oe";
        return;
    }
    // Its lower-case form is ÿ, which the table folds to y; the result of this function is not
    // folded again, so the y is written directly.
    if (cp == 0x178) {  // Ÿ
        out += "y";
        return;
    }
    // Two units hold any code point: one past U+FFFF takes a surrogate pair.
    UChar src[2];
    int32_t src_len = 0;
    U16_APPEND_UNSAFE(src, src_len, cp);
    UChar dst[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = u_strToLower(dst, 8, src, src_len, "", &status);
    // A code point that cannot be lowered is written back unchanged.
    if (U_FAILURE(status)) {
        char buf[4];
        int32_t k = 0;
        U8_APPEND_UNSAFE(buf, k, cp);
        out.append(buf, static_cast<std::size_t>(k));
        return;
    }
    // Eight UTF-16 units take at most 24 bytes in UTF-8.
    char buf[32];
    int32_t len = 0;
    UErrorCode conv = U_ZERO_ERROR;
    u_strToUTF8(buf, sizeof buf, &len, dst, n, &conv);
    out.append(buf, static_cast<std::size_t>(len));
}

// plumet_fold(x): a NULL, a number or a blob gives empty text, and so does text that is not valid
// UTF-8.
void fold_sql(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
        sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
        return;
    }
    // The text is fetched before its byte count, because fetching it may convert the value and
    // change its length.
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const std::string_view text(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
    // Folded into the connection's buffer, which SQLite copies.
    auto& folded = *static_cast<std::string*>(sqlite3_user_data(ctx));
    folded.clear();
    if (!append_folded_if_valid(folded, text)) {
        sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
        return;
    }
    sqlite3_result_text64(ctx, folded.data(), folded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// plumet_fold_match(x, p, kind): plumet_fold(x) compared with p, folded into the connection's buffer.
void fold_match_sql(sqlite3_context* ctx, int, sqlite3_value** argv) {
    // A NULL here gives NULL, so putting NOT in front does not turn it into a match. A NULL x, by
    // contrast, counts as empty text below.
    if (sqlite3_value_type(argv[1]) == SQLITE_NULL || sqlite3_value_type(argv[2]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const auto* pp = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
    const std::string_view p(pp ? pp : "", static_cast<std::size_t>(sqlite3_value_bytes(argv[1])));
    auto& folded = *static_cast<std::string*>(sqlite3_user_data(ctx));
    folded.clear();
    if (sqlite3_value_type(argv[0]) == SQLITE_TEXT) {
        const auto* xp = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
        const std::string_view x(xp ? xp : "", static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
        // A failed folding leaves the part before the invalid bytes, which must not be matched; x
        // then compares as empty, as with plumet_fold.
        if (!append_folded_if_valid(folded, x)) folded.clear();
    }
    // p is compared as it comes, so the caller must have folded it already. Comparing bytes is
    // enough when p is valid UTF-8, since it can then only match at character boundaries. An empty
    // p matches every x except under Equals.
    const std::string_view fe = folded;
    bool match = false;
    switch (static_cast<FoldMatch>(sqlite3_value_int(argv[2]))) {
        case FoldMatch::Equals:
            match = fe == p;
            break;
        case FoldMatch::Starts:
            match = fe.starts_with(p);
            break;
        case FoldMatch::Ends:
            match = fe.ends_with(p);
            break;
        case FoldMatch::Contains:
            match = fe.find(p) != std::string_view::npos;
            break;
    }
    sqlite3_result_int(ctx, match ? 1 : 0);
}

}  // namespace

std::string fold_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_folded(out, text);
    return out;
}

void append_folded(std::string& out, std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto n = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < n) {
        // A run of ASCII characters, lowered in place once appended.
        int32_t ascii_end = i;
        while (ascii_end < n && s[ascii_end] < 0x80) ++ascii_end;
        if (ascii_end > i) {
            const std::size_t from = out.size();
            out.append(text.data() + i, static_cast<std::size_t>(ascii_end - i));
            for (std::size_t k = from; k < out.size(); ++k) out[k] = ascii_lower(out[k]);
            i = ascii_end;
            continue;
        }
        const int32_t start = i;
        UChar32 cp;
        // Moves i past the sequence, valid or not, so the loop always advances.
        U8_NEXT(s, i, n, cp);
        if (cp < 0) {  // an invalid sequence stays as it is
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        } else if (cp < 0xC0) {
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        } else if (cp <= 0xFF) {
            // For é, U+00E9, the index is 0x29 and the entry is "e"; × has no entry and keeps its
            // own bytes.
            if (const char* repl = kLatin1Fold[cp - 0xC0]) out += repl;
            else out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        } else {
            append_lower(out, cp);
        }
    }
}

// On false, out keeps its earlier content followed by the folding of what precedes the invalid
// sequence; the caller has to discard it.
bool append_folded_if_valid(std::string& out, std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    // The ASCII and Latin-1 foldings are never longer than what they fold: the room of the whole text is
    // made at once and written through a pointer; only a letter past U+00FF appends on its own.
    std::size_t at = out.size();
    out.resize(at + n);
    char* d = out.data() + at;
    std::size_t i = 0;
    // Every exit goes through here to cut off the reserved room that was not written.
    const auto done = [&](bool valid) {
        out.resize(static_cast<std::size_t>(d - out.data()));
        return valid;
    };
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    while (i < n) {
        // Eight ASCII characters at a time, A-Z lowered together: no byte is past 0x7F, so no sum carries.
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, s + i, 8);
            // A byte past 0x7F in the group sends it to the single-character path below, which
            // returns here after each character.
            if (w & (kOnes * 0x80)) break;
            // The top bit of each byte tells the range: 'A' (0x41) plus 0x3F reaches 0x80, while
            // 'Z' (0x5A) plus 0x25 stops at 0x7F and '[' reaches 0x80. Only A to Z have the first
            // bit set and the second clear; shifted right by two, that bit is 0x20, which turns
            // 0x41 into 0x61.
            const std::uint64_t from_a = w + kOnes * (0x80 - 'A');
            const std::uint64_t past_z = w + kOnes * (0x80 - 'Z' - 1);
            w |= ((from_a & ~past_z) & (kOnes * 0x80)) >> 2;
            std::memcpy(d, &w, 8);
            d += 8;
            i += 8;
        }
        // The groups of eight may have consumed the whole text, leaving no byte to read at i.
        if (i == n) break;
        const unsigned char b = s[i];
        if (b < 0x80) {
            *d++ = ascii_lower(static_cast<char>(b));
            ++i;
            continue;
        }
        std::uint32_t cp;
        const std::size_t len = utf8_sequence_at(text, i, cp);
        if (len == 0) return done(false);
        const char* repl = cp >= 0xC0 && cp <= 0xFF ? kLatin1Fold[cp - 0xC0] : nullptr;
        if (cp <= 0xFF && !repl) {
            std::memcpy(d, s + i, len);
            d += len;
        } else if (repl) {  // one or two bytes
            *d++ = repl[0];
            // The letters of the table take two bytes in UTF-8, so a replacement of two still fits
            // the room.
            if (repl[1]) *d++ = repl[1];
        } else {
            // The helper appends at the end of out, so the unwritten room goes first. Its result
            // can be longer than the source (Ⱥ has two bytes, ⱥ three) and may move the string, so
            // room for the remaining bytes is made again and d is taken anew.
            out.resize(static_cast<std::size_t>(d - out.data()));
            append_lower(out, static_cast<UChar32>(cp));
            at = out.size();
            out.resize(at + (n - i - len));
            d = out.data() + at;
        }
        i += len;
    }
    return done(true);
}

sql::Result<> register_fold_function(sql::Connection& conn) {
    // On failure SQLite calls the destructor itself.
    const int rc = sqlite3_create_function_v2(conn.handle(), "plumet_fold", 1,
                                              SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, new std::string(),
                                              fold_sql, nullptr, nullptr, delete_text_buffer);
    if (rc != SQLITE_OK) return std::unexpected(conn.last_error());
    // This function gets its own buffer, separate from the one above, and each is freed with its
    // function.
    const int match_rc = sqlite3_create_function_v2(conn.handle(), "plumet_fold_match", 3,
                                                    SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                                    new std::string(), fold_match_sql, nullptr, nullptr, delete_text_buffer);
    if (match_rc != SQLITE_OK) return std::unexpected(conn.last_error());
    return {};
}

void delete_text_buffer(void* buffer) { delete static_cast<std::string*>(buffer); }

}  // namespace plumet
