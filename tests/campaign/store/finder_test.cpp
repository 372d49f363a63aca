/*
 * Checks how rules and finders become SQL conditions and which recipients they select, on a
 * campaign file with two columns. The tests add rows with known ids and compare the matching ids,
 * joined into a text such as "1,3", with a written outcome; an error message comes back through
 * the same text, so one table can hold both results and refusals. Rules go straight to
 * match_recipient_ids, finders go through build_view, and one test reads the conditions and
 * parameters that build_finder_sql adds to an SqlFilter.
 */
#include "campaign/store/finder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "campaign/store/columns.h"
#include "campaign/store/rows.h"
#include "support/store_fixture.h"
#include "campaign/store/view.h"

namespace plumet {
namespace {

// Two columns: c1 "Nom" and c2 "Ville".
class FinderTest : public test_support::CampaignTest {
protected:
    std::vector<std::string> labels() const override { return {"Nom", "Ville"}; }

    // Doubles each single quote, as an SQL text literal needs: l'eau becomes 'l''eau'.
    static std::string quoted(const std::string& text) {
        std::string out = "'";
        for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
        return out + "'";
    }
    // A valid French mobile row with the given name; NULL leaves the cell unset.
    std::string add_named(std::int64_t id, const std::string& name, const std::string& city = "Paris") {
        // The last digit of the number is the id modulo 10, so ids 1 and 11 would share a number
        // and one would become a duplicate. The tests here keep to ids below 10.
        return add_row(id, "3361234560" + std::to_string(id % 10), true, ", c1, c2",
                       ", " + (name == "NULL" ? name : quoted(name)) + ", " + quoted(city));
    }
    // An unordered_set has no fixed order, so the ids are sorted before they are compared.
    static std::vector<std::int64_t> sorted(const std::unordered_set<std::int64_t>& ids) {
        std::vector<std::int64_t> out(ids.begin(), ids.end());
        std::sort(out.begin(), out.end());
        return out;
    }
    // With any set, a row needs to match one rule; without it, a row must match them all.
    std::string rules_outcome(const std::vector<Rule>& rules, bool any) {
        auto ids = match_recipient_ids(store_, rules, any);
        if (!ids) return ids.error();
        std::string out;
        for (std::int64_t id : sorted(*ids)) out += (out.empty() ? "" : ",") + std::to_string(id);
        return out;
    }
    // The ids that the grid shows with only this finder, in id order, or the error.
    std::string finder_outcome(const Finder& finder) {
        ViewSpec spec;
        spec.finder = finder;
        auto ids = build_view(store_, spec);
        if (!ids) return ids.error();
        std::string out;
        for (std::int64_t id : *ids) out += (out.empty() ? "" : ",") + std::to_string(id);
        return out;
    }
};

TEST_F(FinderTest, RuleOperatorsFoldBothSides) {
    // Row 2 differs from row 1 by its trailing space alone, and rows 4, 5 and 6 are the three
    // kinds of empty cell: NULL, blanks and the empty text.
    add_named(1, "ELODIE");
    add_named(2, "ELODIE ");
    add_named(3, "oeuvre");
    add_named(4, "NULL");
    add_named(5, "   ");
    add_named(6, "");
    add_named(7, "Mélodie Durand");
    add_named(8, "Paweł");
    exec("UPDATE recipients SET country = 'BE' WHERE id = 7");

    struct Case {
        std::string field, op, value, outcome;
    };
    // The negative operators keep rows without a value: not_contains "lodi" includes row 4, which
    // a bare SQL comparison with NULL would drop. The value is trimmed before it is folded, so
    // ends "DIE " looks for "die" and finds row 1, while row 2 ends with a space and is left out.
    // A rule with a blank value, or on a field that does not exist, is skipped and so lets every
    // row through.
    const std::vector<Case> cases = {
        {"c1", "equals", "  Élodie ", "1"},  // the value is trimmed, the cell is not
        {"c1", "not_equals", "élodie", "2,3,4,5,6,7,8"},
        {"c1", "contains", "LODI", "1,2,7"},
        {"c1", "not_contains", "lodi", "3,4,5,6,8"},
        {"c1", "starts", "Œu", "3"},  // both sides fold to "oeu", three characters
        {"c1", "not_starts", "œu", "1,2,4,5,6,7,8"},
        {"c1", "ends", "DIE ", "1"},
        {"c1", "ends", "durand", "7"},
        {"c1", "not_ends", "and", "1,2,3,4,5,6,8"},
        {"c1", "ends", "WEŁ", "8"},  // three characters, four bytes
        {"c1", "empty", "", "4,5,6"},  // missing, empty and blank cells
        {"c1", "not_empty", "ignored", "1,2,3,7,8"},
        {"c1", "equals", "   ", "1,2,3,4,5,6,7,8"},        // no value: skipped
        {"c1", "whatever", "", "1,2,3,4,5,6,7,8"},        // skipped before its operator is looked at
        {"c1", "like", "x", "Opérateur de recherche inconnu : like"},
        {"c99", "equals", "elodie", "1,2,3,4,5,6,7,8"},    // a deleted column is skipped
        {"nom", "equals", "elodie", "1,2,3,4,5,6,7,8"},    // merge keys do not name fields
        {"country", "equals", "be", "7"},
        {"phone", "ends", "5", "5"},
        {"phone", "starts", "+3361234560", "1,2,3,4,5,6,7,8"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rules_outcome({{c.field, c.op, c.value}}, false), c.outcome)
            << c.field << " " << c.op << " [" << c.value << "]";

    const std::vector<Rule> two = {{"c1", "contains", "elodie"}, {"c2", "equals", "lyon"}};
    exec("UPDATE recipients SET c2 = 'LYON' WHERE id IN (2, 3)");
    // "elodie" is in rows 1, 2 and 7, the last through "Mélodie", and "lyon" in rows 2 and 3. Both
    // rules together leave row 2; either one gives 1, 2, 3 and 7.
    EXPECT_EQ(rules_outcome(two, false), "2");
    EXPECT_EQ(rules_outcome(two, true), "1,2,3,7");
    EXPECT_EQ(rules_outcome({}, false), "1,2,3,4,5,6,7,8");

    // Restricted to one row: that id or nothing.
    auto one = match_recipient_ids(store_, two, true, 3);
    ASSERT_TRUE(one.has_value()) << one.error();
    EXPECT_EQ(sorted(*one), std::vector<std::int64_t>{3});
    // Row 4 has no name and lives in Paris, so it matches neither rule; the answer is an empty set
    // and not an error.
    auto none = match_recipient_ids(store_, two, true, 4);
    ASSERT_TRUE(none.has_value()) << none.error();
    EXPECT_TRUE(none->empty());
}

// Each rule operator selects the rows its comparison written out on the folded cell selects, for cells
// with accents, several bytes a character, no value, and bytes that are not UTF-8.
TEST_F(FinderTest, RuleOperatorsAnswerAsTheComparisonOfTheFoldedCell) {
    const std::vector<std::string> names = {"ELODIE", "Élodie", "NULL", "", "Paweł", "ÉÉ", "e", "Mélodie"};
    for (std::size_t i = 0; i < names.size(); ++i) add_named(static_cast<std::int64_t>(i + 1), names[i]);
    // The byte ff never occurs in UTF-8. The cast stores the bytes as text without changing them,
    // so the fold and the operators have to cope with them.
    exec("INSERT INTO recipients (id, token, phone, msisdn, country, number_ok, created_at, updated_at, c1) VALUES "
         "(9, 'd9', '+33612345609', '33612345609', 'FR', 1, 't', 't', CAST(x'65ff' AS TEXT))");
    struct Op {
        std::string op, written;  // the comparison on f, the folded cell, and ?1, the folded value of n characters
    };
    const std::vector<Op> ops = {
        {"equals", "f = ?1"},
        {"not_equals", "f <> ?1"},
        {"contains", "instr(f, ?1) > 0"},
        {"not_contains", "instr(f, ?1) = 0"},
        {"starts", "substr(f, 1, n) = ?1"},
        {"not_starts", "substr(f, 1, n) <> ?1"},
        {"ends", "substr(f, -n) = ?1"},
        {"not_ends", "substr(f, -n) <> ?1"},
    };
    // Each value is already in its folded form, because the written-out SQL compares it as it
    // stands. The number counts characters and not bytes, as substr does on text: "weł" is 3.
    const std::vector<std::pair<std::string, std::size_t>> values = {
        {"e", 1}, {"elodie", 6}, {"ł", 1}, {"weł", 3}, {"ee", 2}, {"odie", 4}, {"melo", 4}};
    for (const Op& op : ops)
        for (const auto& [value, n] : values) {
            std::string written = op.written;
            // The search goes on after the inserted text. This is needed because "plumet_fold"
            // itself contains an f, which would otherwise be replaced again without end.
            const auto put = [&](const std::string& name, const std::string& with) {
                for (std::size_t at = written.find(name); at != std::string::npos; at = written.find(name, at + with.size()))
                    written.replace(at, name.size(), with);
            };
            // The closing parenthesis in the pattern limits it to the length argument. With n = 3,
            // "substr(f, -n) = ?1" ends up as "substr(plumet_fold(COALESCE(r.c1, '')), -3) = ?1".
            put(" n)", " " + std::to_string(n) + ")");
            put("-n)", "-" + std::to_string(n) + ")");
            put("f", "plumet_fold(COALESCE(r.c1, ''))");
            auto stmt = store_.conn.prepare("SELECT r.id FROM recipients r WHERE " + written + " ORDER BY r.id");
            ASSERT_TRUE(stmt.has_value()) << written;
            stmt->bind_all(value);
            std::string expected;
            while (stmt->step().value_or(false)) expected += (expected.empty() ? "" : ",") + std::to_string(stmt->int64(0));
            EXPECT_EQ(rules_outcome({{"c1", op.op, value}}, false), expected) << op.op << " " << value;
            // A finder's text with no mode set looks for the text anywhere in the field, so it can
            // be compared with this operator alone.
            if (op.op != "contains") continue;
            Finder text;
            text.text = value;
            text.field = "c1";
            EXPECT_EQ(finder_outcome(text), expected) << "the finder's text " << value;
        }
}

TEST_F(FinderTest, ConditionsAndParameterNumbers) {
    const auto columns = load_columns(store_);
    ASSERT_TRUE(columns.has_value());

    // Highlight codes take the next parameter numbers, in one wrapped condition.
    Finder highlights;
    highlights.highlights = {1, 3};
    highlights.highlight_none = true;
    SqlFilter filter;
    // Takes ?1, as a condition added earlier would, so the two highlight codes must become ?2 and
    // ?3.
    filter.add(std::string("earlier"));
    ASSERT_TRUE(build_finder_sql(highlights, *columns, filter).has_value());
    ASSERT_EQ(filter.conditions.size(), 1u);
    // The parentheses keep the OR together when this condition is joined to others with AND.
    EXPECT_EQ(filter.conditions[0], "(r.highlight IN (?2, ?3) OR r.highlight IS NULL)");
    EXPECT_EQ(filter.params, (std::vector<SqlParam>{std::string("earlier"), std::int64_t{1}, std::int64_t{3}}));

    struct Case {
        Finder finder;
        std::string outcome;  // the conditions joined with " AND ", or the error
        std::size_t params = 0;
    };
    // A blank text is dropped before its field is looked at, so "nowhere" causes no error here,
    // while the next finder, which has a text, is refused for its field.
    Finder blank_text;
    blank_text.text = " \t ";
    blank_text.field = "nowhere";
    Finder unknown_field;
    unknown_field.text = "x";
    unknown_field.field = "c1'; DROP TABLE recipients; --";
    // The text is trimmed and folded to "elodie", six characters, which is the 6 that appears in
    // the condition for "starts".
    Finder exact;
    exact.text = " Élodie ";
    exact.field = "c2";
    exact.mode = "exact";
    Finder starts = exact;
    starts.mode = "starts";
    Finder statuses;
    // Statuses are written into the SQL as literals and not as parameters, so only known names may
    // pass. The unknown one is dropped and the condition keeps 'failed'.
    statuses.statuses = {"failed", "bogus') OR 1 --"};
    Finder bogus_statuses;
    // The names are matched with their case, so neither is known. With none left there is no
    // condition at all, and the finder does not narrow the rows.
    bogus_statuses.statuses = {"bogus", "FAILED"};
    Finder results;
    // The 12 is compared with group_id, or with the sending's own id when it has no group, so a
    // sending without a group stands as a group of one.
    results.results = ResultsFilter{"delivered", 12};
    Finder bad_results;
    bad_results.results = ResultsFilter{"everything", std::nullopt};
    Finder mobile;
    mobile.mobile = false;
    const std::vector<Case> cases = {
        {blank_text, "", 0},
        {unknown_field, "Champ de recherche inconnu.", 0},
        {exact, "(plumet_fold(COALESCE(r.c2, '')) = ?1)", 1},
        {starts, "(substr(plumet_fold(COALESCE(r.c2, '')), 1, 6) = ?1)", 1},
        {statuses, std::string(kLastStatusSql) + " IN ('failed')", 0},
        {bogus_statuses, "", 0},
        {results,
         "EXISTS (SELECT 1 FROM statuses st6 JOIN sendings s6 ON s6.id = st6.sending_id WHERE st6.token = r.token "
         "AND st6.state = 'delivered' AND s6.kind = 'real' AND COALESCE(s6.group_id, s6.id) = ?1)",
         1},
        {bad_results, "Groupe de résultats inconnu.", 0},
        {mobile, "r.mobile = 0", 0},
    };
    for (const auto& c : cases) {
        SqlFilter f;
        auto built = build_finder_sql(c.finder, *columns, f);
        std::string joined;
        for (const auto& cond : f.conditions) joined += (joined.empty() ? "" : " AND ") + cond;
        EXPECT_EQ(built ? joined : built.error(), c.outcome);
        if (built) {
            EXPECT_EQ(f.params.size(), c.params) << c.outcome;
        }
    }

    std::vector<SqlParam> params;
    EXPECT_FALSE(build_results_filter_sql("nope", 3, params).has_value());
    // Conditions number their parameters by their place in this list, so a value left over from a
    // refusal would shift the ones that come after it.
    EXPECT_TRUE(params.empty()) << "a refused segment adds no parameter";
}

TEST_F(FinderTest, FinderSelectsByEveryKindOfCondition) {
    const std::string t1 = add_named(1, "Élodie Martin", "Paris");
    const std::string t2 = add_named(2, "Jean", "Lyon");
    const std::string t3 = add_named(3, "Martine", "Lille");
    const std::string t4 = add_named(4, "Paul", "Nice");
    exec("UPDATE recipients SET highlight = 2, mobile = 1 WHERE id IN (1, 3)");
    exec("UPDATE recipients SET country = 'BE', number_ok = 0 WHERE id = 4");
    // A real sending group 1 (rows 1 and 2 accepted), its second batch 2 (row 3), and a test sending 3 (row 4).
    add_sending(1, "real", "sent");
    add_sending(2, "real", "sent");
    // Sendings 1 and 2 now form group 1. Sending 4 keeps no group and is reached by its own id.
    exec("UPDATE sendings SET group_id = 1 WHERE id IN (1, 2)");
    add_sending(3, "test", "sent");
    add_sending(4, "real", "sent");
    add_result(1, t1, "ok");
    add_result(1, t2, "ok");
    add_result(2, t3, "ok");
    add_result(3, t4, "ok");
    add_result(4, t2, "ok");
    // Row 2 is 'pending' in sending 1 and 'failed' in the later sending 4, which tells its latest
    // status from its earlier one.
    exec("INSERT INTO statuses (sending_id, token, state) VALUES (1, '" + t1 + "', 'delivered'), (1, '" + t2 +
         "', 'pending'), (4, '" + t2 + "', 'failed'), (2, '" + t3 + "', 'delivered')");
    exec("INSERT INTO replies (sending_id, token, from_number, message, received_at) VALUES (1, '" + t1 +
         "', 'x', 'Oui', 't')");

    const auto with = [](auto set) {
        Finder f;
        set(f);
        return f;
    };
    struct Case {
        Finder finder;
        std::string outcome;
    };
    // Three outcomes depend on the sendings above. Statuses "delivered" and "pending" give 1 and 3
    // but not 2, whose latest status is "failed". Results "failed" for group 1 give nothing,
    // because that failure belongs to sending 4. Results "all" for group 1 include row 3, reached
    // by the second batch. In the last case the city starts with "l" for rows 2 and 3, both are in
    // FR, and only row 3 is mobile.
    const std::vector<Case> cases = {
        {with([](Finder& f) { f.text = "MARTIN"; }), "1,3"},
        {with([](Finder& f) { f.text = "martin"; f.mode = "exact"; f.field = "c1"; }), ""},
        {with([](Finder& f) { f.text = "élodie martin"; f.mode = "exact"; f.field = "c1"; }), "1"},
        {with([](Finder& f) { f.text = "mar"; f.mode = "starts"; }), "3"},
        {with([](Finder& f) { f.text = "li"; f.field = "c2"; }), "3"},
        {with([](Finder& f) { f.text = "li"; f.field = "c404"; }), "Champ de recherche inconnu."},
        {with([](Finder& f) { f.highlights = {2}; }), "1,3"},
        {with([](Finder& f) { f.highlight_none = true; }), "2,4"},
        {with([](Finder& f) { f.states = {"invalid", "duplicate"}; }), "4"},
        {with([](Finder& f) { f.sent = true; }), "1,2,3"},  // a test sending does not count
        {with([](Finder& f) { f.sent = false; }), "4"},
        {with([](Finder& f) { f.mobile = true; }), "1,3"},
        {with([](Finder& f) { f.statuses = {"failed"}; }), "2"},  // the latest real sending's status
        {with([](Finder& f) { f.statuses = {"delivered", "pending"}; }), "1,3"},
        {with([](Finder& f) { f.replied = true; }), "1"},
        {with([](Finder& f) { f.replied = false; }), "2,3"},  // never sent is not "without a reply"
        {with([](Finder& f) { f.results = ResultsFilter{"all", 1}; }), "1,2,3"},
        {with([](Finder& f) { f.results = ResultsFilter{"all", 4}; }), "2"},
        {with([](Finder& f) { f.results = ResultsFilter{"delivered", std::nullopt}; }), "1,3"},
        {with([](Finder& f) { f.results = ResultsFilter{"failed", 1}; }), ""},
        {with([](Finder& f) { f.results = ResultsFilter{"replied", 1}; }), "1"},
        {with([](Finder& f) { f.countries = {"BE", "DE"}; }), "4"},
        {with([](Finder& f) {
             f.rules = {{"c2", "starts", "l"}};
             f.countries = {"FR"};
             f.mobile = true;
         }),
         "3"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(finder_outcome(cases[i].finder), cases[i].outcome) << i;

    auto sent = select_sent_recipient_ids(store_);
    ASSERT_TRUE(sent.has_value()) << sent.error();
    EXPECT_EQ(sorted(*sent), (std::vector<std::int64_t>{1, 2, 3}));
    // Row 4 was accepted only in a test sending, so this mark is what would make it a sent row.
    exec("UPDATE recipients SET sent_marked_at = 't' WHERE id = 4");
    auto count = count_recipients_where(store_);
    ASSERT_TRUE(count.has_value()) << count.error();
    EXPECT_EQ(*count, 4);
}

// The finder's sent and unreplied rows once the states are kept, after each change that can make a row sent
// or not: the same rows as the sent condition worked out on every row.
TEST_F(FinderTest, SentRowsFollowMarksResultsAndSendings) {
    const std::string t1 = add_named(1, "Anne");
    const std::string t2 = add_named(2, "Marc");
    const std::string t3 = add_named(3, "Paul");
    add_named(4, "Zoé");
    add_sending(1, "real", "sent");
    add_result(1, t1, "ok");
    // From this call on the store keeps each row's state, and the raw SQL changes below must still
    // be reflected in what the finder returns.
    ASSERT_TRUE(count_recipients_by_state(store_).has_value()) << "the states kept from here on";
    struct Case {
        std::string change;  // SQL made before the finders of the case
        std::string sent;
        std::string unsent;
    };
    // The changes add up, each case starting from the state the one before it left. Row 1 shows it
    // best: sent_reset = 1 cancels its result in sending 1, the new sending 2 makes it sent again,
    // cancelling that sending undoes this, and the last case restores it.
    const std::vector<Case> cases = {
        {"", "1", "2,3,4"},
        {"INSERT INTO sending_recipients (sending_id, token, phone, result) VALUES (1, '" + t2 + "', 'p', 'ok')",
         "1,2", "3,4"},
        {"INSERT INTO sending_recipients (sending_id, token, phone, result) VALUES (1, '" + t3 + "', 'p', 'invalid')",
         "1,2", "3,4"},
        {"UPDATE recipients SET sent_marked_at = 't' WHERE id = 4", "1,2,4", "3"},
        {"UPDATE recipients SET sent_reset = 1 WHERE id = 1", "2,4", "1,3"},
        {"INSERT INTO sendings (id, kind, campaign_name, status, requested_at, nb_requested) VALUES (2, 'legacy', "
         "'n', 'sent', 't', 1); INSERT INTO sending_recipients (sending_id, token, phone, result) VALUES (2, '" +
             t1 + "', 'p', 'ok')",
         "1,2,4", "3"},
        {"UPDATE sendings SET status = 'cancelled' WHERE id = 2", "2,4", "1,3"},
        {"UPDATE recipients SET sent_marked_at = NULL WHERE id = 4", "2", "1,3,4"},
        {"DELETE FROM sending_recipients WHERE token = '" + t2 + "'", "", "1,2,3,4"},
        {"UPDATE sendings SET status = 'sent' WHERE id = 2", "1", "2,3,4"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (!cases[i].change.empty()) exec(cases[i].change);
        Finder sent;
        sent.sent = true;
        Finder unsent;
        unsent.sent = false;
        Finder unreplied;
        unreplied.replied = false;
        EXPECT_EQ(finder_outcome(sent), cases[i].sent) << i;
        EXPECT_EQ(finder_outcome(unsent), cases[i].unsent) << i;
        EXPECT_EQ(finder_outcome(unreplied), cases[i].sent) << i << ": no row has a reply";
        // Gives a second answer to the same question, so that kept states which missed a change
        // would disagree with it.
        auto worked_out = select_sent_recipient_ids(store_);
        ASSERT_TRUE(worked_out.has_value()) << worked_out.error();
        std::string expected;
        for (std::int64_t id : sorted(*worked_out)) expected += (expected.empty() ? "" : ",") + std::to_string(id);
        EXPECT_EQ(expected, cases[i].sent) << i << " (worked out on every row)";
    }
}

TEST_F(FinderTest, HostileTextsAreOnlyParameters) {
    // Mixes a quote that would end a literal, a comment mark, the LIKE wildcards and a parameter
    // name. Each must be matched as plain characters, so that only row 1 is found.
    const std::string hostile = "'); DROP TABLE recipients; -- %_\" ?1";
    add_named(1, hostile);
    add_named(2, "Jean");
    Finder finder;
    finder.text = hostile;
    finder.rules = {{"c1", "contains", hostile}, {"c1", "starts", "')"}};
    // No row has this country, so the finder gives nothing; were the text read as SQL, its OR
    // would be true for every row. Once it is cleared, the text and both rules agree on row 1.
    finder.countries = {"FR' OR '1'='1"};
    EXPECT_EQ(finder_outcome(finder), "");
    finder.countries.clear();
    EXPECT_EQ(finder_outcome(finder), "1");
    EXPECT_EQ(rules_outcome({{"c1", "equals", hostile}}, false), "1");
    // The field name is not one of the table's columns, so the rule is skipped and both rows come
    // back.
    EXPECT_EQ(rules_outcome({{"c1' OR 1 --", "equals", "x"}}, false), "1,2");
    EXPECT_EQ(query("SELECT COUNT(*) FROM recipients"), "2");
}

}  // namespace
}  // namespace plumet
