/*
 * Reads JSON from two kinds of source through matching sets of methods: ValueIn walks a tree that
 * is already parsed, TextIn reads raw text as a stream and builds no tree. A caller asks peek()
 * for the kind, then takes the value, or opens a container with begin_object or begin_array and
 * loops on next_key or next_element until it returns false. The free functions at the top word the
 * error messages that both readers can lead to. Integers beyond 64 bits keep their digits in both
 * readers, and inside a tree they travel as a binary value with a private subtype. parse_text
 * builds such a tree under a nesting limit and falls back on TextIn to locate the container that
 * broke the limit.
 */
#include "model/json/input.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <utility>

#include "common/text.h"

namespace plumet::json {

// `unexpected` is a finished phrase, of the sort describe() returns, and is inserted without
// further quoting: "null" gives "invalid type: null, expected ...".
std::string invalid_type(std::string_view unexpected, std::string_view expected) {
    return std::string("invalid type: ").append(unexpected).append(", expected ").append(expected);
}

std::string invalid_value(std::string_view unexpected, std::string_view expected) {
    return std::string("invalid value: ").append(unexpected).append(", expected ").append(expected);
}

std::string invalid_length(std::size_t n, std::string_view expected) {
    return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

// The wording depends on the number of names: none gives "expected no variant", one gives
// "expected `a`", two give "expected `a` or `b`", and three give "expected one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view name, const std::vector<std::string_view>& names) {
    std::string out = "unknown variant `" + std::string(name) + "`, expected ";
    auto quoted = [](std::string_view n) { return "`" + std::string(n) + "`"; };
    if (names.empty()) return out + "no variant";
    if (names.size() == 1) return out + quoted(names[0]);
    if (names.size() == 2) return out + quoted(names[0]) + " or " + quoted(names[1]);
    out += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += quoted(names[i]);
    }
    return out;
}

// Starts from the shortest text that reads back as the same double, then adjusts it so that it
// still looks like a float: 1.0 comes out of to_chars as "1" and is shown as "1.0".
std::string describe_float(double f) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, f);
    std::string s(buf, res.ptr);
    const auto e = s.find('e');
    if (e != std::string::npos) {
        // "1e+20" -> "1e20", "1e-07" -> "1e-7"
        std::string mantissa = s.substr(0, e);
        std::string exponent = s.substr(e + 1);
        bool negative = false;
        if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
            negative = exponent[0] == '-';
            exponent.erase(0, 1);
        }
        // Drops the leading zeros of the exponent but keeps at least one digit: for "07" both
        // bounds are 1 and "7" stays, while for "00" the search finds nothing and size() - 1
        // leaves "0".
        exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
        s = mantissa + "e" + (negative ? "-" : "") + exponent;
    } else if (s.find('.') == std::string::npos) {
        s += ".0";
    }
    return "floating point `" + s + "`";
}

// A wide integer is shown with its own digits, since neither 64-bit member can hold it.
std::string describe_integer(const Number& n) {
    const std::string digits = n.sign == Number::Sign::Wide       ? n.digits
                               : n.sign == Number::Sign::Negative ? std::to_string(n.negative)
                                                                  : std::to_string(n.unsigned_value);
    return "integer `" + digits + "`";
}

std::string describe_string(std::string_view s) {
    std::string out = "string \"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    return out + "\"";
}

// ---------------------------------------------------------------------------------------------------------
// Wide integers

namespace {

// A kept wide integer is a binary value of this subtype holding the literal's text: no JSON text reads as a
// binary value, so nothing else takes this form.
constexpr std::uint64_t kWideIntegerSubtype = 0x49;

// Accepts an optional minus followed by digits only. An empty text and a lone "-" are refused, as
// are "1.0" and "1e30", so a literal written as a float is not mistaken for an integer.
bool is_integer_literal(std::string_view text) {
    std::size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
    if (i == text.size()) return false;
    for (; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// from_chars leaves `out` untouched when the result is out of range, so that case is answered
// separately with an infinity of the literal's sign, not with the initial 0.
double nearest_double(std::string_view digits) {
    double out = 0;
    const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    if (res.ec == std::errc::result_out_of_range)
        return digits.starts_with('-') ? -HUGE_VAL : HUGE_VAL;
    return out;
}

}  // namespace

// The subtype is read only after has_subtype(), so binary values without one, or with another one,
// are not taken for integers.
bool is_wide_integer(const Value& value) {
    return value.is_binary() && value.get_binary().has_subtype() &&
           value.get_binary().subtype() == kWideIntegerSubtype;
}

// Call this only when is_wide_integer() holds: get_binary() throws on other kinds of value, and
// the bytes of another binary value would not be digits.
std::string wide_integer_digits(const Value& value) {
    const auto& bytes = value.get_binary();
    return std::string(bytes.begin(), bytes.end());
}

// Walks the tree with an explicit stack instead of recursion, so deep nesting costs heap and not
// call stack. The pointers in `pending` stay valid because the walk replaces leaves in place and
// does not add or remove children.
Value with_wide_integers_as_floats(Value value) {
    std::vector<Value*> pending{&value};
    while (!pending.empty()) {
        Value* node = pending.back();
        pending.pop_back();
        if (is_wide_integer(*node)) *node = nearest_double(wide_integer_digits(*node));
        else if (node->is_structured())
            for (Value& child : *node) pending.push_back(&child);
    }
    return value;
}

// ---------------------------------------------------------------------------------------------------------
// ValueIn

JKind ValueIn::peek() const {
    switch (cur_->type()) {
        case Value::value_t::boolean: return JKind::Bool;
        case Value::value_t::number_integer:
        case Value::value_t::number_unsigned: return JKind::Integer;
        case Value::value_t::number_float: return JKind::Float;
        // A wide integer must report itself as an Integer here, or callers would not go on to
        // take_number(). Other binary values have no JSON kind and count as Null.
        case Value::value_t::binary: return is_wide_integer(*cur_) ? JKind::Integer : JKind::Null;
        case Value::value_t::string: return JKind::String;
        case Value::value_t::array: return JKind::Array;
        case Value::value_t::object: return JKind::Object;
        default: return JKind::Null;
    }
}

// Call this after peek() has reported Integer or Float: the default branch asks for a double,
// which throws for a value that is not a number.
Number ValueIn::take_number() const {
    Number n;
    switch (cur_->type()) {
        case Value::value_t::number_integer: {
            // A signed node can hold a non-negative number, for instance one set from code. It
            // goes into the unsigned member, so that 5 gives the same Number whether the tree
            // stores it signed or unsigned.
            const auto v = cur_->get<std::int64_t>();
            if (v < 0) {
                n.sign = Number::Sign::Negative;
                n.negative = v;
            } else {
                n.unsigned_value = static_cast<std::uint64_t>(v);
            }
            break;
        }
        case Value::value_t::number_unsigned: n.unsigned_value = cur_->get<std::uint64_t>(); break;
        case Value::value_t::binary:
            n.sign = Number::Sign::Wide;
            n.digits = wide_integer_digits(*cur_);
            // Filled in next to the digits, so a caller that wants a double need not convert them
            // itself.
            n.floating = nearest_double(n.digits);
            break;
        default:
            n.sign = Number::Sign::Float;
            n.floating = cur_->get<double>();
    }
    return n;
}

std::string ValueIn::describe() {
    switch (peek()) {
        case JKind::Null: return "null";
        case JKind::Bool: return cur_->get<bool>() ? "boolean `true`" : "boolean `false`";
        case JKind::Integer: return describe_integer(take_number());
        case JKind::Float: return describe_float(cur_->get<double>());
        case JKind::String: return describe_string(string_view());
        case JKind::Array: return "sequence";
        case JKind::Object: return "map";
    }
    return "null";
}

// Pushes a frame with the container and its first position. The frame is popped only when
// next_key() returns false, so a loop left early would leave it on the stack and the enclosing
// loop would continue in the wrong container.
void ValueIn::begin_object() { stack_.push_back(Frame{cur_, cur_->cbegin()}); }

bool ValueIn::next_key(std::string& key) {
    Frame& f = stack_.back();
    if (f.it == f.container->cend()) {
        stack_.pop_back();
        return false;
    }
    key = f.it.key();
    // cur_ now points at the member's value, which is what the next peek(), take or begin call
    // works on. The iterator moves on at once, so a value the caller does not want can simply be
    // left unread.
    cur_ = &*f.it;
    ++f.it;
    return true;
}

void ValueIn::begin_array() { stack_.push_back(Frame{cur_, cur_->cbegin()}); }

bool ValueIn::next_element() {
    Frame& f = stack_.back();
    if (f.it == f.container->cend()) {
        stack_.pop_back();
        return false;
    }
    cur_ = &*f.it;
    ++f.it;
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// TextIn

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

TextIn::TextIn(std::string_view text, int max_depth) : text_(text), max_depth_(max_depth) {}

void TextIn::fail(std::string message) const {
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
        if (text_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    message += " at line " + std::to_string(line) + " column " + std::to_string(pos_ - line_start);
    throw ReadFailure{std::move(message)};
}

// Moves the position on a copy, so this reader's own pos_ is unchanged when the failure is thrown.
// Positions past the end are cut back to the end of the text.
void TextIn::syntax(std::string_view what, std::size_t at) const {
    TextIn copy = *this;
    copy.pos_ = std::min(at, text_.size());
    copy.fail(std::string(what));
}

void TextIn::skip_blanks() {
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
        ++pos_;
    }
}

// '\0' stands for the end of the text, but the text may also contain that byte, so callers compare
// pos_ with the size to recognise the end.
char TextIn::peek_char() {
    skip_blanks();
    return pos_ < text_.size() ? text_[pos_] : '\0';
}

// Consumes nothing but blanks, so it can be repeated. It judges by the first character and does
// not validate the value: a lone "-" is reported as Integer and fails only in take_number().
JKind TextIn::peek() {
    skip_blanks();
    if (pos_ >= text_.size()) syntax("EOF while parsing a value", pos_);
    const char c = text_[pos_];
    switch (c) {
        case 'n': return JKind::Null;
        case 't':
        case 'f': return JKind::Bool;
        case '"': return JKind::String;
        case '[': return JKind::Array;
        case '{': return JKind::Object;
        default: break;
    }
    if (c != '-' && !is_digit(c)) syntax("expected value", pos_ + 1);
    // Scan the number's extent to tell integers from the rest: an integer literal stays an integer, even one
    // that does not fit in 64 bits.
    std::size_t i = pos_ + (c == '-' ? 1 : 0);
    while (i < text_.size() && is_digit(text_[i])) ++i;
    if (i < text_.size() && (text_[i] == '.' || text_[i] == 'e' || text_[i] == 'E')) return JKind::Float;
    return JKind::Integer;
}

// Text that ends inside the word is an EOF error, a differing character is "expected ident": "nul"
// gives the first, "nulx" the second at column 4. What follows the complete word is left to the
// next read.
void TextIn::expect_literal(std::string_view word) {
    for (std::size_t k = 0; k < word.size(); ++k) {
        if (pos_ + k >= text_.size()) syntax("EOF while parsing a value", text_.size());
        if (text_[pos_ + k] != word[k]) syntax("expected ident", pos_ + k + 1);
    }
    pos_ += word.size();
}

void TextIn::take_null() {
    skip_blanks();
    expect_literal("null");
}

bool TextIn::take_bool() {
    skip_blanks();
    if (pos_ < text_.size() && text_[pos_] == 't') {
        expect_literal("true");
        return true;
    }
    expect_literal("false");
    return false;
}

// Checks the JSON number grammar by hand before converting, because from_chars alone would accept
// forms that JSON forbids, such as "012" or "1.". pos_ moves only once the whole literal has
// passed.
Number TextIn::take_number() {
    skip_blanks();
    const std::size_t start = pos_;
    std::size_t i = pos_;
    const bool negative = i < text_.size() && text_[i] == '-';
    if (negative) ++i;
    if (i >= text_.size()) syntax("EOF while parsing a value", i);
    if (!is_digit(text_[i])) syntax("invalid number", i + 1);
    const std::size_t int_start = i;
    // A leading zero must be the whole integer part: "0" and "0.5" go on, "01" is refused at its
    // second digit.
    if (text_[i] == '0') {
        ++i;
        if (i < text_.size() && is_digit(text_[i])) syntax("invalid number", i + 1);
    } else {
        while (i < text_.size() && is_digit(text_[i])) ++i;
    }
    const std::size_t int_end = i;
    bool is_float = false;
    if (i < text_.size() && text_[i] == '.') {
        is_float = true;
        ++i;
        if (i >= text_.size()) syntax("EOF while parsing a value", i);
        if (!is_digit(text_[i])) syntax("invalid number", i + 1);
        while (i < text_.size() && is_digit(text_[i])) ++i;
    }
    if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
        is_float = true;
        ++i;
        if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
        if (i >= text_.size()) syntax("EOF while parsing a value", i);
        if (!is_digit(text_[i])) syntax("invalid number", i + 1);
        while (i < text_.size() && is_digit(text_[i])) ++i;
    }
    pos_ = i;
    Number n;
    if (!is_float) {
        std::uint64_t magnitude = 0;
        const char* first = text_.data() + int_start;
        const char* last = text_.data() + int_end;
        // Only the digits are converted, without the minus. An overflow is not an error at this
        // point: it falls through to the wide form below.
        auto res = std::from_chars(first, last, magnitude);
        if (res.ec == std::errc() && res.ptr == last) {
            if (!negative) {
                n.unsigned_value = magnitude;
                return n;
            }
            // The limit is 2^63, one more than INT64_MAX, because the lowest int64 has that
            // magnitude. For -9223372036854775808 the unsigned subtraction 0 - 2^63 gives 2^63
            // again, which converts to INT64_MIN; one further down is kept as Wide. "-0" counts as
            // a non-negative zero.
            if (magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
                n.sign = magnitude == 0 ? Number::Sign::NonNegative : Number::Sign::Negative;
                n.negative = magnitude == 0 ? 0 : static_cast<std::int64_t>(0 - magnitude);
                return n;
            }
        }
        // Outside 64 bits: an integer all the same, kept with its digits.
        n.sign = Number::Sign::Wide;
        n.digits = std::string(text_.substr(start, i - start));
        n.floating = nearest_double(n.digits);
        return n;
    }
    n.sign = Number::Sign::Float;
    const char* first = text_.data() + start;
    auto res = std::from_chars(first, text_.data() + i, n.floating);
    if (res.ec == std::errc::result_out_of_range) {
        // Too small reads as zero; too large is refused.
        const std::string_view digits = text_.substr(start, i - start);
        if (digits.find("e-") == std::string_view::npos && digits.find("E-") == std::string_view::npos)
            syntax("number out of range", i);
        n.floating = 0;
    }
    return n;
}

std::string TextIn::parse_string() {
    // At the opening quote.
    ++pos_;
    std::string out;
    // Reads exactly four hex digits, most significant first, and moves pos_ past them.
    auto hex4 = [&]() -> std::uint32_t {
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            if (pos_ >= text_.size()) syntax("EOF while parsing a string", text_.size());
            const char h = text_[pos_++];
            v <<= 4;
            if (h >= '0' && h <= '9') v |= static_cast<std::uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f') v |= static_cast<std::uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') v |= static_cast<std::uint32_t>(h - 'A' + 10);
            else syntax("invalid escape", pos_);
        }
        return v;
    };
    for (;;) {
        const std::size_t run = pos_;
        // Plain characters are gathered as one run and appended together. The cast to unsigned
        // matters: with a signed char, UTF-8 bytes from 0x80 up would be negative and look like
        // control characters.
        while (pos_ < text_.size() && text_[pos_] != '"' && text_[pos_] != '\\' &&
               static_cast<unsigned char>(text_[pos_]) >= 0x20)
            ++pos_;
        out.append(text_.substr(run, pos_ - run));
        if (pos_ >= text_.size()) syntax("EOF while parsing a string", text_.size());
        const char c = text_[pos_];
        if (c == '"') {
            ++pos_;
            return out;
        }
        // The run stops at a quote, a backslash or a control character, so whatever is not one of
        // the first two is a raw control character, which JSON allows only in escaped form.
        if (c != '\\') syntax("control character (\\u0000-\\u001F) found while parsing a string", pos_ + 1);
        ++pos_;
        if (pos_ >= text_.size()) syntax("EOF while parsing a string", text_.size());
        const char e = text_[pos_++];
        switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                std::uint32_t cp = hex4();
                if (cp >= 0xDC00 && cp <= 0xDFFF) syntax("lone leading surrogate in hex escape", pos_);
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
                        syntax("unexpected end of hex escape", pos_);
                    pos_ += 2;
                    const std::uint32_t low = hex4();
                    if (low < 0xDC00 || low > 0xDFFF) syntax("lone leading surrogate in hex escape", pos_);
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(cp, out);
                break;
            }
            default: syntax("invalid escape", pos_);
        }
    }
}

// The opening quote is stepped over without a check, so peek() must have reported String first.
std::string TextIn::take_string() {
    skip_blanks();
    return parse_string();
}

// Counts the containers that are open at once. With a limit of 2, "[[1]]" is accepted and the
// third bracket of "[[[" fails. Each successful call is paired with a leave() when the container
// closes.
void TextIn::enter() {
    if (++depth_ > max_depth_) syntax("recursion limit exceeded", pos_);
}

// Validates the value as it passes over it. The recursion goes through begin_array() and
// begin_object(), so max_depth_ also bounds the call stack.
void TextIn::skip() {
    switch (peek()) {
        case JKind::Null: expect_literal("null"); break;
        case JKind::Bool: take_bool(); break;
        case JKind::Integer:
        case JKind::Float: take_number(); break;
        case JKind::String: parse_string(); break;
        case JKind::Array:
            begin_array();
            while (next_element()) skip();
            break;
        case JKind::Object: {
            begin_object();
            std::string key;
            while (next_key(key)) skip();
            break;
        }
    }
}

// skip() runs first to find where the value ends and to apply the grammar and nesting checks, and
// then the engine parses just that slice. If the engine still refuses it, the result is a
// discarded value and not an exception.
Value TextIn::take_value() {
    skip_blanks();
    const std::size_t start = pos_;
    skip();
    return Value::parse(text_.substr(start, pos_ - start), nullptr, /*allow_exceptions=*/false);
}

// Scalars are consumed, whereas for a container only the kind is named and the position stays at
// its opening bracket. A malformed scalar throws its syntax error instead of being described.
std::string TextIn::describe() {
    switch (peek()) {
        case JKind::Null: expect_literal("null"); return "null";
        case JKind::Bool: return take_bool() ? "boolean `true`" : "boolean `false`";
        case JKind::Integer: return describe_integer(take_number());
        case JKind::Float: return describe_float(take_number().floating);
        case JKind::String: return describe_string(parse_string());
        case JKind::Array: return "sequence";
        case JKind::Object: return "map";
    }
    return "null";
}

// The opening brace is skipped unchecked, so peek() must have reported Object. The new flag in
// started_ records whether this container has had an entry yet, which decides whether a comma is
// due.
void TextIn::begin_object() {
    skip_blanks();
    enter();
    ++pos_;
    started_.push_back(false);
}

// On true the position is just after the colon, and the caller must consume the value, if need be
// with skip(), before calling again; otherwise the value itself would be read where a comma or
// brace is due.
bool TextIn::next_key(std::string& key) {
    const char c = peek_char();
    if (pos_ >= text_.size()) syntax("EOF while parsing an object", pos_);
    if (c == '}') {
        ++pos_;
        started_.pop_back();
        leave();
        return false;
    }
    // From the second entry on a comma is required, and a brace right after it is refused:
    // {"a":1,} fails with "trailing comma" at column 8.
    if (started_.back()) {
        if (c != ',') syntax("expected `,` or `}`", pos_ + 1);
        ++pos_;
        const char k = peek_char();
        if (pos_ >= text_.size()) syntax("EOF while parsing a value", pos_);
        if (k == '}') syntax("trailing comma", pos_ + 1);
        if (k != '"') syntax("key must be a string", pos_ + 1);
    } else if (c != '"') {
        syntax("key must be a string", pos_ + 1);
    }
    started_.back() = true;
    key = parse_string();
    const char colon = peek_char();
    if (pos_ >= text_.size()) syntax("EOF while parsing an object", pos_);
    if (colon != ':') syntax("expected `:`", pos_ + 1);
    ++pos_;
    return true;
}

void TextIn::begin_array() {
    skip_blanks();
    enter();
    ++pos_;
    started_.push_back(false);
}

bool TextIn::next_element() {
    const char c = peek_char();
    if (pos_ >= text_.size()) syntax("EOF while parsing a list", pos_);
    if (c == ']') {
        ++pos_;
        started_.pop_back();
        leave();
        return false;
    }
    if (started_.back()) {
        if (c != ',') syntax("expected `,` or `]`", pos_ + 1);
        ++pos_;
        const char k = peek_char();
        if (pos_ >= text_.size()) syntax("EOF while parsing a value", pos_);
        if (k == ']') syntax("trailing comma", pos_ + 1);
    }
    // Nothing here checks that a value really follows: for "[,1]" this returns true and the next
    // peek() reports "expected value".
    started_.back() = true;
    return true;
}

// To be called after the outermost value has been read: reading a value stops at its end, so in "1
// 2" the second number is noticed only here, at column 3.
void TextIn::finish() {
    skip_blanks();
    if (pos_ < text_.size()) syntax("trailing characters", pos_ + 1);
}

// ---------------------------------------------------------------------------------------------------------
// Parsing with a nesting limit

namespace {

// The engine's tree builder, refusing to open a container past the limit: the parse stops there.
class BoundedBuilder {
public:
    using Dom = nlohmann::detail::json_sax_dom_parser<Value>;

    // The tree is built into `root`, which the builder refers to but does not own, so `root` must
    // outlive it.
    BoundedBuilder(Value& root, int max_depth, WideIntegers wide)
        : dom_(root, /*allow_exceptions=*/false), max_depth_(max_depth), wide_(wide) {}

    bool null() { return dom_.null(); }
    bool boolean(bool b) { return dom_.boolean(b); }
    bool number_integer(Value::number_integer_t n) { return dom_.number_integer(n); }
    bool number_unsigned(Value::number_unsigned_t n) { return dom_.number_unsigned(n); }
    bool number_float(Value::number_float_t f, const Value::string_t& text) {
        // The engine reads an integer literal past 64 bits as a float: kept with its digits when asked.
        if (wide_ == WideIntegers::KeepDigits && is_integer_literal(text)) {
            // The bytes are the characters of the literal, minus included, not a binary encoding
            // of the number; wide_integer_digits() turns them back into text unchanged.
            Value::binary_t bytes(std::vector<std::uint8_t>(text.begin(), text.end()), kWideIntegerSubtype);
            return dom_.binary(bytes);
        }
        return dom_.number_float(f, text);
    }
    bool string(Value::string_t& s) { return dom_.string(s); }
    bool binary(Value::binary_t& b) { return dom_.binary(b); }
    bool key(Value::string_t& k) { return dom_.key(k); }
    // The depth is tested before the tree builder is told, so a refused container is not added.
    // Returning false from a handler makes the engine stop parsing.
    bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
    bool end_object() {
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& e) {
        // Keeps the engine's text for parse_text() and returns false, so a syntax error ends as a
        // failed parse and not as an exception.
        message_ = e.what();
        return false;
    }

    bool too_deep() const { return too_deep_; }
    const std::string& message() const { return message_; }

private:
    // Counts as TextIn::enter() does, which parse_text() relies on when it reads the text again to
    // locate the failure. too_deep_ tells this stop apart from a syntax error, as both make the
    // parse return false.
    bool enter() {
        if (++depth_ <= max_depth_) return true;
        too_deep_ = true;
        return false;
    }

    Dom dom_;
    int max_depth_;
    WideIntegers wide_;
    int depth_ = 0;
    bool too_deep_ = false;
    std::string message_;
};

}  // namespace

// The bool in ParseFailure is true only when the nesting limit was the cause. A syntax error that
// comes before the container that is too deep is reported as a syntax error, because the engine
// stops at the first problem.
std::expected<Value, ParseFailure> parse_text(std::string_view text, int max_depth, WideIntegers wide) {
    Value out;
    BoundedBuilder builder(out, max_depth, wide);
    bool parsed = false;
    try {
        parsed = Value::sax_parse(text.begin(), text.end(), &builder);
    } catch (const std::exception& e) {
        return std::unexpected(ParseFailure{e.what(), false});
    }
    if (parsed) return out;
    if (!builder.too_deep()) return std::unexpected(ParseFailure{builder.message(), false});
    // The streaming reader stops at the same container and says where it is.
    try {
        TextIn in(text, max_depth);
        in.skip();
    } catch (const ReadFailure& failure) {
        return std::unexpected(ParseFailure{failure.message, true});
    }
    // Reached only if the second reading finds nothing wrong; the failure is then reported without
    // a position.
    return std::unexpected(ParseFailure{"recursion limit exceeded", true});
}

// Applies the same limit to a tree that did not come through parse_text(). The number kept with a
// node is how many containers enclose it: with a limit of 1, [1] passes and [[1]] fails, and a
// scalar passes whatever the limit. The explicit stack lets it examine a very deep tree without
// recursing.
std::expected<void, std::string> check_nesting(const Value& value, int max_depth) {
    std::vector<std::pair<const Value*, int>> pending{{&value, 0}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (!node->is_structured()) continue;
        if (depth + 1 > max_depth) return std::unexpected(std::string("recursion limit exceeded"));
        for (const Value& child : *node)
            if (child.is_structured()) pending.emplace_back(&child, depth + 1);
    }
    return {};
}

}  // namespace plumet::json
