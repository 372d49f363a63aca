/*
 * Converts a WHERE fragment into merge rules by cutting it at its connectors and matching each
 * piece against one comparison pattern. Connectors are searched in a masked copy of the same
 * length, so the positions found there cut the original text, whose quoted values are intact. Each
 * piece yields a field, which the caller's resolver translates, an operator and perhaps a
 * constant; LIKE patterns go through like_rule. The first piece that gives no rule ends the
 * conversion with nothing. resolve_legacy_field builds the resolver from the field map and the
 * converted columns.
 */
#include "campaign/legacy/legacy_conditions.h"

#include <cstddef>

#include "common/pattern.h"
#include "common/text.h"

namespace plumet {
namespace {

// White space is required on both sides and belongs to the match, so "Brand" holds no connector
// and the cut pieces lose those blanks.
const FixedPattern& and_pattern() {
    static const FixedPattern pattern(R"((?i)\s+AND\s+)", 0);
    return pattern;
}

const FixedPattern& or_pattern() {
    static const FixedPattern pattern(R"((?i)\s+OR\s+)", 0);
    return pattern;
}

// Group 1 is the field, 2 the operator, 3 a single-quoted value, 4 a double-quoted one and 5 a
// number. The value is optional because the NULL tests have none. Outer parentheses are skipped
// without being counted, since cutting "(A = 1 AND B = 2)" leaves "(A = 1" and "B = 2)".
const FixedPattern& comparison_pattern() {
    static const FixedPattern pattern(
        R"re((?i)^\(*\s*\[?([^\[\]()'"]+?)\]?\s*(=|<>|!=|\bNOT\s+LIKE\b|\bLIKE\b|\bIS\s+NOT\s+NULL\b|\bIS\s+NULL\b)\s*(?:'((?:[^']|'')*)'|"((?:[^"]|"")*)"|(-?[0-9]+(?:[.,][0-9]+)?))?\s*\)*$)re",
        0);
    return pattern;
}

// The same walk as mask_quoted_text, but every byte of a hidden character becomes one 0x01 byte, so that a
// position in the masked copy is the same position in the text.
std::string mask_quoted_bytes(std::string_view text) {
    std::string masked(text);
    char quote = 0;
    for (char& c : masked) {
        if (quote == 0) {
            if (c == '\'' || c == '"') quote = c;
        } else if (c == quote) {
            // A doubled quote inside a value closes it and reopens it at once, so in 'a''b' both
            // letters stay hidden. A quote of the other kind is hidden like any other character.
            quote = 0;
        } else {
            c = '\x01';
        }
    }
    return masked;
}

// The byte ranges [begin, end) of every match, left to right, without overlap.
std::vector<std::pair<std::size_t, std::size_t>> find_all(const FixedPattern& pattern, std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> found;
    MatchData data = match_data_for(pattern);
    if (!data) return found;
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    PCRE2_SIZE offset = 0;
    while (offset <= text.size()) {
        const int rc = pcre2_match(pattern.code(), subject, text.size(), offset, 0, data.get(), nullptr);
        if (rc < 1) break;
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
        found.emplace_back(ov[0], ov[1]);
        // An empty match moves one byte further, otherwise the loop would find it forever.
        offset = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
    }
    return found;
}

// The operator in upper case, its words separated by one blank ("not  like" gives "NOT LIKE").
std::string normalize_operator(std::string_view op) {
    std::string out;
    bool blank = false;
    for (char c : op) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
            blank = true;
            continue;
        }
        // The blank is written only when another word follows, so trailing white space leaves
        // nothing.
        if (blank && !out.empty()) out.push_back(' ');
        blank = false;
        out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    return out;
}

bool is_wildcard(char c) { return c == '*' || c == '%'; }

// A LIKE pattern as one of the text operators, negated for NOT LIKE; none for a pattern the rules cannot say.
std::optional<Rule> like_rule(std::string field, std::string_view value, bool negated) {
    if (value.empty()) return std::nullopt;
    const bool leading = is_wildcard(value.front());
    // A lone "*" is both first and last character; the size test counts it as leading only.
    const bool trailing = is_wildcard(value.back()) && value.size() > 1;
    std::size_t begin = 0;
    std::size_t end = value.size();
    while (begin < end && is_wildcard(value[begin])) ++begin;
    while (end > begin && is_wildcard(value[end - 1])) --end;
    const std::string_view inner = value.substr(begin, end - begin);
    // A wildcard left in the middle, as in "a*b" or "Par_s", has no text operator. Otherwise
    // "*ville*" gives contains "ville", "Par*" gives starts "Par", and "ville" gives equals.
    if (inner.empty() || inner.find_first_of("#%*?[_") != std::string_view::npos) return std::nullopt;
    std::string op;
    if (leading && trailing) op = negated ? "not_contains" : "contains";
    else if (leading) op = negated ? "not_ends" : "ends";
    else if (trailing) op = negated ? "not_starts" : "starts";
    else op = negated ? "not_equals" : "equals";
    return Rule{std::move(field), std::move(op), std::string(inner)};
}

std::optional<Rule> comparison_rule(std::string_view piece, const LegacyFieldResolver& resolve) {
    const FixedPattern& pattern = comparison_pattern();
    MatchData data = match_data_for(pattern);
    if (!data) return std::nullopt;
    const int rc = pcre2_match(pattern.code(), reinterpret_cast<PCRE2_SPTR>(piece.data()), piece.size(), 0, 0,
                               data.get(), nullptr);
    // The match returns the highest group set plus one. Groups 1 and 2 take part in every match,
    // so less than 3 means no match or an error.
    if (rc < 3) return std::nullopt;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
    auto group = [&](int g) -> std::optional<std::string_view> {
        // Groups after the last one set lie beyond rc, while skipped ones before it are marked
        // unset: a double-quoted value gives rc 5 with group 3 unset.
        if (g >= rc || ov[2 * g] == PCRE2_UNSET) return std::nullopt;
        return piece.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]);
    };
    std::optional<std::string> field = resolve(trim_white_space(*group(1)));
    if (!field) return std::nullopt;
    const std::string op = normalize_operator(*group(2));
    std::optional<std::string> value;
    bool quoted = false;
    if (auto single = group(3)) {
        // A quote is written doubled inside its own kind of quotes: 'l''an' gives l'an.
        value = replace_every(*single, "''", "'");
        quoted = true;
    } else if (auto dbl = group(4)) {
        value = replace_every(*dbl, "\"\"", "\"");
        quoted = true;
    } else if (auto number = group(5)) {
        value = std::string(*number);
    }
    // Tells a written empty value ('' or "") from a missing one; the comparisons below treat them
    // differently.
    const bool empty_quoted = quoted && value->empty();
    if (op == "IS NULL" || op == "IS NOT NULL") {
        // The pattern allows a constant after any operator, so a NULL test followed by one has to
        // be refused here.
        if (value) return std::nullopt;
        return Rule{std::move(*field), op == "IS NULL" ? "empty" : "not_empty", ""};
    }
    if (!value) return std::nullopt;
    if (op == "=") {
        if (empty_quoted) return Rule{std::move(*field), "empty", ""};
        return Rule{std::move(*field), "equals", std::move(*value)};
    }
    if (op == "<>" || op == "!=") {
        if (empty_quoted) return Rule{std::move(*field), "not_empty", ""};
        return Rule{std::move(*field), "not_equals", std::move(*value)};
    }
    if (empty_quoted) return std::nullopt;
    return like_rule(std::move(*field), *value, op == "NOT LIKE");
}

}  // namespace

std::string replace_every(std::string_view text, std::string_view from, std::string_view to) {
    if (from.empty()) return std::string(text);
    std::string out;
    std::size_t at = 0;
    // The search resumes after the match in the source text, so inserted text is never searched
    // again: four single quotes become two, not one.
    for (std::size_t next; (next = text.find(from, at)) != std::string_view::npos; at = next + from.size()) {
        out.append(text.substr(at, next - at));
        out.append(to);
    }
    out.append(text.substr(at));
    return out;
}

std::string mask_quoted_text(std::string_view text) {
    std::string masked;
    masked.reserve(text.size());
    char quote = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        next_code_point(text, i);
        // The first byte is enough to recognise a quote, because no byte of a multi-byte UTF-8
        // character equals an ASCII one.
        const char c = text[start];
        if (quote != 0 && c != quote) {
            // One mark stands for a whole character, so a hidden two-byte "é" shortens the copy.
            // Positions in it must not be used to cut the source; mask_quoted_bytes is for that.
            masked.push_back('\x01');
            continue;
        }
        if (quote == 0 && (c == '\'' || c == '"')) quote = c;
        else if (quote != 0) quote = 0;
        masked.append(text.substr(start, i - start));
    }
    return masked;
}

std::optional<LegacyCondition> convert_legacy_condition(std::string_view text, const LegacyFieldResolver& resolve) {
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty()) return std::nullopt;
    const std::string masked = mask_quoted_bytes(trimmed);
    const auto ands = find_all(and_pattern(), masked);
    const auto ors = find_all(or_pattern(), masked);
    // A LegacyCondition has one flag for all its rules and cannot express a mixture of AND and OR.
    if (!ands.empty() && !ors.empty()) return std::nullopt;
    LegacyCondition condition;
    condition.any = !ors.empty();
    const auto& cuts = condition.any ? ors : ands;
    std::size_t from = 0;
    // There is one more piece than cuts. In "A = 1 AND B = 2" the cut is [5, 10), giving the
    // pieces [0, 5) and [10, 15); without a connector the single piece is the whole text.
    for (std::size_t k = 0; k <= cuts.size(); ++k) {
        const std::size_t to = k < cuts.size() ? cuts[k].first : trimmed.size();
        const std::string_view piece = trim_white_space(trimmed.substr(from, to - from));
        std::optional<Rule> rule = comparison_rule(piece, resolve);
        if (!rule) return std::nullopt;
        condition.rules.push_back(std::move(*rule));
        if (k < cuts.size()) from = cuts[k].second;
    }
    return condition;
}

LegacyFieldResolver resolve_legacy_field(const LegacyNameMap& fields, std::span<const Column> columns) {
    return [&fields, columns](std::string_view name) -> std::optional<std::string> {
        // Tested before the map, so the phone field resolves even when the map has no pair for it.
        if (ascii_equal_ignoring_case(name, "__phone")) return std::string("phone");
        for (const auto& [legacy, current] : fields) {
            if (!ascii_equal_ignoring_case(legacy, name)) continue;
            for (const Column& column : columns)
                if (column.label == current) return "c" + std::to_string(column.id);
            // The first pair with this old name decides. When its column is absent the name stays
            // unresolved, even if a later pair would fit.
            return std::nullopt;
        }
        return std::nullopt;
    };
}

}  // namespace plumet
