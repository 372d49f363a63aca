/*
 * Works out what a message's computed names stand for: send dates, conditional merge functions,
 * and url or base64 forms. evaluate_functions does the store work once and returns the distinct
 * names, each linked to its date field or function, along with the functions and the ids that met
 * their rules. computed_merge_values and add_computed_merge_values then go through those names for
 * one recipient, both by way of append_cited_value, so the two follow the same precedence. The
 * in-place form expects its values to hold only row values on entry. list_unknown_merge_fields
 * reads the columns and functions itself and needs no preparation.
 */
#include "campaign/message/merge_evaluation.h"

#include <algorithm>
#include <set>
#include <unordered_set>
#include <utility>

#include "common/base64.h"
#include "common/text.h"

namespace plumet {
namespace {

using KeySet = std::unordered_set<std::string>;

// The merge key of every column, and "phone".
KeySet column_keys(const std::vector<Column>& columns) {
    KeySet keys;
    for (const Column& c : columns) keys.insert(c.merge_key);
    // The row filling adds phone from the recipient's number, so a cited phone counts as resolved
    // even when no column has that key.
    keys.insert("phone");
    return keys;
}

}  // namespace

// An empty set returns early and stays dense with a span of 0, so contains answers false without
// touching bits_. For ids 10, 12 and 500, last is 490, far below the limit of 64 * 3 + 65536, so
// the bitmap gets a span of 491 and 8 words.
RecipientIds::RecipientIds(const std::unordered_set<std::int64_t>& ids) : size_(ids.size()) {
    if (ids.empty()) return;
    const auto [low, high] = std::minmax_element(ids.begin(), ids.end());
    first_ = *low;
    // The subtraction is done unsigned because the distance between a very negative and a very
    // large id would overflow a signed 64-bit integer.
    const std::uint64_t last = static_cast<std::uint64_t>(*high) - static_cast<std::uint64_t>(first_);
    // A bitmap while it takes no more than about one word per id.
    dense_ = last < 64 * static_cast<std::uint64_t>(ids.size()) + 65536;
    if (dense_) {
        span_ = last + 1;
        bits_.assign(static_cast<std::size_t>((span_ + 63) / 64), 0);
        for (std::int64_t id : ids) {
            const std::uint64_t k = static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(first_);
            bits_[k / 64] |= std::uint64_t{1} << (k % 64);
        }
    } else {
        sorted_.assign(ids.begin(), ids.end());
        std::sort(sorted_.begin(), sorted_.end());
    }
}

bool RecipientIds::contains(std::int64_t id) const {
    if (!dense_) return std::binary_search(sorted_.begin(), sorted_.end(), id);
    // An id below first_ wraps to a huge k, so the single test against span_ rejects ids on both
    // sides of the range. It has to come before the read of bits_.
    const std::uint64_t k = static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(first_);
    return k < span_ && ((bits_[k / 64] >> (k % 64)) & 1) != 0;
}

std::string percent_encode(std::string_view text) {
    std::string out;
    percent_encode_into(text, out);
    return out;
}

std::string encode_value(ValueFormKind kind, std::string_view value) {
    switch (kind) {
        case ValueFormKind::Url: return percent_encode(value);
        case ValueFormKind::Base64: return base64_encode(value);
        case ValueFormKind::Plain: break;
    }
    return std::string(value);
}

std::expected<PreparedFunctions, std::string> evaluate_functions(MergeDocument& document, std::string_view text,
                                                                 std::optional<std::int64_t> recipient) {
    auto columns = document.columns();
    if (!columns) return std::unexpected(columns.error());
    const KeySet columns_keys = column_keys(*columns);

    PreparedFunctions prepared;
    for (MergeField& field : find_merge_fields(text)) {
        // The test uses the key of the whole name, not the base key: "url:Nom" stays in the list
        // although Nom is a column, because its encoded value still has to be computed.
        if (field.name.empty() || columns_keys.contains(field.key)) continue;
        prepared.names.push_back(CitedName{std::move(field.name), std::move(field.key), field.kind,
                                           std::move(field.base_key), std::nullopt, std::nullopt});
    }
    // Sorting brings equal spellings together for std::unique, which drops only adjacent
    // duplicates. Names are compared as written, so two spellings that fold alike both stay.
    std::sort(prepared.names.begin(), prepared.names.end(),
              [](const CitedName& a, const CitedName& b) { return a.name < b.name; });
    prepared.names.erase(std::unique(prepared.names.begin(), prepared.names.end(),
                                     [](const CitedName& a, const CitedName& b) { return a.name == b.name; }),
                         prepared.names.end());
    // A message without computed names stops here, before the functions are read or any recipient
    // is queried.
    if (prepared.names.empty()) return prepared;

    // The views point into the base keys held by prepared.names, so that vector must not grow,
    // shrink or be reordered while used is read.
    std::set<std::string_view> used;
    for (const CitedName& n : prepared.names) used.insert(n.base_key);
    auto functions = read_functions_setting(document);
    if (!functions) return std::unexpected(functions.error());
    for (MergeFunction& function : *functions) {
        std::string key = fold_accents(function.name);
        // A column of the same name wins over the function. Of two functions that fold alike both are prepared,
        // in stored order (a failing rule of the second fails the preparation); the first gives the value.
        if (!used.contains(key) || columns_keys.contains(key)) continue;
        auto matching = document.matching_recipients(*columns, function.rules, function.any, recipient);
        if (!matching) return std::unexpected(matching.error());
        // The two texts are filled in afterwards from compiled.function, because function has been
        // moved from by this point.
        CompiledFunction compiled{std::move(key), std::move(function), RecipientIds(*matching), MergeText(), MergeText()};
        compiled.if_true = MergeText(compiled.function.if_true);
        compiled.if_false = MergeText(compiled.function.if_false);
        prepared.functions.push_back(std::move(compiled));
    }

    // Links are indexes rather than pointers, so they stay valid when prepared is moved. The loop
    // stops at the first function with the base key, which is what gives the first one in stored
    // order precedence.
    for (CitedName& n : prepared.names) {
        n.date_field = send_date_field_of(n.base_key);
        for (std::size_t k = 0; k < prepared.functions.size() && !n.function; ++k)
            if (prepared.functions[k].key == n.base_key) n.function = k;
    }
    return prepared;
}

namespace {

// The row values are the first `row_size` entries of `row`: the computed values written after them are never
// looked up.
const std::string* lookup_in_row(std::string_view key, const MergeValues& row, std::size_t row_size,
                                 const SendDateValues& dates) {
    if (const std::string* value = row.find_in_first(row_size, key)) return value;
    return dates.find(key);
}

// Does the work of encode_value but writes straight to the end of out, so plain and url values
// need no temporary string.
void append_encoded(ValueFormKind kind, std::string_view value, std::string& out) {
    switch (kind) {
        case ValueFormKind::Url: percent_encode_into(value, out); return;
        case ValueFormKind::Base64: out.append(base64_encode(value)); return;
        case ValueFormKind::Plain: break;
    }
    out.append(value);
}

// Copies the chosen text piece by piece, with at marking the first byte not yet copied. For a
// field spanning bytes 8 up to 15, bytes 0 to 7 are copied, then the value, and at becomes 15. An
// unresolved field leaves at where it was, so the next copy carries the field over as written.
void append_function_text(const CompiledFunction& function, std::optional<std::int64_t> recipient,
                          const MergeValues& row, std::size_t row_size, const SendDateValues& dates,
                          std::string& out) {
    // Without a recipient the condition counts as not met, and the if_false text is used.
    const bool met = recipient && function.matching.contains(*recipient);
    const MergeText& chosen = met ? function.if_true : function.if_false;
    const std::string& text = chosen.text();
    std::size_t at = 0;
    for (const MergeField& field : chosen.fields()) {
        const std::string* value = lookup_in_row(field.base_key, row, row_size, dates);
        if (!value) continue;
        out.append(text, at, field.begin - at);
        append_encoded(field.kind, *value, out);
        at = field.end;
    }
    out.append(text, at, std::string::npos);
}

// Appends the value of one cited name to out; false when nothing resolves it.
bool append_cited_value(const PreparedFunctions& prepared, const CitedName& n, std::optional<std::int64_t> recipient,
                        const MergeValues& row, std::size_t row_size, const SendDateValues& dates,
                        std::string& out) {
    // The order of the branches is the precedence: a row value hides a send date, and a send date
    // hides a function of the same name.
    if (const std::string* found = row.find_in_first(row_size, n.base_key)) {
        append_encoded(n.kind, *found, out);
    } else if (n.date_field) {
        append_encoded(n.kind, dates.texts[*n.date_field], out);
    } else if (!n.function) {
        return false;
    } else if (n.kind == ValueFormKind::Plain) {
        append_function_text(prepared.functions[*n.function], recipient, row, row_size, dates, out);
    } else {
        // The function's text is completed first and encoded as a whole, since base64 of separate
        // pieces joined together is not the base64 of the full text. Fields inside it have already
        // had their own value form applied.
        std::string text;
        append_function_text(prepared.functions[*n.function], recipient, row, row_size, dates, text);
        append_encoded(n.kind, text, out);
    }
    return true;
}

}  // namespace

// The whole of row counts as row values here, so pass it before any computed values are added to
// it.
std::string expand_function_text(const CompiledFunction& function, std::optional<std::int64_t> recipient,
                                 const MergeValues& row, const SendDateValues& dates) {
    std::string out;
    append_function_text(function, recipient, row, row.size(), dates, out);
    return out;
}

std::vector<ComputedValue> computed_merge_values(const PreparedFunctions& prepared,
                                                 std::optional<std::int64_t> recipient, const MergeValues& row,
                                                 const SendDateValues& dates) {
    std::vector<ComputedValue> out;
    if (prepared.names.empty()) return out;
    out.reserve(prepared.names.size());
    for (const CitedName& n : prepared.names) {
        std::string value;
        if (append_cited_value(prepared, n, recipient, row, row.size(), dates, value))
            out.push_back(ComputedValue{n.name, n.key, std::move(value)});
    }
    return out;
}

std::vector<ComputedValue> computed_merge_values(const PreparedFunctions& prepared,
                                                 std::optional<std::int64_t> recipient, const MergeValues& row,
                                                 const SendMoment& moment) {
    // Returning first avoids working out the send dates for a message that cites no computed name.
    if (prepared.names.empty()) return {};
    return computed_merge_values(prepared, recipient, row, send_date_values(moment));
}

// The message's own fields count by full key, because MergeText::expand looks them up that way;
// fields inside function texts count by base key, as append_function_text does. Changing either
// lookup means changing this too, or a needed column would be left out of the row values.
std::vector<std::string> keys_read(const MergeText& text, const PreparedFunctions& prepared) {
    std::set<std::string> keys;
    for (const MergeField& field : text.fields()) keys.insert(field.key);
    for (const CitedName& n : prepared.names) keys.insert(n.base_key);
    for (const CompiledFunction& f : prepared.functions)
        for (const MergeText* t : {&f.if_true, &f.if_false})
            for (const MergeField& field : t->fields()) keys.insert(field.base_key);
    return std::vector<std::string>(keys.begin(), keys.end());
}

void add_computed_values(MergeValues& values, std::vector<ComputedValue>&& computed) {
    for (const ComputedValue& c : computed) values.set(c.key, c.value);
}

void add_computed_merge_values(const PreparedFunctions& prepared, std::optional<std::int64_t> recipient,
                               MergeValues& values, const SendDateValues& dates) {
    // Taken once before the loop: slot appends entries, and a size read later would let one
    // computed value feed another.
    const std::size_t row_size = values.size();
    for (const CitedName& n : prepared.names) {
        // This test must come before slot, which creates or empties the entry. Otherwise an
        // unresolved name would be rendered as an empty value instead of staying as written.
        if (!n.date_field && !n.function && !values.find_in_first(row_size, n.base_key)) continue;
        // The slot lies past the row values (a cited name is no column), so what is read is never written.
        std::string& out = values.slot(n.key);
        // The slot exists before the lookups run, so growing the entries cannot invalidate a
        // pointer that a lookup returns.
        append_cited_value(prepared, n, recipient, values, row_size, dates, out);
    }
}

std::expected<std::vector<std::string>, std::string> list_unknown_merge_fields(MergeDocument& document,
                                                                               std::string_view scanned) {
    auto columns = document.columns();
    if (!columns) return std::unexpected(columns.error());
    const KeySet columns_keys = column_keys(*columns);
    auto functions = read_functions_setting(document);
    if (!functions) return std::unexpected(functions.error());
    KeySet function_keys;
    for (const MergeFunction& f : *functions) function_keys.insert(fold_accents(f.name));

    std::vector<MergeField> cited = find_merge_fields(scanned);
    std::erase_if(cited, [](const MergeField& f) { return f.name.empty(); });
    // The views refer to the base keys in cited. The last loop moves only the names out, and by
    // then used is no longer read.
    std::set<std::string_view> used;
    for (const MergeField& f : cited) used.insert(f.base_key);

    std::set<std::string> unknown;
    // Only functions the text cites have their own texts checked. A function named inside one is
    // reported as unknown unless a column or send date has that name, because function texts are
    // filled from row values and dates alone.
    for (const MergeFunction& f : *functions) {
        if (!used.contains(fold_accents(f.name))) continue;
        for (MergeField& field : find_merge_fields(f.if_true + " " + f.if_false))
            if (!field.name.empty() && !columns_keys.contains(field.base_key) && !is_send_date_name(field.base_key))
                unknown.insert(std::move(field.name));
    }
    for (MergeField& field : cited) {
        // A column whose label folds like the whole name ("Url Nom" for "url:Nom") fills the field.
        const bool known = columns_keys.contains(field.key) || columns_keys.contains(field.base_key) ||
                           function_keys.contains(field.base_key) || is_send_date_name(field.base_key);
        if (!known) unknown.insert(std::move(field.name));
    }
    return std::vector<std::string>(unknown.begin(), unknown.end());
}

}  // namespace plumet
