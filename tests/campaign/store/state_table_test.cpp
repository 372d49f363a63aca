// The states and counts that the connection keeps, against the whole-list state query worked out afresh: on
// generated campaigns (duplicates, invalid and blocked numbers, sendings of every kind and status) through a
// seeded sequence of edits, undo and redo, rolled-back changes and a reopening.
#include "campaign/store/state_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "campaign/store/block_reasons.h"
#include "campaign/store/edits.h"
#include "campaign/store/fold.h"
#include "campaign/store/marks.h"
#include "campaign/store/replace.h"
#include "campaign/store/results_reset.h"
#include "campaign/store/rows.h"
#include "campaign/store/undo.h"
#include "campaign/store/view.h"
#include "support/store_fixture.h"
#include "i18n/i18n.h"

namespace plumet {

void PrintTo(const RecipientCounts& c, std::ostream* os) {
    *os << "{total " << c.total << ", ok " << c.ok << ", invalid " << c.invalid << ", duplicate " << c.duplicate
        << ", blacklist " << c.blacklist << ", bouncelist " << c.bouncelist << ", filtered " << c.filtered << "}";
}

namespace {

using Ids = std::vector<std::int64_t>;
using States = std::map<std::int64_t, std::string>;

class StateTableTest : public test_support::CampaignTest {
protected:
    std::vector<std::string> labels() const override { return {"Nom"}; }
    void SetUp() override {
        test_support::CampaignTest::SetUp();
        set_interface_language(Language::French);
    }

    States read_states(const std::string& sql) {
        States out;
        auto stmt = store_.conn.prepare(sql);
        EXPECT_TRUE(stmt.has_value()) << sql;
        if (!stmt) return out;
        while (stmt->step().value_or(false)) out[stmt->int64(0)] = stmt->text(1);
        return out;
    }
    States kept() {
        auto made = ensure_state_table(store_);
        EXPECT_TRUE(made.has_value()) << made.error();
        return read_states("SELECT id, state FROM " + std::string(kKeptStatesTable));
    }
    bool made() {
        auto is_made = state_table_made(store_);
        EXPECT_TRUE(is_made.has_value()) << is_made.error();
        return is_made.value_or(false);
    }
    void reopen() {
        store_ = Store{};
        auto reopened = open_store(path_);
        ASSERT_TRUE(reopened.has_value()) << reopened.error();
        store_ = std::move(*reopened);
    }
    States reference() { return read_states(std::string(kStateQuerySql)); }

    // The counts of the whole-list query as they were counted before the states were kept.
    RecipientCounts reference_counts() {
        RecipientCounts c;
        for (const auto& [id, state] : reference()) {
            ++c.total;
            if (state == "invalid") ++c.invalid;
            else if (state == "duplicate") ++c.duplicate;
            else if (state == "blacklist") ++c.blacklist;
            else if (state == "bouncelist") ++c.bouncelist;
            else if (state == "filtered") ++c.filtered;
            else ++c.ok;
        }
        return c;
    }

    // What the send selection reads of each kept row: "dup highlight marked reset accepted reason".
    States kept_facts() {
        return read_states("SELECT id, dup || ' ' || COALESCE(highlight, '-') || ' ' || marked || ' ' || reset || ' ' "
                           "|| accepted || ' ' || reason FROM " + std::string(kKeptStatesTable));
    }
    // The same worked out afresh from the whole list: the rows after the first of each number and validity,
    // the newest counting acceptance by a grouping of the results, and the reason by the rules in order from
    // the reference state and the grid's sent condition.
    States reference_facts() {
        const States states = reference();
        States out;
        auto stmt = store_.conn.prepare(
            "SELECT r.id, r.number_ok <> 0 AND ROW_NUMBER() OVER (PARTITION BY r.msisdn, r.number_ok ORDER BY r.id) > "
            "1, COALESCE(r.highlight, '-'), r.sent_marked_at IS NOT NULL, COALESCE(r.sent_reset, 0), "
            "COALESCE(a.latest, 0), " + std::string(kSentConditionSql) +
            " FROM recipients r LEFT JOIN (SELECT sr.token, MAX(s.id) AS latest FROM sending_recipients sr JOIN "
            "sendings s ON s.id = sr.sending_id WHERE sr.result = 'ok' AND s.kind <> 'test' AND s.status <> "
            "'cancelled' GROUP BY sr.token) a ON a.token = r.token");
        EXPECT_TRUE(stmt.has_value());
        while (stmt && stmt->step().value_or(false)) {
            const std::int64_t id = stmt->int64(0);
            const std::string& state = states.at(id);
            const char* reason = state == "invalid"                                ? "4"
                                 : state == "blacklist" || state == "bouncelist" ? "1"
                                 : state == "filtered"                            ? "2"
                                 : stmt->int64(6) != 0                            ? "3"
                                                                                  : "0";
            out[id] = stmt->text(1) + " " + stmt->text(2) + " " + stmt->text(3) + " " + stmt->text(4) + " " +
                      stmt->text(5) + " " + reason;
        }
        return out;
    }
    // "reason dup n" for each class count that is not 0.
    std::vector<std::string> class_counts(const std::string& sql) {
        std::vector<std::string> out;
        auto stmt = store_.conn.prepare(sql);
        EXPECT_TRUE(stmt.has_value()) << sql;
        while (stmt && stmt->step().value_or(false))
            out.push_back(stmt->text(0) + " " + stmt->text(1) + " " + stmt->text(2));
        return out;
    }

    // The views that read states, against the same rules applied to the reference states: the rows of one
    // state in id order, and every row sorted by the folded label (ties in id order, in both directions).
    void expect_views_agree(const std::string& where) {
        const States states = reference();
        for (const char* state : {"ok", "duplicate", "filtered"}) {
            ViewSpec spec;
            spec.state = state;
            Ids expected;
            for (const auto& [id, s] : states)
                if (s == state) expected.push_back(id);
            EXPECT_EQ(build_view(store_, spec).value_or(Ids{999}), expected) << where << ", state " << state;
        }
        ViewSpec finder;
        finder.finder = Finder{};
        finder.finder->states = {"invalid", "blacklist", "bouncelist"};
        Ids blocked;
        for (const auto& [id, s] : states)
            if (s == "invalid" || s == "blacklist" || s == "bouncelist") blocked.push_back(id);
        EXPECT_EQ(build_view(store_, finder).value_or(Ids{999}), blocked) << where << ", finder";
        for (bool asc : {true, false}) {
            std::vector<std::pair<std::string, std::int64_t>> keyed;
            for (const auto& [id, s] : states) keyed.emplace_back(fold_text(state_label(s)), id);
            std::stable_sort(keyed.begin(), keyed.end(), [asc](const auto& a, const auto& b) {
                return asc ? a.first < b.first : b.first < a.first;
            });
            Ids expected;
            for (const auto& k : keyed) expected.push_back(k.second);
            ViewSpec spec;
            spec.sort_by = "state";
            spec.sort_asc = asc;
            EXPECT_EQ(build_view(store_, spec).value_or(Ids{999}), expected) << where << ", sorted asc=" << asc;
        }
    }

    void expect_agree(const std::string& where) {
        const States expected = reference();
        const States actual = kept();
        EXPECT_EQ(actual.size(), expected.size()) << where;
        for (const auto& [id, state] : expected) {
            auto it = actual.find(id);
            EXPECT_TRUE(it != actual.end() && it->second == state)
                << where << ": row " << id << " is " << state << ", kept "
                << (it == actual.end() ? std::string("nothing") : it->second);
        }
        auto counts = count_recipients_by_state(store_);
        ASSERT_TRUE(counts.has_value()) << counts.error();
        EXPECT_EQ(*counts, reference_counts()) << where;

        const States facts = kept_facts();
        for (const auto& [id, expected_facts] : reference_facts()) {
            auto it = facts.find(id);
            EXPECT_TRUE(it != facts.end() && it->second == expected_facts)
                << where << ": row " << id << " has " << expected_facts << ", kept "
                << (it == facts.end() ? std::string("nothing") : it->second);
        }
        EXPECT_EQ(class_counts("SELECT reason, dup, n FROM " + std::string(kKeptClassesTable) +
                               " WHERE n <> 0 ORDER BY reason, dup"),
                  class_counts("SELECT reason, dup, COUNT(*) FROM " + std::string(kKeptStatesTable) +
                               " GROUP BY reason, dup ORDER BY reason, dup"))
            << where;
    }

    Ids all_ids() {
        Ids ids;
        auto stmt = store_.conn.prepare("SELECT id FROM recipients ORDER BY id");
        while (stmt && stmt->step().value_or(false)) ids.push_back(stmt->int64(0));
        return ids;
    }
    std::string token_of(std::int64_t id) {
        return query("SELECT COALESCE((SELECT token FROM recipients WHERE id = " + std::to_string(id) + "), 'none')");
    }

    // A campaign of about 120 rows, with sendings of every kind and status and their results.
    void generate(std::mt19937_64& rng, Store& store) {
        std::vector<RowIn> rows;
        for (int i = 0; i < 120; ++i) rows.push_back(RowIn{phone_from(rng), {{1, "n" + std::to_string(i)}}});
        ASSERT_TRUE(insert_recipients(store, rows, std::nullopt).has_value());
        // Rows of another validity mark are duplicates only of each other.
        ASSERT_TRUE(store.conn.exec("UPDATE recipients SET number_ok = 2 WHERE id % 29 = 0 AND number_ok = 1").has_value());
        ASSERT_TRUE(store.conn
                        .exec("UPDATE recipients SET block_reason = CASE WHEN id % 2 = 0 THEN 'blacklist' ELSE 'bouncelist' "
                              "END WHERE id % 13 = 0")
                        .has_value());
        static const char* const kKinds[] = {"test", "real", "legacy"};
        static const char* const kStatuses[] = {"sent", "cancelled", "error", "scheduled"};
        static const char* const kResults[] = {"ok", "filtered", "invalid"};
        auto ids = store.conn.prepare("SELECT token FROM recipients ORDER BY id");
        ASSERT_TRUE(ids.has_value());
        std::vector<std::string> tokens;
        while (ids->step().value_or(false)) tokens.push_back(ids->text(0));
        for (int s = 1; s <= 6; ++s) {
            ASSERT_TRUE(store.conn
                            .exec("INSERT INTO sendings (id, kind, campaign_name, status, requested_at, nb_requested) VALUES "
                                  "(" + std::to_string(s) + ", '" + kKinds[rng() % 3] + "', 'n', '" + kStatuses[rng() % 4] +
                                  "', '2026-01-01T10:00:00Z', 1)")
                            .has_value());
            for (const std::string& token : tokens) {
                if (rng() % 4 != 0) continue;
                ASSERT_TRUE(store.conn
                                .exec("INSERT INTO sending_recipients (sending_id, token, phone, result) VALUES (" +
                                      std::to_string(s) + ", '" + token + "', 'p', '" + kResults[rng() % 3] + "')")
                                .has_value());
            }
        }
    }

    // A French mobile number from a small pool (so that numbers repeat), or a text that is no number.
    static std::string phone_from(std::mt19937_64& rng) {
        if (rng() % 8 == 0) return rng() % 2 ? "06 12 ab" : "";
        return "06123456" + std::to_string(10 + rng() % 25);
    }

    // One step of the seeded sequence; its name for the failure messages.
    std::string random_step(std::mt19937_64& rng, Store& store, const Ids& ids) {
        const auto pick = [&] { return ids.empty() ? std::int64_t{1} : ids[rng() % ids.size()]; };
        const auto some = [&](std::size_t n) {
            Ids out;
            for (std::size_t i = 0; i < n; ++i) out.push_back(pick());
            return out;
        };
        static const char* const kStates[] = {"ok", "invalid", "duplicate", "blacklist", "bouncelist", "filtered"};
        static const char* const kStatuses[] = {"sent", "cancelled", "error"};
        set_pending_undo_label(store, "l'étape");
        switch (rng() % 17) {
            case 0:
            case 1: {
                const std::int64_t id = pick();
                (void)update_recipient_field(store, id, FieldPhone{}, phone_from(rng));
                return "phone edit of " + std::to_string(id);
            }
            case 2: {
                std::vector<RowIn> rows;
                for (std::size_t i = 0, n = 1 + rng() % 4; i < n; ++i) rows.push_back(RowIn{phone_from(rng), {}});
                (void)insert_recipients(store, rows, std::nullopt);
                return "insertion";
            }
            case 3:
                (void)delete_recipients(store, TargetIds{some(1 + rng() % 3)});
                return "deletion";
            case 4:
                (void)duplicate_recipients(store, TargetIds{some(1 + rng() % 2)});
                return "copy";
            case 5: {
                BlocklistCache cache;
                for (int i = 0; i < 6; ++i) cache["336123456" + std::to_string(10 + rng() % 25)] = rng() % 2;
                (void)refresh_block_reasons(store, cache);
                return "block-list refresh";
            }
            case 6: {
                const std::string state = kStates[rng() % 6];
                const States before = reference();
                (void)purge_recipients(store, state);
                for (const auto& [id, s] : before)
                    EXPECT_EQ(s == state, query("SELECT COUNT(*) FROM recipients WHERE id = " + std::to_string(id)) == "0")
                        << "purge of " << state << ": row " << id << " was " << s;
                return "purge of " + state;
            }
            case 7: {
                const std::string token = token_of(pick());
                (void)store.conn.exec("INSERT OR REPLACE INTO sending_recipients (sending_id, token, phone, result) VALUES (" +
                                      std::to_string(1 + rng() % 6) + ", '" + token + "', 'p', '" +
                                      (rng() % 2 ? "ok" : "filtered") + "')");
                return "result for " + token;
            }
            case 8:
                (void)store.conn.exec("UPDATE sendings SET status = '" + std::string(kStatuses[rng() % 3]) + "' WHERE id = " +
                                      std::to_string(1 + rng() % 6));
                return "sending status";
            case 9:
                (void)store.conn.exec("UPDATE sendings SET kind = CASE kind WHEN 'real' THEN 'legacy' WHEN 'legacy' THEN "
                                      "'test' ELSE 'real' END WHERE id = " +
                                      std::to_string(1 + rng() % 6));
                return "sending kind";
            case 10: {
                const std::string token = token_of(pick());
                (void)store.conn.exec("UPDATE sending_recipients SET result = CASE result WHEN 'ok' THEN 'filtered' ELSE "
                                      "'ok' END WHERE token = '" + token + "'");
                (void)store.conn.exec("DELETE FROM sending_recipients WHERE token = '" + token_of(pick()) + "' AND sending_id = " +
                                      std::to_string(1 + rng() % 6));
                return "results changed for " + token;
            }
            case 11: {
                // Several rows in one statement, an id moved and the same number given to rows of one number.
                const Ids rows = some(3);
                const std::string number = "336123456" + std::to_string(10 + rng() % 25);
                (void)store.conn.exec("UPDATE recipients SET msisdn = '" + number + "' WHERE id IN (" +
                                      std::to_string(rows[0]) + ", " + std::to_string(rows[1]) + ")");
                (void)store.conn.exec("UPDATE recipients SET id = (SELECT MAX(id) + 1 FROM recipients) WHERE id = " +
                                      std::to_string(rows[2]));
                (void)store.conn.exec("UPDATE recipients SET id = 1 WHERE id = " + std::to_string(rows[0]) +
                                      " AND NOT EXISTS (SELECT 1 FROM recipients WHERE id = 1)");
                return "statement over several rows";
            }
            case 13: {
                const Ids rows = some(1 + rng() % 4);
                const std::int64_t code = static_cast<std::int64_t>(rng() % 4);
                const std::optional<std::int64_t> color = code == 0 ? std::nullopt : std::optional<std::int64_t>(code);
                (void)set_highlight(store, TargetIds{rows}, color);
                return "highlight " + std::to_string(code);
            }
            case 14: {
                const bool sent = rng() % 2 == 0;
                (void)set_recipients_sent(store, TargetIds{some(1 + rng() % 4)}, sent);
                return sent ? "marked as sent" : "sent marks reset";
            }
            case 15:
                (void)mark_recipients_sent(store, {token_of(pick()), token_of(pick())});
                return "marked as sent by token";
            case 12: {
                const bool redo = rng() % 3 == 0;
                (void)replay_undo_log(store, redo);
                return redo ? "redo" : "undo";
            }
            default: {
                // Changes rolled back leave the kept states as they were.
                (void)store.conn.exec("BEGIN");
                (void)update_recipient_field(store, pick(), FieldPhone{}, phone_from(rng));
                (void)store.conn.exec("DELETE FROM sendings WHERE id = " + std::to_string(1 + rng() % 6));
                (void)store.conn.exec("ROLLBACK");
                return "rolled back";
            }
        }
    }
};

TEST_F(StateTableTest, KeptStatesFollowEveryChangeAsTheStateQueryWould) {
    for (std::uint64_t seed : {1u, 2u, 3u}) {
        std::mt19937_64 rng(seed);
        exec("DELETE FROM sendings; DELETE FROM recipients");
        generate(rng, store_);
        expect_agree("seed " + std::to_string(seed) + ", generated");
        for (int step = 0; step < 150; ++step) {
            const Ids ids = all_ids();
            const std::string what = random_step(rng, store_, ids);
            ASSERT_TRUE(record_undo_step(store_).has_value());
            expect_agree("seed " + std::to_string(seed) + ", step " + std::to_string(step) + " (" + what + ")");
            if (HasFailure()) return;
            if (step % 50 == 49) expect_views_agree("seed " + std::to_string(seed) + ", step " + std::to_string(step));
        }
        // A sending deleted (its results go with it), then every result: the states come back to the numbers.
        exec("DELETE FROM sendings WHERE id = 2");
        expect_agree("seed " + std::to_string(seed) + ", sending deleted");
        ASSERT_TRUE(reset_results(store_).has_value());
        expect_agree("seed " + std::to_string(seed) + ", results reset");

        // Opening the file again makes the states at the first reading, in one pass: the same answers.
        reopen();
        EXPECT_FALSE(made()) << "the store opens without the kept states";
        expect_views_agree("seed " + std::to_string(seed) + ", reopened");
        expect_agree("seed " + std::to_string(seed) + ", reopened");
    }
}

// The one pass that makes the states, on rows that each test one rule and its order.
TEST_F(StateTableTest, StatesMadeInOnePassFollowTheRules) {
    add_row(1, "33611111111");
    add_row(2, "33611111111");                                          // duplicate
    add_row(3, "33622222222", true, ", block_reason", ", 'blacklist'");  // blocked first row
    add_row(4, "33622222222");                                          // duplicate of a blocked row
    add_row(5, "", false);
    add_row(6, "", false);                                              // invalid twice, no duplicate
    add_row(7, "33633333333", true, ", block_reason", ", 'bouncelist'");
    const std::string filtered = add_row(8, "33644444444");
    const std::string filtered_then_ok = add_row(9, "33655555555");
    const std::string filtered_cancelled = add_row(10, "33666666666");
    add_row(11, "33644444444");                                         // same number as a filtered row
    add_row(12, "33611111111", false);                                  // invalid beats duplicate
    add_sending(1, "real", "sent");
    add_sending(2, "real", "sent");
    add_sending(3, "real", "cancelled");
    add_sending(4, "test", "sent");
    add_result(1, filtered, "filtered");
    add_result(1, filtered_then_ok, "filtered");
    add_result(2, filtered_then_ok, "ok");
    add_result(3, filtered_cancelled, "filtered");
    add_result(4, add_row(13, "33677777777"), "filtered");             // a test sending filters nothing
    exec("INSERT INTO recipients (id, token, phone, msisdn, country, number_ok, created_at, updated_at) VALUES "
         "(14, 'd14', 'x', '33611111111', 'FR', 2, 't', 't'), (15, 'd15', 'x', '33611111111', 'FR', 2, 't', 't')");
    // Results of a sending the document no longer has count for nothing, as in the state query.
    exec("PRAGMA foreign_keys = OFF");
    add_result(9, add_row(16, "33688888888"), "filtered");
    exec("PRAGMA foreign_keys = ON");
    expect_agree("kept by the triggers");

    reopen();
    expect_agree("filled at the first reading");
    const States states = kept();
    EXPECT_EQ(states.at(4), "duplicate");
    EXPECT_EQ(states.at(8), "filtered");
    EXPECT_EQ(states.at(11), "duplicate") << "a filtered row still comes first among its number";
    EXPECT_EQ(states.at(15), "duplicate");
    EXPECT_EQ(states.at(16), "ok");
    EXPECT_EQ(*count_recipients_by_state(store_), (RecipientCounts{16, 6, 3, 4, 1, 1, 1}));

    // A sending given that id afterwards makes its results count.
    add_sending(9, "real", "sent");
    EXPECT_EQ(kept().at(16), "filtered");
    expect_agree("orphan results counting again");
}

// An insertion large enough for the number indexes to be built again after it: the new rows' states are
// written with them (or filled again in one pass where a result bears a new token, or the new ids do not come
// in order), the rows before keep theirs, and the triggers keep them all afterwards.
TEST_F(StateTableTest, ALargeInsertionKeepsTheStatesAndTheTriggersKeepThemAfterwards) {
    struct Case {
        const char* name;
        bool result_for_a_new_row;  // a result bears the token of a new row (made during the insertion)
        bool largest_id_taken;      // the list holds the largest id: new rows get ids at random
    };
    for (const Case c : {Case{"appended", false, false}, Case{"a result for a new row", true, false},
                         Case{"ids at random", false, true}}) {
        exec("DELETE FROM sending_recipients; DELETE FROM sendings; DELETE FROM recipients");
        add_row(1, "33611111111");
        add_row(2, "33611111111");
        add_row(3, "33622222222", true, ", block_reason", ", 'blacklist'");
        const std::string filtered = add_row(4, "33633333333");
        add_row(5, "33644444444", true, ", highlight, sent_marked_at", ", 3, 't'");
        add_row(6, "33655555555", false);
        if (c.largest_id_taken) add_row(INT64_MAX, "33666666666");
        add_sending(1, "real", "sent");
        add_result(1, filtered, "filtered");
        ASSERT_EQ(kept().size(), c.largest_id_taken ? 7u : 6u) << c.name;
        if (c.result_for_a_new_row)
            exec("CREATE TEMP TRIGGER result_for_new AFTER INSERT ON main.recipients WHEN new.phone = '0610000123' "
                 "BEGIN INSERT INTO sending_recipients (sending_id, token, phone, result) VALUES (1, new.token, 'p', "
                 "'filtered'); END");
        std::vector<RowIn> rows;
        for (int i = 0; i < 60'000; ++i) {
            // Every number three times over the list, one in seven invalid.
            const std::string phone = i % 7 == 0 ? "pas un numéro" : "06" + std::to_string(10'000'000 + i % 20'000);
            rows.push_back(RowIn{phone, {}});
        }
        // Numbers of the rows before the insertion: a duplicate, a blocked one's, a filtered one's, an invalid.
        for (const char* phone : {"0611111111", "0622222222", "0633333333", "0655555555", "0666666666"})
            rows.push_back(RowIn{phone, {}});
        auto ids = insert_recipients(store_, rows, std::nullopt);
        exec("DROP TRIGGER IF EXISTS temp.result_for_new");
        ASSERT_TRUE(ids.has_value()) << ids.error();
        expect_agree(std::string(c.name) + ", after the large insertion");
        const States states = kept();
        EXPECT_EQ(states.at(ids->at(ids->size() - 5)), "duplicate") << c.name;
        EXPECT_EQ(states.at(ids->at(ids->size() - 4)), "duplicate") << c.name;
        EXPECT_EQ(states.at(ids->at(ids->size() - 3)), "duplicate") << c.name << ": filtered is a token's, not a number's";
        EXPECT_EQ(states.at(ids->at(ids->size() - 2)), "ok") << c.name << ": the earlier row is invalid";
        EXPECT_EQ(states.at(3), "blacklist") << c.name;
        if (c.result_for_a_new_row) {
            EXPECT_EQ(states.at(ids->at(123)), "filtered") << c.name;
        }
        if (c.largest_id_taken) {
            EXPECT_FALSE(std::is_sorted(ids->begin(), ids->end())) << c.name << ": the ids are drawn";
        }

        // The triggers are back: the first row of a number goes, the next one of that number comes first.
        const std::string number = "33610000001";
        const std::string earliest = query("SELECT MIN(id) FROM recipients WHERE number_ok = 1 AND msisdn = '" + number + "'");
        exec("DELETE FROM recipients WHERE id = " + earliest);
        const std::string next = query("SELECT MIN(id) FROM recipients WHERE number_ok = 1 AND msisdn = '" + number + "'");
        EXPECT_EQ(kept().at(std::stoll(next)), "ok") << c.name;
        if (!c.result_for_a_new_row && !c.largest_id_taken)
            expect_agree(std::string(c.name) + ", a deletion after the large insertion");
        if (HasFailure()) return;
    }
}

// Changes of most of the list (a deletion, a purge, the undo and redo of those and of a large insertion) fill
// the states again in one pass instead of row by row: the same answers, and the triggers keep them afterwards.
TEST_F(StateTableTest, LargeChangesFillTheStatesAgainAndKeepThemAfterwards) {
    const auto step = [&](const char* label, const auto& change) {
        ASSERT_TRUE(record_undo_step(store_).has_value());
        set_pending_undo_label(store_, label);
        change();
        ASSERT_TRUE(record_undo_step(store_).has_value());
    };
    const auto replay = [&](bool redo, const std::string& where) {
        auto replayed = replay_undo_log(store_, redo);
        ASSERT_TRUE(replayed.has_value() && replayed->has_value()) << where;
        expect_agree(where);
    };
    // A small change after each large one: the first row of a number goes, its next row comes first.
    const auto small_change = [&](const std::string& where) {
        const std::string first = query("SELECT MIN(r.id) FROM recipients r WHERE r.number_ok = 1 AND EXISTS (SELECT "
                                        "1 FROM recipients d WHERE d.msisdn = r.msisdn AND d.id > r.id)");
        ASSERT_NE(first, "NULL") << where;
        step("la suppression d'une ligne", [&] { exec("DELETE FROM recipients WHERE id = " + first); });
        expect_agree(where + ", then a row of a number deleted");
    };

    ASSERT_TRUE(ensure_state_table(store_).has_value());
    // 6,000 rows: each number four times, one row in nine invalid, blocked and filtered rows.
    std::vector<RowIn> rows;
    for (int i = 0; i < 6'000; ++i)
        rows.push_back(RowIn{i % 9 == 0 ? "pas un numéro" : "06" + std::to_string(10'000'000 + i % 1'500), {}});
    Ids inserted;
    step("l'ajout", [&] {
        auto ids = insert_recipients(store_, rows, std::nullopt);
        ASSERT_TRUE(ids.has_value()) << ids.error();
        inserted = *ids;
    });
    exec("UPDATE recipients SET block_reason = CASE WHEN id % 26 = 0 THEN 'bouncelist' ELSE 'blacklist' END "
         "WHERE id % 13 = 0");
    add_sending(1, "real", "sent");
    add_sending(2, "real", "cancelled");
    for (std::size_t i = 5; i < inserted.size(); i += 17) add_result(1 + i % 2, token_of(inserted[i]), "filtered");
    ASSERT_TRUE(record_undo_step(store_).has_value());
    expect_agree("generated");

    // Every row but a few of each number's first ones goes.
    Ids doomed;
    for (std::size_t i = 0; i < inserted.size(); ++i)
        if (i % 250 != 7) doomed.push_back(inserted[i]);
    step("la suppression", [&] { ASSERT_EQ(delete_recipients(store_, TargetIds{doomed}).value_or(-1), doomed.size()); });
    expect_agree("most rows deleted");
    small_change("most rows deleted");
    replay(false, "small change undone");
    replay(false, "deletion undone");
    replay(true, "deletion redone");
    replay(false, "deletion undone again");

    // A replacement in most phones: numbers 0610000000-0610000999 become 0610001000-0610001999, so rows
    // meet the rows of another number and the first rows of the numbers change.
    step("le remplacement", [&] {
        auto replaced = replace_in_cells(store_, TargetAll{}, Replace{Field{FieldPhone{}}, "061000", "061001", false, false},
                                         true);
        ASSERT_TRUE(replaced.has_value()) << replaced.error();
        ASSERT_GT(replaced->rows, 3'000);
    });
    expect_agree("phones replaced");
    small_change("phones replaced");
    replay(false, "small change undone");
    replay(false, "replacement undone");

    step("la purge", [&] { ASSERT_GT(purge_recipients(store_, "duplicate").value_or(0), 3'000); });
    expect_agree("duplicates purged");
    small_change("duplicates purged");
    replay(false, "small change undone");
    replay(false, "purge undone");

    // Back to before the insertion (its rows go as ranges of ids), then forward again.
    replay(false, "insertion undone");
    EXPECT_EQ(kept().size(), 0u);
    replay(true, "insertion redone");
    small_change("insertion redone");
}

// The store opens without the kept states; changes made before the first reading are in the states it makes,
// and states made inside a transaction that is rolled back are made again by the next reading.
TEST_F(StateTableTest, StatesAreMadeAtTheFirstReadingThatNeedsThem) {
    add_row(1, "33611111111");
    add_row(2, "33611111111");
    add_row(3, "33622222222");
    reopen();
    EXPECT_FALSE(made());
    // Changes before the first reading: nothing to keep, no one-pass filling for a large change.
    ASSERT_TRUE(update_recipient_field(store_, 1, FieldPhone{}, "0622222222").has_value());
    ASSERT_EQ(delete_recipients(store_, TargetIds{{3}}).value_or(-1), 1);
    EXPECT_FALSE(made());
    const Ids first_of_each{1, 2};
    ViewSpec ok;
    ok.state = "ok";
    EXPECT_EQ(build_view(store_, ok).value_or(Ids{999}), first_of_each) << "row 1 left the number of row 2";
    EXPECT_TRUE(made());
    expect_agree("made by a view");

    // Made by a count inside a transaction that is rolled back: gone with it, and made again.
    reopen();
    exec("BEGIN");
    ASSERT_TRUE(count_recipients_by_state(store_).has_value());
    EXPECT_TRUE(made());
    exec("ROLLBACK");
    EXPECT_FALSE(made());
    add_row(4, "33611111111");
    expect_agree("made again after the rollback");

    // The purge reads them too: it deletes the duplicate that the rows it made show.
    reopen();
    EXPECT_EQ(purge_recipients(store_, "duplicate").value_or(-1), 1);
    EXPECT_EQ(query("SELECT COUNT(*) FROM recipients WHERE id = 4"), "0");
    expect_agree("made by a purge");
}

// The bookkeeping between two requests of a sending (marks held and released, highlights, the results of the
// sending), kept once over the rows it names instead of row by row: the same answers as the state query, with
// a change of the sending's status among them kept by the triggers as always; a change that fails leaves the
// states as they were, and the triggers keep them afterwards.
TEST_F(StateTableTest, MarksAndResultsOfOneSendingKeptOnceAgreeWithTheStateQuery) {
    const auto list = [](const Ids& ids) {
        std::string out;
        for (std::int64_t id : ids) out += (out.empty() ? "" : ", ") + std::to_string(id);
        return "(" + out + ")";
    };
    for (std::uint64_t seed : {4u, 5u}) {
        std::mt19937_64 rng(seed);
        exec("DELETE FROM sendings; DELETE FROM recipients");
        generate(rng, store_);
        expect_agree("seed " + std::to_string(seed) + ", generated");
        for (std::int64_t sending = 10; sending < 40; ++sending) {
            static const char* const kKinds[] = {"real", "real", "legacy", "test"};
            static const char* const kResults[] = {"ok", "ok", "filtered", "invalid"};
            add_sending(sending, kKinds[rng() % 4], rng() % 5 == 0 ? "cancelled" : "pending");
            const Ids ids = all_ids();
            Ids held, released, highlighted, answered;
            for (std::int64_t id : ids) {
                switch (rng() % 8) {
                    case 0: held.push_back(id); break;
                    case 1: released.push_back(id); break;
                    case 2: highlighted.push_back(id); break;
                    case 3: answered.push_back(id); break;
                    default: break;
                }
            }
            Ids named = held;
            for (const Ids* more : {&released, &highlighted, &answered}) named.insert(named.end(), more->begin(), more->end());
            const bool fails = sending % 10 == 9;
            const bool errs = sending % 7 == 3;
            auto kept = keep_states_of(store_, sending, named, [&]() -> std::expected<void, std::string> {
                exec("UPDATE recipients SET sent_marked_at = '2026-03-01T10:00:00Z' WHERE sent_marked_at IS NULL AND id "
                     "IN " + list(held));
                exec("UPDATE recipients SET sent_marked_at = NULL WHERE id IN " + list(released));
                exec("UPDATE recipients SET highlight = " + std::to_string(1 + rng() % 3) + " WHERE id IN " +
                     list(highlighted));
                for (std::int64_t id : answered) add_result(sending, token_of(id), kResults[rng() % 4]);
                if (errs) exec("UPDATE sendings SET status = 'error' WHERE id = " + std::to_string(sending));
                if (fails) return std::unexpected(std::string("échec"));
                return {};
            });
            const std::string where = "seed " + std::to_string(seed) + ", sending " + std::to_string(sending);
            EXPECT_EQ(kept.has_value(), !fails) << where;
            expect_agree(where);
            if (HasFailure()) return;
            if (fails) {
                ASSERT_TRUE(set_recipients_sent(store_, TargetIds{{ids.front(), ids.back()}}, true).has_value());
                expect_agree(where + ", then marked by hand");
            }
        }
    }
    // Before the states are made there is nothing to keep: the change alone.
    reopen();
    auto alone = keep_states_of(store_, 10, Ids{1}, [&]() -> std::expected<void, std::string> {
        exec("UPDATE recipients SET sent_marked_at = NULL");
        return {};
    });
    ASSERT_TRUE(alone.has_value()) << alone.error();
    EXPECT_FALSE(made());
    expect_agree("made after a change before they were");
}

TEST_F(StateTableTest, KeptStatesAreNoChangeOfTheDocument) {
    add_row(1, "33611111111");
    add_row(2, "33611111111");
    reopen();
    ASSERT_TRUE(count_recipients_by_state(store_).has_value());
    EXPECT_FALSE(has_unsaved_changes(store_)) << "making the states at the first reading changes nothing";
    auto copy = std::filesystem::temp_directory_path() / ("plumet_states_" + random_token() + ".plumet");
    ASSERT_TRUE(save_store_to(store_, copy).has_value());
    auto saved = open_store(copy);
    ASSERT_TRUE(saved.has_value()) << "the saved file keeps the format: " << saved.error();
    *saved = Store{};
    std::filesystem::remove(copy);
}

}  // namespace
}  // namespace plumet
