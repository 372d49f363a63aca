/*
 * Settles what an interrupted run left pending, one group of rows at a time.
 * settle_interrupted_sendings asks first whether a pending row exists at all, then opens a
 * transaction, loads the groups into memory and has held_by count the recipients whose mark equals
 * the group's request time. That count decides the outcome: above zero, the first pending row is
 * rewritten as failed; at zero, nothing is kept. The update must run before the delete, which
 * takes every row of the group that is still pending.
 */
#include "campaign/store/interrupted_sendings.h"

#include <vector>

#include "i18n/i18n.h"

namespace plumet {
namespace {


// A sending with pending rows: its first pending row, its request time and whether it is a real one.
struct Interrupted {
    // The group_id, or the row's own id when it has none: a lone row 12 forms group 12.
    std::int64_t group = 0;
    std::int64_t first_pending = 0;
    // Compared for equality with recipients.sent_marked_at, so it must stay exactly as stored.
    std::string requested_at;
    bool real = false;
};

// With a single MIN() in the query, SQLite takes the bare columns requested_at and kind from the
// row that holds the minimum, so they belong to first_pending. Groups are collected before the
// caller starts changing the table they are read from.
std::expected<std::vector<Interrupted>, std::string> interrupted_sendings(Store& store) {
    auto stmt = store.conn.prepare(
        "SELECT COALESCE(group_id, id) AS g, MIN(id), requested_at, kind = 'real' FROM sendings WHERE status = "
        "'pending' GROUP BY g ORDER BY g");
    if (!stmt) return store_error(stmt.error());
    std::vector<Interrupted> out;
    for (;;) {
        auto row = stmt->step();
        if (!row) return store_error(row.error());
        if (!*row) break;
        out.push_back(Interrupted{stmt->int64(0), stmt->int64(1), stmt->text(2), stmt->int64(3) != 0});
    }
    return out;
}

// The recipients a real sending's hold marks.
std::expected<std::int64_t, std::string> held_by(Store& store, const Interrupted& sending) {
    // Zero for a test sending makes the caller delete its pending rows without leaving a failed
    // one.
    if (!sending.real) return 0;
    auto stmt = store.conn.cached("SELECT COUNT(*) FROM recipients WHERE sent_marked_at = ?1");
    if (!stmt) return store_error(stmt.error());
    auto row = stmt->bind(1, sending.requested_at).step();
    if (!row) return store_error(row.error());
    const std::int64_t n = *row ? stmt->int64(0) : 0;
    stmt->reset();
    return n;
}

// Counts made from the result rows stored under the row, as for an answered request.
constexpr std::string_view kFailedSql =
    "UPDATE sendings SET status = 'error', error = ?2, total_cost = 0, nb_ok = (SELECT COUNT(*) FROM "
    "sending_recipients WHERE sending_id = ?1 AND result = 'ok'), nb_invalid = (SELECT COUNT(*) FROM "
    "sending_recipients WHERE sending_id = ?1 AND result = 'invalid'), nb_filtered = (SELECT COUNT(*) FROM "
    "sending_recipients WHERE sending_id = ?1 AND result = 'filtered') WHERE id = ?1";

}  // namespace

// Zero shows the difference between the languages: English takes the first sentence, French the
// second.
std::string interrupted_sending_message(std::int64_t n) {
    const std::string count = group_digits(n);
    // The plural in French above 1, in English for anything but exactly 1.
    if (english_active() ? n != 1 : n > 1)
        return build_message(
            "L'envoi a été interrompu avant la réponse de l'API Plumet : {n} destinataires sont comptés comme envoyés "
            "sans confirmation.",
            {{"n", count}});
    return build_message(
        "L'envoi a été interrompu avant la réponse de l'API Plumet : {n} destinataire est compté comme envoyé sans "
        "confirmation.",
        {{"n", count}});
}

std::expected<void, std::string> settle_interrupted_sendings(Store& store) {
    {
        // Checked ahead of the transaction, so that a campaign with nothing pending opens none.
        auto any = store.conn.cached("SELECT EXISTS (SELECT 1 FROM sendings WHERE status = 'pending')");
        if (!any) return store_error(any.error());
        auto row = any->step();
        if (!row) return store_error(row.error());
        const bool pending = *row && any->int64(0) != 0;
        any->reset();
        if (!pending) return {};
    }
    // Each early return below leaves the transaction uncommitted, which rolls back the groups
    // settled before it.
    auto tx = sql::Transaction::begin(store.conn);
    if (!tx) return store_error(tx.error());
    auto sendings = interrupted_sendings(store);
    if (!sendings) return std::unexpected(sendings.error());
    for (const Interrupted& sending : *sendings) {
        auto held = held_by(store, sending);
        if (!held) return std::unexpected(held.error());
        if (*held > 0) {
            // With rows 8 and 9 pending in group 7 and 120 recipients held, row 8 becomes the
            // error and row 9 is deleted below; row 7, already answered, matches neither
            // statement.
            auto failed = store.conn.prepare(kFailedSql);
            if (!failed) return store_error(failed.error());
            if (auto r = failed->bind_all(sending.first_pending, interrupted_sending_message(*held)).run(); !r)
                return store_error(r.error());
        }
        // The rows still pending then, the failed one no more among them.
        auto gone = store.conn.prepare(
            "DELETE FROM sendings WHERE status = 'pending' AND COALESCE(group_id, id) = ?1");
        if (!gone) return store_error(gone.error());
        if (auto r = gone->bind(1, sending.group).run(); !r) return store_error(r.error());
    }
    return or_store_error(tx->commit());
}

}  // namespace plumet
