/*
 * Fills a new campaign store with recipients drawn from one seeded random stream, then derives the
 * sendings from those rows in SQL. The order matters: the triggers go first, the six columns must
 * exist before the insert that names them, and the recipients must be in place before the sendings
 * select from them. Setup errors are thrown as exceptions, while the bare copy, which works on the
 * raw SQLite interface, returns its error as text. The counts are kept as the rows are drawn, not
 * read back from the file.
 */
#include "campaign_generator.h"

#include <sqlite3.h>

#include <random>
#include <stdexcept>
#include <vector>

#include "campaign/store/store.h"

namespace plumet_bench {
namespace {

void check(const plumet::sql::Result<>& r) {
    if (!r) throw std::runtime_error(r.error().message);
}

}  // namespace

void drop_temp_triggers(plumet::sql::Connection& conn) {
    std::vector<std::string> names;
    {
        // The names are gathered first and the statement ends with this block, so no reading of
        // the schema is open while the drops change it.
        auto stmt = conn.prepare("SELECT name FROM sqlite_temp_schema WHERE type = 'trigger'");
        if (!stmt) throw std::runtime_error(stmt.error().message);
        while (stmt->step().value_or(false)) names.push_back(stmt->text(0));
    }
    // The temp. prefix keeps the drop away from a trigger of the same name in the campaign file
    // itself.
    for (const std::string& name : names) check(conn.exec("DROP TRIGGER temp.\"" + name + "\""));
}

std::string bare_vacuum_into(const std::filesystem::path& from, const std::filesystem::path& to, int flags) {
    sqlite3* db = nullptr;
    std::string error;
    if (sqlite3_open_v2(from.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        // A failed open usually still leaves a handle that carries the message and must be closed;
        // it is null only when SQLite could not allocate one.
        error = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return error;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "VACUUM INTO ?1", -1, &stmt, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(db);
    } else {
        // SQLITE_STATIC makes no copy of the path, which is sound here because to outlives the
        // statement.
        sqlite3_bind_text(stmt, 1, to.c_str(), -1, SQLITE_STATIC);
        if (sqlite3_step(stmt) != SQLITE_DONE) error = sqlite3_errmsg(db);
    }
    // Also reached when the preparation failed: finalizing a null statement does nothing. The
    // statement must go before the connection, which would otherwise refuse to close.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return error;
}

GeneratedCampaign generate_campaign(const std::filesystem::path& path, std::int64_t recipients, std::uint64_t seed) {
    auto store = plumet::create_store(path);
    if (!store) throw std::runtime_error(store.error());
    auto& conn = store->conn;
    // Generated rows are no user's change: keep them out of the undo log; the file's states are made when it
    // is opened.
    drop_temp_triggers(conn);
    // The whole insertion is one transaction: a cache that holds it spares writing its pages to the log and
    // reading them back as the token index grows.
    check(conn.exec("PRAGMA cache_size = -524288"));
    // Both arrays share one index: label "Code postal" goes with key code_postal, and column c
    // takes entry c - 1.
    static const char* const kLabels[6] = {"Nom", "Prénom", "Ville", "Code postal", "E-mail", "Adhésion"};
    static const char* const kKeys[6] = {"nom", "prenom", "ville", "code_postal", "e_mail", "adhesion"};
    for (int c = 1; c <= 6; ++c) {
        check(conn.exec("ALTER TABLE recipients ADD COLUMN c" + std::to_string(c) + " TEXT"));
        auto col = conn.prepare("INSERT INTO columns (id, label, merge_key, position) VALUES (?1, ?2, ?3, ?4)");
        check(col->bind_all(static_cast<std::int64_t>(c), kLabels[c - 1], kKeys[c - 1], static_cast<std::int64_t>(c)).run());
    }
    static const char* const kNames[] = {"Martin", "Bernard", "Dubois", "Thomas", "Robert", "Petit", "Durand", "Leroy"};
    static const char* const kFirst[] = {"Élodie", "Jean", "Chloé", "Lucas", "Anaïs", "Noé", "Zoé", "Hugo"};
    static const char* const kTowns[] = {"Lyon", "Nantes", "Besançon", "Saint-Étienne", "Brest", "Nîmes"};

    GeneratedCampaign out;
    out.recipients = recipients;
    std::mt19937_64 rng(seed);
    check(conn.exec("BEGIN"));
    auto ins = conn.prepare(
        "INSERT INTO recipients (token, phone, msisdn, country, number_ok, mobile, block_reason, created_at, "
        "updated_at, c1, c2, c3, c4, c5, c6) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, '2026-01-01T00:00:00.000Z', "
        "'2026-01-01T00:00:00.000Z', ?8, ?9, ?10, ?11, ?12, ?13)");
    if (!ins) throw std::runtime_error(ins.error().message);
    // Gives the very first row a number to repeat if it draws the duplicate case.
    std::string previous = "33612345678";
    for (std::int64_t i = 0; i < recipients; ++i) {
        // One roll from 0 to 99 picks the case: 0 to 2 duplicate, 3 to 5 unreadable, 6 blacklist,
        // 7 bouncelist, the rest ordinary. The cases exclude each other, so no row enters two
        // counts.
        const auto roll = rng() % 100;
        std::string national = "6" + std::to_string(10000000 + rng() % 89999999);
        std::string msisdn = "33" + national;
        std::string phone = "0" + national;
        bool ok = true;
        if (roll < 3) {  // duplicate of the previous number
            msisdn = previous;
            // The repeated number is written as +336... where an ordinary row has 06..., so the
            // two match by msisdn and not by phone text.
            phone = "+" + previous;
            ++out.duplicates;
        } else if (roll < 6) {  // unreadable
            phone = "06 12 ab";
            msisdn.clear();
            ok = false;
            ++out.invalid;
        }
        const char* block = nullptr;
        if (roll >= 6 && roll < 8) {
            block = roll == 6 ? "blacklist" : "bouncelist";
            ++out.blocked;
        }
        // An unreadable row leaves the last readable number in place, so a duplicate drawn right
        // after it still has one to repeat.
        previous = msisdn.empty() ? previous : msisdn;
        const std::string first = kFirst[rng() % 8];
        ins->bind_all(plumet::random_token(), phone, msisdn, std::string(ok ? "FR" : ""), static_cast<std::int64_t>(ok),
                      static_cast<std::int64_t>(ok), block ? std::optional<std::string>(block) : std::nullopt,
                      std::string(kNames[rng() % 8]), first, std::string(kTowns[rng() % 6]),
                      std::to_string(10000 + rng() % 89999), first + "@example.org",
                      std::string(rng() % 2 ? "oui" : "non"));
        check(ins->run());
    }
    ins = {};
    // Sending 1 is the test, 2 and 3 are real. Sending s takes the recipients whose id % 3 is s -
    // 1, so the three sets never overlap: sending 1 gets ids 3, 6, 9.
    for (int s = 1; s <= 3; ++s) {
        check(conn.exec("INSERT INTO sendings (id, group_id, kind, campaign_name, api_sending_id, status, requested_at, "
                        "nb_requested) VALUES (" +
                        std::to_string(s) + ", " + std::to_string(s) + ", '" + (s == 1 ? "test" : "real") +
                        "', 'Campagne " + std::to_string(s) + "', 'api-" + std::to_string(s) +
                        "', 'sent', '2026-0" + std::to_string(s) + "-01T10:00:00Z', 0)"));
        // The real sendings reached about every third recipient.
        check(conn.exec("INSERT INTO sending_recipients (sending_id, token, phone, result, cost) SELECT " +
                        std::to_string(s) + ", token, phone, CASE WHEN number_ok = 1 THEN 'ok' ELSE 'invalid' END, "
                        "0.05 FROM recipients WHERE id % 3 = " + std::to_string(s - 1)));
    }
    check(conn.exec("COMMIT"));
    return out;
}

}  // namespace plumet_bench
