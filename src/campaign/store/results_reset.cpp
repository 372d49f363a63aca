/*
 * Clears what sending a campaign left behind and gives the file a new identity. One transaction
 * notes whether sendings existed, deletes the results and writes a new file_uuid; the undo
 * triggers and the view are redone after the commit. An error from those last two steps therefore
 * comes back with the results already gone.
 */
#include "campaign/store/results_reset.h"

#include "campaign/store/undo.h"
#include "campaign/store/view.h"

namespace plumet {

std::expected<bool, std::string> reset_results(Store& store) {
    bool had_sendings = false;
    {
        auto tx = or_store_error(sql::Transaction::begin(store.conn));
        if (!tx) return std::unexpected(tx.error());
        // Asked before the deletes, which would make the answer false for every campaign.
        auto exists = or_store_error(store.conn.prepare("SELECT EXISTS (SELECT 1 FROM sendings)"));
        if (!exists) return std::unexpected(exists.error());
        auto row = or_store_error(exists->step());
        if (!row) return std::unexpected(row.error());
        had_sendings = *row && exists->int64(0) != 0;
        *exists = {};
        // Rows that refer to a sending go before the sendings, so the order works whether or not
        // foreign keys are enforced.
        if (auto r = or_store_error(store.conn.exec(
                "DELETE FROM replies; DELETE FROM statuses; DELETE FROM sending_recipients; DELETE FROM sendings; "
                "DELETE FROM settings WHERE key = 'campaignName'; "
                "UPDATE recipients SET block_seen_at = NULL, sent_marked_at = NULL, sent_reset = NULL;"));
            !r)
            return std::unexpected(r.error());
        auto uuid = or_store_error(store.conn.prepare(
            "INSERT INTO meta (key, value) VALUES ('file_uuid', ?1) ON CONFLICT(key) DO UPDATE SET value = "
            "excluded.value"));
        if (!uuid) return std::unexpected(uuid.error());
        if (auto r = or_store_error(uuid->bind(1, random_token()).run()); !r) return std::unexpected(r.error());
        *uuid = {};
        if (auto r = or_store_error(tx->commit()); !r) return std::unexpected(r.error());
    }
    if (auto r = install_undo_triggers(store); !r) return std::unexpected(r.error());
    if (auto r = refresh_view(store); !r) return std::unexpected(r.error());
    return had_sendings;
}

}  // namespace plumet
