// The two inputs that records are read from: a parsed JSON value, or JSON text read as a stream (members in
// the order of the text, with the line and column of a failure). Both offer the same cursor so that one
// reader serves both.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace plumet::json {

using Value = nlohmann::json;                // members in byte order of their keys
using OrderedValue = nlohmann::ordered_json;  // members in insertion order

// Thrown inside the reader only; the entry points turn it into an error text.
struct ReadFailure {
    std::string message;
};

// The deepest nesting of arrays and objects in any JSON that the program reads (the page's messages, an
// operation's arguments, document settings, settings files). Copying, comparing and writing a value walk it
// recursively, so deeper input is refused while it is read, before any of it is copied.
inline constexpr int kMaxDepth = 128;

// Why a JSON text gave no value: the reader's message, and whether the text nested deeper than allowed.
struct ParseFailure {
    std::string message;
    bool too_deep = false;
};

// How parse_text keeps an integer literal that does not fit in 64 bits: as the nearest floating-point number
// (what any outside reader of the value expects), or as an integer that keeps its digits, for the records read
// from the value (a record then refuses it with its exact digits rather than as a fraction).
enum class WideIntegers { AsFloat, KeepDigits };

// One JSON value parsed from text (blanks around it allowed, nothing else), refused as soon as its nesting
// passes max_depth. Too deep a text fails with the reader's "recursion limit exceeded at line L column C".
std::expected<Value, ParseFailure> parse_text(std::string_view text, int max_depth = kMaxDepth,
                                              WideIntegers wide = WideIntegers::AsFloat);

// An integer literal kept with its digits by parse_text (WideIntegers::KeepDigits), and its text ("-" included).
bool is_wide_integer(const Value& value);
std::string wide_integer_digits(const Value& value);
// The value with every kept wide integer turned into its nearest floating-point number, as a value that leaves
// the records goes on.
Value with_wide_integers_as_floats(Value value);

// Nothing when the value nests at most max_depth arrays and objects, else "recursion limit exceeded". Walks
// the value without recursion, so it is safe on a value of any depth.
std::expected<void, std::string> check_nesting(const Value& value, int max_depth = kMaxDepth);

enum class JKind { Null, Bool, Integer, Float, String, Array, Object };

struct Number {
    // Wide: an integer literal outside the 64-bit range, kept with its digits.
    enum class Sign { Negative, NonNegative, Float, Wide } sign = Sign::NonNegative;
    std::int64_t negative = 0;   // when Negative
    std::uint64_t unsigned_value = 0;  // when NonNegative
    double floating = 0;         // when Float, and the nearest value when Wide
    std::string digits;          // when Wide, its sign included
};

// Texts of the reading errors.
std::string invalid_type(std::string_view unexpected, std::string_view expected);
std::string invalid_value(std::string_view unexpected, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::string_view name, const std::vector<std::string_view>& names);

// "floating point `2.0`", "integer `-3`", "string \"a\\\"b\"".
std::string describe_float(double f);
std::string describe_integer(const Number& n);
std::string describe_string(std::string_view s);

// A cursor over a parsed value. The value at the cursor is consumed by take_*, skip, or by walking a
// container with begin_*/next_*.
class ValueIn {
public:
    explicit ValueIn(const Value& root) : cur_(&root) {}

    JKind peek() const;
    void take_null() {}
    bool take_bool() { return cur_->get<bool>(); }
    Number take_number() const;
    std::string take_string() { return cur_->get<std::string>(); }
    std::string_view string_view() const { return cur_->get_ref<const std::string&>(); }
    void skip() {}
    Value take_value() { return with_wide_integers_as_floats(*cur_); }
    const Value& node() const { return *cur_; }
    // Describes the value at the cursor for an error; scalars are consumed, containers are not.
    std::string describe();

    void begin_object();
    bool next_key(std::string& key);  // false once the object is done
    void begin_array();
    bool next_element();  // false once the array is done

    [[noreturn]] void fail(std::string message) const { throw ReadFailure{std::move(message)}; }
    // Reading from a value never meets keys given twice, trailing data or syntax errors.
    static constexpr bool from_text = false;

private:
    struct Frame {
        const Value* container;
        Value::const_iterator it;
        std::size_t index = 0;
    };
    const Value* cur_;
    std::vector<Frame> stack_;
};

// A streaming cursor over JSON text. Syntax errors and reading errors end with " at line L column C",
// the position being the bytes consumed so far on the current line.
class TextIn {
public:
    explicit TextIn(std::string_view text, int max_depth = kMaxDepth);

    JKind peek();
    void take_null();
    bool take_bool();
    Number take_number();
    std::string take_string();
    void skip();
    Value take_value();  // the whole value at the cursor, parsed
    std::string describe();

    void begin_object();
    bool next_key(std::string& key);
    void begin_array();
    bool next_element();

    [[noreturn]] void fail(std::string message) const;
    // After the top-level value: only blanks may follow.
    void finish();
    static constexpr bool from_text = true;

private:
    [[noreturn]] void syntax(std::string_view what, std::size_t at) const;
    void skip_blanks();
    char peek_char();
    void expect_literal(std::string_view word);
    std::string parse_string();
    void enter();
    void leave() { --depth_; }

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    int max_depth_ = kMaxDepth;
    // Per open container: whether its first member or element has been met.
    std::vector<bool> started_;
};

}  // namespace plumet::json
