// Filters over the recipient list turned into SQL conditions on `recipients r` with bound parameters: the
// search pane, the rules of the send filters and of the merge functions, and the results groups. Texts typed
// by people only ever reach the database as parameters; the SQL text holds column ids, character counts,
// 0 or 1 and words from fixed lists.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "common/sqlite.h"
#include "campaign/store/store.h"
#include "model/grid_answers.h"
#include "model/view_records.h"

namespace plumet {

// One bound value of a built query.
using SqlParam = std::variant<std::int64_t, std::string>;

// The conditions (complete SQL boolean expressions, joined with " AND " by the caller) and the values they
// name as "?1", "?2", ... in the order in which they were added.
struct SqlFilter {
    std::vector<std::string> conditions;
    std::vector<SqlParam> params;

    // Adds a value and answers its placeholder ("?" followed by its 1-based position).
    std::string add(SqlParam value);
    // " WHERE " and the conditions joined with " AND ", or nothing without conditions.
    std::string where_clause() const;
};

// Binds the values to ?1, ?2, ... in order.
void bind_params(sql::Statement& stmt, const std::vector<SqlParam>& params);

// The state in the latest real sending that has a status for the recipient's token.
extern const std::string_view kLastStatusSql;

// "r.country", "r.phone", or "COALESCE(r.c<id>, '')" for an existing column "c<id>"; none for anything else.
std::optional<std::string> rule_field_sql(std::string_view field, const std::vector<Column>& columns);

// Appends the finder's conditions and parameters. On a failure what was appended stays and must be abandoned.
// The state conditions name the alias `s` of the state query, which the caller joins.
std::expected<void, std::string> build_finder_sql(const Finder& finder, const std::vector<Column>& columns,
                                                  SqlFilter& filter);
// The same with the given condition of a sent row `r` in place of kSentConditionSql (such as the one read
// from the kept states `s` that the caller joins).
std::expected<void, std::string> build_finder_sql(const Finder& finder, const std::vector<Column>& columns,
                                                  SqlFilter& filter, std::string_view sent_sql);

// The condition of a results group ("all", "replied", "delivered", "pending", "unknown", "failed"), within
// one sending group when given (bound as a parameter); none for another segment, and nothing is added then.
std::optional<std::string> build_results_filter_sql(std::string_view segment, std::optional<std::int64_t> sending,
                                                    std::vector<SqlParam>& params);

// The recipients that match the rules (OR when `any`, else AND), restricted to `row` when given. Rules that
// give no condition match every recipient.
std::expected<std::unordered_set<std::int64_t>, std::string> match_recipient_ids(
    Store& store, const std::vector<Rule>& rules, bool any, std::optional<std::int64_t> row = std::nullopt);
// The same with the document's columns already read: one query.
std::expected<std::unordered_set<std::int64_t>, std::string> match_recipient_ids(
    Store& store, const std::vector<Column>& columns, const std::vector<Rule>& rules, bool any,
    std::optional<std::int64_t> row = std::nullopt);

// The recipients that count as sent.
std::expected<std::unordered_set<std::int64_t>, std::string> select_sent_recipient_ids(Store& store);
std::expected<std::int64_t, std::string> count_recipients_where(Store& store);

}  // namespace plumet
