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

// The kept state of a row, as far as the selection tells them apart.
enum class RowState : std::uint8_t { Ok, Invalid, Duplicate, Blocked, Filtered };

RowState row_state(std::string_view state) {
    if (state == "invalid") return RowState::Invalid;
    if (state == "duplicate") return RowState::Duplicate;
    if (state == "blacklist" || state == "bouncelist") return RowState::Blocked;
    if (state == "filtered") return RowState::Filtered;
    return RowState::Ok;
}

// The kept states of the recipients (campaign/store/state_table.h), read in id order beside the recipients:
// the one place where the selection reads them.
class KeptStates {
public:
    static std::expected<KeptStates, std::string> open(Store& store) {
        auto stmt = store.conn.prepare("SELECT id, state FROM " + std::string(kKeptStatesTable) + " ORDER BY id");
        if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
        KeptStates out;
        out.stmt_ = std::move(*stmt);
        return out;
    }
    // The state of the recipient `id`, asked in ascending id; none for a recipient without a kept state.
    std::expected<std::optional<RowState>, std::string> of(std::int64_t id) {
        while (!done_ && (!current_ || current_id_ < id)) {
            auto step = stmt_.step();
            if (!step) return std::unexpected(describe_store_error(step.error()));
            done_ = !*step;
            current_ = *step;
            if (*step) {
                current_id_ = stmt_.int64(0);
                current_state_ = row_state(stmt_.text_view(1));
            }
        }
        if (current_ && current_id_ == id) return current_state_;
        return std::nullopt;
    }

private:
    sql::Statement stmt_;
    bool done_ = false;
    bool current_ = false;
    std::int64_t current_id_ = 0;
    RowState current_state_ = RowState::Ok;
};

// For each recipient, the newest sending that accepted it (0 for none), counting the real and legacy sendings
// that were not cancelled: an array over the ids when they are dense enough (the highest id at most four
// times the number of recipients, past a few thousand), else a map. The results of each counting sending
// are read in token order (its primary key) and merged with one walk of the recipients' token index, so no
// result costs a look-up of its own.
class LatestAcceptance {
public:
    static std::expected<LatestAcceptance, std::string> read(Store& store) {
        LatestAcceptance out;
        std::vector<std::int64_t> counting;
        {
            auto stmt = store.conn.cached(
                "SELECT id FROM sendings WHERE kind IN ('real', 'legacy') AND status <> 'cancelled' ORDER BY id");
            if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
            for (;;) {
                auto step = stmt->step();
                if (!step) return std::unexpected(describe_store_error(step.error()));
                if (!*step) break;
                counting.push_back(stmt->int64(0));
            }
        }
        if (counting.empty()) return out;
        {
            auto top = store.conn.cached("SELECT COALESCE(MAX(id), 0), (SELECT COALESCE(SUM(n), 0) FROM " +
                                         std::string(kKeptCountsTable) + ") FROM recipients");
            if (!top) return std::unexpected(describe_store_error(top.error()));
            auto row = top->step();
            if (!row) return std::unexpected(describe_store_error(row.error()));
            const std::int64_t max_id = *row ? top->int64(0) : 0;
            const std::int64_t listed = *row ? top->int64(1) : 0;
            top->reset();
            if (max_id >= 0 && max_id <= kDenseIds && max_id <= 4 * listed + 4096)
                out.dense_.assign(static_cast<std::size_t>(max_id) + 1, 0);
        }
        if (auto merged = out.merge(store, counting); !merged) return std::unexpected(merged.error());
        return out;
    }
    std::int64_t of(std::int64_t id) const {
        if (!dense_.empty())
            return id >= 0 && static_cast<std::uint64_t>(id) < dense_.size() ? dense_[static_cast<std::size_t>(id)] : 0;
        auto it = sparse_.find(id);
        return it == sparse_.end() ? 0 : it->second;
    }

private:
    static constexpr std::int64_t kDenseIds = 16'000'000;

    struct Stream {
        sql::Statement stmt;
        std::int64_t sending = 0;
        std::string_view token;  // the current result's token, valid until the next step
    };

    // Steps a stream to its next accepted result; false once it has none left.
    static std::expected<bool, std::string> advance(Stream& s) {
        auto step = s.stmt.step();
        if (!step) return std::unexpected(describe_store_error(step.error()));
        if (*step) s.token = s.stmt.text_view(0);
        return *step;
    }

    std::expected<void, std::string> merge(Store& store, const std::vector<std::int64_t>& counting) {
        std::vector<Stream> streams;
        streams.reserve(counting.size());
        for (const std::int64_t sending : counting) {
            auto stmt = store.conn.prepare(
                "SELECT token FROM sending_recipients WHERE sending_id = ?1 AND result = 'ok' ORDER BY token");
            if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
            stmt->bind(1, sending);
            streams.push_back(Stream{std::move(*stmt), sending, {}});
        }
        // A min-heap of the streams that still have results, by their current token.
        std::vector<Stream*> heap;
        for (Stream& s : streams) {
            auto more = advance(s);
            if (!more) return std::unexpected(more.error());
            if (*more) heap.push_back(&s);
        }
        const auto later = [](const Stream* a, const Stream* b) { return a->token > b->token; };
        std::ranges::make_heap(heap, later);
        if (heap.empty()) return {};

        auto index = store.conn.prepare("SELECT token, id FROM recipients ORDER BY token");
        if (!index) return std::unexpected(describe_store_error(index.error()));
        while (!heap.empty()) {
            auto step = index->step();
            if (!step) return std::unexpected(describe_store_error(step.error()));
            if (!*step) break;
            const std::string_view token = index->text_view(0);
            // Results whose token comes before this recipient's belong to no recipient any more; those equal to
            // it are its acceptances.
            while (!heap.empty() && heap.front()->token <= token) {
                std::ranges::pop_heap(heap, later);
                Stream* s = heap.back();
                if (s->token == token) add(index->int64(1), s->sending);
                auto more = advance(*s);
                if (!more) return std::unexpected(more.error());
                if (*more) std::ranges::push_heap(heap, later);
                else heap.pop_back();
            }
        }
        return {};
    }

    void add(std::int64_t id, std::int64_t sending) {
        if (!dense_.empty()) {
            if (id >= 0 && static_cast<std::uint64_t>(id) < dense_.size()) {
                std::int64_t& latest = dense_[static_cast<std::size_t>(id)];
                latest = std::max(latest, sending);
            }
        } else {
            std::int64_t& latest = sparse_[id];
            latest = std::max(latest, sending);
        }
    }

    std::vector<std::int64_t> dense_;
    std::unordered_map<std::int64_t, std::int64_t> sparse_;
};

enum class Verdict { Kept, Invalid, Duplicate, Blocked, Filtered, AlreadySent, ByColor, ByRules, ByLimit };

// The narrow columns that decide a row come first, then the values the kept rows carry.
constexpr int kToken = 1, kMsisdn = 2, kCountry = 3, kHighlight = 4, kMobile = 5, kMarked = 6, kReset = 7,
              kFirstCell = 8;

std::string selection_sql(const std::vector<Column>& columns) {
    std::string sql =
        "SELECT r.id, r.token, r.msisdn, r.country, r.highlight, r.mobile, r.sent_marked_at IS NOT NULL, "
        "COALESCE(r.sent_reset, 0)";
    for (const Column& c : columns) sql += ", COALESCE(r." + cell_column_name(c.id) + ", '')";
    sql += " FROM recipients r ORDER BY r.id";
    return sql;
}

// At most how many rows the selection keeps, from the kept counts of the states: those neither invalid,
// blocked nor filtered (nor duplicates, unless allowed), and no more than the limit.
std::expected<std::int64_t, std::string> keepable_rows(Store& store, const Filters& filters) {
    auto stmt = store.conn.cached("SELECT COALESCE(SUM(n), 0) FROM " + std::string(kKeptCountsTable) +
                                  " WHERE state NOT IN ('invalid', 'blacklist', 'bouncelist', 'filtered') AND (?1 OR "
                                  "state <> 'duplicate')");
    if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
    stmt->bind(1, filters.allow_duplicates);
    auto row = stmt->step();
    if (!row) return std::unexpected(describe_store_error(row.error()));
    std::int64_t n = *row ? std::max<std::int64_t>(stmt->int64(0), 0) : 0;
    stmt->reset();
    if (filters.limit && *filters.limit > 0) n = std::min(n, *filters.limit);
    return n;
}

// A blocked or filtered row, left out as a duplicate when an earlier row with a readable number has its
// number.
struct BlockedRow {
    std::string msisdn;
    std::int64_t id = 0;
    bool blocked = false;  // else filtered
};

// Counts each blocked or filtered row as a duplicate, blocked or filtered, asking the number index in number
// order so that its pages are read once rather than once a row.
std::expected<void, std::string> count_blocked_rows(Store& store, std::vector<BlockedRow>& rows,
                                                   SelectionCounts& counts) {
    if (rows.empty()) return {};
    std::ranges::sort(rows, [](const BlockedRow& a, const BlockedRow& b) {
        return a.msisdn != b.msisdn ? a.msisdn < b.msisdn : a.id < b.id;
    });
    auto earlier = store.conn.cached(
        "SELECT EXISTS (SELECT 1 FROM recipients d WHERE d.msisdn = ?1 AND d.id < ?2 AND d.number_ok = 1)");
    if (!earlier) return std::unexpected(describe_store_error(earlier.error()));
    for (const BlockedRow& row : rows) {
        earlier->bind(1, row.msisdn).bind(2, row.id);
        auto found = earlier->step();
        if (!found) return std::unexpected(describe_store_error(found.error()));
        const bool duplicate = *found && earlier->int64(0) != 0;
        earlier->reset();
        if (duplicate) ++counts.duplicate;
        else if (row.blocked) ++counts.blocked;
        else ++counts.filtered;
    }
    return {};
}

}  // namespace

std::expected<SendSelection, std::string> select_send_rows(Store& store, const Filters& filters) {
    auto columns = load_columns(store);
    if (!columns) return std::unexpected(columns.error());
    std::optional<RecipientIds> by_rules;
    if (!filters.rules.empty()) {
        auto ids = match_recipient_ids(store, *columns, filters.rules, filters.any);
        if (!ids) return std::unexpected(ids.error());
        by_rules.emplace(std::move(*ids));
    }
    const bool limited = filters.limit && *filters.limit > 0;

    // The kept states are made at their first need: before anything reads them.
    if (auto made = ensure_state_table(store); !made) return std::unexpected(made.error());
    auto accepted = LatestAcceptance::read(store);
    if (!accepted) return std::unexpected(accepted.error());
    auto states = KeptStates::open(store);
    if (!states) return std::unexpected(states.error());

    auto stmt = store.conn.prepare(selection_sql(*columns));
    if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
    SendSelection selection;
    SelectionCounts& counts = selection.counts;
    auto bound = keepable_rows(store, filters);
    if (!bound) return std::unexpected(bound.error());
    selection.rows.reserve(static_cast<std::size_t>(*bound));
    std::vector<BlockedRow> left_out;
    for (;;) {
        auto step = stmt->step();
        if (!step) return std::unexpected(describe_store_error(step.error()));
        if (!*step) break;
        const std::int64_t id = stmt->int64(0);
        auto state = states->of(id);
        if (!state) return std::unexpected(state.error());
        if (!*state) continue;
        Verdict verdict = Verdict::Kept;
        switch (**state) {
            case RowState::Invalid: verdict = Verdict::Invalid; break;
            case RowState::Duplicate:
                if (!filters.allow_duplicates) verdict = Verdict::Duplicate;
                break;
            case RowState::Blocked:
            case RowState::Filtered: {
                verdict = **state == RowState::Blocked ? Verdict::Blocked : Verdict::Filtered;
                if (filters.allow_duplicates) break;
                // Never kept either way: which count it goes to is settled after the pass.
                left_out.push_back({std::string(stmt->text_view(kMsisdn)), id, **state == RowState::Blocked});
                continue;
            }
            case RowState::Ok: break;
        }
        if (verdict == Verdict::Kept && (stmt->int64(kMarked) != 0 || accepted->of(id) > stmt->int64(kReset)))
            verdict = Verdict::AlreadySent;
        if (verdict == Verdict::Kept && !filters.colors.empty()) {
            const std::optional<std::int64_t> highlight = stmt->optional_int64(kHighlight);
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
        row.token = stmt->text_view(kToken);
        row.msisdn = stmt->text_view(kMsisdn);
        row.country = stmt->text_view(kCountry);
        row.values.reserve(columns->size());
        for (std::size_t c = 0; c < columns->size(); ++c)
            row.values.emplace_back(stmt->text_view(kFirstCell + static_cast<int>(c)));
        ++counts.selected;
        if (stmt->int64(kMobile) == 0 && row.country == "FR") ++counts.landlines;
        if (territory_label(row.country)) counts.territories.add(row.country);
    }
    if (auto r = count_blocked_rows(store, left_out, counts); !r) return std::unexpected(r.error());
    return selection;
}

}  // namespace plumet
