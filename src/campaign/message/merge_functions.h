// Merge functions: a named merge field whose text depends on the recipient (a condition over the recipient's
// fields chooses `ifTrue` or `ifFalse`). The whole list is kept in the document setting "functions", replaced as
// a whole by a checked list, read again by every operation, and cleaned when a column is deleted. This unit holds
// the rules on names and conditions, the checked storing, the clean-up and the checks of the functions a message
// uses; their evaluation is merge_evaluation.h.
//
// Everything runs on the operation's worker, on the open document through MergeDocument, while the operation
// holds the document. A stored value that does not read as a list of functions counts as no functions, without
// a message; the only failures are the document's own error texts and the check messages.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "model/grid_answers.h"
#include "model/json/record.h"
#include "model/message_records.h"
#include "model/view_records.h"

namespace plumet {

// What the merge fields and functions read and write in the open document; the store implements it on its
// connection. Every failure is the store's ready-made text.
class MergeDocument {
public:
    virtual ~MergeDocument() = default;
    // The columns in their order (position, then id).
    virtual std::expected<std::vector<Column>, std::string> columns() = 0;
    // The JSON value of the setting "functions"; none when absent or not JSON.
    virtual std::expected<std::optional<json::Value>, std::string> functions_setting() = 0;
    // Stores the setting "functions" (nothing is written when the stored value is equal).
    virtual std::expected<void, std::string> store_functions_setting(const json::Value& value) = 0;
    // The ids of the recipients, whatever their state, that meet the rules (every rule, or one with `any`),
    // limited to one recipient when `row` is given: one query. `columns` are the document's columns.
    virtual std::expected<std::unordered_set<std::int64_t>, std::string> matching_recipients(
        const std::vector<Column>& columns, const std::vector<Rule>& rules, bool any,
        std::optional<std::int64_t> row) = 0;
};

// The functions as a stored value reads: a JSON array of MergeFunction gives the list; anything else, none.
std::vector<MergeFunction> functions_of_setting(const std::optional<json::Value>& value);

// The stored functions in stored order; the empty list when none is stored or the value does not read.
std::expected<std::vector<MergeFunction>, std::string> read_functions_setting(MergeDocument& document);

// The first rule the name breaks, as one message: empty, a colon or brace in it, the reserved "phone", the
// merge key of a column (the first in column order), the name of a send-date field. Nothing for a good name.
std::optional<std::string> check_function_name(std::string_view name, std::span<const Column> columns);

// "country", "phone", or "c" followed by the decimal id of one of the columns; compared exactly.
bool is_known_rule_field(std::string_view field, std::span<const Column> columns);

// One of the ten operators a rule may have ("equals" ... "not_empty"); compared exactly.
bool is_known_rule_operator(std::string_view op);

// Checks the list and stores it in place of the stored one: names trimmed and checked, no two names alike,
// rules without a value dropped (except "empty" and "not_empty"), every rule left on a known field with a known
// operator. The first problem in list order is the one message, and then nothing is stored.
std::expected<void, std::string> validate_functions(MergeDocument& document, std::vector<MergeFunction> functions);

// After the column `column` was deleted: every rule on it gets an empty field (kept in place, with its operator
// and value), and the list is stored again when a rule changed. Nothing to do without readable functions.
std::expected<void, std::string> forget_column_in_functions(MergeDocument& document, std::int64_t column);

// The folded base names of the text's merge fields ("{{url:Civilité}}" uses "civilite").
std::set<std::string> collect_used_merge_names(std::string_view text);

// One message for each function the text uses whose condition cannot serve: taken over from the previous
// version without rules, citing a deleted column, or named like a column. In stored order; none may be empty.
std::expected<std::vector<std::string>, std::string> check_functions_columns(MergeDocument& document,
                                                                             std::string_view text);

}  // namespace plumet
