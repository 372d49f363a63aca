/*
 * Reads and writes the parts of a document kept outside the grid: the message, the settings and
 * the meta facts, and counts recipients and sendings. The message and settings writers load the
 * stored value first and write nothing when it is the same, so saving unchanged data is not a
 * change to the document. Settings are JSON texts, and one that cannot be read is treated as
 * absent rather than as an error.
 */
#include "campaign/store/document_data.h"

#include "campaign/message/sms_text.h"
#include "i18n/i18n.h"
#include "common/text.h"

namespace plumet {

std::expected<Message, std::string> load_message(Store& store) {
    auto stmt = store.conn.cached(
        "SELECT sender, text, encoding, strategy, allow_reply, vocalization FROM message WHERE id = 1");
    if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(describe_store_error(row.error()));
    // The message lives in the single row with id 1; its absence is an error, not an empty
    // message.
    if (!*row) return std::unexpected(describe_store_error("no message row"));
    Message m;
    m.sender = stmt->optional_display_text(0);
    m.text = stmt->display_text(1);
    m.encoding = stmt->text(2);
    m.strategy = stmt->text(3);
    // Only a stored 1 reads as true; NULL, 0 and other numbers read as false.
    m.allow_reply = stmt->int64(4) == 1;
    m.vocalization = stmt->int64(5) == 1;
    return m;
}

// Works on a copy in a fixed order: clean the text and sender, check the two closed lists of
// values, then compare with the stored message. A refused value therefore writes nothing.
std::expected<void, std::string> save_message(Store& store, const Message& message) {
    Message m = message;
    m.text = normalize_line_endings(m.text);
    if (m.sender) {
        const std::string_view trimmed = trim_white_space(*m.sender);
        // A sender of blanks becomes no sender. The view points into m.sender, so the new string
        // is built from it before the assignment replaces the old one.
        m.sender = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
    }
    if (m.encoding != "auto" && m.encoding != "gsm" && m.encoding != "unicode")
        return std::unexpected(build_message("Encodage inconnu."));
    if (m.strategy != "commercial" && m.strategy != "notification")
        return std::unexpected(build_message("Stratégie d'envoi inconnue."));
    // A message with a named sender takes no replies. This comes before the comparison, so that
    // what is compared is what would be stored.
    if (m.sender) m.allow_reply = false;
    auto stored = load_message(store);
    if (!stored) return std::unexpected(stored.error());
    // Returning here also leaves updated_at as it was.
    if (*stored == m) return {};
    static const std::string sql =
        "UPDATE message SET sender = ?1, text = ?2, encoding = ?3, strategy = ?4, allow_reply = ?5, vocalization = "
        "?6, updated_at = " +
        std::string(kNowSql) + " WHERE id = 1";
    auto stmt = store.conn.cached(sql);
    if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
    return or_store_error(stmt->bind_all(m.sender, m.text, m.encoding, m.strategy, m.allow_reply, m.vocalization).run());
}

bool same_json(const json::Value& a, const json::Value& b) {
    using T = json::Value::value_t;
    // A 5 set in code may be signed while the same 5 read back is unsigned; both count as unsigned
    // here and compare equal. -5 stays signed, and 5 differs from 5.0.
    auto kind = [](const json::Value& v) {
        // Integers written without a sign are stored as unsigned by the reader, negative ones as signed.
        if (v.type() == T::number_integer && v.get<std::int64_t>() >= 0) return T::number_unsigned;
        return v.type();
    };
    if (kind(a) != kind(b)) return false;
    switch (a.type()) {
        case T::array:
            if (a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i)
                if (!same_json(a[i], b[i])) return false;
            return true;
        case T::object:
            if (a.size() != b.size()) return false;
            // With equal sizes and unique keys, finding each key of a in b proves that the key
            // sets match, whatever their order.
            for (auto it = a.begin(); it != a.end(); ++it) {
                auto other = b.find(it.key());
                if (other == b.end() || !same_json(*it, *other)) return false;
            }
            return true;
        default: return a == b;
    }
}

// The outer result carries store errors, the inner optional tells whether there is a setting. A
// stored JSON null is a value, not an absence.
std::expected<std::optional<json::Value>, std::string> get_setting(Store& store, std::string_view key) {
    auto stmt = store.conn.cached("SELECT value FROM settings WHERE key = ?1");
    if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
    stmt->bind(1, key);
    auto row = stmt->step();
    if (!row) return std::unexpected(describe_store_error(row.error()));
    if (!*row) return std::optional<json::Value>{};
    // A text that does not read as JSON, or nests too deep to be handled, is no setting.
    auto value = json::parse_text(stmt->text_view(0));
    if (!value) return std::optional<json::Value>{};
    return std::optional<json::Value>(std::move(*value));
}

std::expected<void, std::string> set_setting(Store& store, std::string_view key, const json::Value& value) {
    auto stored = get_setting(store, key);
    if (!stored) return std::unexpected(stored.error());
    // An unreadable stored text comes back as absent, so it is overwritten.
    if (*stored && same_json(**stored, value)) return {};
    auto stmt = store.conn.cached(
        "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
    return or_store_error(stmt->bind_all(key, json::to_compact_text(value)).run());
}

std::expected<Filters, std::string> load_filters(Store& store) {
    auto value = get_setting(store, "filters");
    if (!value) return std::unexpected(value.error());
    if (!*value) return Filters{};
    // JSON of the wrong shape gives the default filters, as a missing setting does; only a store
    // error is passed on.
    return json::from_value<Filters>(**value).value_or(Filters{});
}

std::expected<void, std::string> set_meta(Store& store, std::string_view key, std::string_view value) {
    auto stmt = store.conn.cached(
        "INSERT INTO meta (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
    return or_store_error(stmt->bind_all(key, value).run());
}

std::expected<std::int64_t, std::string> count_sent_recipients(Store& store) {
    // DISTINCT counts a recipient once, however many sendings reached it.
    auto stmt = store.conn.cached(
        "SELECT COUNT(DISTINCT r.id) FROM recipients r JOIN sending_recipients sr ON sr.token = r.token JOIN "
        "sendings s ON s.id = sr.sending_id WHERE s.kind IN ('real', 'legacy') AND sr.result = 'ok'");
    if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(describe_store_error(row.error()));
    // COUNT without GROUP BY gives one row even for empty tables, so no test for a missing row is
    // needed.
    return stmt->int64(0);
}

std::expected<std::optional<std::string>, std::string> last_send_date(Store& store) {
    auto stmt = store.conn.cached(
        "SELECT MAX(requested_at) FROM sendings WHERE kind IN ('real', 'legacy') AND requested_at <> ''");
    if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(describe_store_error(row.error()));
    // MAX over no matching row is a NULL in one row, which becomes an empty optional.
    return stmt->optional_display_text(0);
}

std::expected<std::vector<std::pair<std::string, std::int64_t>>, std::string> count_recipients_by_country(
    Store& store) {
    // Equal counts are ordered by country, so the list does not shift between calls: counts of FR
    // 10, CH 3 and BE 3 give FR, BE, CH.
    auto stmt = store.conn.cached("SELECT country, COUNT(*) FROM recipients GROUP BY country ORDER BY COUNT(*) DESC, country");
    if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(describe_store_error(row.error()));
        if (!*row) break;
        out.emplace_back(stmt->display_text(0), stmt->int64(1));
    }
    return out;
}

}  // namespace plumet
