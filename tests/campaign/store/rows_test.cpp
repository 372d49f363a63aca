/*
 * Checks what is derived from stored recipients: their state, sent date, tokens, labels and block
 * reasons. The tests write rows, sendings and results through the fixture or direct SQL, then read
 * them back through the store's functions. Several rules are reachable by more than one path, such
 * as row by row, counted over the table, or listed, and the tests compare those paths so that they
 * cannot drift apart. The last part checks when a change of block reasons also recomputes the
 * current view held in store_.
 */
#include "campaign/store/rows.h"

#include <gtest/gtest.h>

#include "campaign/store/block_reasons.h"
#include "campaign/store/columns.h"
#include "campaign/store/view.h"
#include "support/store_fixture.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

class RowsTest : public test_support::CampaignTest {
protected:
    std::vector<std::string> labels() const override { return {"Nom", "Ville"}; }
    // Uses the row-by-row path, so comparing its answers with count_recipients_by_state checks two
    // separate computations of the same rule.
    RecipientState state(std::int64_t id) {
        auto rows = read_recipient_rows(store_, {id});
        EXPECT_TRUE(rows && rows->size() == 1);
        return rows->front().state;
    }
    // "-" stands for a recipient without a sent date.
    std::string sent_at(std::int64_t id) {
        auto rows = read_recipient_rows(store_, {id});
        return rows->front().sent_at.value_or("-");
    }
};

TEST_F(RowsTest, RowsInTheOrderOfTheIds) {
    EXPECT_TRUE(read_recipient_rows(store_, {})->empty());
    // The last two arguments are pieces of SQL, appended to the column list and to the values,
    // hence the leading commas and the quotes inside.
    add_row(3, "33612345678", true, ", c1", ", 'Dupont'");
    add_row(7, "33612345679");
    // The repeated 7 gives one row, at its first place, and the unknown 99 is skipped without an
    // error, so four ids give two rows: 7, then 3.
    auto rows = read_recipient_rows(store_, {7, 3, 7, 99});
    ASSERT_TRUE(rows.has_value()) << rows.error();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].id, 7);
    EXPECT_EQ((*rows)[1].id, 3);
    EXPECT_EQ((*rows)[1].values, (std::vector<std::string>{"Dupont", ""}));
    EXPECT_EQ((*rows)[0].values, (std::vector<std::string>{"", ""})) << "cells never set read as empty";
    EXPECT_EQ((*rows)[1].phone, "+33612345678");
    EXPECT_EQ((*rows)[1].msisdn, "33612345678");
}

TEST_F(RowsTest, StatesInTheirOrder) {
    add_row(1, "33611111111");
    add_row(2, "33611111111");  // duplicate of 1
    add_row(3, "33622222222", false, ", block_reason", ", 'blacklist'");  // invalid wins over a block
    add_row(4, "33622222222");  // an invalid earlier row makes no duplicate
    add_row(5, "33633333333", true, ", block_reason", ", 'blacklist'");
    add_row(6, "33633333333");  // a blocked earlier row still makes a duplicate
    EXPECT_EQ(state(1), RecipientState::ok);
    EXPECT_EQ(state(2), RecipientState::duplicate);
    EXPECT_EQ(state(3), RecipientState::invalid);
    EXPECT_EQ(state(4), RecipientState::ok);
    EXPECT_EQ(state(5), RecipientState::blacklist);
    EXPECT_EQ(state(6), RecipientState::duplicate);
    auto counts = count_recipients_by_state(store_);
    ASSERT_TRUE(counts.has_value());
    // Total 6, then ok 2 (rows 1 and 4), invalid 1 (row 3), duplicate 2 (rows 2 and 6) and
    // blacklist 1 (row 5). A row is counted under one state only, so 2 + 1 + 2 + 1 makes the
    // total.
    EXPECT_EQ(*counts, (RecipientCounts{6, 2, 1, 2, 1, 0, 0}));
}

TEST_F(RowsTest, FilteredOnlyWhenARealSendingFilteredAndNoneAccepted) {
    struct Case {
        std::string name;
        std::vector<std::tuple<std::string, std::string, std::string>> results;  // kind, status, result
        RecipientState expected;
    };
    // A filtered result counts only from a real sending with status sent. An ok result cancels it,
    // before or after, if it comes from a real or legacy sending that was sent; one from a test or
    // a cancelled sending does not.
    const std::vector<Case> cases = {
        {"real filtered", {{"real", "sent", "filtered"}}, RecipientState::filtered},
        {"error sending", {{"real", "error", "filtered"}}, RecipientState::ok},
        {"cancelled sending", {{"real", "cancelled", "filtered"}}, RecipientState::ok},
        {"legacy only", {{"legacy", "sent", "filtered"}}, RecipientState::ok},
        {"then accepted", {{"real", "sent", "filtered"}, {"real", "sent", "ok"}}, RecipientState::ok},
        {"accepted before", {{"legacy", "sent", "ok"}, {"real", "sent", "filtered"}}, RecipientState::ok},
        {"accepted in a cancelled one", {{"real", "sent", "filtered"}, {"real", "cancelled", "ok"}},
         RecipientState::filtered},
        {"accepted in a test", {{"real", "sent", "filtered"}, {"test", "sent", "ok"}}, RecipientState::filtered},
    };
    // Ids start above 100 so that the three digits fit in the phone: row 101 gets 33641010000.
    // Each case has its own number, and none turns into a duplicate of an earlier one.
    std::int64_t row = 100, sending = 100;
    for (const auto& c : cases) {
        ++row;
        const std::string token = add_row(row, "3364" + std::to_string(row) + "0000");
        for (const auto& [kind, status, result] : c.results) {
            add_sending(++sending, kind, status);
            add_result(sending, token, result);
        }
        EXPECT_EQ(state(row), c.expected) << c.name;
        auto counts = count_recipients_by_state(store_);
        // Rows are kept from case to case, so after the third case row is 103 and the total is 3.
        EXPECT_EQ(counts->total, row - 100);
    }
    // The three are "real filtered", "accepted in a cancelled one" and "accepted in a test".
    EXPECT_EQ(count_recipients_by_state(store_)->filtered, 3) << "the per-row and the whole-table texts agree";
}

TEST_F(RowsTest, SentDate) {
    // One row goes through the whole test and each step builds on the sendings before it, so the
    // order of the steps matters.
    const std::string t = add_row(1, "33611111111");
    EXPECT_EQ(sent_at(1), "-");
    add_sending(1, "test", "sent", "2026-01-05T00:00:00Z");
    add_result(1, t, "ok");
    EXPECT_EQ(sent_at(1), "-") << "test sendings do not count";
    add_sending(2, "real", "sent", "2026-02-01T00:00:00Z");
    add_result(2, t, "ok");
    EXPECT_EQ(sent_at(1), "2026-02-01T00:00:00Z");
    exec("UPDATE recipients SET sent_marked_at = '2026-03-01T00:00:00Z' WHERE id = 1");
    EXPECT_EQ(sent_at(1), "2026-03-01T00:00:00Z") << "a later manual mark wins";
    // The last argument is an SQL literal with its own quotes. April is later than the March mark,
    // so it wins, whereas the sending's other date, 10 February, would have lost to it.
    add_sending(3, "real", "scheduled", "2026-02-10T00:00:00Z", "'2026-04-01T00:00:00Z'");
    add_result(3, t, "ok");
    EXPECT_EQ(sent_at(1), "2026-04-01T00:00:00Z") << "a scheduled sending counts with its scheduled time";
    // sent_reset holds a sending id: sendings up to 3 stop counting, and sending 4 below counts
    // again. The manual mark is cleared too, as it would otherwise still give a date.
    exec("UPDATE recipients SET sent_marked_at = NULL, sent_reset = 3 WHERE id = 1");
    EXPECT_EQ(sent_at(1), "-") << "sendings made before the unmark no longer count";
    // The SQL condition names the table by the alias r, and must say the same as the date: no row
    // while sent_at is "-", one row once it has a value.
    EXPECT_EQ(query("SELECT COUNT(*) FROM recipients r WHERE " + std::string(kSentConditionSql)), "0");
    add_sending(4, "legacy", "sent", "2026-05-01T00:00:00Z");
    add_result(4, t, "ok");
    EXPECT_EQ(sent_at(1), "2026-05-01T00:00:00Z");
    EXPECT_EQ(query("SELECT COUNT(*) FROM recipients r WHERE " + std::string(kSentConditionSql)), "1");
    // Times written in other offsets are compared as instants: 11:30 at UTC+2 is before 10:00 UTC.
    add_sending(5, "real", "scheduled", "2026-05-02T00:00:00Z", "'2026-06-01T11:30:00+02:00'");
    add_result(5, t, "ok");
    add_sending(6, "real", "sent", "2026-06-01T10:00:00Z");
    add_result(6, t, "ok");
    EXPECT_EQ(sent_at(1), "2026-06-01T10:00:00Z");
    // As text, 10:29:59 would also sort after 10:00:00, so the mark would win if the offset were
    // ignored.
    exec("UPDATE recipients SET sent_marked_at = '2026-06-01T10:29:59.000+00:30' WHERE id = 1");
    EXPECT_EQ(sent_at(1), "2026-06-01T10:00:00Z") << "a mark at 09:59:59 UTC, written otherwise, is earlier";
    // One millisecond later is enough to win. Text order would fail the other way here, since "."
    // sorts before "Z".
    exec("UPDATE recipients SET sent_marked_at = '2026-06-01T10:00:00.001Z' WHERE id = 1");
    EXPECT_EQ(sent_at(1), "2026-06-01T10:00:00.001Z");
}

TEST_F(RowsTest, ListedRecipientsAgreeWithTheRowByRowRules) {
    // Every state, and the sent rule's cases: a real, a test, a cancelled and a legacy sending, a reset.
    add_row(1, "33611111111", true, ", c1, highlight", ", 'Dupont', 4");
    add_row(2, "33611111111", true, ", sent_marked_at", ", 't'");
    add_row(3, "33622222222", false);
    add_row(4, "33633333333", true, ", block_reason", ", 'bouncelist'");
    // Row 5's only result is in sending 1, which this reset excludes.
    add_row(5, "33644444444", true, ", sent_reset", ", 1");
    add_row(6, "33655555555");
    add_row(7, "33666666666");
    add_sending(1, "real", "sent");
    add_sending(2, "test", "sent");
    add_sending(3, "real", "cancelled");
    add_sending(4, "legacy", "sent");
    add_sending(5, "real", "sent");
    add_result(1, "d1", "ok");
    add_result(1, "d5", "ok");
    add_result(2, "d6", "ok");
    add_result(3, "d6", "ok");
    add_result(4, "d7", "ok");
    // Row 6 has ok results only in a test and a cancelled sending, so this one, from a real
    // sending that was sent, makes it filtered.
    add_result(5, "d6", "filtered");
    // Compares three readings of the same data: the listed recipients, the full rows and the SQL
    // sent condition. It runs before and after the changes below, so states kept from the first
    // reading must have been brought up to date for the second.
    const auto agree = [&](const std::string& when) {
        // Descending, to match the ORDER BY of the sent query, as the two id lists are compared as
        // text. 99 does not exist, and both readers must leave it out.
        const std::vector<std::int64_t> ids = {7, 6, 5, 4, 3, 2, 1, 99};
        auto columns = load_columns(store_);
        ASSERT_TRUE(columns.has_value());
        auto listed = read_listed_recipients(store_, *columns, ids);
        ASSERT_TRUE(listed.has_value()) << listed.error();
        auto rows = read_recipient_rows(store_, ids);
        auto sent = query("SELECT group_concat(id) FROM (SELECT r.id FROM recipients r WHERE " +
                          std::string(kSentConditionSql) + " ORDER BY r.id DESC)");
        // Fatal because the loop indexes both lists by the same i. Inside the lambda it leaves
        // only the lambda, and the test goes on.
        ASSERT_EQ(listed->size(), rows->size()) << when;
        std::string listed_sent;
        for (std::size_t i = 0; i < rows->size(); ++i) {
            const ListedRecipient& l = (*listed)[i];
            const RecipientRow& r = (*rows)[i];
            EXPECT_EQ(l.id, r.id) << when;
            EXPECT_EQ(l.state, r.state) << when << " row " << r.id;
            EXPECT_EQ((std::tuple{l.phone, l.country, l.highlight, l.values}),
                      (std::tuple{r.phone, r.country, r.highlight, r.values}))
                << when << " row " << r.id;
            if (l.sent) listed_sent += (listed_sent.empty() ? "" : ",") + std::to_string(l.id);
        }
        EXPECT_EQ(listed_sent, sent) << when;
    };
    agree("kept states made by the reading");
    // The same after changes the connection's triggers follow.
    exec("UPDATE recipients SET sent_reset = 5 WHERE id = 6");
    // Touches no recipient row, yet rows 1 and 5 have results in this sending.
    exec("UPDATE sendings SET status = 'cancelled' WHERE id = 1");
    exec("UPDATE recipients SET block_reason = NULL, sent_marked_at = 't' WHERE id = 4");
    // Rows 1 and 2 share a number, so deleting row 1 ends row 2's duplicate state although row 2
    // itself is not written.
    exec("DELETE FROM recipients WHERE id = 1");
    agree("after changes");
}

// Tokens in the order asked, for runs of following ids (an insertion's) mixed with others; an id missing
// inside or at the end of a run fails the call.
TEST_F(RowsTest, TokensOfRunsOfIds) {
    for (std::int64_t id : {1, 4, 5, 6, 7, 9}) add_row(id, "3361111111" + std::to_string(id));
    // Repeated ids give their token again, unlike read_recipient_rows, which returns a row once:
    // seven ids, seven tokens.
    EXPECT_EQ(*recipient_tokens(store_, {4, 5, 6, 7, 1, 6, 7}),
              (std::vector<std::string>{"d4", "d5", "d6", "d7", "d1", "d6", "d7"}));
    // In the first list 8 is missing between existing ids, so looking only at both ends of the run
    // would not notice. In the other two the missing id is the last.
    for (const std::vector<std::int64_t>& ids :
         {std::vector<std::int64_t>{6, 7, 8, 9}, std::vector<std::int64_t>{7, 8}, std::vector<std::int64_t>{9, 10}})
        EXPECT_TRUE(recipient_tokens(store_, ids).error().starts_with("Erreur du fichier de campagne : "))
            << ids.front();
}

TEST_F(RowsTest, ProblemOfInvalidNumbersTokensAndLabels) {
    // Written directly to get a phone that was never recognised as a number: number_ok is 0, and
    // the row must then carry a problem, while the valid row 4 has none.
    exec("INSERT INTO recipients (id, token, phone, msisdn, country, number_ok, created_at, updated_at) VALUES "
         "(1, 'd1', '06 12', '', '', 0, 't', 't')");
    auto rows = read_recipient_rows(store_, {1});
    ASSERT_TRUE(rows.has_value());
    EXPECT_TRUE((*rows)[0].problem.has_value());
    add_row(4, "33611111111");
    EXPECT_FALSE(read_recipient_rows(store_, {4})->front().problem.has_value());

    EXPECT_EQ(*recipient_tokens(store_, {4, 1}), (std::vector<std::string>{"d4", "d1"}));
    EXPECT_TRUE(recipient_tokens(store_, {4, 5}).error().starts_with("Erreur du fichier de campagne : "));

    EXPECT_EQ(state_label("filtered"), "Filtré à l'envoi");
    // A text that is no known state gives an empty label, and the match is case-sensitive, so "OK"
    // is unknown.
    EXPECT_EQ(state_label(""), "");
    EXPECT_EQ(state_label("OK"), "");
    set_interface_language(Language::English);
    EXPECT_NE(state_label("duplicate"), "Doublon");
    // The language is set without reference to a store, so it is put back to French, the language
    // of the messages expected in these tests.
    set_interface_language(Language::French);
    EXPECT_EQ(*count_recipients_by_state(store_), (RecipientCounts{2, 1, 1, 0, 0, 0, 0}));
}

TEST_F(RowsTest, BlockReasonsFollowTheCache) {
    add_row(1, "33611111111");
    add_row(2, "33622222222");
    exec("INSERT INTO recipients (id, token, phone, msisdn, country, number_ok, created_at, updated_at) VALUES "
         "(3, 'd3', 'x', '', '', 0, 't', 't')");
    mark_saved(store_);
    // Keyed by msisdn; false gives "blacklist" and true gives "bouncelist". Row 3 has no usable
    // number and must keep a NULL reason.
    BlocklistCache cache{{"33611111111", false}, {"33622222222", true}, {"", false}};
    // Returns how many rows changed, not how many are blocked: the same cache a second time gives
    // 0.
    EXPECT_EQ(*refresh_block_reasons(store_, cache), 2);
    EXPECT_EQ(query("SELECT group_concat(COALESCE(block_reason, '-'), ',') FROM (SELECT * FROM recipients ORDER BY id)"),
              "blacklist,bouncelist,-");
    EXPECT_FALSE(has_unsaved_changes(store_)) << "a refresh alone leaves a saved document clean";
    const std::string seen = query("SELECT block_seen_at FROM recipients WHERE id = 1");
    EXPECT_NE(seen, "NULL");
    EXPECT_EQ(*refresh_block_reasons(store_, cache), 0);

    cache["33611111111"] = true;
    exec("UPDATE recipients SET phone = 'changed' WHERE id = 2");  // an unsaved change
    // Only row 1 changes, from blacklist to bouncelist. Row 2 had its phone text edited but its
    // msisdn is the same, so its reason stands. The refresh must not hide that edit by making the
    // document look saved.
    EXPECT_EQ(*refresh_block_reasons(store_, cache), 1);
    EXPECT_EQ(query("SELECT block_reason FROM recipients WHERE id = 1"), "bouncelist");
    EXPECT_TRUE(has_unsaved_changes(store_));

    EXPECT_EQ(*refresh_block_reasons(store_, {}), 2) << "an empty cache clears every reason";
    EXPECT_EQ(query("SELECT COUNT(*) FROM recipients WHERE block_reason IS NOT NULL OR block_seen_at IS NOT NULL"), "0");

    ASSERT_TRUE(set_highlight_and_block(store_, {{1, 4, "blacklist"}, {2, std::nullopt, std::nullopt}}).has_value());
    EXPECT_EQ(query("SELECT highlight || block_reason FROM recipients WHERE id = 1"), "4blacklist");
    // The entry with highlight 11 makes the batch fail, so the 2 listed before it for row 1 must
    // not stay: the highlight is still 4.
    EXPECT_FALSE(set_highlight_and_block(store_, {{1, 2, std::nullopt}, {2, 11, std::nullopt}}).has_value());
    EXPECT_EQ(query("SELECT highlight FROM recipients WHERE id = 1"), "4") << "a failed batch is rolled back";
}

}  // namespace
}  // namespace plumet

namespace plumet {
namespace {

class BlockViewTest : public test_support::CampaignTest {};

TEST_F(BlockViewTest, AStateFilteredViewSeesNewlyBlockedRows) {
    add_row(1, "33611111111");
    add_row(2, "33622222222");
    ViewSpec blocked;
    blocked.state = "blacklist";
    ASSERT_TRUE(apply_view_spec(store_, blocked).has_value());
    // No row has a reason yet, so the filter selects nothing.
    EXPECT_TRUE(store_.view_ids.empty());
    // The view is not applied again after this: the refresh itself must recompute it, because a
    // changed reason changes which rows the state filter keeps.
    ASSERT_EQ(*refresh_block_reasons(store_, {{"33622222222", false}}), 1);
    EXPECT_EQ(store_.view_ids, std::vector<std::int64_t>{2});

    // Without a state filter, state sort or finder, the view is not recomputed.
    ASSERT_TRUE(apply_view_spec(store_, ViewSpec{}).has_value());
    // Inserted by SQL, which does not touch view_ids. Row 3 would enter the unfiltered view if it
    // were recomputed, so its absence below shows that it was not.
    exec("INSERT INTO recipients (id, token, phone, msisdn, country, number_ok, created_at, updated_at) VALUES "
         "(3, 'd3', 'p', '33633333333', 'FR', 1, 't', 't')");
    // Two changes: row 3 gains a reason, and row 2 loses its own because its number is not in this
    // cache.
    ASSERT_EQ(*refresh_block_reasons(store_, {{"33633333333", false}}), 2);
    EXPECT_EQ(store_.view_ids, (std::vector<std::int64_t>{1, 2})) << "the view was left as it was";
}

}  // namespace
}  // namespace plumet
