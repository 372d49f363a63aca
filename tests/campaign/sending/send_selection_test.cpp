// The send selection on small campaign documents: the order in which the reasons to leave a recipient out
// apply (duplicates of a blocked first row, filtered against accepted, sent marks reset), the highlight,
// rule and limit filters, the rows' values in column order, and an agreement with the whole-list query of
// the rules, written out plainly, on a seeded document before and after changes.
#include "campaign/sending/send_selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "campaign/sending/sending_records.h"
#include "campaign/store/block_reasons.h"
#include "campaign/store/columns.h"
#include "campaign/store/edits.h"
#include "campaign/store/marks.h"
#include "campaign/store/rows.h"
#include "campaign/store/undo.h"
#include "support/store_fixture.h"

namespace plumet {
namespace {

// The counts as "selected invalid duplicate blocked filtered alreadySent byColor byRules byLimit".
std::string counts_text(const SelectionCounts& c) {
    // The expected strings below depend on this order. Each recipient falls under exactly one of
    // the nine counters, so they add up to the size of the list: "3 1 3 2 1 2 0 0 0" accounts for
    // 12 recipients. Landlines and territories are not part of that sum and are checked apart.
    return std::to_string(c.selected) + " " + std::to_string(c.invalid) + " " + std::to_string(c.duplicate) + " " +
           std::to_string(c.blocked) + " " + std::to_string(c.filtered) + " " + std::to_string(c.already_sent) +
           " " + std::to_string(c.by_color) + " " + std::to_string(c.by_rules) + " " + std::to_string(c.by_limit);
}

// A row without an id shows as -1, which no recipient of these tests has, so it would make the
// comparison fail.
std::vector<std::int64_t> ids_of(const SendSelection& s) {
    std::vector<std::int64_t> ids;
    for (const SendRow& row : s.rows) ids.push_back(row.id.value_or(-1));
    return ids;
}

class SendSelectionTest : public test_support::CampaignTest {
protected:
    std::vector<std::string> labels() const override { return {"Nom", "Ville"}; }

    // A readable mobile number of France unless said otherwise.
    void add(std::int64_t id, const std::string& msisdn, const std::string& set = "") {
        // An empty number is stored as unreadable, which is how a test asks for an invalid
        // recipient.
        add_row(id, msisdn, !msisdn.empty());
        exec("UPDATE recipients SET mobile = 1 WHERE id = " + std::to_string(id));
        // Applied after the mobile flag, so that a test can override it, as "mobile = 0" does for
        // a landline.
        if (!set.empty()) exec("UPDATE recipients SET " + set + " WHERE id = " + std::to_string(id));
    }
    // On an error the test fails here and goes on with an empty selection. The error is read only
    // in that case, as a result that holds a value has none.
    SendSelection select(const Filters& filters) {
        auto s = select_send_rows(store_, filters);
        EXPECT_TRUE(s.has_value()) << s.error();
        return s ? std::move(*s) : SendSelection{};
    }
};

// Row 4 is invalid, though also blocked and marked. Rows 2, 3 and 8 repeat an earlier number. Rows
// 1 and 9 are blocked, 9 although it was filtered too. Row 5 is filtered, 6 and 7 were already
// sent, and 10, 11 and 12 remain.
TEST_F(SendSelectionTest, EachRecipientLeftOutCountsUnderTheFirstReasonThatApplies) {
    add(1, "33611111111", "block_reason = 'blacklist'");
    add(2, "33611111111");  // a duplicate of a blocked first row
    add(3, "33611111111");
    add(4, "", "block_reason = 'bouncelist', sent_marked_at = 'x'");  // unreadable, blocked and marked
    add(5, "33622222222");                                             // filtered by the web API
    add(6, "33633333333");                                             // accepted earlier
    add(7, "33644444444", "sent_marked_at = '2026-01-01T00:00:00.000Z'");
    add(8, "33622222222");                                     // a duplicate of a filtered first row
    add(9, "33655555555", "block_reason = 'bouncelist'");      // blocked and filtered
    add(10, "33666666666", "c1 = 'Martin', c2 = 'Lyon'");
    add(11, "33177777777", "mobile = 0");                      // a landline of France
    add(12, "262692000000", "country = 'RE'");
    // Results are tied to recipients by token, which is "d" followed by the id in these documents.
    add_sending(1, "real", "sent");
    add_result(1, "d5", "filtered");
    add_result(1, "d6", "ok");
    add_result(1, "d9", "filtered");

    SendSelection s = select(Filters{});
    EXPECT_EQ(counts_text(s.counts), "3 1 3 2 1 2 0 0 0");
    EXPECT_EQ(ids_of(s), (std::vector<std::int64_t>{10, 11, 12}));
    // Landlines and territories describe the selected rows only: FR counts rows 10 and 11, not the
    // other French numbers that were left out.
    EXPECT_EQ(s.counts.landlines, 1);
    EXPECT_EQ(s.counts.territories.count("RE"), 1);
    EXPECT_EQ(s.counts.territories.count("FR"), 2);
    ASSERT_FALSE(s.rows.empty());
    EXPECT_EQ(s.rows[0], (SendRow{10, "d10", "33666666666", "FR", {"Martin", "Lyon"}}));

    Filters duplicates;
    // Rows 2, 3 and 8 are now selected although the first rows of their numbers are blocked or
    // filtered. Both reasons belong to the row and its token, not to the number, so only the
    // duplicate rule had kept them out.
    duplicates.allow_duplicates = true;
    s = select(duplicates);
    EXPECT_EQ(counts_text(s.counts), "6 1 0 2 1 2 0 0 0") << "the duplicates go on to the other rules";
    EXPECT_EQ(ids_of(s), (std::vector<std::int64_t>{2, 3, 8, 10, 11, 12}));
}

// An acceptance outweighs a filtering whichever came first, and test sendings count for neither. A
// filtering also needs a real sending that is neither cancelled nor in error, while an acceptance
// may come from a legacy one too.
TEST_F(SendSelectionTest, FilteredAndAlreadySentFollowTheSendingsThatCount) {
    struct Case {
        const char* name;
        std::vector<std::tuple<const char*, const char*, const char*>> sendings;  // kind, status, result
        std::string set;  // on the recipient, after the sendings
        std::string expected;  // the counter, or "kept"
    };
    // In the last two cases sent_reset holds the id of sending 1, which hides acceptances up to
    // that id. With one sending the recipient is free again; with a second, id 2 is greater than 1
    // and counts.
    const std::vector<Case> cases = {
        {"filtered in a real sending", {{"real", "sent", "filtered"}}, "", "filtered"},
        {"filtered in a cancelled one", {{"real", "cancelled", "filtered"}}, "", "kept"},
        {"filtered in one in error", {{"real", "error", "filtered"}}, "", "kept"},
        {"filtered in a test sending", {{"test", "sent", "filtered"}}, "", "kept"},
        {"filtered, then accepted", {{"real", "sent", "filtered"}, {"real", "sent", "ok"}}, "", "alreadySent"},
        {"accepted by a legacy sending, then filtered", {{"legacy", "sent", "ok"}, {"real", "sent", "filtered"}}, "",
         "alreadySent"},
        {"filtered, accepted only by a cancelled one", {{"real", "sent", "filtered"}, {"real", "cancelled", "ok"}},
         "", "filtered"},
        {"accepted by a test sending", {{"test", "sent", "ok"}}, "", "kept"},
        {"accepted by a scheduled sending", {{"real", "scheduled", "ok"}}, "", "alreadySent"},
        {"marked by hand", {}, "sent_marked_at = 'x'", "alreadySent"},
        {"accepted, then its mark reset", {{"real", "sent", "ok"}}, "sent_reset = 1", "kept"},
        {"accepted again after the reset", {{"real", "sent", "ok"}, {"real", "sent", "ok"}}, "sent_reset = 1",
         "alreadySent"},
    };
    for (const Case& c : cases) {
        // Starting from empty tables lets the sending ids begin at 1 again, which the sent_reset =
        // 1 cases need.
        exec("DELETE FROM sendings; DELETE FROM recipients");
        add(1, "33611111111");
        std::int64_t id = 0;
        for (const auto& [kind, status, result] : c.sendings) {
            add_sending(++id, kind, status);
            add_result(id, "d1", result);
        }
        if (!c.set.empty()) exec("UPDATE recipients SET " + c.set + " WHERE id = 1");
        const SelectionCounts counts = select(Filters{}).counts;
        // With a single recipient just one counter is 1, and its name is the result. An unexpected
        // counter gives the whole line of counts, so the failure message shows where the recipient
        // went.
        const std::string got = counts.selected ? "kept"
                                : counts.filtered ? "filtered"
                                : counts.already_sent ? "alreadySent"
                                                      : counts_text(counts);
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

// Ids far apart, results left by recipients since removed, and acceptances spread over several sendings.
TEST_F(SendSelectionTest, AcceptancesReachTheirRecipientsWhateverTheIdsAndTheLeftoverResults) {
    // The last four digits of the id end the number: 3 gives 33610003 and 20,000,000 gives
    // 33610000. The five numbers differ, so no recipient is left out as a duplicate.
    for (const std::int64_t id : {3LL, 4LL, 5LL, 20'000'000LL, 20'000'001LL})
        add(id, "3361000" + std::to_string(id % 10000));
    add_sending(1, "real", "sent");
    add_sending(2, "legacy", "sent");
    add_sending(3, "real", "cancelled");
    add_result(1, "d20000000", "ok");
    add_result(1, "d0", "ok");  // tokens of removed recipients, before, between and after the others
    add_result(1, "d35", "ok");
    add_result(1, "dz", "ok");
    add_result(2, "d3", "ok");
    // Sending 2 is recorded for this recipient before sending 1, so the greatest sending id must
    // be kept, not the one met last.
    add_result(2, "d20000001", "ok");
    add_result(1, "d20000001", "ok");
    // Sending 3 is cancelled, so its acceptance must leave recipient 4 selectable.
    add_result(3, "d4", "ok");
    // The recipient was accepted by sendings 1 and 2. A reset at 1 leaves sending 2 in force and
    // it stays out; a reset at 2, further down, covers both and it comes back.
    exec("UPDATE recipients SET sent_reset = 1 WHERE id = 20000001");
    SendSelection s = select(Filters{});
    EXPECT_EQ(counts_text(s.counts), "2 0 0 0 0 3 0 0 0");
    EXPECT_EQ(ids_of(s), (std::vector<std::int64_t>{4, 5}));
    exec("UPDATE recipients SET sent_reset = 2 WHERE id = 20000001");
    s = select(Filters{});
    EXPECT_EQ(ids_of(s), (std::vector<std::int64_t>{4, 5, 20'000'001}));
}

TEST_F(SendSelectionTest, HighlightRulesAndLimit) {
    // Ids 1 to 5 get colour 2, ids 6 to 8 colour 3 and the seven others none. The eight odd ids
    // hold "Martín", the seven even ones "Durand". The expected counts below follow from these
    // figures, and the numbers all differ so that none is a duplicate.
    for (std::int64_t id = 1; id <= 15; ++id) {
        const std::string highlight = id <= 5 ? "2" : id <= 8 ? "3" : "NULL";
        add(id, "336000000" + std::to_string(10 + id),
            "highlight = " + highlight + ", c1 = '" + (id % 2 ? "Martín" : "Durand") + "'");
    }
    struct Case {
        const char* name;
        Filters filters;
        std::string expected;
    };
    // Spaces around the value, capitals and the missing accent must all be ignored for this to
    // match "Martín".
    const Rule martin{"c1", "equals", " MARTIN "};
    const Rule durand{"c1", "equals", "durand"};
    // The filters are given by position: duplicates allowed, colours, rows without colour, rules,
    // any rule enough, limit. In the last case ids 6 to 8 have colour 3, the limit of 2 takes 6
    // and 7, and only 8 counts under the limit; the 12 others keep the colour as their reason.
    const std::vector<Case> cases = {
        {"no colour keeps everybody, whatever colorNone says", {false, {}, true, {}, false, std::nullopt},
         "15 0 0 0 0 0 0 0 0"},
        {"one colour", {false, {2}, false, {}, false, std::nullopt}, "5 0 0 0 0 0 10 0 0"},
        {"one colour and the rows without", {false, {2}, true, {}, false, std::nullopt}, "12 0 0 0 0 0 3 0 0"},
        {"a rule, accents and case ignored", {false, {}, false, {martin}, false, std::nullopt}, "8 0 0 0 0 0 0 7 0"},
        {"any of two rules", {false, {}, false, {martin, durand}, true, std::nullopt}, "15 0 0 0 0 0 0 0 0"},
        {"all of two rules", {false, {}, false, {martin, durand}, false, std::nullopt}, "0 0 0 0 0 0 0 15 0"},
        {"a limit", {false, {}, false, {}, false, 10}, "10 0 0 0 0 0 0 0 5"},
        {"a limit of 0", {false, {}, false, {}, false, 0}, "15 0 0 0 0 0 0 0 0"},
        {"a negative limit", {false, {}, false, {}, false, -4}, "15 0 0 0 0 0 0 0 0"},
        {"the limit after the colours: later rows keep their own reason", {false, {3}, false, {}, false, 2},
         "2 0 0 0 0 0 12 0 1"},
    };
    for (const Case& c : cases) EXPECT_EQ(counts_text(select(c.filters).counts), c.expected) << c.name;
    // The limit keeps the first rows in id order, not just the right number of them.
    EXPECT_EQ(ids_of(select({false, {}, false, {}, false, 10})),
              (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

    // An unknown operator fails the whole selection with a message, rather than being skipped and
    // letting everybody through.
    Filters bad;
    bad.rules = {{"c1", "bizarre", "x"}};
    EXPECT_EQ(select_send_rows(store_, bad).error(), "Opérateur de recherche inconnu : bizarre");
}

TEST_F(SendSelectionTest, ValuesFollowTheColumnOrder) {
    add(1, "33611111111", "c1 = 'Martin'");
    // Ville now comes before Nom, so c1 must be read into the second place. The empty c2 still
    // takes its place as "", which keeps values and columns aligned.
    ASSERT_TRUE(reorder_columns(store_, {2, 1}).has_value());
    SendSelection s = select(Filters{});
    ASSERT_EQ(s.rows.size(), 1u);
    EXPECT_EQ(s.rows[0].values, (std::vector<std::string>{"", "Martin"}));
    exec("DROP TABLE settings");
    Filters rules;
    rules.rules = {{"c1", "equals", "Martin"}};
    EXPECT_TRUE(select_send_rows(store_, rules).has_value()) << "the selection reads no setting";
    // With c2 gone the selection can't be read: the database error must come back as a message
    // with the usual prefix, not as an empty selection.
    exec("ALTER TABLE recipients RENAME COLUMN c2 TO c9");
    EXPECT_EQ(select_send_rows(store_, Filters{}).error().rfind("Erreur du fichier de campagne : ", 0), 0u);
}

// Kept states that no longer follow the list (their keeping stopped by hand here) give an error, never counts
// that describe other rows.
TEST_F(SendSelectionTest, KeptStatesOutOfStepWithTheListAreAnError) {
    add(1, "33611111111");
    add(2, "33622222222");
    // A first selection that agrees with the list, so that the error further down can only come
    // from the change made after it.
    ASSERT_EQ(select(Filters{}).counts.selected, 2);
    // This temporary trigger passes deletions on to the kept states. Once it is dropped, the
    // deletion below leaves them describing a recipient that is no longer in the list.
    exec("DROP TRIGGER temp.states_recipient_del");
    exec("DELETE FROM recipients WHERE id = 2");
    auto s = select_send_rows(store_, Filters{});
    ASSERT_FALSE(s.has_value());
    EXPECT_NE(s.error().find("out of step"), std::string::npos) << s.error();
}

// The rules as one query over the whole list, each recipient decided by the first rule that applies.
SelectionCounts plain_selection(Store& store, const Filters& f, std::vector<std::int64_t>& kept) {
    // Columns 0 to 4 are yes or no answers in the order of the rules, followed by the highlight,
    // the id and c1. A duplicate is a row whose number is readable on a row with a smaller id. A
    // missing sent_reset counts as 0, below the ids the tests give to sendings, so that no
    // acceptance is hidden.
    const std::string sql =
        "SELECT r.number_ok, EXISTS (SELECT 1 FROM recipients d WHERE d.msisdn = r.msisdn AND d.id < r.id AND "
        "d.number_ok = 1), r.block_reason IS NOT NULL, r.token IN (SELECT sf.token FROM sending_recipients sf JOIN "
        "sendings s3 ON s3.id = sf.sending_id WHERE sf.result = 'filtered' AND s3.kind = 'real' AND s3.status NOT "
        "IN ('cancelled', 'error') AND NOT EXISTS (SELECT 1 FROM sending_recipients so JOIN sendings s4 ON s4.id = "
        "so.sending_id WHERE so.token = sf.token AND so.result = 'ok' AND s4.kind IN ('real', 'legacy') AND "
        "s4.status <> 'cancelled')), (r.sent_marked_at IS NOT NULL OR EXISTS (SELECT 1 FROM sending_recipients sr "
        "JOIN sendings s2 ON s2.id = sr.sending_id WHERE sr.token = r.token AND sr.result = 'ok' AND s2.kind IN "
        "('real', 'legacy') AND s2.status <> 'cancelled' AND s2.id > COALESCE(r.sent_reset, 0))), r.highlight, "
        "r.id, r.c1 FROM recipients r ORDER BY r.id";
    auto stmt = store.conn.prepare(sql);
    SelectionCounts c;
    while (stmt && stmt->step().value_or(false)) {
        const std::optional<std::int64_t> highlight = stmt->optional_int64(5);
        // Without chosen colours everybody passes and color_none has no effect. With some, a row
        // without highlight passes only if color_none is set.
        const bool color_ok = f.colors.empty() ||
                              (highlight ? std::ranges::find(f.colors, *highlight) != f.colors.end() : f.color_none);
        const bool rule_ok = f.rules.empty() || stmt->text(7) == "Martin";  // the one rule these cases use
        // The order of these branches is the rule itself: moving one changes the counter of rows
        // that have several reasons. The limit comes last, so it only sees rows that passed
        // everything else.
        if (stmt->int64(0) == 0) ++c.invalid;
        else if (!f.allow_duplicates && stmt->int64(1)) ++c.duplicate;
        else if (stmt->int64(2)) ++c.blocked;
        else if (stmt->int64(3)) ++c.filtered;
        else if (stmt->int64(4)) ++c.already_sent;
        else if (!color_ok) ++c.by_color;
        else if (!rule_ok) ++c.by_rules;
        else if (f.limit && *f.limit > 0 && c.selected >= *f.limit) ++c.by_limit;
        else {
            ++c.selected;
            kept.push_back(stmt->int64(6));
        }
    }
    return c;
}

TEST_F(SendSelectionTest, AgreesWithTheWholeListQueryOnASeededDocumentBeforeAndAfterChanges) {
    // The fixed seed repeats the same draws at each run, so a disagreement can be reproduced.
    // Adding or removing a draw changes everything drawn after it.
    std::mt19937_64 rng(42);
    // Values listed twice are drawn twice as often: half of the sendings are real and half of the
    // results are acceptances.
    const char* const kinds[] = {"real", "real", "legacy", "test"};
    const char* const statuses[] = {"sent", "scheduled", "cancelled", "error"};
    const char* const results[] = {"ok", "ok", "filtered", "invalid"};
    for (std::int64_t s = 1; s <= 8; ++s) add_sending(s, kinds[rng() % 4], statuses[rng() % 4]);
    for (std::int64_t id = 1; id <= 600; ++id) {
        const bool readable = rng() % 10 != 0;
        // About 540 readable rows share at most 250 numbers, so duplicates are plentiful. One row
        // in ten has no number and is invalid.
        add(id, readable ? "3361000" + std::to_string(1000 + rng() % 250) : "");
        std::string set = "c1 = '" + std::string(rng() % 3 ? "Martin" : "Durand") + "'";
        if (rng() % 8 == 0) set += ", block_reason = 'blacklist'";
        if (rng() % 3) set += ", highlight = " + std::to_string(1 + rng() % 3);
        if (rng() % 20 == 0) set += ", sent_marked_at = 'x'";
        // Values from 0 to 8 against sendings 1 to 8 cover the whole range: 0 hides no acceptance,
        // 8 hides all of them.
        if (rng() % 10 == 0) set += ", sent_reset = " + std::to_string(rng() % 9);
        exec("UPDATE recipients SET " + set + " WHERE id = " + std::to_string(id));
        for (std::int64_t s = 1; s <= 8; ++s)
            if (rng() % 6 == 0) add_result(s, "d" + std::to_string(id), results[rng() % 4]);
    }
    const std::vector<Filters> filters = {
        Filters{},
        {true, {}, false, {}, false, std::nullopt},
        {false, {1, 3}, true, {}, false, std::nullopt},
        {false, {}, false, {{"c1", "equals", "Martin"}}, false, 40},
        {true, {2}, false, {{"c1", "equals", "martin"}}, false, std::nullopt},
    };
    // The ids are compared as well as the counts, since two different selections can have the same
    // counts.
    const auto agree = [&](const char* when) {
        for (std::size_t i = 0; i < filters.size(); ++i) {
            std::vector<std::int64_t> kept;
            const SelectionCounts expected = plain_selection(store_, filters[i], kept);
            const SendSelection got = select(filters[i]);
            EXPECT_EQ(counts_text(got.counts), counts_text(expected)) << when << ", filters " << i;
            EXPECT_EQ(ids_of(got), kept) << when << ", filters " << i;
        }
    };
    agree("as made");
    // These changes are written straight to the tables, without the document's own operations, and
    // the kept states must follow them all the same.
    exec("DELETE FROM recipients WHERE id % 7 = 0");
    exec("UPDATE recipients SET block_reason = NULL WHERE id % 5 = 0");
    // The number lies in the range drawn above, so these rows, including some that were
    // unreadable, join one group of duplicates.
    exec("UPDATE recipients SET msisdn = '33610001000', number_ok = 1 WHERE id % 11 = 0");
    exec("UPDATE sendings SET status = 'cancelled' WHERE id = 2");
    exec("DELETE FROM sendings WHERE id = 3");
    agree("after changes");

    // The document's own operations, each an undo step, then undone and redone.
    const auto ids_where = [&](const std::string& condition) {
        std::vector<std::int64_t> ids;
        auto stmt = store_.conn.prepare("SELECT id FROM recipients WHERE " + condition + " ORDER BY id");
        while (stmt && stmt->step().value_or(false)) ids.push_back(stmt->int64(0));
        return ids;
    };
    // The first record closes whatever is pending, so that the step holds only this change; the
    // label is set before the change and the second record closes the step. An ASSERT here leaves
    // the lambda only, not the test.
    const auto step = [&](const char* label, const auto& change) {
        ASSERT_TRUE(record_undo_step(store_).has_value());
        set_pending_undo_label(store_, label);
        change();
        ASSERT_TRUE(record_undo_step(store_).has_value());
        agree(label);
    };
    // Some rows are highlighted and then cleared within the same step: 29 matches both conditions
    // and ends without a colour.
    step("highlight", [&] {
        ASSERT_TRUE(set_highlight(store_, TargetIds{ids_where("id % 4 = 1")}, 3).has_value());
        ASSERT_TRUE(set_highlight(store_, TargetIds{ids_where("id % 9 = 2")}, std::nullopt).has_value());
    });
    const auto set_sent = [&](const std::string& condition, bool sent) {
        ASSERT_TRUE(set_recipients_sent(store_, TargetIds{ids_where(condition)}, sent).has_value());
    };
    step("marked as sent", [&] { set_sent("id % 6 = 1", true); });
    // Overlaps the marks of the step before: recipient 31 was marked there and is reset here.
    step("sent marks reset", [&] { set_sent("id % 5 = 1", false); });
    // "d999" belongs to no recipient, as ids stop at 600; it must be passed over without failing
    // the call.
    step("marked as sent by token", [&] { ASSERT_TRUE(mark_recipients_sent(store_, {"d2", "d4", "d8", "d999"})); });
    std::int64_t sending = 0;
    step("a sending recorded", [&] {
        NewSending s{std::nullopt, "real", "Campagne", "2026-06-01T10:00:00Z", std::nullopt, 3, 1, 1, std::nullopt};
        auto id = insert_sending(store_, s);
        ASSERT_TRUE(id.has_value()) << id.error();
        sending = *id;
        const auto entry = [](std::int64_t r) { return SendRecipientResult{"d" + std::to_string(r), "p", {}, {}}; };
        SendResponse answer;
        for (const std::int64_t r : ids_where("id % 8 = 3")) answer.ok.push_back(entry(r));
        // A recipient can be in both lists: 43 matches the two conditions. Its token is then
        // stored once, as accepted, since the first list wins.
        for (const std::int64_t r : ids_where("id % 13 = 4")) answer.filtered.push_back(entry(r));
        answer.sending_id = "api-9";
        ASSERT_TRUE(record_send_result(store_, sending, answer, false).has_value());
    });
    step("block lists", [&] {
        BlocklistCache cache;
        // Only every third number has an entry, with values that alternate between true and false
        // (1000 true, 1003 false). The numbers in between are unknown to the cache.
        for (int n = 1000; n < 1250; n += 3) cache["3361000" + std::to_string(n)] = n % 2 == 0;
        ASSERT_TRUE(refresh_block_reasons(store_, cache).has_value());
    });
    // Two undos, a redo, an undo and two redos: the history goes back two steps at most and ends
    // where it started, and the selection is compared after each move.
    for (const bool redo : {false, false, true, false, true, true}) {
        auto replayed = replay_undo_log(store_, redo);
        ASSERT_TRUE(replayed.has_value()) << replayed.error();
        agree(redo ? "redo" : "undo");
    }
    step("the sending deleted", [&] { ASSERT_TRUE(delete_sending(store_, sending).has_value()); });
}

}  // namespace
}  // namespace plumet
