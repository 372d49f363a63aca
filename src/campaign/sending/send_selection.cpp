#include "campaign/sending/send_selection.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "campaign/message/merge_evaluation.h"
#include "campaign/message/phone_numbers.h"
#include "campaign/store/columns.h"
#include "campaign/store/finder.h"
#include "campaign/store/state_table.h"

namespace plumet {
namespace {

// The kept state of each row settles its number, its block reason, the web API's filtering and whether it
// is a duplicate, in the order of the row states; the selection puts the duplicates before the block reason
// and the filtering, so a blocked or filtered row also asks whether an earlier readable row has its number.
// ?1: duplicates allowed.
std::string selection_sql(const std::vector<Column>& columns) {
    std::string sql =
        "SELECT r.id, r.token, r.msisdn, r.country, r.highlight, r.mobile, s.state, r.sent_marked_at IS NOT NULL, "
        "COALESCE(r.sent_reset, 0), CASE WHEN NOT ?1 AND s.state IN ('blacklist', 'bouncelist', 'filtered') THEN "
        "EXISTS (SELECT 1 FROM recipients d WHERE d.msisdn = r.msisdn AND d.id < r.id AND d.number_ok = 1) ELSE 0 "
        "END";
    for (const Column& c : columns) sql += ", COALESCE(r." + cell_column_name(c.id) + ", '')";
    sql += " FROM recipients r CROSS JOIN " + std::string(kKeptStatesTable) + " s ON s.id = r.id ORDER BY r.id";
    return sql;
}

// The results that make a recipient count as sent: accepted by a real or legacy sending that was not
// cancelled. Read sending by sending, each in token order, so that the look-ups of the recipients' tokens
// walk their index in order.
constexpr std::string_view kAcceptedSql =
    "SELECT r.id, s2.id FROM sendings s2 CROSS JOIN sending_recipients sr ON sr.sending_id = s2.id CROSS JOIN "
    "recipients r ON r.token = sr.token WHERE s2.kind IN ('real', 'legacy') AND s2.status <> 'cancelled' AND "
    "sr.result = 'ok'";

// For each recipient, the newest sending that accepted it (0 for none): an array over the ids when they are
// dense enough, else a map.
class LatestAcceptance {
public:
    static std::expected<LatestAcceptance, std::string> read(Store& store) {
        LatestAcceptance out;
        auto top = store.conn.cached("SELECT COALESCE(MAX(id), 0) FROM recipients");
        if (!top) return std::unexpected(describe_store_error(top.error()));
        auto row = top->step();
        if (!row) return std::unexpected(describe_store_error(row.error()));
        const std::int64_t max_id = *row ? top->int64(0) : 0;
        top = {};
        if (max_id >= 0 && max_id <= kDenseIds) out.dense_.assign(static_cast<std::size_t>(max_id) + 1, 0);
        auto stmt = store.conn.cached(kAcceptedSql);
        if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
        for (;;) {
            auto step = stmt->step();
            if (!step) return std::unexpected(describe_store_error(step.error()));
            if (!*step) break;
            out.add(stmt->int64(0), stmt->int64(1));
        }
        return out;
    }
    std::int64_t of(std::int64_t id) const {
        if (!dense_.empty()) return id >= 0 && static_cast<std::uint64_t>(id) < dense_.size() ? dense_[static_cast<std::size_t>(id)] : 0;
        auto it = sparse_.find(id);
        return it == sparse_.end() ? 0 : it->second;
    }

private:
    static constexpr std::int64_t kDenseIds = 16'000'000;
    void add(std::int64_t id, std::int64_t sending) {
        if (!dense_.empty() && id >= 0 && static_cast<std::uint64_t>(id) < dense_.size()) {
            std::int64_t& latest = dense_[static_cast<std::size_t>(id)];
            latest = std::max(latest, sending);
        } else if (dense_.empty()) {
            std::int64_t& latest = sparse_[id];
            latest = std::max(latest, sending);
        }
    }
    std::vector<std::int64_t> dense_;
    std::unordered_map<std::int64_t, std::int64_t> sparse_;
};

enum class Verdict { Kept, Invalid, Duplicate, Blocked, Filtered, AlreadySent, ByColor, ByRules, ByLimit };

}  // namespace

std::expected<SendSelection, std::string> select_send_rows(Store& store, const Filters& filters) {
    auto columns = load_columns(store);
    if (!columns) return std::unexpected(columns.error());
    std::optional<RecipientIds> by_rules;
    if (!filters.rules.empty()) {
        auto ids = match_recipient_ids(store, *columns, filters.rules, filters.any);
        if (!ids) return std::unexpected(ids.error());
        by_rules.emplace(*ids);
    }
    const bool limited = filters.limit && *filters.limit > 0;

    auto accepted = LatestAcceptance::read(store);
    if (!accepted) return std::unexpected(accepted.error());

    if (auto made = ensure_state_table(store); !made) return std::unexpected(made.error());
    auto stmt = store.conn.prepare(selection_sql(*columns));
    if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
    stmt->bind(1, filters.allow_duplicates);

    SendSelection selection;
    SelectionCounts& counts = selection.counts;
    const int first_cell = 10;
    for (;;) {
        auto step = stmt->step();
        if (!step) return std::unexpected(describe_store_error(step.error()));
        if (!*step) break;
        const std::int64_t id = stmt->int64(0);
        const std::string_view state = stmt->text_view(6);
        Verdict verdict = Verdict::Kept;
        if (state == "invalid") verdict = Verdict::Invalid;
        else if (!filters.allow_duplicates && (state == "duplicate" || stmt->int64(9) != 0)) verdict = Verdict::Duplicate;
        else if (state == "blacklist" || state == "bouncelist") verdict = Verdict::Blocked;
        else if (state == "filtered") verdict = Verdict::Filtered;
        else if (stmt->int64(7) != 0 || accepted->of(id) > stmt->int64(8)) verdict = Verdict::AlreadySent;
        else if (!filters.colors.empty()) {
            const std::optional<std::int64_t> highlight = stmt->optional_int64(4);
            const bool kept = highlight ? std::ranges::find(filters.colors, *highlight) != filters.colors.end()
                                        : filters.color_none;
            if (!kept) verdict = Verdict::ByColor;
        }
        if (verdict == Verdict::Kept && by_rules && !by_rules->contains(id)) verdict = Verdict::ByRules;
        if (verdict == Verdict::Kept && limited && counts.selected >= *filters.limit) verdict = Verdict::ByLimit;

        switch (verdict) {
            case Verdict::Invalid: ++counts.invalid; continue;
            case Verdict::Duplicate: ++counts.duplicate; continue;
            case Verdict::Blocked: ++counts.blocked; continue;
            case Verdict::Filtered: ++counts.filtered; continue;
            case Verdict::AlreadySent: ++counts.already_sent; continue;
            case Verdict::ByColor: ++counts.by_color; continue;
            case Verdict::ByRules: ++counts.by_rules; continue;
            case Verdict::ByLimit: ++counts.by_limit; continue;
            case Verdict::Kept: break;
        }
        SendRow& row = selection.rows.emplace_back();
        row.id = id;
        row.token = stmt->text(1);
        row.msisdn = stmt->text(2);
        row.country = stmt->text(3);
        row.values.reserve(columns->size());
        for (std::size_t c = 0; c < columns->size(); ++c) row.values.push_back(stmt->text(first_cell + static_cast<int>(c)));
        ++counts.selected;
        if (stmt->int64(5) == 0 && row.country == "FR") ++counts.landlines;
        if (territory_label(row.country)) counts.territories.add(row.country);
    }
    return selection;
}

}  // namespace plumet
