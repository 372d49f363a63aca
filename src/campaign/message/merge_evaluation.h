// The computed merge fields of a message: send-date fields, merge functions and value forms ("url:Nom",
// "base64:Nom"). An operation prepares the functions its message cites once (evaluate_functions: one query on
// the recipients per cited function, limited to one recipient for a preview), then computes each recipient's
// values from the prepared functions, the recipient's row values and the send moment (computed_merge_values,
// which reads no store). The listing of the names nothing resolves serves the message checks.
//
// The store work runs on the operation's worker through MergeDocument while the operation holds the document;
// a PreparedFunctions lives for one operation and, once made, is only read (any thread may read it). A store
// error ends the preparation or the listing with the store's own text; nothing else fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "campaign/message/merge_fields.h"
#include "campaign/message/merge_functions.h"
#include "campaign/message/send_dates.h"

namespace plumet {

// Each byte of the UTF-8 text kept when it is A-Z, a-z, 0-9, "-", ".", "_" or "~", else written "%XX".
std::string percent_encode(std::string_view text);

// The value as a name's value form asks for it: as it is, percent-encoded, or in base64 (RFC 4648, padded).
std::string encode_value(ValueFormKind kind, std::string_view value);

// A set of recipient ids, made once and then asked for every recipient: a bitmap over the ids' range, or a
// sorted list when the ids are too far apart for one.
class RecipientIds {
public:
    RecipientIds() = default;
    explicit RecipientIds(const std::unordered_set<std::int64_t>& ids);
    bool contains(std::int64_t id) const;
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

private:
    std::int64_t first_ = 0;
    std::uint64_t span_ = 0;  // ids first_ .. first_ + span_ - 1 have a bit
    std::vector<std::uint64_t> bits_;
    std::vector<std::int64_t> sorted_;  // when not dense_
    std::size_t size_ = 0;
    bool dense_ = true;
};

// One cited merge function, with the recipients that met its condition when it was prepared.
struct CompiledFunction {
    std::string key;  // the folded name
    MergeFunction function;
    RecipientIds matching;
    MergeText if_true;  // the function's two texts with their merge fields found
    MergeText if_false;
};

// A name the message cites that is no column, with what its value needs.
struct CitedName {
    std::string name;  // as written, value-form prefix included
    std::string key;   // the folded name: the key its value goes under in the recipient's values
    ValueFormKind kind = ValueFormKind::Plain;
    std::string base_key;  // the folded base name: the key its value is looked up by
    // Found once at preparation: the send-date field and the compiled function of that base name, if any.
    std::optional<std::size_t> date_field;
    std::optional<std::size_t> function;  // index in PreparedFunctions::functions
};

// What one operation prepares for a message text.
struct PreparedFunctions {
    // The distinct names cited that are not a column (the whole name folded), in byte order.
    std::vector<CitedName> names;
    // The cited functions not hidden by a column, in stored order (of two that fold alike, the first only).
    std::vector<CompiledFunction> functions;
};

// Prepares the functions that the text cites: reads the columns and the functions, and asks the recipients
// that meet the condition of each cited function, with one query each (for one recipient only when given).
std::expected<PreparedFunctions, std::string> evaluate_functions(MergeDocument& document, std::string_view text,
                                                                 std::optional<std::int64_t> recipient);

// One computed value of a recipient: under `key` (the folded `name`) in the recipient's values.
struct ComputedValue {
    std::string_view name;  // as written in the text; points into the PreparedFunctions
    std::string_view key;
    std::string value;
    bool operator==(const ComputedValue&) const = default;
};

// The value of every cited name that something resolves, in the order of `names`: the row values, then the
// send-date values, then the first cited function of that name; then encoded by the name's value form. Nothing
// at all when the message cites no computed name. `dates` are the send-date values of the send moment.
std::vector<ComputedValue> computed_merge_values(const PreparedFunctions& prepared,
                                                 std::optional<std::int64_t> recipient, const MergeValues& row,
                                                 const SendDateValues& dates);

// computed_merge_values with the send-date values of the moment.
std::vector<ComputedValue> computed_merge_values(const PreparedFunctions& prepared,
                                                 std::optional<std::int64_t> recipient, const MergeValues& row,
                                                 const SendMoment& moment);

// The keys of the row values that rendering the text reads: its fields' keys, the cited names' base keys and
// the base keys of the fields of the cited functions' texts ("phone" included when read). A MergeColumns made
// with them fills only these.
std::vector<std::string> keys_read(const MergeText& text, const PreparedFunctions& prepared);

// Puts each computed value into the recipient's values under its key, replacing what was there.
void add_computed_values(MergeValues& values, std::vector<ComputedValue>&& computed);

// computed_merge_values and add_computed_values in one pass, written in place: `values` holds the recipient's
// row values, and only those are looked up, as if the computed values were all added afterwards.
void add_computed_merge_values(const PreparedFunctions& prepared, std::optional<std::int64_t> recipient,
                               MergeValues& values, const SendDateValues& dates);

// A function's value for one recipient: `ifTrue` for a recipient that met the condition, `ifFalse` otherwise
// (and without a recipient), with its merge fields filled from the row values and the send-date values only
// (a function does not cite another); a field nothing fills stays as written.
std::string expand_function_text(const CompiledFunction& function, std::optional<std::int64_t> recipient,
                                 const MergeValues& row, const SendDateValues& dates);

// The names of the scanned text's merge fields (and of the texts of the functions it cites) that nothing
// resolves, each as written, once, in byte order.
std::expected<std::vector<std::string>, std::string> list_unknown_merge_fields(MergeDocument& document,
                                                                               std::string_view scanned);

}  // namespace plumet
