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
    keys.insert("phone");
    return keys;
}

// The row values first, then the send-date values.
const std::string* lookup_merge_value(std::string_view key, const MergeValues& row, const SendDateValues& dates) {
    if (const std::string* value = row.find(key)) return value;
    return dates.find(key);
}

}  // namespace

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
        if (field.name.empty() || columns_keys.contains(field.key)) continue;
        prepared.names.push_back(CitedName{std::move(field.name), std::move(field.key), field.kind,
                                           std::move(field.base_key), std::nullopt, std::nullopt});
    }
    std::sort(prepared.names.begin(), prepared.names.end(),
              [](const CitedName& a, const CitedName& b) { return a.name < b.name; });
    prepared.names.erase(std::unique(prepared.names.begin(), prepared.names.end(),
                                     [](const CitedName& a, const CitedName& b) { return a.name == b.name; }),
                         prepared.names.end());
    if (prepared.names.empty()) return prepared;

    std::set<std::string_view> used;
    for (const CitedName& n : prepared.names) used.insert(n.base_key);
    auto functions = read_functions_setting(document);
    if (!functions) return std::unexpected(functions.error());
    for (MergeFunction& function : *functions) {
        std::string key = fold_accents(function.name);
        // A column of the same name wins over the function; of two functions that fold alike the first gives
        // the value, so the second is never asked.
        if (!used.contains(key) || columns_keys.contains(key)) continue;
        const bool taken = std::any_of(prepared.functions.begin(), prepared.functions.end(),
                                       [&](const CompiledFunction& f) { return f.key == key; });
        if (taken) continue;
        auto matching = document.matching_recipients(*columns, function.rules, function.any, recipient);
        if (!matching) return std::unexpected(matching.error());
        CompiledFunction compiled{std::move(key), std::move(function), std::move(*matching), MergeText(), MergeText()};
        compiled.if_true = MergeText(compiled.function.if_true);
        compiled.if_false = MergeText(compiled.function.if_false);
        prepared.functions.push_back(std::move(compiled));
    }

    for (CitedName& n : prepared.names) {
        n.date_field = send_date_field_of(n.base_key);
        for (std::size_t k = 0; k < prepared.functions.size() && !n.function; ++k)
            if (prepared.functions[k].key == n.base_key) n.function = k;
    }
    return prepared;
}

std::string expand_function_text(const CompiledFunction& function, std::optional<std::int64_t> recipient,
                                 const MergeValues& row, const SendDateValues& dates) {
    const bool met = recipient && function.matching.contains(*recipient);
    const MergeText& chosen = met ? function.if_true : function.if_false;
    const std::string& text = chosen.text();
    if (chosen.fields().empty()) return text;
    std::string out;
    out.reserve(text.size() + 32);
    std::size_t at = 0;
    for (const MergeField& field : chosen.fields()) {
        const std::string* value = lookup_merge_value(field.base_key, row, dates);
        if (!value) continue;
        out.append(text, at, field.begin - at);
        if (field.kind == ValueFormKind::Plain) out.append(*value);
        else out.append(encode_value(field.kind, *value));
        at = field.end;
    }
    out.append(text, at, std::string::npos);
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
        if (const std::string* found = row.find(n.base_key)) {
            value = encode_value(n.kind, *found);
        } else if (n.date_field) {
            value = encode_value(n.kind, dates.texts[*n.date_field]);
        } else if (n.function) {
            value = expand_function_text(prepared.functions[*n.function], recipient, row, dates);
            if (n.kind != ValueFormKind::Plain) value = encode_value(n.kind, value);
        } else {
            continue;
        }
        out.push_back(ComputedValue{n.name, n.key, std::move(value)});
    }
    return out;
}

std::vector<ComputedValue> computed_merge_values(const PreparedFunctions& prepared,
                                                 std::optional<std::int64_t> recipient, const MergeValues& row,
                                                 const SendMoment& moment) {
    if (prepared.names.empty()) return {};
    return computed_merge_values(prepared, recipient, row, send_date_values(moment));
}

void add_computed_values(MergeValues& values, std::vector<ComputedValue>&& computed) {
    for (ComputedValue& c : computed) values.set(c.key, std::move(c.value));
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
    std::set<std::string_view> used;
    for (const MergeField& f : cited) used.insert(f.base_key);

    std::set<std::string> unknown;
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
