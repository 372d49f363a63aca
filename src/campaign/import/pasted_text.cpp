#include "campaign/import/pasted_text.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <memory>

#include "campaign/message/phone_numbers.h"
#include "common/text.h"

namespace plumet {
namespace {

// Digits with separators between them; the no-break spaces that word processors put in numbers count as
// spaces.
constexpr std::string_view kPhonePattern = R"((?:\+|\b)\d[\d .\-()/\x{00A0}\x{202F}]{6,}\d\b)";

struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};

const pcre2_code* phone_pattern() {
    static const std::unique_ptr<pcre2_code, CodeDeleter> code = [] {
        int error = 0;
        PCRE2_SIZE offset = 0;
        pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPhonePattern.data()), kPhonePattern.size(),
                                      PCRE2_UTF | PCRE2_NO_UTF_CHECK, &error, &offset, nullptr);
        if (c) pcre2_jit_compile(c, PCRE2_JIT_COMPLETE);
        return std::unique_ptr<pcre2_code, CodeDeleter>(c);
    }();
    return code.get();
}

std::size_t digit_count(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

// The match with its no-break spaces written as plain spaces.
std::string plain_spaces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        const char32_t c = next_code_point(text, i);
        if (c == 0xA0 || c == 0x202F) out.push_back(' ');
        else out.append(text.substr(at, i - at));
    }
    return out;
}

bool is_number(std::string_view text) { return digit_count(text) >= 8 && normalize_phone(text).valid; }

// A run of digit groups cut into the numbers it holds: each cut made at the first group boundary where the
// text so far is a valid number and the rest still holds digits. Without a clean cut the run stays whole.
std::vector<std::string> split_run(std::string_view run) {
    std::vector<std::string> numbers;
    for (std::string_view piece : [&] {
             // Slashes always part two numbers.
             std::vector<std::string_view> parts;
             std::size_t at = 0;
             for (std::size_t slash; (slash = run.find('/', at)) != std::string_view::npos; at = slash + 1)
                 parts.push_back(run.substr(at, slash - at));
             parts.push_back(run.substr(at));
             return parts;
         }()) {
        piece = trim_white_space(piece);
        if (piece.empty()) continue;
        std::size_t start = 0;
        std::vector<std::string> found;
        for (std::size_t i = 0; i < piece.size(); ++i) {
            const bool boundary = piece[i] == ' ' && i > start;
            if (!boundary) continue;
            const std::string_view head = trim_white_space(piece.substr(start, i - start));
            const std::string_view rest = piece.substr(i);
            if (digit_count(rest) > 0 && is_number(head)) {
                found.emplace_back(head);
                start = i + 1;
            }
        }
        const std::string_view last = trim_white_space(piece.substr(std::min(start, piece.size())));
        if (!found.empty() && !is_number(last)) {
            found.clear();  // the pieces do not all read as numbers: keep the run as it was typed
            found.emplace_back(piece);
        } else if (!last.empty()) {
            found.emplace_back(last);
        }
        for (std::string& n : found) numbers.push_back(std::move(n));
    }
    return numbers;
}

}  // namespace

bool pasted_text_is_table(std::string_view text) {
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(at, end - at);
        if (!trim_white_space(line).empty()) return line.find('\t') != std::string_view::npos;
        at = end + 1;
    }
    return false;
}

std::vector<std::string> find_pasted_numbers(std::string_view text) {
    std::vector<std::string> out;
    const pcre2_code* pattern = phone_pattern();
    if (!pattern || text.empty()) return out;
    const std::string valid = lossy_utf8(text);
    std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> match(
        pcre2_match_data_create_from_pattern(pattern, nullptr), pcre2_match_data_free);
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(valid.data());
    PCRE2_SIZE offset = 0;
    while (offset <= valid.size()) {
        const int rc = pcre2_match(pattern, subject, valid.size(), offset, PCRE2_NO_UTF_CHECK, match.get(), nullptr);
        if (rc < 0) break;
        const PCRE2_SIZE* span = pcre2_get_ovector_pointer(match.get());
        const std::string cleaned = plain_spaces(std::string_view(valid).substr(span[0], span[1] - span[0]));
        const std::string_view trimmed = trim_white_space(cleaned);
        if (digit_count(trimmed) >= 8) {
            if (trimmed.find('/') == std::string_view::npos && digit_count(trimmed) <= 15) out.emplace_back(trimmed);
            else
                for (std::string& n : split_run(trimmed))
                    if (digit_count(n) >= 8) out.push_back(std::move(n));
        }
        offset = span[1] > span[0] ? span[1] : span[1] + 1;
    }
    return out;
}

}  // namespace plumet
