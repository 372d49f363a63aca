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

// The longest text that a number written with separators takes; a longer text is not looked at as one
// number, which keeps the cutting of a long run linear.
constexpr std::size_t kLongestWrittenNumber = 48;

bool valid_as_it_stands(std::string_view text) {
    text = trim_white_space(text);
    return text.size() <= kLongestWrittenNumber && normalize_phone(text).valid;
}

// The run cut at the slashes that part two numbers, each side a number of its own (at least 8 digits each, or
// each valid as it stands); a slash between the groups of one number (06/12/34/56/78, 0475/12.34.56) or of a
// date stays inside it.
std::vector<std::string_view> slash_parts(std::string_view run) {
    std::vector<std::size_t> slashes;
    std::vector<std::size_t> digits_before(run.size() + 1, 0);  // digits of the run before each position
    for (std::size_t i = 0; i < run.size(); ++i) {
        if (run[i] == '/') slashes.push_back(i);
        digits_before[i + 1] = digits_before[i] + (run[i] >= '0' && run[i] <= '9' ? 1 : 0);
    }
    const auto digits = [&](std::size_t from, std::size_t to) { return digits_before[to] - digits_before[from]; };
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t k = 0; k < slashes.size(); ++k) {
        const std::size_t slash = slashes[k];
        const std::string_view left = run.substr(start, slash - start);
        const bool left_long = digits(start, slash) >= 8;
        const bool left_valid = !left_long && valid_as_it_stands(left);
        if (!left_long && !left_valid) continue;
        // The number after the slash ends at a later slash or at the end of the run: the shortest such text
        // that is a number of its own decides.
        for (std::size_t m = k + 1; m <= slashes.size(); ++m) {
            const std::size_t end = m < slashes.size() ? slashes[m] : run.size();
            if (end - slash - 1 > kLongestWrittenNumber) break;
            const bool two = left_long ? digits(slash + 1, end) >= 8
                                       : valid_as_it_stands(run.substr(slash + 1, end - slash - 1));
            if (two) {
                parts.push_back(left);
                start = slash + 1;
                break;
            }
        }
    }
    parts.push_back(run.substr(start));
    return parts;
}

// A run of digit groups cut into the numbers it holds: at the slashes that part two numbers, then each part at
// the first group boundary where the text so far is a valid number and the rest still holds digits. Without a
// clean cut a part stays whole.
std::vector<std::string> split_run(std::string_view run) {
    std::vector<std::string> numbers;
    for (std::string_view piece : slash_parts(run)) {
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
