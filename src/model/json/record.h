// Records described once, read from and written to JSON from that description.
//
// A record is a plain struct whose member initialisers are its defaults, plus one declaration:
//
//     template <> inline constexpr auto json::json_form<Batches> = json::record_with_defaults<Batches>(
//         "Batches",
//         json::field("enabled", &Batches::enabled),
//         json::field("size", &Batches::size),
//         json::field("intervalMinutes", &Batches::interval_minutes));
//
// A field is required, optional (a std::optional member: absent or null gives none) or defaulted (absent
// gives the member's initial value): `record` infers required/optional from the member's type and
// `.defaulted()` marks one field; `record_with_defaults` makes every field defaulted. Plain choices are
// enums declared with `choice`, records with variants are std::variant declared with `tagged` (tag `kind`).
// A char32_t member is a character (a string of exactly one Unicode scalar value). A value whose written form
// is no record (an answer that leaves out some entries) is declared with `written_as` and is never read.
//
// Reading gives the record or the first error met, in the texts of the reader ("missing field `size`",
// "invalid type: null, expected a string" ...). From text, members are read in the order of the text, a key
// given twice is refused, and each error ends with " at line L column C".
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/text.h"
#include "model/json/input.h"

namespace plumet::json {

// ---------------------------------------------------------------------------------------------------------
// Declarations

template <class T, class M>
struct FieldForm {
    using Record = T;
    using Member = M;
    std::string_view key;
    M T::*member;
    bool own_default = false;
    bool omit_none = false;
    std::string_view int_name{};

    // Absent gives the member's initial value, also in the array form.
    constexpr FieldForm defaulted() const {
        FieldForm f = *this;
        f.own_default = true;
        return f;
    }
    // Left out of the written object when it holds none.
    constexpr FieldForm omitted_when_none() const {
        FieldForm f = *this;
        f.omit_none = true;
        return f;
    }
    // An unsigned size integer ("usize" in error texts).
    constexpr FieldForm usize() const {
        FieldForm f = *this;
        f.int_name = "usize";
        return f;
    }
};

template <class T, class M>
constexpr FieldForm<T, M> field(std::string_view key, M T::*member) {
    return FieldForm<T, M>{key, member};
}

template <class T, class... F>
struct RecordForm {
    std::string_view name;
    bool whole_default;
    std::tuple<F...> fields;
};

template <class T, class... F>
constexpr RecordForm<T, F...> record(std::string_view name, F... fields) {
    return {name, false, {fields...}};
}

template <class T, class... F>
constexpr RecordForm<T, F...> record_with_defaults(std::string_view name, F... fields) {
    return {name, true, {fields...}};
}

template <class E, std::size_t N>
struct ChoiceForm {
    std::array<std::pair<E, std::string_view>, N> names;
};

template <class E, std::size_t N>
constexpr ChoiceForm<E, N> choice(const std::pair<E, std::string_view> (&names)[N]) {
    ChoiceForm<E, N> form{};
    for (std::size_t i = 0; i < N; ++i) form.names[i] = names[i];
    return form;
}

template <class A, class... F>
struct AlternativeForm {
    using Type = A;
    std::string_view tag;   // the value of `kind`
    std::string_view name;  // the variant's name in error texts
    std::tuple<F...> fields;
};

template <class A, class... F>
constexpr AlternativeForm<A, F...> alternative(std::string_view tag, std::string_view name, F... fields) {
    return {tag, name, {fields...}};
}

template <class V, class... Alts>
struct TaggedForm {
    std::string_view name;
    std::tuple<Alts...> alternatives;
};

template <class V, class... Alts>
constexpr TaggedForm<V, Alts...> tagged(std::string_view name, Alts... alternatives) {
    return {name, {alternatives...}};
}

// How a field is settled when its key is absent.
enum class Presence : unsigned char { Required, Optional, Defaulted };
// A value written by a function of its own (an answer whose form is not one member per field); never read.
template <class T>
struct WrittenForm {
    std::string_view name;
    Value (*write)(const T&);
};

template <class T>
constexpr WrittenForm<T> written_as(std::string_view name, Value (*write)(const T&)) {
    return {name, write};
}

// The text, or null when there is none.
inline Value text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(nullptr); }

// The declaration of a type's JSON form; specialised for each record, choice and tagged record.
template <class T>
inline constexpr std::nullptr_t json_form = nullptr;

template <class T>
concept HasForm = !std::is_same_v<std::remove_cvref_t<decltype(json_form<T>)>, std::nullptr_t>;

// ---------------------------------------------------------------------------------------------------------
// Helpers

namespace detail {

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> struct is_vector : std::false_type {};
template <class T, class A> struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T> struct is_pair : std::false_type {};
template <class A, class B> struct is_pair<std::pair<A, B>> : std::true_type {};
template <class T> struct is_text_map : std::false_type {};
template <class V, class C, class A> struct is_text_map<std::map<std::string, V, C, A>> : std::true_type {};
template <class T> struct is_integer_map : std::false_type {};
template <class V, class C, class A> struct is_integer_map<std::map<std::int64_t, V, C, A>> : std::true_type {};

template <class F> struct is_record_form : std::false_type {};
template <class T, class... F> struct is_record_form<RecordForm<T, F...>> : std::true_type {};
template <class F> struct is_choice_form : std::false_type {};
template <class E, std::size_t N> struct is_choice_form<ChoiceForm<E, N>> : std::true_type {};
template <class F> struct is_tagged_form : std::false_type {};
template <class V, class... A> struct is_tagged_form<TaggedForm<V, A...>> : std::true_type {};
template <class F> struct is_written_form : std::false_type {};
template <class T> struct is_written_form<WrittenForm<T>> : std::true_type {};

template <class T> inline constexpr bool always_false = false;

template <class Tuple, class Fn>
constexpr void for_each_indexed(const Tuple& t, Fn&& fn) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (fn(std::integral_constant<std::size_t, I>{}, std::get<I>(t)), ...);
    }(std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

// Calls fn on the first element for which pred holds; returns whether there was one.
template <class Tuple, class Pred, class Fn>
constexpr bool find_indexed(const Tuple& t, Pred&& pred, Fn&& fn) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return ((pred(std::get<I>(t)) ? (fn(std::integral_constant<std::size_t, I>{}, std::get<I>(t)), true)
                                      : false) ||
                ...);
    }(std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

template <class F>
constexpr Presence presence_of(const F& f, bool whole_default) {
    if (whole_default || f.own_default) return Presence::Defaulted;
    if constexpr (is_optional<typename F::Member>::value) return Presence::Optional;
    return Presence::Required;
}

template <class I>
constexpr std::string_view int_type_name() {
    if constexpr (std::is_signed_v<I>) {
        if constexpr (sizeof(I) == 1) return "i8";
        else if constexpr (sizeof(I) == 2) return "i16";
        else if constexpr (sizeof(I) == 4) return "i32";
        else return "i64";
    } else {
        if constexpr (sizeof(I) == 1) return "u8";
        else if constexpr (sizeof(I) == 2) return "u16";
        else if constexpr (sizeof(I) == 4) return "u32";
        else return "u64";
    }
}

// "struct X with 2 elements", "1 element in sequence".
inline std::string elements_text(std::string_view prefix, std::size_t count, std::string_view noun) {
    return std::string(prefix) + std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

// The one Unicode scalar value of a text, or none when the text holds another number of them.
std::optional<char32_t> single_character(std::string_view text);
// A scalar value as UTF-8 (U+FFFD for a value that is none).
std::string character_text(char32_t c);

}  // namespace detail

// ---------------------------------------------------------------------------------------------------------
// Reading

template <class In, class T>
void read(In& in, T& out, std::string_view int_name = {});

// The key of a map with integer keys: a whole decimal number, optionally with a leading minus sign, and
// nothing else ("invalid value: expected key to be a number in quotes" otherwise).
std::expected<std::int64_t, std::string> integer_key(std::string_view key);

namespace detail {

template <class In, class I>
void read_integer(In& in, I& out, std::string_view name) {
    const JKind k = in.peek();
    if (k == JKind::Float) in.fail(invalid_type(describe_float(in.take_number().floating), name));
    if (k != JKind::Integer) in.fail(invalid_type(in.describe(), name));
    const Number n = in.take_number();
    if (n.sign == Number::Sign::Negative) {
        if constexpr (std::is_signed_v<I>) {
            if (n.negative >= std::numeric_limits<I>::min()) {
                out = static_cast<I>(n.negative);
                return;
            }
        }
    } else if (n.sign == Number::Sign::NonNegative &&
               n.unsigned_value <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
        out = static_cast<I>(n.unsigned_value);
        return;
    }
    in.fail(invalid_value(describe_integer(n), name));
}

// Reads the fields of a record from the object at the cursor.
template <class In, class T, class Fields>
void read_fields_from_object(In& in, T& out, const Fields& fields, bool whole_default) {
    static_assert(std::tuple_size_v<Fields> <= 64, "a record has at most 64 fields");
    in.begin_object();
    std::uint64_t seen = 0;
    std::string key;
    while (in.next_key(key)) {
        const bool known = find_indexed(
            fields, [&](const auto& f) { return f.key == key; },
            [&](auto index, const auto& f) {
                const std::uint64_t bit = std::uint64_t{1} << index;
                if (seen & bit) in.fail(duplicate_field(f.key));
                seen |= bit;
                read(in, out.*f.member, f.int_name);
            });
        if (!known) in.skip();
    }
    for_each_indexed(fields, [&](auto index, const auto& f) {
        if (seen & (std::uint64_t{1} << index)) return;
        switch (presence_of(f, whole_default)) {
            case Presence::Defaulted: break;
            case Presence::Optional:
                if constexpr (is_optional<typename std::remove_cvref_t<decltype(f)>::Member>::value)
                    (out.*f.member).reset();
                break;
            case Presence::Required: in.fail(missing_field(f.key));
        }
    });
}

// Reads the fields of a record from the elements of an array that is already entered.
template <class In, class T, class Fields>
void read_fields_from_elements(In& in, T& out, const Fields& fields, bool whole_default,
                               const std::string& short_expected, const std::string& extra_expected) {
    bool ended = false;
    for_each_indexed(fields, [&](auto index, const auto& f) {
        if (!ended && in.next_element()) {
            read(in, out.*f.member, f.int_name);
            return;
        }
        ended = true;
        if (presence_of(f, whole_default) != Presence::Defaulted) in.fail(invalid_length(index, short_expected));
    });
    if (ended) return;
    std::size_t total = std::tuple_size_v<Fields>;
    while (in.next_element()) {
        in.skip();
        ++total;
    }
    if (total > std::tuple_size_v<Fields>) in.fail(invalid_length(total, extra_expected));
}

template <class In, class T, class... F>
void read_record(In& in, T& out, const RecordForm<T, F...>& form) {
    T fresh{};
    const JKind k = in.peek();
    if (k == JKind::Object) {
        read_fields_from_object(in, fresh, form.fields, form.whole_default);
    } else if (k == JKind::Array) {
        in.begin_array();
        read_fields_from_elements(in, fresh, form.fields, form.whole_default,
                                  elements_text("struct " + std::string(form.name) + " with ", sizeof...(F),
                                                "element"),
                                  "fewer elements in array");
    } else {
        in.fail(invalid_type(in.describe(), "struct " + std::string(form.name)));
    }
    out = std::move(fresh);
}

template <class In, class E, std::size_t N>
void read_choice(In& in, E& out, const ChoiceForm<E, N>& form) {
    auto names = [&] {
        std::vector<std::string_view> v;
        for (const auto& [value, name] : form.names) v.push_back(name);
        return v;
    };
    auto pick = [&](const std::string& name) {
        for (const auto& [value, n] : form.names) {
            if (n == name) {
                out = value;
                return;
            }
        }
        in.fail(unknown_variant(name, names()));
    };
    const JKind k = in.peek();
    if (k == JKind::String) {
        pick(in.take_string());
    } else if (k == JKind::Object) {
        in.begin_object();
        std::string key;
        if (!in.next_key(key)) in.fail(invalid_value("map", "map with a single key"));
        pick(key);
        if (in.peek() != JKind::Null) in.fail(invalid_type(in.describe(), "unit"));
        in.take_null();
        if (in.next_key(key)) in.fail(invalid_value("map", "map with a single key"));
    } else {
        in.fail(invalid_type(in.describe(), "string or map"));
    }
}

// Reads the tag of a tagged record from the value at the cursor.
template <class In>
std::string read_tag(In& in) {
    if (in.peek() != JKind::String) in.fail(invalid_type(in.describe(), "variant identifier"));
    return in.take_string();
}

template <class V, class... Alts>
std::vector<std::string_view> tag_names(const TaggedForm<V, Alts...>& form) {
    std::vector<std::string_view> v;
    for_each_indexed(form.alternatives, [&](auto, const auto& alt) { v.push_back(alt.tag); });
    return v;
}

template <class V, class... Alts>
void read_tagged_value(ValueIn& in, V& out, const TaggedForm<V, Alts...>& form) {
    const Value& node = in.node();
    const JKind k = in.peek();
    if (k != JKind::Object && k != JKind::Array)
        in.fail(invalid_type(in.describe(), "internally tagged enum " + std::string(form.name)));
    std::string tag;
    if (k == JKind::Object) {
        auto it = node.find("kind");
        if (it == node.end()) in.fail(missing_field("kind"));
        ValueIn tag_in(*it);
        tag = read_tag(tag_in);
    } else {
        if (node.empty()) in.fail(missing_field("kind"));
        ValueIn tag_in(node.front());
        tag = read_tag(tag_in);
    }
    const bool known = find_indexed(
        form.alternatives, [&](const auto& alt) { return alt.tag == tag; },
        [&](auto, const auto& alt) {
            using A = typename std::remove_cvref_t<decltype(alt)>::Type;
            A value{};
            constexpr std::size_t count = std::tuple_size_v<decltype(alt.fields)>;
            if (k == JKind::Object) {
                if constexpr (count > 0) read_fields_from_object(in, value, alt.fields, false);
            } else {
                in.begin_array();
                in.next_element();  // the tag, already read
                if constexpr (count == 0) {
                    std::size_t extra = 0;
                    while (in.next_element()) ++extra;
                    if (extra > 0) in.fail(invalid_length(extra, "0 elements in sequence"));
                } else {
                    read_fields_from_elements(
                        in, value, alt.fields, false,
                        detail::elements_text("struct variant " + std::string(form.name) + "::" +
                                                  std::string(alt.name) + " with ",
                                              count, "element"),
                        detail::elements_text("", count, "element") + " in sequence");
                }
            }
            out = V(std::move(value));
        });
    if (!known) in.fail(unknown_variant(tag, tag_names(form)));
}

template <class In, class V, class... Alts>
void read_tagged(In& in, V& out, const TaggedForm<V, Alts...>& form) {
    if constexpr (In::from_text) {
        // The tag may come after the body: read the whole value first, then the record from it.
        const JKind k = in.peek();
        if (k != JKind::Object && k != JKind::Array)
            in.fail(invalid_type(in.describe(), "internally tagged enum " + std::string(form.name)));
        const Value buffered = in.take_value();
        try {
            ValueIn inner(buffered);
            read_tagged_value(inner, out, form);
        } catch (ReadFailure& failure) {
            in.fail(std::move(failure.message));
        }
    } else {
        read_tagged_value(in, out, form);
    }
}

}  // namespace detail

template <class In, class T>
void read(In& in, T& out, std::string_view int_name) {
    if constexpr (std::is_same_v<T, std::string>) {
        if (in.peek() != JKind::String) in.fail(invalid_type(in.describe(), "a string"));
        out = in.take_string();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (in.peek() != JKind::Bool) in.fail(invalid_type(in.describe(), "a boolean"));
        out = in.take_bool();
    } else if constexpr (std::is_same_v<T, char32_t>) {
        // A character: a string of exactly one Unicode scalar value.
        if (in.peek() != JKind::String) in.fail(invalid_type(in.describe(), "a character"));
        const std::string text = in.take_string();
        const auto c = detail::single_character(text);
        if (!c) in.fail(invalid_value(describe_string(text), "a character"));
        out = *c;
    } else if constexpr (std::is_integral_v<T>) {
        detail::read_integer(in, out, int_name.empty() ? detail::int_type_name<T>() : int_name);
    } else if constexpr (std::is_floating_point_v<T>) {
        const JKind k = in.peek();
        if (k != JKind::Integer && k != JKind::Float) in.fail(invalid_type(in.describe(), "f64"));
        const Number n = in.take_number();
        if (n.sign == Number::Sign::Wide && !std::isfinite(n.floating)) in.fail(invalid_value(describe_integer(n), "f64"));
        out = n.sign == Number::Sign::Float || n.sign == Number::Sign::Wide ? static_cast<T>(n.floating)
              : n.sign == Number::Sign::Negative ? static_cast<T>(n.negative)
                                                 : static_cast<T>(n.unsigned_value);
    } else if constexpr (detail::is_optional<T>::value) {
        if (in.peek() == JKind::Null) {
            in.take_null();
            out.reset();
        } else {
            typename T::value_type inner{};
            read(in, inner, int_name);
            out = std::move(inner);
        }
    } else if constexpr (detail::is_vector<T>::value) {
        if (in.peek() != JKind::Array) in.fail(invalid_type(in.describe(), "a sequence"));
        T items;
        in.begin_array();
        while (in.next_element()) read(in, items.emplace_back(), int_name);
        out = std::move(items);
    } else if constexpr (detail::is_pair<T>::value) {
        constexpr std::string_view expected = "a tuple of size 2";
        if (in.peek() != JKind::Array) in.fail(invalid_type(in.describe(), expected));
        T pair{};
        in.begin_array();
        if (!in.next_element()) in.fail(invalid_length(0, expected));
        read(in, pair.first, int_name);
        if (!in.next_element()) in.fail(invalid_length(1, expected));
        read(in, pair.second, int_name);
        std::size_t total = 2;
        while (in.next_element()) {
            in.skip();
            ++total;
        }
        if (total > 2) in.fail(invalid_length(total, "fewer elements in array"));
        out = std::move(pair);
    } else if constexpr (detail::is_text_map<T>::value) {
        if (in.peek() != JKind::Object) in.fail(invalid_type(in.describe(), "a map"));
        T map;
        in.begin_object();
        std::string key;
        while (in.next_key(key)) read(in, map[key], int_name);
        out = std::move(map);
    } else if constexpr (detail::is_integer_map<T>::value) {
        if (in.peek() != JKind::Object) in.fail(invalid_type(in.describe(), "a map"));
        T map;
        in.begin_object();
        std::string key;
        while (in.next_key(key)) {
            auto number = integer_key(key);
            if (!number) in.fail(std::move(number.error()));
            read(in, map[*number], int_name);
        }
        out = std::move(map);
    } else if constexpr (std::is_same_v<T, Value>) {
        out = in.take_value();
    } else if constexpr (HasForm<T>) {
        using Form = std::remove_cvref_t<decltype(json_form<T>)>;
        static_assert(!detail::is_written_form<Form>::value, "this value is written only");
        if constexpr (detail::is_record_form<Form>::value) detail::read_record(in, out, json_form<T>);
        else if constexpr (detail::is_choice_form<Form>::value) detail::read_choice(in, out, json_form<T>);
        else detail::read_tagged(in, out, json_form<T>);
    } else {
        static_assert(detail::always_false<T>, "no JSON form for this type");
    }
}

// Reads a T from a parsed value (an operation's arguments, a document setting).
template <class T>
std::expected<T, std::string> from_value(const Value& value) {
    try {
        ValueIn in(value);
        T out{};
        read(in, out);
        return out;
    } catch (ReadFailure& failure) {
        return std::unexpected(std::move(failure.message));
    }
}

// Whether the text is well-formed UTF-8 (the one check of common/text).
using plumet::is_valid_utf8;

// Reads a T straight from JSON text (settings file, stored session, recents, working-copy information).
template <class T>
std::expected<T, std::string> from_text(std::string_view text) {
    if (!is_valid_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    try {
        TextIn in(text);
        T out{};
        read(in, out);
        in.finish();
        return out;
    } catch (ReadFailure& failure) {
        return std::unexpected(std::move(failure.message));
    }
}

// ---------------------------------------------------------------------------------------------------------
// Writing

template <class J, class T>
J write(const T& v) {
    if constexpr (std::is_same_v<T, char32_t>) {
        return J(detail::character_text(v));
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_integral_v<T>) {
        return J(v);
    } else if constexpr (std::is_floating_point_v<T>) {
        return std::isfinite(v) ? J(v) : J(nullptr);
    } else if constexpr (detail::is_optional<T>::value) {
        return v ? write<J>(*v) : J(nullptr);
    } else if constexpr (detail::is_vector<T>::value) {
        using Item = typename T::value_type;
        // Texts and integers are built in place by the library, in one pass.
        if constexpr (std::is_same_v<Item, std::string> ||
                      (std::is_integral_v<Item> && !std::is_same_v<Item, bool> && !std::is_same_v<Item, char32_t>))
            return J(v);
        J out = J::array();
        auto& items = out.template get_ref<typename J::array_t&>();
        items.reserve(v.size());
        for (const auto& item : v) items.push_back(write<J>(item));
        return out;
    } else if constexpr (detail::is_pair<T>::value) {
        J out = J::array();
        out.push_back(write<J>(v.first));
        out.push_back(write<J>(v.second));
        return out;
    } else if constexpr (detail::is_text_map<T>::value) {
        J out = J::object();
        for (const auto& [key, item] : v) out[key] = write<J>(item);
        return out;
    } else if constexpr (detail::is_integer_map<T>::value) {
        J out = J::object();
        for (const auto& [key, item] : v) out[std::to_string(key)] = write<J>(item);
        return out;
    } else if constexpr (std::is_same_v<T, Value>) {
        return J(v);
    } else if constexpr (HasForm<T>) {
        using Form = std::remove_cvref_t<decltype(json_form<T>)>;
        const auto& form = json_form<T>;
        if constexpr (detail::is_record_form<Form>::value) {
            J out = J::object();
            detail::for_each_indexed(form.fields, [&](auto, const auto& f) {
                const auto& member = v.*f.member;
                if constexpr (detail::is_optional<std::remove_cvref_t<decltype(member)>>::value)
                    if (f.omit_none && !member) return;
                out[std::string(f.key)] = write<J>(member);
            });
            return out;
        } else if constexpr (detail::is_written_form<Form>::value) {
            return J(form.write(v));
        } else if constexpr (detail::is_choice_form<Form>::value) {
            for (const auto& [value, name] : form.names)
                if (value == v) return J(std::string(name));
            return J(nullptr);
        } else {
            J out = J::object();
            detail::for_each_indexed(form.alternatives, [&](auto, const auto& alt) {
                using A = typename std::remove_cvref_t<decltype(alt)>::Type;
                if (const A* value = std::get_if<A>(&v)) {
                    out["kind"] = std::string(alt.tag);
                    detail::for_each_indexed(alt.fields, [&](auto, const auto& f) {
                        out[std::string(f.key)] = write<J>(value->*f.member);
                    });
                }
            });
            return out;
        }
    } else {
        static_assert(detail::always_false<T>, "no JSON form for this type");
    }
}

// A record placed in a JSON value: members in byte order of their keys.
template <class T>
Value to_value(const T& v) {
    return write<Value>(v);
}

// A record written straight to text: members in declaration order.
template <class T>
OrderedValue to_ordered(const T& v) {
    return write<OrderedValue>(v);
}

// JSON text without blanks, or indented by two blanks per level; invalid UTF-8 is replaced, never thrown.
std::string to_compact_text(const OrderedValue& v);
std::string to_indented_text(const OrderedValue& v);
std::string to_compact_text(const Value& v);

// ---------------------------------------------------------------------------------------------------------
// Outline: a record's declared name and its fields in declaration order, each with its kind and presence,
// for checking the declarations against the tables they were made from.

struct FieldOutline {
    std::string_view key;
    // "text", "flag", "i64", "usize" ..., "f64", "any", "[X]" for a list, "X?" for an optional value,
    // "(X,Y)" for a pair, "{X:Y}" for a map, a nested record's or tagged record's name, a choice's names
    // joined by "|".
    std::string kind;
    Presence presence;
    bool operator==(const FieldOutline&) const = default;
};

struct RecordOutline {
    std::string_view name;
    std::vector<FieldOutline> fields;
    bool operator==(const RecordOutline&) const = default;
};

template <class M>
std::string kind_text(std::string_view int_name = {}) {
    if constexpr (std::is_same_v<M, std::string>) {
        return "text";
    } else if constexpr (std::is_same_v<M, bool>) {
        return "flag";
    } else if constexpr (std::is_integral_v<M>) {
        return std::string(int_name.empty() ? detail::int_type_name<M>() : int_name);
    } else if constexpr (std::is_floating_point_v<M>) {
        return "f64";
    } else if constexpr (detail::is_optional<M>::value) {
        return kind_text<typename M::value_type>(int_name) + "?";
    } else if constexpr (detail::is_vector<M>::value) {
        return "[" + kind_text<typename M::value_type>(int_name) + "]";
    } else if constexpr (detail::is_pair<M>::value) {
        return "(" + kind_text<typename M::first_type>(int_name) + "," + kind_text<typename M::second_type>(int_name) +
               ")";
    } else if constexpr (detail::is_text_map<M>::value || detail::is_integer_map<M>::value) {
        return "{" + kind_text<typename M::key_type>() + ":" + kind_text<typename M::mapped_type>(int_name) + "}";
    } else if constexpr (std::is_same_v<M, Value>) {
        return "any";
    } else if constexpr (HasForm<M>) {
        using Form = std::remove_cvref_t<decltype(json_form<M>)>;
        if constexpr (detail::is_choice_form<Form>::value) {
            std::string names;
            for (const auto& [value, name] : json_form<M>.names) names += (names.empty() ? "" : "|") + std::string(name);
            return names;
        } else {
            return std::string(json_form<M>.name);
        }
    } else {
        static_assert(detail::always_false<M>, "no JSON form for this type");
    }
}

template <class T>
RecordOutline outline() {
    using Form = std::remove_cvref_t<decltype(json_form<T>)>;
    static_assert(detail::is_record_form<Form>::value, "an outline is taken of a record");
    const auto& form = json_form<T>;
    RecordOutline out{form.name, {}};
    detail::for_each_indexed(form.fields, [&](auto, const auto& f) {
        using M = typename std::remove_cvref_t<decltype(f)>::Member;
        out.fields.push_back({f.key, kind_text<M>(f.int_name), detail::presence_of(f, form.whole_default)});
    });
    return out;
}

}  // namespace plumet::json
