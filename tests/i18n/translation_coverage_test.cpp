// Every French text that the code (native side and page) hands to the translator, as a literal or through a
// helper that passes its argument on, must have an English entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Binary mode keeps each byte and line end as it is on disk. A file that cannot be opened gives an
// empty string instead of an error.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The cast matters: the sources hold UTF-8, whose bytes above 0x7F would be negative as a plain
// char, and passing those to isalnum is undefined.
bool is_ident(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Moves i forward to the next character that is neither space nor comment, or to s.size(). The
// caller must pass i no larger than s.size(), because compare throws beyond that.
void skip_space_and_comments(const std::string& s, std::size_t& i) {
    for (;;) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        if (s.compare(i, 2, "//") == 0) {
            // Stops on the newline itself, which the next round skips as white space.
            i = s.find('\n', i);
            if (i == std::string::npos) i = s.size();
        } else if (s.compare(i, 2, "/*") == 0) {
            i = s.find("*/", i);
            i = i == std::string::npos ? s.size() : i + 2;
        } else {
            return;
        }
    }
}

// Reads the quoted text that starts at s[j] (the opening quote), its escapes decoded (\uXXXX as UTF-8), and
// leaves j just past the closing quote.
std::string read_quoted(const std::string& s, std::size_t& j) {
    // Whichever quote opens the text must close it, so an apostrophe inside "…" is ordinary text.
    const char quote = s[j];
    std::string text;
    for (++j; j < s.size() && s[j] != quote; ++j) {
        if (s[j] != '\\') {
            text.push_back(s[j]);
            continue;
        }
        const char e = s[++j];
        switch (e) {
            case 'n': text.push_back('\n'); break;
            case 't': text.push_back('\t'); break;
            case 'u': {
                // Reads exactly four hex digits. j then stands on the last of them, and the loop's
                // own ++j moves past it.
                const unsigned cp = std::stoul(s.substr(j + 1, 4), nullptr, 16);
                j += 4;
                if (cp < 0x80) {
                    text.push_back(static_cast<char>(cp));
                } else if (cp < 0x800) {
                    text.push_back(static_cast<char>(0xC0 | (cp >> 6)));
                    text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
                } else {
                    text.push_back(static_cast<char>(0xE0 | (cp >> 12)));
                    text.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
                    text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
                }
                break;
            }
            // An escaped quote or backslash stands for itself, so the backslash is dropped and the
            // character kept.
            default: text.push_back(e);
        }
    }
    ++j;
    return text;
}

// Reads one C++ string literal (or several adjacent ones) at s[i]; nullopt when there is none.
std::optional<std::string> read_literal(const std::string& s, std::size_t& i) {
    // Stays nullopt until a first piece is read, which keeps an empty literal "" distinct from no
    // literal.
    std::optional<std::string> out;
    for (;;) {
        // The search runs on a copy, so i moves only when a piece has been read. It ends just past
        // the last closing quote, not past the space or comments that follow it.
        std::size_t j = i;
        skip_space_and_comments(s, j);
        if (s.compare(j, 2, "u8") == 0) j += 2;
        if (j >= s.size() || s[j] != '"') return out;
        const std::string text = read_quoted(s, j);
        i = j;
        // Adjacent literals are joined as the C++ compiler joins them: "Deux {n}" followed by "
        // suite" becomes "Deux {n} suite".
        out = out.value_or("") + text;
    }
}

// One text found by the scanner, and the place it was found. The same text used twice gives two of
// these.
struct Use {
    // Relative to the scanned root. The coverage test puts "ui/src/" before the page's paths so
    // that its report tells the two trees apart.
    std::string file;
    // The key to look for in the English table: the text itself, or "context::text" for a lookup
    // whose context is a literal.
    std::string key;
    std::string fallback;  // for a context lookup: the plain text, which also satisfies it
};

// ---------------------------------------------------------------------------------------------------------
// The scanner. A text reaches the translator when it is a literal argument of a translator call, or of a call
// to a helper that passes one of its parameters on to the translator (followed through helpers of helpers),
// or when such an argument names a constant whose value is a literal.

enum class Side { Native, Page };

// Test files are left out because the texts they pass to the translator need no entry in the
// table.
bool is_page_source(const fs::path& p) {
    const std::string file = p.filename().string();
    return (file.ends_with(".ts") || file.ends_with(".tsx")) && !file.ends_with(".test.ts") &&
           !file.ends_with(".test.tsx");
}

bool is_native_source(const fs::path& p) { return p.extension() == ".cpp" || p.extension() == ".h"; }

// The source with the insides of its comments and quoted texts blanked out (quotes kept), so that brackets can
// be matched on it; a template literal's ${…} expressions stay as code.
std::string mask_source(const std::string& s, Side side) {
    // The mask keeps the length and the newlines of the source, so an index found in one is valid
    // in the other. The scan depends on this: it finds calls in the mask and reads their literals
    // from the source at the same index.
    std::string m = s;
    // The range is clipped to the text, because the loops that step over a backslash and its next
    // character can end beyond the last one.
    auto blank = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to && k < m.size(); ++k)
            if (m[k] != '\n') m[k] = ' ';
    };
    // A stack, because a template expression can itself hold a template literal with expressions
    // of its own.
    std::vector<int> braces;  // per open template expression, its brace depth
    std::size_t i = 0;
    // Looks back in the mask rather than in the source, so a comment that stands before position
    // at counts as space.
    auto last_code = [&](std::size_t at) {
        while (at > 0 && std::isspace(static_cast<unsigned char>(m[at - 1]))) --at;
        return at == 0 ? '\0' : m[at - 1];
    };
    // Reads a template literal's text from i (just past the backtick or a closing brace) to its end or to a ${.
    auto template_text = [&]() {
        const std::size_t from = i;
        while (i < s.size() && s[i] != '`' && s.compare(i, 2, "${") != 0) i += s[i] == '\\' ? 2 : 1;
        blank(from, i);
        if (i >= s.size()) return;
        if (s[i] == '`') {
            ++i;
        } else {
            // The "${" stays in the mask and so does the brace that closes it, which keeps the
            // brackets balanced. Stepping over it here keeps the main loop from counting that
            // brace as a nested one.
            braces.push_back(0);
            i += 2;
        }
    };
    // Each branch jumps over a whole construct, so a "//" inside a quoted text is not taken for a
    // comment. Comments are tested before regular expressions, since both begin with a slash.
    while (i < s.size()) {
        const char c = s[i];
        if (s.compare(i, 2, "//") == 0) {
            // find gives npos, the largest value, for a comment on the last line without a
            // newline, and min turns that into the end of the source.
            const std::size_t e = std::min(s.find('\n', i), s.size());
            blank(i, e);
            i = e;
        } else if (s.compare(i, 2, "/*") == 0) {
            const std::size_t close = s.find("*/", i + 2);
            const std::size_t e = close == std::string::npos ? s.size() : close + 2;
            blank(i, e);
            i = e;
        } else if (side == Side::Native && c == 'R' && i + 1 < s.size() && s[i + 1] == '"' &&
                   (i == 0 || !is_ident(s[i - 1]))) {
            // A raw literal ends at its own delimiter, not at the next quote: for R"x(a)x" the
            // text searched for is )x". Its parentheses are blanked with its content, and its two
            // quotes stay.
            const std::size_t open = s.find('(', i);
            const std::string delim = ")" + s.substr(i + 2, open - i - 2) + "\"";
            const std::size_t close = s.find(delim, open);
            const std::size_t e = close == std::string::npos ? s.size() : close + delim.size();
            blank(open, e - 1);
            i = e;
        } else if (c == '"' || (c == '\'' && !(side == Side::Native && i > 0 && std::isalnum(static_cast<unsigned char>(s[i - 1]))))) {
            // The scan stops at the end of the line, so an unpaired apostrophe in an element's
            // text cannot swallow the lines after it. The condition above leaves out a C++ quote
            // that follows a letter or digit, as in 1'000, where it separates digits.
            std::size_t k = i + 1;
            while (k < s.size() && s[k] != c && s[k] != '\n') k += s[k] == '\\' ? 2 : 1;
            blank(i + 1, k);
            i = std::min(k + 1, s.size());
        } else if (side == Side::Page && c == '`') {
            ++i;
            template_text();
        } else if (side == Side::Page && c == '/' && i + 1 < s.size() && s[i + 1] != '>' &&
                   std::string_view("(,=:[!&|?{;").find(last_code(i)) != std::string_view::npos) {
            // A regular expression (a slash after an operator; "/>" closes an element)
            std::size_t k = i + 1;
            // Inside a character class a slash does not end the expression. Quotes and brackets in
            // the pattern have to be blanked, or a pattern such as /["']/ would seem to open a
            // quoted text.
            bool in_class = false;
            while (k < s.size() && s[k] != '\n' && (in_class || s[k] != '/')) {
                if (s[k] == '\\') ++k;
                else if (s[k] == '[') in_class = true;
                else if (s[k] == ']') in_class = false;
                ++k;
            }
            blank(i + 1, k);
            i = std::min(k + 1, s.size());
        } else if (!braces.empty() && c == '{') {
            ++braces.back();
            ++i;
        } else if (!braces.empty() && c == '}') {
            // A closing brace at depth 0 ends the template expression. In `${f({a})}` the inner
            // "{" raises the depth to 1, the first "}" brings it back to 0, and the second finds 0
            // and returns to the template's text.
            if (braces.back()-- == 0) {
                // The entry is removed before the text is read on, because template_text adds a
                // new one when it meets another "${".
                braces.pop_back();
                ++i;
                template_text();
            } else {
                ++i;
            }
        } else {
            ++i;
        }
    }
    return m;
}

// Angle brackets are not counted here, since they are also comparisons and parts of arrows;
// split_list treats them on its own.
bool is_open(char c) { return c == '(' || c == '[' || c == '{'; }
bool is_close(char c) { return c == ')' || c == ']' || c == '}'; }

// The index of the bracket that closes the one at m[open], or npos.
std::size_t matching(const std::string& m, std::size_t open) {
    // One depth serves the three kinds of bracket, without checking that the kinds agree. It
    // relies on a masked source, where brackets in texts and comments are gone, and on m[open]
    // being an opening bracket.
    int depth = 0;
    for (std::size_t k = open; k < m.size(); ++k) {
        if (is_open(m[k])) ++depth;
        else if (is_close(m[k]) && --depth == 0) return k;
    }
    return std::string::npos;
}

// The index of the bracket that opens the one closing at m[close], or npos.
std::size_t matching_back(const std::string& m, std::size_t close) {
    int depth = 0;
    // The decrement inside the condition lets the loop visit index 0 and stop there without the
    // unsigned index wrapping round.
    for (std::size_t k = close + 1; k-- > 0;) {
        if (is_close(m[k])) ++depth;
        else if (is_open(m[k]) && --depth == 0) return k;
    }
    return std::string::npos;
}

// A half-open stretch of a source, valid for its mask as well as its text.
struct Range {
    std::size_t from, to;  // [from, to)
};

// The arguments of the bracketed list opening at m[open], split at its own commas (angle brackets of types
// counted as well).
std::vector<Range> split_list(const std::string& m, std::size_t open, std::size_t close) {
    // A comma splits only outside nested brackets: in "(files.filter((f) => f.ok, x).length, 'a')"
    // the comma before x is at depth 1, so there are two arguments. Likewise "std::map<int, int>
    // m, int n" gives two.
    std::vector<Range> out;
    int depth = 0, angle = 0;
    std::size_t from = open + 1;
    for (std::size_t k = open + 1; k < close; ++k) {
        const char c = m[k];
        if (is_open(c)) ++depth;
        else if (is_close(c)) --depth;
        else if (c == '<') ++angle;
        else if (c == '>' && m[k - 1] != '=' && m[k - 1] != '-') angle = std::max(0, angle - 1);
        else if (c == ',' && depth == 0 && angle == 0) {
            out.push_back({from, k});
            from = k + 1;
        }
    }
    // "()" gives no argument. Once a comma has been seen the last piece is kept even if blank, so
    // the positions before it are unaffected.
    std::size_t last = from;
    while (last < close && std::isspace(static_cast<unsigned char>(m[last]))) ++last;
    if (last < close || !out.empty()) out.push_back({from, close});
    return out;
}

std::string trimmed(const std::string& m, Range r) {
    while (r.from < r.to && std::isspace(static_cast<unsigned char>(m[r.from]))) ++r.from;
    while (r.to > r.from && std::isspace(static_cast<unsigned char>(m[r.to - 1]))) --r.to;
    return m.substr(r.from, r.to - r.from);
}

// True for one bare name. An expression, a member access or a typed parameter such as
// "std::string_view what" fails on its other characters, which is how the scan tells them apart.
bool is_identifier(const std::string& t) {
    return !t.empty() && !std::isdigit(static_cast<unsigned char>(t[0])) && std::all_of(t.begin(), t.end(), is_ident);
}

// The name a parameter declares: the first word in the page's code ("one: string = …"), the last in C++'s
// ("const char* what = …"); empty for a destructured one.
std::string parameter_name(std::string p, Side side) {
    // Cuts off a default value, whose words would otherwise be taken for the name in C++. The "="
    // of "==" and "=>" is passed over, so a parameter with a function type stays whole.
    for (std::size_t k = 0; k < p.size(); ++k)
        if (p[k] == '=' && (k + 1 >= p.size() || (p[k + 1] != '=' && p[k + 1] != '>')) && (k == 0 || p[k - 1] != '=')) {
            p.resize(k);
            break;
        }
    std::vector<std::string> words;
    for (std::size_t k = 0; k < p.size();) {
        if (!is_ident(p[k])) {
            // What follows the colon is the type, so the page's words end here.
            if (side == Side::Page && (p[k] == ':' || p[k] == '{' || p[k] == '[')) break;
            ++k;
            continue;
        }
        std::size_t e = k;
        while (e < p.size() && is_ident(p[e])) ++e;
        words.push_back(p.substr(k, e - k));
        k = e;
    }
    if (side == Side::Page) {
        const std::string head = trimmed(p, {0, p.size()});
        if (head.starts_with("{") || head.starts_with("[")) return "";
        // Modifiers of a constructor parameter come before its name: "private text: string"
        // declares text.
        std::erase_if(words, [](const std::string& w) { return w == "readonly" || w == "public" || w == "private"; });
        return words.empty() ? "" : words.front();
    }
    // In "const char* what" the last word is the name. A last word that starts with a digit, as
    // for "char buf[16]", gives an empty name.
    return words.empty() || !is_identifier(words.back()) ? "" : words.back();
}

// What the scan needs to follow a text through a function: the name to search for, the position of
// each parameter, and the stretch in which its parameters are visible.
struct Function {
    std::string name;  // empty for a nameless one
    // When true, a helper made from this function is matched only in calls from its own file.
    bool file_local;
    // One entry per declared parameter, empty where no name was found, so an index here is also
    // the index of the argument in a call.
    std::vector<std::string> params;
    Range body;
};

char last_non_space(const std::string& m, std::size_t at) {
    while (at > 0 && std::isspace(static_cast<unsigned char>(m[at - 1]))) --at;
    return at == 0 ? '\0' : m[at - 1];
}

std::string word_before(const std::string& m, std::size_t at) {
    while (at > 0 && std::isspace(static_cast<unsigned char>(m[at - 1]))) --at;
    std::size_t from = at;
    while (from > 0 && is_ident(m[from - 1])) --from;
    return m.substr(from, at - from);
}

// Every function, method, arrow function and lambda of a source with its parameter names and body.
std::vector<Function> find_functions(const std::string& m, Side side) {
    // Words that can stand before a parenthesis without naming a function; "if (x) {" would
    // otherwise look like a function called if.
    static const std::set<std::string> kNotNames = {"if",     "for",   "while",  "switch",   "catch", "return",
                                                    "sizeof", "typeof", "await", "function", "async", "decltype",
                                                    "alignof", "noexcept", "static_assert", "new", "delete"};
    std::vector<Function> out;
    // Every opening parenthesis is tried as the start of a parameter list, including those inside
    // other functions, so nested functions are found too.
    for (std::size_t open = 0; open < m.size(); ++open) {
        if (m[open] != '(') continue;
        const std::size_t close = matching(m, open);
        if (close == std::string::npos) continue;
        // What follows the parameters: a body, an arrow, or (C++) qualifiers and a trailing return type first.
        std::size_t k = close + 1;
        std::size_t body_open = std::string::npos;
        bool arrow = false;
        // The search goes at most 300 characters beyond the parameters. For ") const ->
        // std::string {" it passes over the qualifier, the arrow and both colons of "::", and ends
        // at the brace.
        for (std::size_t limit = std::min(m.size(), k + 300); k < limit; ++k) {
            const char c = m[k];
            if (std::isspace(static_cast<unsigned char>(c))) continue;
            if (c == '{') {
                body_open = k;
                break;
            }
            // Tested before the stop on "=" below, which would otherwise end the search at the
            // arrow.
            if (side == Side::Page && m.compare(k, 2, "=>") == 0) {
                arrow = true;
                k += 2;
                break;
            }
            // These characters show that the parenthesis belonged to a call, a condition or a
            // declaration without a body. In C++ a single colon is one of them, while "::" is part
            // of a return type.
            if (c == ';' || c == ',' || c == ')' || c == '}' || c == '=' || c == '(' || c == '?' || c == '.' ||
                (c == ':' && side == Side::Native && m.compare(k, 2, "::") != 0 && (k == 0 || m[k - 1] != ':')) ||
                (c == '&' && m.compare(k, 2, "&&") == 0 && side == Side::Page))
                break;
            // On the page a colon is accepted only as the first thing after the parameters, where
            // it introduces the return type.
            if (c == ':' && side == Side::Page && k != close + 1 && m.find_first_not_of(" \t\n", close + 1) != k) break;
        }
        if (body_open == std::string::npos && !arrow) continue;
        Range body{};
        if (arrow) {
            std::size_t b = k;
            while (b < m.size() && std::isspace(static_cast<unsigned char>(m[b]))) ++b;
            if (b < m.size() && m[b] == '{') {
                const std::size_t e = matching(m, b);
                body = {b, e == std::string::npos ? m.size() : e};
            } else {
                // An arrow without braces has an expression for a body. It ends at the bracket
                // that closes its surroundings, at a comma or semicolon of its own level, or at a
                // line end where the expression is complete.
                int depth = 0;
                std::size_t e = b;
                for (; e < m.size(); ++e) {
                    const char c = m[e];
                    if (is_open(c)) ++depth;
                    else if (is_close(c) && --depth < 0) break;
                    else if (depth == 0 && (c == ';' || c == ',')) break;
                    else if (depth == 0 && c == '\n') {
                        // The expression goes on when the next line starts with an operator or a
                        // dot, or when this line ends with an operator, comma or opening
                        // parenthesis. A line ending in ")" followed by one starting with a word
                        // ends it.
                        const std::size_t next = m.find_first_not_of(" \t\n", e);
                        const char prev = last_non_space(m, e);
                        if (next == std::string::npos ||
                            (std::string_view(".?:&|+").find(m[next]) == std::string_view::npos &&
                             std::string_view("=>(?:&|,+").find(prev) == std::string_view::npos))
                            break;
                    }
                }
                body = {b, e};
            }
        } else {
            const std::size_t e = matching(m, body_open);
            body = {body_open, e == std::string::npos ? m.size() : e};
        }
        // The name: before the parameters, or before the "=" that an arrow function or a lambda is given to.
        // A lambda and a page function that is not exported are called from their own file only.
        Function f;
        std::size_t before = open;
        while (before > 0 && std::isspace(static_cast<unsigned char>(m[before - 1]))) --before;
        const std::string word = word_before(m, before);
        // A "]" before the parameters is the end of a lambda's capture list. Stepping back over
        // the list reaches the "=" in "fail = [&](…)", and the word before that is the name.
        if (side == Side::Native && before > 0 && m[before - 1] == ']') {
            const std::size_t capture = matching_back(m, before - 1);
            if (capture == std::string::npos) continue;
            before = capture;
            while (before > 0 && std::isspace(static_cast<unsigned char>(m[before - 1]))) --before;
            if (before > 0 && m[before - 1] == '=') f.name = word_before(m, before - 1);
            f.file_local = true;
        } else if (!word.empty() && word != "async" && word != "function") {
            if (kNotNames.count(word)) continue;
            f.name = word;
            f.file_local = side == Side::Page;
        } else {
            // Steps back over "async" or "function" to see whether the function is being given to
            // a name.
            if (!word.empty()) before -= word.size();
            while (before > 0 && std::isspace(static_cast<unsigned char>(m[before - 1]))) --before;
            // The second test keeps "==", "!=", "<=" and ">=" from being read as an assignment.
            if (before > 0 && m[before - 1] == '=' &&
                (before < 2 || std::string_view("=!<>").find(m[before - 2]) == std::string_view::npos))
                f.name = word_before(m, before - 1);
            f.file_local = true;
        }
        // "export" is looked for at the start of the line that holds the parameter list. With it,
        // calls from other files count as well.
        if (side == Side::Page) {
            const std::size_t line = m.rfind('\n', open);
            const std::string head = trimmed(m, {line == std::string::npos ? 0 : line + 1, open});
            if (head.starts_with("export ")) f.file_local = false;
        }
        for (const Range& p : split_list(m, open, close)) f.params.push_back(parameter_name(trimmed(m, p), side));
        f.body = body;
        out.push_back(std::move(f));
    }
    return out;
}
// A JavaScript string literal ('…' or "…") at s[i], its escapes read; nullopt when there is none.
std::optional<std::string> read_page_literal(const std::string& s, std::size_t& i) {
    // Template literals are not read, as their text may depend on run time values, and adjacent
    // literals are not joined as in C++. The caller's i moves only on success.
    std::size_t j = i;
    skip_space_and_comments(s, j);
    if (j >= s.size() || (s[j] != '\'' && s[j] != '"')) return std::nullopt;
    std::string text = read_quoted(s, j);
    i = j;
    return text;
}

// A call that passes a text on to the translator: its name, which argument is the text, and (for a lookup in
// context) which argument is the context.
struct Sink {
    // The scan starts from the translator's own functions and adds a sink for each helper it
    // discovers.
    std::string name;
    // Position of the argument, counted from 0.
    std::size_t text;
    std::optional<std::size_t> context;
    std::string file;  // set when only that file can call it
    // The context takes no part in the order, so two sinks with the same name, text position and
    // file count as one in the set of known sinks.
    bool operator<(const Sink& o) const { return std::tie(name, text, file) < std::tie(o.name, o.text, o.file); }
};

struct Source {
    // The mask is searched for names and brackets; the text supplies the literals at the same
    // indexes.
    std::string rel, text, masked;
    std::vector<Function> functions;
};

// Takes the index by value, so the reader's progress is dropped and the caller's position stays
// put.
std::optional<std::string> literal_at(const std::string& s, std::size_t i, Side side) {
    return side == Side::Native ? read_literal(s, i) : read_page_literal(s, i);
}

// The literal that a constant of the file is given ("const char* const NAME = "…"", "const NAME = '…'").
std::optional<std::string> constant_literal(const Source& f, const std::string& name, Side side) {
    // Searching the mask leaves out names that occur in comments or quoted texts. The first "NAME
    // = literal" of the file is taken, wherever it stands.
    const std::string& m = f.masked;
    for (std::size_t at = m.find(name); at != std::string::npos; at = m.find(name, at + 1)) {
        // The name must be a whole word: kText is not found inside kTextLong.
        if ((at > 0 && is_ident(m[at - 1])) || (at + name.size() < m.size() && is_ident(m[at + name.size()]))) continue;
        std::size_t j = at + name.size();
        while (j < m.size() && m[j] == ' ') ++j;
        if (j >= m.size() || m[j] != '=' || m.compare(j, 2, "==") == 0 || m.compare(j, 2, "=>") == 0) continue;
        if (auto text = literal_at(f.text, j + 1, side)) return text;
    }
    return std::nullopt;
}

// Works in rounds. The first looks for calls of the translator itself; each later one looks for
// calls of the helpers found in the round before, until none is new. A wrapper of a wrapper is
// thus reached in the third round.
std::vector<Use> scan(const fs::path& root, Side side) {
    std::vector<Source> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        if (side == Side::Native ? !is_native_source(entry.path()) : !is_page_source(entry.path())) continue;
        Source f{fs::relative(entry.path(), root).string(), read_file(entry.path()), "", {}};
        f.masked = mask_source(f.text, side);
        f.functions = find_functions(f.masked, side);
        files.push_back(std::move(f));
    }
    // Directory iteration has no fixed order, so the files are sorted to make the order of the
    // results repeatable.
    std::sort(files.begin(), files.end(), [](const Source& a, const Source& b) { return a.rel < b.rel; });

    // Each entry is the name, the position of the text, the position of the context, and the file,
    // empty here because these can be called from anywhere. pluralText appears twice because both
    // its singular and its plural are texts to translate.
    std::vector<Sink> pending = side == Side::Native
                                    ? std::vector<Sink>{{"translate", 0, {}, ""},
                                                        {"translate_owned", 0, {}, ""},
                                                        {"build_message", 0, {}, ""},
                                                        {"translate_in_context", 1, 0, ""}}
                                    : std::vector<Sink>{{"markForTranslation", 0, {}, ""},
                                                        {"translateText", 0, {}, ""},
                                                        {"renderWithSlots", 0, {}, ""},
                                                        {"pluralText", 1, {}, ""},
                                                        {"pluralText", 2, {}, ""},
                                                        {"translateTextInContext", 1, 0, ""}};
    // Remembers every sink ever queued. Without it, helpers that call themselves or each other
    // would be queued again and the loop would not end.
    std::set<Sink> known(pending.begin(), pending.end());
    std::vector<Use> uses;
    while (!pending.empty()) {
        // New helpers are gathered apart, because pointers into pending are in use while the files
        // are read.
        std::vector<Sink> next;
        for (const Source& f : files) {
            const std::string& m = f.masked;
            for (std::size_t i = 0; i < m.size(); ++i) {
                // Starts at the first letter of a word, so my_translate is not a call of
                // translate. On the page a name after a dot is a method of some object, such as
                // bridge.translateText, and is passed over.
                if (!is_ident(m[i]) || (i > 0 && (is_ident(m[i - 1]) || (side == Side::Page && m[i - 1] == '.'))))
                    continue;
                std::size_t end = i;
                while (end < m.size() && is_ident(m[end])) ++end;
                const std::string name = m.substr(i, end - i);
                const std::size_t call = i;
                // The loop's ++i then lands just after this word.
                i = end - 1;
                std::size_t open = end;
                while (open < m.size() && std::isspace(static_cast<unsigned char>(m[open]))) ++open;
                if (open >= m.size() || m[open] != '(') continue;
                // One call can match several sinks, as pluralText does for its two texts.
                std::vector<const Sink*> here;
                for (const Sink& k : pending)
                    if (k.name == name && (k.file.empty() || k.file == f.rel)) here.push_back(&k);
                if (here.empty()) continue;
                const std::size_t close = matching(m, open);
                if (close == std::string::npos) continue;
                const auto args = split_list(m, open, close);
                for (const Sink* k : here) {
                    // The call has fewer arguments than this sink needs, so there is no text to
                    // read.
                    if (k->text >= args.size()) continue;
                    const Range arg = args[k->text];
                    // Read from the source, since the mask holds blanks between the quotes. A
                    // declaration of the function also gets here, but its "type name" is neither a
                    // literal nor a single name and adds nothing.
                    auto text = literal_at(f.text, arg.from, side);
                    const std::string word = trimmed(m, arg);
                    if (!text && is_identifier(word)) {
                        // A parameter of the function around the call makes that function a helper whose callers'
                        // arguments reach the translator too; otherwise it may be a constant of the file.
                        const Function* around = nullptr;
                        // When several functions qualify, the one whose body starts last is the
                        // innermost, and its parameter hides those of the same name outside.
                        for (const Function& fn : f.functions)
                            if (fn.body.from < call && call < fn.body.to &&
                                std::find(fn.params.begin(), fn.params.end(), word) != fn.params.end() &&
                                (!around || fn.body.from > around->body.from))
                                around = &fn;
                        if (around) {
                            // A nameless function cannot be searched for by name. The constants
                            // are not tried either, because the parameter hides them.
                            if (around->name.empty()) continue;
                            const auto index = static_cast<std::size_t>(
                                std::find(around->params.begin(), around->params.end(), word) - around->params.begin());
                            // In "twice(int n, std::string_view t)" that calls shown(t), the index
                            // is 1, so the second argument of each call of twice is read next. A
                            // helper carries no context, so its callers' texts are recorded as
                            // plain ones.
                            Sink helper{around->name, index, {}, around->file_local ? f.rel : ""};
                            if (known.insert(helper).second) next.push_back(helper);
                            continue;
                        }
                        text = constant_literal(f, word, side);
                    }
                    // A text known only at run time ends here and is not reported.
                    if (!text) continue;
                    const auto context = k->context && *k->context < args.size()
                                             ? literal_at(f.text, args[*k->context].from, side)
                                             : std::nullopt;
                    // translate_in_context("colonne", "Nom") gives the key "colonne::Nom" with
                    // "Nom" as fallback. When the context is not a literal, the text is recorded
                    // as a plain lookup.
                    if (context) uses.push_back({f.rel, *context + "::" + *text, *text});
                    else uses.push_back({f.rel, *text, ""});
                }
            }
        }
        pending = std::move(next);
    }
    return uses;
}

std::vector<Use> find_uses(const fs::path& root) { return scan(root, Side::Native); }
std::vector<Use> find_page_uses(const fs::path& root) { return scan(root, Side::Page); }

// A missing file reads as an empty string, which the parser rejects with an exception, so the test
// fails instead of seeing an empty table.
nlohmann::json english_table() {
    return nlohmann::json::parse(read_file(fs::path(PLUMET_SOURCE_DIR) / "src/i18n/en.json"));
}

TEST(TranslationCoverage, EveryLiteralPassedToTheTranslatorHasAnEnglishEntry) {
    const nlohmann::json table = english_table();
    auto uses = find_uses(fs::path(PLUMET_SOURCE_DIR) / "src");
    const auto page_uses = find_page_uses(fs::path(PLUMET_SOURCE_DIR) / "ui/src");
    // If the scanner found nothing on the page, the check below would pass for lack of texts, so
    // this case is made a failure.
    ASSERT_FALSE(page_uses.empty()) << "no translator call found in ui/src";
    for (Use u : page_uses) {
        u.file = "ui/src/" + u.file;
        uses.push_back(std::move(u));
    }
    // A set, so a text used several times in one file is reported once and the report comes out
    // sorted.
    std::set<std::string> missing;
    for (const Use& u : uses) {
        // A lookup in context is satisfied by its own entry or by the one for the plain text.
        if (table.contains(u.key) || (!u.fallback.empty() && table.contains(u.fallback))) continue;
        missing.insert(u.file + ": \"" + u.key + "\"");
    }
    std::string report;
    for (const auto& m : missing) report += "\n  " + m;
    EXPECT_TRUE(missing.empty()) << "French texts without an English entry in src/i18n/en.json:" << report;
}

TEST(TranslationCoverage, TheScannerFindsLiteralsInEveryCallForm) {
    const fs::path dir = fs::temp_directory_path() / "plumet_scan_probe";
    fs::create_directories(dir);
    // The temporary stream is destroyed at the end of the statement, which closes the file before
    // the scan reads it.
    std::ofstream(dir / "probe.cpp") << "auto a = translate(\"Un\");\n"
                                        "auto b = build_message( /* c */ \"Deux {n}\"\n  \" suite\", {{\"n\", x}});\n"
                                        "auto c = translate_in_context(\"colonne\", \"Nom\");\n"
                                        "auto d = translate(variable);\n"
                                        "auto e = my_translate(\"Pas un appel\");\n"
                                        "auto f = translate_owned(\"Trois \\\"cité\\\"\");\n";
    const auto uses = find_uses(dir);
    fs::remove_all(dir);
    std::vector<std::string> keys;
    for (const auto& u : uses) keys.push_back(u.key);
    // The exact list also checks what is left out: a variable without a literal value, and a
    // longer name that ends in translate.
    EXPECT_EQ(keys, (std::vector<std::string>{"Un", "Deux {n} suite", "colonne::Nom", "Trois \"cité\""}));
}

TEST(TranslationCoverage, TheScannerFindsThePagesCallForms) {
    const fs::path dir = fs::temp_directory_path() / "plumet_scan_page_probe";
    fs::create_directories(dir);
    // The probe mixes in what could mislead the scanner: a comma inside a nested call, an
    // apostrophe in a double-quoted text, and an escaped quote just before a call on the same
    // line.
    std::ofstream(dir / "probe.tsx") << "const a = markForTranslation('Un')\n"
                                         "<p>{translateText(\"L'envoi\", { n })}</p>\n"
                                         "pluralText(files.filter((f) => f.ok, x).length, 'Campagne reçue',\n"
                                         "  '{n} campagnes reçues')\n"
                                         "translateTextInContext('pluriel', 'Réponse')\n"
                                         "translateText(variable)\n"
                                         "bridge.translateText('Pas le traducteur')\n"
                                         "const b = 'c\\'est'; translateText('Deux \\'trois\\'')\n";
    // The name alone must keep this file out, since its call would otherwise be found.
    std::ofstream(dir / "probe.test.tsx") << "translateText('Pas dans la table')\n";
    const auto uses = find_page_uses(dir);
    fs::remove_all(dir);
    std::vector<std::string> keys;
    for (const auto& u : uses) keys.push_back(u.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"Un", "L'envoi", "Campagne reçue", "{n} campagnes reçues",
                                              "pluriel::Réponse", "Deux 'trois'"}));
}

// Texts handed to a helper that passes them on to the translator, on both sides: a function, a lambda, an
// exported page function called from another file, a helper of a helper, a constant given as the text. A
// file-local helper's name called in another file, and a text known only at run time, are not such texts.
TEST(TranslationCoverage, TheScannerFollowsTextsThroughHelpers) {
    const fs::path dir = fs::temp_directory_path() / "plumet_scan_helper_probe";
    fs::create_directories(dir / "native");
    fs::create_directories(dir / "page");
    // shown is found from its call of translate_owned, then twice from its call of shown, so the
    // text given to twice appears in the third round. The 1'000 checks that a digit separator does
    // not hide the closing parenthesis.
    std::ofstream(dir / "native/probe.cpp") << "std::string shown(std::string_view what) { return translate_owned(what); }\n"
                                               "auto a = shown(\"Par une fonction\");\n"
                                               "std::string twice(int n, std::string_view t) const { return shown(t); }\n"
                                               "auto b = twice(2, \"Par deux fonctions\");\n"
                                               "const auto fail = [&](std::string_view french, int e) {\n"
                                               "    return build_message(french, {{\"e\", e}});\n"
                                               "};\n"
                                               "const char* const kText = \"Par une constante\";\n"
                                               "auto c = fail(kText, 1'000);\n"
                                               "auto d = shown(runtime_text);\n";
    // The regular expression holds both kinds of quote, which would otherwise blank the code after
    // them. add passes on two parameters and so becomes two helpers, for arguments 1 and 2.
    std::ofstream(dir / "page/a.tsx") << "export function explain(n: number, text: string): string {\n"
                                          "  return translateText(text, { n })\n"
                                          "}\n"
                                          "const add = (n: number, one: string, many: string) => n > 0 && out.push(pluralText(n, one, many))\n"
                                          "add(2, 'Un cas', 'Des cas')\n"
                                          "const LABEL = 'Une constante'\n"
                                          "const re = /[\"']/g\n"
                                          "const x = <p><Icon size={2} /> {translateText(LABEL)}</p>\n";
    // Here explain is followed because a.tsx exports it, while add belongs to a.tsx alone. The
    // template literal is not a fixed text and is skipped.
    std::ofstream(dir / "page/b.ts") << "explain(3, `Pas un littéral ${n}`)\n"
                                         "explain(3, 'Ailleurs')\n"
                                         "add(1, 'Pas cette fonction', 'Ni celle-ci')\n";
    // Compared as sets, because the order depends on the round in which each helper was
    // discovered.
    auto keys_of = [](const std::vector<Use>& uses) {
        std::set<std::string> keys;
        for (const auto& u : uses) keys.insert(u.key);
        return keys;
    };
    const auto native = keys_of(find_uses(dir / "native"));
    const auto page = keys_of(find_page_uses(dir / "page"));
    fs::remove_all(dir);
    EXPECT_EQ(native, (std::set<std::string>{"Par une fonction", "Par deux fonctions", "Par une constante"}));
    EXPECT_EQ(page, (std::set<std::string>{"Un cas", "Des cas", "Une constante", "Ailleurs"}));
}

TEST(TranslationCoverage, TableKeysAreDistinctAndValuesKeepTheirPlaceholders) {
    // Parse with a callback that sees every key of the top-level object, to catch a key given twice.
    std::set<std::string> seen;
    std::vector<std::string> twice;
    const std::string text = read_file(fs::path(PLUMET_SOURCE_DIR) / "src/i18n/en.json");
    // The finished object keeps one value per key, so a repeated key can be seen only while
    // parsing. Returning true keeps each element in the result.
    nlohmann::json::parser_callback_t cb = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (depth == 1 && event == nlohmann::json::parse_event_t::key && !seen.insert(parsed.get<std::string>()).second)
            twice.push_back(parsed.get<std::string>());
        return true;
    };
    const nlohmann::json table = nlohmann::json::parse(text, cb);
    EXPECT_TRUE(twice.empty()) << "keys given twice, first: " << (twice.empty() ? "" : twice.front());
    ASSERT_TRUE(table.is_object());

    // Single-brace placeholders of a key ("{e}", not "{{Nom}}") must all stand in its English.
    auto placeholders = [](const std::string& s) {
        // A set, so the order of the placeholders and the number of times each occurs may differ
        // between the two languages.
        std::set<std::string> names;
        for (std::size_t i = 0; (i = s.find('{', i)) != std::string::npos; ++i) {
            if (i + 1 < s.size() && s[i + 1] == '{') {
                // Jumps to the closing "}}"; this ++i and the loop's own step over its two braces,
                // so "{{Nom}}" adds no name.
                i = s.find("}}", i);
                if (i == std::string::npos) break;
                ++i;
                continue;
            }
            const std::size_t close = s.find('}', i);
            if (close == std::string::npos) break;
            names.insert(s.substr(i, close - i + 1));
        }
        return names;
    };
    for (const auto& [key, value] : table.items()) {
        ASSERT_TRUE(value.is_string()) << key;
        // Equality works both ways: the English may neither lose a placeholder nor bring in one
        // that the French key lacks.
        EXPECT_EQ(placeholders(key), placeholders(value.get<std::string>())) << key;
    }
}

}  // namespace
