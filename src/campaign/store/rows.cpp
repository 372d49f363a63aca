/*
 * Reads recipients for the grid and for exports, counts them by state and fetches their tokens.
 * The SQL texts at the top define a recipient's state and sent date; the readers take the state
 * itself from a kept table, so ensure_state_table runs before the queries that use it. Both row
 * readers build a query with one placeholder per id, gather the rows in a map and hand them out in
 * the order asked for. State codes become RecipientState through state_of, and an unknown code is
 * read and counted as ok.
 */
#include "campaign/store/rows.h"

#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "campaign/store/columns.h"
#include "campaign/store/state_table.h"
#include "campaign/message/phone_numbers.h"
#include "i18n/i18n.h"

namespace plumet {

// The first matching case wins: a bad number hides a block reason, which hides filtered, which
// hides duplicate. A token filtered by a real sending stops being filtered once a real or legacy
// sending that was not cancelled has accepted it. The earliest valid row of a number is never the
// duplicate: with ids 3, 7 and 9 on one msisdn, 3 falls through to ok while 7 and 9 are
// duplicates, even when 3 is itself blocked or filtered.
const std::string_view kStateExprSql =
    "CASE WHEN r.number_ok = 0 THEN 'invalid' WHEN r.block_reason IS NOT NULL THEN r.block_reason WHEN r.token IN "
    "(SELECT sf.token FROM sending_recipients sf JOIN sendings s3 ON s3.id = sf.sending_id WHERE sf.result = "
    "'filtered' AND s3.kind = 'real' AND s3.status NOT IN ('cancelled', 'error') AND NOT EXISTS (SELECT 1 FROM "
    "sending_recipients so JOIN sendings s4 ON s4.id = so.sending_id WHERE so.token = sf.token AND so.result = 'ok' "
    "AND s4.kind IN ('real', 'legacy') AND s4.status <> 'cancelled')) THEN 'filtered' WHEN EXISTS (SELECT 1 FROM "
    "recipients d WHERE d.msisdn = r.msisdn AND d.id < r.id AND d.number_ok = 1) THEN 'duplicate' ELSE 'ok' END";

// Has to give the same states as kStateExprSql, so a change to one rule belongs in both.
// Partitioning by number_ok as well as msisdn keeps invalid rows out of the numbering: otherwise
// an invalid row with the lowest id would take number 1 and turn the first valid row into a
// duplicate.
const std::string_view kStateQuerySql =
    "SELECT rr.id AS id, CASE WHEN rr.number_ok = 0 THEN 'invalid' WHEN rr.block_reason IS NOT NULL THEN "
    "rr.block_reason WHEN rr.token IN (SELECT sf.token FROM sending_recipients sf JOIN sendings s3 ON s3.id = "
    "sf.sending_id WHERE sf.result = 'filtered' AND s3.kind = 'real' AND s3.status NOT IN ('cancelled', 'error') "
    "AND NOT EXISTS (SELECT 1 FROM sending_recipients so JOIN sendings s4 ON s4.id = so.sending_id WHERE so.token = "
    "sf.token AND so.result = 'ok' AND s4.kind IN ('real', 'legacy') AND s4.status <> 'cancelled')) THEN 'filtered' "
    "WHEN ROW_NUMBER() OVER (PARTITION BY rr.msisdn, rr.number_ok ORDER BY rr.id) > 1 THEN 'duplicate' ELSE 'ok' "
    "END AS state FROM recipients rr";

// Candidates are the manual mark and the accepted real or legacy sendings, dated by their schedule
// when they have one. sent_reset holds a sending id: with 5, sendings 1 to 5 no longer count,
// while the manual mark still does. julianday compares instants where text would mislead:
// 10:00+02:00 is 08:00 UTC, so it comes before 09:00Z although it sorts after it as text. The
// second sort key settles equal instants.
const std::string_view kSentAtExprSql =
    "(SELECT t FROM (SELECT r.sent_marked_at AS t UNION ALL SELECT COALESCE(s2.scheduled_for, s2.requested_at) FROM "
    "sending_recipients sr JOIN sendings s2 ON s2.id = sr.sending_id WHERE sr.token = r.token AND sr.result = 'ok' "
    "AND s2.kind IN ('real', 'legacy') AND s2.status <> 'cancelled' AND s2.id > COALESCE(r.sent_reset, 0)) WHERE t "
    "IS NOT NULL ORDER BY julianday(t) DESC, t DESC LIMIT 1)";

// Keeps the same filters as kSentAtExprSql. Since requested_at cannot be NULL, a sending that
// meets this condition also supplies a date there.
const std::string_view kSentConditionSql =
    "(r.sent_marked_at IS NOT NULL OR EXISTS (SELECT 1 FROM sending_recipients sr JOIN sendings s2 ON s2.id = "
    "sr.sending_id WHERE sr.token = r.token AND sr.result = 'ok' AND s2.kind IN ('real', 'legacy') AND s2.status "
    "<> 'cancelled' AND s2.id > COALESCE(r.sent_reset, 0)))";

namespace {

// Exact, case-sensitive match. Nothing is returned for an unknown code, so that each caller picks
// its own fallback.
std::optional<RecipientState> state_of(std::string_view code) {
    static constexpr std::pair<std::string_view, RecipientState> kCodes[] = {
        {"ok", RecipientState::ok},           {"invalid", RecipientState::invalid},
        {"duplicate", RecipientState::duplicate}, {"blacklist", RecipientState::blacklist},
        {"bouncelist", RecipientState::bouncelist}, {"filtered", RecipientState::filtered}};
    for (const auto& [name, state] : kCodes)
        if (name == code) return state;
    return std::nullopt;
}

}  // namespace

// The select list has eight fixed columns, 0 to 7, followed by one cell per user column in the
// order load_columns gives; the reads below rely on these positions.
std::expected<std::vector<RecipientRow>, std::string> read_recipient_rows(Store& store,
                                                                          const std::vector<std::int64_t>& ids) {
    if (ids.empty()) return std::vector<RecipientRow>{};
    auto columns = load_columns(store);
    if (!columns) return std::unexpected(columns.error());
    std::string cells;
    // Column names cannot be bound as parameters, so they are built from the numeric column id.
    // COALESCE makes an empty cell and a NULL one read alike.
    for (const Column& c : *columns) cells += ", COALESCE(r." + cell_column_name(c.id) + ", '')";
    std::string placeholders;
    // Three ids give "?,?,?". The length of the list is therefore bounded by SQLite's limit on
    // bound parameters.
    for (std::size_t i = 0; i < ids.size(); ++i) placeholders += i ? ",?" : "?";
    // The states kept for the whole list; the sent date looked up only for the rows they say were sent.
    if (auto made = ensure_state_table(store); !made) return std::unexpected(made.error());
    // The CASE has no ELSE, so a row that was not sent gets a NULL date without running the
    // subquery. The inner join drops a recipient that has no kept state.
    const std::string sql = "SELECT r.id, r.phone, s.state, r.highlight, r.msisdn, CASE WHEN s.marked OR s.accepted "
                            "> s.reset THEN " +
                            std::string(kSentAtExprSql) + " END, r.sent_marked_at, r.country" + cells +
                            " FROM recipients r JOIN " + std::string(kKeptStatesTable) +
                            " s ON s.id = r.id WHERE r.id IN (" + placeholders + ")";
    // Grid pages repeat the same shape: the statement comes from the connection's cache.
    auto stmt = store.conn.cached(sql);
    if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
    for (std::size_t i = 0; i < ids.size(); ++i) stmt->bind(static_cast<int>(i + 1), ids[i]);

    // IN returns rows in no promised order, so they are keyed by id here and put in the caller's
    // order below.
    std::unordered_map<std::int64_t, RecipientRow> found;
    found.reserve(ids.size());
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(describe_store_error(row.error()));
        if (!*row) break;
        RecipientRow r;
        r.id = stmt->int64(0);
        r.phone = stmt->display_text(1);
        r.state = state_of(stmt->text(2)).value_or(RecipientState::ok);
        r.highlight = stmt->optional_int64(3);
        r.msisdn = stmt->display_text(4);
        r.sent_at = stmt->optional_display_text(5);
        r.sent_marked_at = stmt->optional_display_text(6);
        r.country = stmt->display_text(7);
        r.values.reserve(columns->size());
        for (std::size_t c = 0; c < columns->size(); ++c) r.values.push_back(stmt->display_text(static_cast<int>(8 + c)));
        // The reason is not stored: it is worked out again from the phone text, and only for rows
        // already known to be invalid.
        if (r.state == RecipientState::invalid) r.problem = validate_phone(r.phone);
        found.emplace(r.id, std::move(r));
    }
    std::vector<RecipientRow> out;
    out.reserve(found.size());
    for (std::int64_t id : ids) {
        auto it = found.find(id);
        if (it == found.end()) continue;
        // Moving the row out and erasing its entry makes a repeated id find nothing the second
        // time, so a moved-from row is never given out.
        out.push_back(std::move(it->second));
        found.erase(it);
    }
    return out;
}

// Works like read_recipient_rows, but the caller supplies the columns and sent is a plain yes or
// no, which spares the date subquery.
std::expected<std::vector<ListedRecipient>, std::string> read_listed_recipients(Store& store,
                                                                                const std::vector<Column>& columns,
                                                                                std::span<const std::int64_t> ids) {
    if (ids.empty()) return std::vector<ListedRecipient>{};
    if (auto made = ensure_state_table(store); !made) return std::unexpected(made.error());
    // The comparison binds tighter than OR: a row is sent when it is marked, or when its accepted
    // value is above its reset value.
    std::string sql = "SELECT r.id, r.phone, r.country, r.highlight, s.state, s.marked OR s.accepted > s.reset";
    for (const Column& c : columns) sql += ", COALESCE(r." + cell_column_name(c.id) + ", '')";
    sql += " FROM recipients r JOIN " + std::string(kKeptStatesTable) + " s ON s.id = r.id WHERE r.id IN (";
    for (std::size_t i = 0; i < ids.size(); ++i) sql += i ? ",?" : "?";
    sql += ")";
    // Every chunk of an export but the last has the same shape.
    auto stmt = store.conn.cached(sql);
    if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
    for (std::size_t i = 0; i < ids.size(); ++i) stmt->bind(static_cast<int>(i + 1), ids[i]);

    std::unordered_map<std::int64_t, ListedRecipient> found;
    found.reserve(ids.size());
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(describe_store_error(row.error()));
        if (!*row) break;
        ListedRecipient r;
        r.id = stmt->int64(0);
        r.phone = stmt->display_text(1);
        r.country = stmt->display_text(2);
        r.highlight = stmt->optional_int64(3);
        r.state = state_of(stmt->text(4)).value_or(RecipientState::ok);
        r.sent = stmt->int64(5) != 0;
        r.values.reserve(columns.size());
        // Six fixed columns, 0 to 5, come before the cells; adding one to the select list moves
        // this offset.
        for (std::size_t c = 0; c < columns.size(); ++c) r.values.push_back(stmt->display_text(static_cast<int>(6 + c)));
        found.emplace(r.id, std::move(r));
    }
    std::vector<ListedRecipient> out;
    out.reserve(found.size());
    for (std::int64_t id : ids) {
        auto it = found.find(id);
        if (it == found.end()) continue;
        out.push_back(std::move(it->second));
        found.erase(it);
    }
    return out;
}

// An unknown code adds to both total and ok, so the total stays equal to the sum of the six
// states.
std::expected<RecipientCounts, std::string> count_recipients_by_state(Store& store) {
    if (auto made = ensure_state_table(store); !made) return std::unexpected(made.error());
    static const std::string sql = "SELECT state, n FROM " + std::string(kKeptCountsTable);
    auto stmt = store.conn.cached(sql);
    if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
    RecipientCounts counts;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(describe_store_error(row.error()));
        if (!*row) break;
        const std::int64_t n = stmt->int64(1);
        counts.total += n;
        switch (state_of(stmt->text(0)).value_or(RecipientState::ok)) {
            case RecipientState::ok: counts.ok += n; break;
            case RecipientState::invalid: counts.invalid += n; break;
            case RecipientState::duplicate: counts.duplicate += n; break;
            case RecipientState::blacklist: counts.blacklist += n; break;
            case RecipientState::bouncelist: counts.bouncelist += n; break;
            case RecipientState::filtered: counts.filtered += n; break;
        }
    }
    return counts;
}

std::string state_label(std::string_view code) {
    auto state = state_of(code);
    return state ? state_label(*state) : std::string();
}

std::string state_label(RecipientState state) {
    switch (state) {
        case RecipientState::ok: return translate_owned("Valide");
        case RecipientState::invalid: return translate_owned("Invalide");
        case RecipientState::duplicate: return translate_owned("Doublon");
        case RecipientState::blacklist: return translate_owned("STOP");
        case RecipientState::bouncelist: return translate_owned("NPAI");
        case RecipientState::filtered: return translate_owned("Filtré à l'envoi");
    }
    // Reached only by a value outside the six enumerators, such as one made by a cast.
    return {};
}

// Order and repeats are kept: ids 4, 5, 6, 9 are read as the ranges 4 to 6 and 9 to 9, while
// descending or repeated ids make runs of one. An id without a row fails the whole call and no
// partial list is returned.
std::expected<std::vector<std::string>, std::string> recipient_tokens(Store& store,
                                                                      const std::vector<std::int64_t>& ids) {
    std::vector<std::string> tokens;
    tokens.reserve(ids.size());
    // One read transaction for all the ids, and each run of following ids (the ids of an insertion) read by one
    // range scan instead of a look-up an id.
    auto tx = sql::Transaction::begin(store.conn);
    if (!tx) return std::unexpected(describe_store_error(tx.error()));
    auto run = store.conn.cached("SELECT id, token FROM recipients WHERE id BETWEEN ?1 AND ?2 ORDER BY id");
    if (!run) return std::unexpected(describe_store_error(run.error()));
    const auto missing = [](std::int64_t id) {
        return std::unexpected(describe_store_error("no recipient with id " + std::to_string(id)));
    };
    for (std::size_t at = 0; at < ids.size();) {
        std::size_t end = at + 1;
        // The test against the maximum comes before the addition, which would otherwise overflow
        // on the largest id.
        while (end < ids.size() && ids[end - 1] < std::numeric_limits<std::int64_t>::max() && ids[end] == ids[end - 1] + 1)
            ++end;
        run->bind_all(ids[at], ids[end - 1]);
        for (std::int64_t expected = ids[at]; expected <= ids[end - 1]; ++expected) {
            auto row = run->step();
            if (!row) return std::unexpected(describe_store_error(row.error()));
            // Rows arrive in id order, so they should keep step with the expected id. A gap shows
            // as a higher id or as the end of the rows, and either one names the first missing id.
            if (!*row || run->int64(0) != expected) return missing(expected);
            tokens.push_back(run->text(1));
            // Leaves before the increment, which would overflow when the run ends at the largest
            // id.
            if (expected == ids[end - 1]) break;
        }
        // The loop stops on the last expected row without stepping to the end, so the statement
        // must be reset before the next range is bound.
        run->reset();
        at = end;
    }
    run = {};
    if (auto r = tx->commit(); !r) return std::unexpected(describe_store_error(r.error()));
    return tokens;
}

}  // namespace plumet
