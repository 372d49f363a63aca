/*
 * Writes the block reason of recipients, either worked out from the account lists or given by the
 * caller row by row. refresh_block_reasons compares every row with the cache first and writes only
 * the differences, in one transaction, then restores the saved mark and the view where needed.
 * set_highlight_and_block does neither of these last two steps.
 */
#include "campaign/store/block_reasons.h"

#include "campaign/store/view.h"

namespace plumet {

std::expected<std::int64_t, std::string> refresh_block_reasons(Store& store, const BlocklistCache& cache) {
    // The differences are collected before any write, so the table is not updated while the SELECT
    // is still walking through it.
    std::vector<std::pair<std::int64_t, std::optional<std::string>>> changes;
    {
        auto stmt = store.conn.cached("SELECT id, msisdn, block_reason FROM recipients");
        if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
        for (;;) {
            auto row = stmt->step();
            if (!row) return std::unexpected(describe_store_error(row.error()));
            if (!*row) break;
            // Stays empty for a row without a number, a number the cache lacks or an empty cache,
            // and an empty value clears an old reason.
            std::optional<std::string> wanted;
            const std::string msisdn = stmt->text(1);
            if (!msisdn.empty() && !cache.empty())
                if (auto it = cache.find(msisdn); it != cache.end())
                    wanted = it->second ? "bouncelist" : "blacklist";
            if (wanted != stmt->optional_text(2)) changes.emplace_back(stmt->int64(0), std::move(wanted));
        }
    }
    if (changes.empty()) return 0;
    const std::int64_t before = document_changes(store);
    {
        auto tx = sql::Transaction::begin(store.conn);
        if (!tx) return std::unexpected(describe_store_error(tx.error()));
        for (const auto& [id, reason] : changes) {
            // Only changed rows get here, so a row whose reason stands keeps its first
            // block_seen_at.
            static const std::string sql =
                "UPDATE recipients SET block_reason = ?1, block_seen_at = CASE WHEN ?1 IS NULL THEN NULL ELSE " +
                std::string(kNowSql) + " END WHERE id = ?2";
            auto stmt = store.conn.cached(sql);
            if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
            if (auto r = stmt->bind_all(reason, id).run(); !r) return std::unexpected(describe_store_error(r.error()));
        }
        if (auto r = tx->commit(); !r) return std::unexpected(describe_store_error(r.error()));
    }
    // The updates raised the change count; a document that was saved before them is marked saved
    // again at the new count.
    if (before == store.saved_changes) mark_saved(store);
    const ViewSpec& view = store.view_spec;
    if (view.state || view.sort_by == "state" || view.finder)
        if (auto r = refresh_view(store); !r) return std::unexpected(r.error());
    return static_cast<std::int64_t>(changes.size());
}

// An empty highlight or block reason is written as NULL, so each item replaces both values.
std::expected<void, std::string> set_highlight_and_block(Store& store, const std::vector<HighlightAndBlock>& items) {
    auto tx = sql::Transaction::begin(store.conn);
    if (!tx) return std::unexpected(describe_store_error(tx.error()));
    auto stmt = store.conn.prepare(
        "UPDATE recipients SET highlight = ?2, block_reason = ?3, block_seen_at = CASE WHEN ?3 IS NULL THEN NULL ELSE " +
        std::string(kNowSql) + " END WHERE id = ?1");
    if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
    for (const auto& item : items) {
        if (auto r = stmt->bind_all(item.id, item.highlight, item.block_reason).run(); !r)
            return std::unexpected(describe_store_error(r.error()));
    }
    stmt = {};
    return or_store_error(tx->commit());
}

}  // namespace plumet
