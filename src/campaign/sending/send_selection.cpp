#include "campaign/sending/send_selection.h"

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <utility>

#include "campaign/message/phone_numbers.h"
#include "campaign/store/columns.h"
#include "campaign/store/finder.h"
#include "campaign/store/state_table.h"
#include "common/text.h"

namespace plumet {
namespace {

// The kept count of recipients of each send reason, apart for those with an earlier row of their number.
class ReasonCounts {
public:
    static std::expected<ReasonCounts, std::string> read(Store& store) {
        auto stmt = store.conn.cached("SELECT reason, dup, n FROM " + std::string(kKeptClassesTable));
        if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
        ReasonCounts out;
        for (;;) {
            auto step = stmt->step();
            if (!step) return std::unexpected(describe_store_error(step.error()));
            if (!*step) break;
            const std::int64_t reason = stmt->int64(0);
            if (reason < 0 || reason >= static_cast<std::int64_t>(kSendReasons)) continue;
            out.n_[static_cast<std::size_t>(reason)][stmt->int64(1) != 0 ? 1 : 0] += stmt->int64(2);
        }
        return out;
    }
    // Those of the reason, with or without an earlier row of their number.
    std::int64_t of(SendReason reason, bool with_earlier) const {
        return n_[static_cast<std::size_t>(reason)][with_earlier ? 1 : 0];
    }
    std::int64_t of(SendReason reason) const { return of(reason, false) + of(reason, true); }

private:
    std::array<std::array<std::int64_t, 2>, kSendReasons> n_{};
};

// The counts of the recipients of a reason other than Usable, under the first rule that applies.
void count_reasons(const ReasonCounts& reasons, bool allow_duplicates, SelectionCounts& counts) {
    counts.invalid = reasons.of(SendReason::Invalid);
    if (allow_duplicates) {
        counts.blocked = reasons.of(SendReason::Blocked);
        counts.filtered = reasons.of(SendReason::Filtered);
        counts.already_sent = reasons.of(SendReason::Sent);
        return;
    }
    for (SendReason r : {SendReason::Usable, SendReason::Blocked, SendReason::Filtered, SendReason::Sent})
        counts.duplicate += reasons.of(r, true);
    counts.blocked = reasons.of(SendReason::Blocked, false);
    counts.filtered = reasons.of(SendReason::Filtered, false);
    counts.already_sent = reasons.of(SendReason::Sent, false);
}

// The rules that remain for the recipients of the Usable reason, asked by the selection's query in id order
// and in steps, each only for the recipients the one before kept: the duplicates (when not allowed, counted
// already) and the highlight, handed the id, whether an earlier row has its number and the highlight; the
// rules and the limit, handed the id and whether the rules' condition holds (without rules, the limit comes
// with the highlight); then the kept row itself, handed the id and the stored columns. Those left out count
// under their rule. A step that meets a recipient the step before did not keep, or the recipients out of id
// order, marks the walk out of step.
class Picker {
public:
    // `has_rules`: the query asks the rules and the limit in a step of their own.
    Picker(const Filters& filters, bool has_rules, std::size_t columns, SendSelection& selection)
        : by_color(*this), by_rules_and_limit(*this), row_maker(*this), cells_maker(*this), filters_(filters),
          has_rules_(has_rules),
          columns_(columns), selection_(selection) {}

    class ByColor final : public sql::RowVisitor {
    public:
        explicit ByColor(Picker& p) : p_(p) {}
        std::int64_t visit(std::span<sqlite3_value* const> args) override {
            if (args.size() != 3) return p_.out_of_step();
            const std::int64_t id = sqlite3_value_int64(args[0]);
            if (id <= p_.met_) p_.step_broken_ = true;
            p_.met_ = id;
            const Filters& f = p_.filters_;
            if (!f.allow_duplicates && sqlite3_value_int64(args[1]) != 0) return false;
            if (!f.colors.empty()) {
                const bool kept = sqlite3_value_type(args[2]) == SQLITE_NULL
                                      ? f.color_none
                                      : std::ranges::find(f.colors, sqlite3_value_int64(args[2])) != f.colors.end();
                if (!kept) {
                    ++p_.selection_.counts.by_color;
                    return false;
                }
            }
            p_.passed_color_ = id;
            // Without rules the limit is the next step: no call of its own.
            return p_.has_rules_ || p_.take();
        }

    private:
        Picker& p_;
    };

    class ByRulesAndLimit final : public sql::RowVisitor {
    public:
        explicit ByRulesAndLimit(Picker& p) : p_(p) {}
        std::int64_t visit(std::span<sqlite3_value* const> args) override {
            if (args.size() != 2 || sqlite3_value_int64(args[0]) != p_.passed_color_) return p_.out_of_step();
            if (sqlite3_value_int64(args[1]) == 0) {
                ++p_.selection_.counts.by_rules;
                return false;
            }
            return p_.take();
        }

    private:
        Picker& p_;
    };

    class RowMaker final : public sql::RowVisitor {
    public:
        explicit RowMaker(Picker& p) : p_(p) {}
        std::int64_t visit(std::span<sqlite3_value* const> args) override {
            if (args.size() < kFirstCell || args.size() - kFirstCell > p_.columns_ ||
                sqlite3_value_int64(args[kId]) != p_.picked_)
                return p_.out_of_step();
            SelectionCounts& counts = p_.selection_.counts;
            SendRow& row = p_.selection_.rows.emplace_back();
            row.id = p_.picked_;
            row.token = sql::text_view(args[kToken]);
            row.msisdn = sql::text_view(args[kMsisdn]);
            row.country = sql::text_view(args[kCountry]);
            row.values.reserve(p_.columns_);
            for (std::size_t c = kFirstCell; c < args.size(); ++c) row.values.emplace_back(sql::text_view(args[c]));
            if (sqlite3_value_int64(args[kMobile]) == 0 && row.country == "FR") ++counts.landlines;
            if (territory_label(row.country)) counts.territories.add(row.country);
            return true;
        }

    private:
        static constexpr std::size_t kId = 0, kToken = 1, kMsisdn = 2, kCountry = 3, kMobile = 4, kFirstCell = 5;
        Picker& p_;
    };

    // The further cells of the row just made, handed the id and the cells that follow in column order (an SQL
    // function takes a bounded number of arguments: a wide list comes in several calls).
    class CellsMaker final : public sql::RowVisitor {
    public:
        explicit CellsMaker(Picker& p) : p_(p) {}
        std::int64_t visit(std::span<sqlite3_value* const> args) override {
            std::vector<SendRow>& rows = p_.selection_.rows;
            if (args.empty() || rows.empty() || sqlite3_value_int64(args[0]) != p_.picked_ ||
                rows.back().id != p_.picked_ || rows.back().values.size() + args.size() - 1 > p_.columns_)
                return p_.out_of_step();
            for (std::size_t c = 1; c < args.size(); ++c) rows.back().values.emplace_back(sql::text_view(args[c]));
            return true;
        }

    private:
        Picker& p_;
    };

    ByColor by_color;
    ByRulesAndLimit by_rules_and_limit;
    RowMaker row_maker;
    CellsMaker cells_maker;

    // Whether the walk went as it must: every recipient kept has its row, with every cell.
    bool in_step() const {
        if (step_broken_ || selection_.counts.selected != static_cast<std::int64_t>(selection_.rows.size()))
            return false;
        for (const SendRow& row : selection_.rows)
            if (row.values.size() != columns_) return false;
        return true;
    }

private:
    bool out_of_step() {
        step_broken_ = true;
        return false;
    }
    // The limit, for the recipient the highlight and the rules kept.
    bool take() {
        SelectionCounts& counts = selection_.counts;
        if (filters_.limit && *filters_.limit > 0 && counts.selected >= *filters_.limit) {
            ++counts.by_limit;
            return false;
        }
        ++counts.selected;
        picked_ = passed_color_;
        return true;
    }

    const Filters& filters_;
    bool has_rules_;
    std::size_t columns_;
    SendSelection& selection_;
    std::int64_t met_ = std::numeric_limits<std::int64_t>::min();
    std::int64_t passed_color_ = std::numeric_limits<std::int64_t>::min();
    std::int64_t picked_ = std::numeric_limits<std::int64_t>::min();
    bool step_broken_ = false;
};

// The row comes with its first cells, the other cells in calls of their own: the engine takes at most 127
// arguments in a call.
constexpr std::size_t kCellsPerCall = 100;

// One walk of the kept rows in id order, reading the stored columns of a recipient only once the highlight
// has kept it: the steps of the Picker bound to ?first and on (a missing cell is NULL, read as ""). `rules`
// is the rules' condition on `r`, none without rules (the first step then takes the limit as well).
std::string selection_sql(const std::vector<Column>& columns, const std::optional<std::string>& rules,
                          std::size_t first) {
    std::size_t next = first;
    const auto param = [&] {
        std::string name(1, '?');
        name += std::to_string(next++);
        return name;
    };
    std::string sql = "SELECT COUNT(*) FROM " + std::string(kKeptStatesTable) +
                      " s CROSS JOIN main.recipients r ON r.id = s.id WHERE s.reason = " +
                      std::to_string(static_cast<int>(SendReason::Usable)) + " AND plumet_visit(" + param() +
                      ", s.id, s.dup, s.highlight)";
    if (rules) sql += " AND plumet_visit(" + param() + ", s.id, " + *rules + ")";
    sql += " AND plumet_visit(" + param() + ", s.id, r.token, r.msisdn, r.country, r.mobile";
    const std::string more = columns.size() > kCellsPerCall ? param() : std::string();
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (c > 0 && c % kCellsPerCall == 0) sql += ") AND plumet_visit(" + more + ", s.id";
        sql += ", r." + cell_column_name(columns[c].id);
    }
    return sql + ")";
}

}  // namespace

std::expected<SendSelection, std::string> select_send_rows(Store& store, const Filters& filters) {
    auto columns = load_columns(store);
    if (!columns) return std::unexpected(columns.error());
    // The rules as one condition on the row, its values the query's first parameters; rules that give no
    // condition keep everybody.
    SqlFilter rules;
    std::optional<std::string> rules_sql;
    if (!filters.rules.empty()) {
        Finder finder;
        finder.rules = filters.rules;
        finder.any = filters.any;
        if (auto built = build_finder_sql(finder, *columns, rules); !built) return std::unexpected(built.error());
        if (!rules.conditions.empty()) rules_sql = "(" + join(rules.conditions, " AND ") + ")";
    }

    // The kept states are made at their first need: before anything reads them.
    if (auto made = ensure_state_table(store); !made) return std::unexpected(made.error());
    auto reasons = ReasonCounts::read(store);
    if (!reasons) return std::unexpected(reasons.error());
    SendSelection selection;
    count_reasons(*reasons, filters.allow_duplicates, selection.counts);

    std::int64_t bound = filters.allow_duplicates ? reasons->of(SendReason::Usable)
                                                  : reasons->of(SendReason::Usable, false);
    if (filters.limit && *filters.limit > 0) bound = std::min(bound, *filters.limit);
    selection.rows.reserve(static_cast<std::size_t>(std::max<std::int64_t>(bound, 0)));

    const std::size_t first = rules.params.size() + 1;
    auto stmt = store.conn.prepare(selection_sql(*columns, rules_sql, first));
    if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
    bind_params(*stmt, rules.params);
    Picker picker(filters, rules_sql.has_value(), columns->size(), selection);
    int p = static_cast<int>(first);
    stmt->bind(p++, picker.by_color);
    if (rules_sql) stmt->bind(p++, picker.by_rules_and_limit);
    stmt->bind(p++, picker.row_maker);
    if (columns->size() > kCellsPerCall) stmt->bind(p, picker.cells_maker);
    auto walked = stmt->run();
    picker.row_maker.rethrow_failure();  // a row that could not be made (memory)
    picker.cells_maker.rethrow_failure();
    if (!walked) return std::unexpected(describe_store_error(walked.error()));
    if (!picker.in_step())
        return std::unexpected(describe_store_error("the kept recipient states are out of step with the list"));
    return selection;
}

}  // namespace plumet
