#include "campaign/store/fold.h"

#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "common/text.h"
#include "model/json/record.h"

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
    if (cp == 0x152 || cp == 0x153) {  // Œ œ
        out += "oe";
        return;
    }
    if (cp == 0x178) {  // Ÿ
        out += "y";
        return;
    }
    UChar src[2];
    int32_t src_len = 0;
    U16_APPEND_UNSAFE(src, src_len, cp);
    UChar dst[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = u_strToLower(dst, 8, src, src_len, "", &status);
    if (U_FAILURE(status)) {
        char buf[4];
        int32_t k = 0;
        U8_APPEND_UNSAFE(buf, k, cp);
        out.append(buf, static_cast<std::size_t>(k));
        return;
    }
    char buf[32];
    int32_t len = 0;
    UErrorCode conv = U_ZERO_ERROR;
    u_strToUTF8(buf, sizeof buf, &len, dst, n, &conv);
    out.append(buf, static_cast<std::size_t>(len));
}

void fold_sql(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
        sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
        return;
    }
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const std::string_view text(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
    if (!json::is_valid_utf8(text)) {
        sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
        return;
    }
    std::string folded = fold_text(text);
    sqlite3_result_text64(ctx, folded.data(), folded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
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
        U8_NEXT(s, i, n, cp);
        if (cp < 0) {  // an invalid sequence stays as it is
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        } else if (cp < 0xC0) {
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        } else if (cp <= 0xFF) {
            if (const char* repl = kLatin1Fold[cp - 0xC0]) out += repl;
            else out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        } else {
            append_lower(out, cp);
        }
    }
}

sql::Result<> register_fold_function(sql::Connection& conn) {
    const int rc = sqlite3_create_function_v2(conn.handle(), "plumet_fold", 1,
                                              SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                              fold_sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(conn.last_error());
    return {};
}

}  // namespace plumet
