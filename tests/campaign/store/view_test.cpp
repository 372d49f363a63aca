/*
 * Exercises the view over a campaign's recipients: which ids a ViewSpec selects, in what order,
 * and how that result is kept in the store. Tests add rows through the fixture, adjust them with
 * plain SQL, then either build a view directly and compare its ids as text, or apply a spec and
 * read view_spec and view_ids back from store_. Later tests build on those two fields: targets are
 * resolved in view order, the sort survives closing and reopening the file, and windows are cut
 * from view_ids. GoogleTest makes a new fixture object for each test, so rows and settings don't
 * carry over through store_.
 */
#include "campaign/store/view.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "campaign/store/columns.h"
#include "campaign/store/document_data.h"
#include "support/store_fixture.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

using Ids = std::vector<std::int64_t>;

// Two columns: c1 "Nom" and c2 "Ville".
class ViewTest : public test_support::CampaignTest {
protected:
    std::vector<std::string> labels() const override { return {"Nom", "Ville"}; }

    // Makes an SQL text literal by doubling each apostrophe, so l'an becomes 'l''an'.
    static std::string quoted(const std::string& text) {
        std::string out = "'";
        for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
        return out + "'";
    }
    // A name of "NULL" goes in unquoted and is stored as an SQL NULL. The city has no such case:
    // "NULL" there is stored as four letters. The returned text is the token that results and
    // statuses refer to.
    std::string add(std::int64_t id, const std::string& msisdn, const std::string& name, const std::string& city = "") {
        return add_row(id, msisdn, true, ", c1, c2",
                       ", " + (name == "NULL" ? name : quoted(name)) + ", " + quoted(city));
    }
    // Gives the ids joined by commas or, on failure, the error message, so one string comparison
    // covers both. A view without rows gives "".
    std::string view_outcome(const ViewSpec& spec) {
        auto ids = build_view(store_, spec);
        if (!ids) return ids.error();
        std::string out;
        for (std::int64_t id : *ids) out += (out.empty() ? "" : ",") + std::to_string(id);
        return out;
    }
    static ViewSpec sorted_by(const std::string& key, bool asc) {
        ViewSpec spec;
        spec.sort_by = key;
        spec.sort_asc = asc;
        return spec;
    }
    static ViewSpec searching(const std::string& text) {
        ViewSpec spec;
        spec.search = text;
        return spec;
    }
};

TEST_F(ViewTest, QuickSearchAndFilters) {
    add(1, "33612345678", "ELODIE", "Paris");
    add(2, "33698765432", "Jean", "Lyon");
    add(3, "33611112222", "ab", "cd");
    add(4, "32470000000", "Élodie", "Bruxelles");
    // The spaced phone text lets "06 12" match row 1 as typed, while row 5 can match it through
    // its msisdn alone.
    exec("UPDATE recipients SET phone = '06 12 34 56 78' WHERE id = 1");
    exec("UPDATE recipients SET highlight = 3 WHERE id IN (2, 3)");
    add_row(5, "33612345678", true);  // a duplicate of row 1, without cells

    struct Case {
        ViewSpec spec;
        std::string outcome;
    };
    ViewSpec duplicates;
    duplicates.state = "duplicate";
    ViewSpec highlighted;
    highlighted.highlight = 3;
    ViewSpec both = searching("lyon");
    both.highlight = 3;
    // Blank searches select everything, and outer blanks, case and accents are ignored: "  Élodie
    // " finds both "ELODIE" and "Élodie". Row 3 holds "ab" and "cd", so "bc" would match if the
    // cells were simply joined. With a search and a highlight together, both must hold: rows 2 and
    // 3 are highlighted, but "lyon" leaves row 2.
    const std::vector<Case> cases = {
        {searching(""), "1,2,3,4,5"},
        {searching(" \t "), "1,2,3,4,5"},
        {searching("  Élodie "), "1,4"},
        {searching("elodie"), "1,4"},
        {searching("+33 6 12 34 56 78"), "1,5"},  // the msisdn, whatever the phone text
        {searching("0612345678"), "1,5"},
        {searching("45 67"), "1,5"},    // digits of a part of the number
        {searching("06 12"), "1,5"},    // in the phone text of row 1, in the msisdn of row 5
        {searching("bc"), ""},          // cells are kept apart
        {searching("ab"), "3"},
        {searching("'; DROP TABLE recipients; --"), ""},
        {duplicates, "5"},
        {highlighted, "2,3"},
        {both, "2"},
    };
    for (const auto& c : cases) EXPECT_EQ(view_outcome(c.spec), c.outcome) << "[" << c.spec.search << "]";
    // All five rows are still there after the search containing DROP TABLE, so that text was
    // matched as data and not run as SQL.
    EXPECT_EQ(query("SELECT COUNT(*) FROM recipients"), "5");

    ViewSpec bad;
    bad.finder = Finder{};
    // An unknown operator refuses the whole view with a message instead of being skipped, which
    // would have returned unfiltered rows.
    bad.finder->rules = {{"c1", "matches", "x"}};
    EXPECT_EQ(view_outcome(bad), "Opérateur de recherche inconnu : matches");
}

TEST_F(ViewTest, SortOrders) {
    add(1, "33600000005", "martin", "");
    add(2, "33600000001", "", "b");
    add(3, "33600000003", "Émile", "a");
    add(4, "33600000002", "  ", "a");
    add(5, "33600000004", "Martin", "NULL");
    add(6, "33600000006", "NULL", "");
    // Replaces the text "NULL" that add stored for this city with a real NULL. The c2 case then
    // shows that NULL and empty cells share the last place, in id order: 1, 5, 6.
    exec("UPDATE recipients SET c2 = NULL WHERE id = 5");
    exec("UPDATE recipients SET highlight = 10 WHERE id = 1");
    exec("UPDATE recipients SET highlight = 2 WHERE id IN (3, 5)");
    exec("UPDATE recipients SET number_ok = 0 WHERE id = 2");
    exec("UPDATE recipients SET block_reason = 'bouncelist' WHERE id = 6");
    exec("UPDATE recipients SET block_reason = 'blacklist' WHERE id = 4");
    exec("UPDATE recipients SET msisdn = '33600000003' WHERE id = 5");  // a duplicate of row 3

    struct Case {
        ViewSpec spec;
        std::string outcome;
    };
    // Empty cells stay last in both directions, but a missing highlight does not: its key "99"
    // comes last ascending and first descending. The two-digit keys matter because, as text, "10"
    // would sort before "2".
    const std::vector<Case> cases = {
        {ViewSpec{}, "1,2,3,4,5,6"},
        {sorted_by("c1", true), "3,1,5,2,4,6"},   // folded: "emile" < "martin" = "martin"; empty and blank last
        {sorted_by("c1", false), "1,5,3,2,4,6"},  // ties keep id order, empty keys still last
        {sorted_by("c2", true), "3,4,2,1,5,6"},
        {sorted_by("highlight", true), "3,5,1,2,4,6"},   // 02, 02, 10, then no highlight ("99")
        {sorted_by("highlight", false), "2,4,6,1,3,5"},
        {sorted_by("phone", true), "2,4,3,5,1,6"},
        {sorted_by("country", false), "1,2,3,4,5,6"},
        // Doublon, Filtré à l'envoi, Invalide, NPAI, STOP, Valide
        {sorted_by("state", true), "5,2,6,4,1,3"},
        {sorted_by("state", false), "1,3,4,6,2,5"},  // ties keep id order
        {[] {
             // The search keeps rows 1 and 5 and drops row 3, whose number row 5 repeats. Row 5
             // still sorts as Doublon, ahead of the valid row 1; judged within the view alone,
             // both would be valid and the order would be 1,5.
             ViewSpec spec = sorted_by("state", true);
             spec.search = "martin";
             return spec;
         }(),
         "5,1"},
        {sorted_by("c99", true), "1,2,3,4,5,6"},  // no such column: id order
        {sorted_by("nom", false), "1,2,3,4,5,6"},
        {sorted_by("sent", true), "1,2,3,4,5,6"},  // nobody sent: no key at all
    };
    for (const auto& c : cases) EXPECT_EQ(view_outcome(c.spec), c.outcome) << c.spec.sort_by.value_or("none")
                                                                              << (c.spec.sort_asc ? " asc" : " desc");
}

TEST_F(ViewTest, SortBySentAndStatus) {
    const std::string t1 = add(1, "33600000001", "a");
    const std::string t2 = add(2, "33600000002", "b");
    const std::string t3 = add(3, "33600000003", "c");
    add(4, "33600000004", "d");
    add_sending(1, "real", "sent", "2026-01-01T10:00:00Z");
    add_sending(2, "real", "sent", "2026-02-01T10:00:00Z");
    add_result(1, t1, "ok");
    add_result(2, t2, "ok");
    add_result(1, t3, "ok");
    // Row 3 has a result from the January sending, but this later mark is what places it after row
    // 2's February sending.
    exec("UPDATE recipients SET sent_marked_at = '2026-03-01T00:00:00Z' WHERE id = 3");
    exec("INSERT INTO statuses (sending_id, token, state) VALUES (1, '" + t1 + "', 'failed'), (2, '" + t2 +
         "', 'delivered'), (1, '" + t3 + "', 'pending')");

    EXPECT_EQ(view_outcome(sorted_by("sent", true)), "1,2,3,4");
    EXPECT_EQ(view_outcome(sorted_by("sent", false)), "3,2,1,4");
    EXPECT_EQ(view_outcome(sorted_by("status", true)), "2,3,1,4");  // delivered, pending, failed, none
    // 2026-03-01 at 00:30 in UTC+2 is before the mark of row 3 (00:00 UTC): sorted as instants, not as texts.
    exec("UPDATE recipients SET sent_marked_at = '2026-03-01T00:30:00+02:00' WHERE id = 2");
    // 00:30 at +02:00 is 22:30 UTC on 28 February, so row 2 stays behind row 3. Compared as text,
    // "00:30" would beat "00:00" and put row 2 first.
    EXPECT_EQ(view_outcome(sorted_by("sent", false)), "3,2,1,4");
    // 02:30 at +02:00 is 00:30 UTC, half an hour after row 3's mark, so row 2 now leads.
    exec("UPDATE recipients SET sent_marked_at = '2026-03-01T02:30:00+02:00' WHERE id = 2");
    EXPECT_EQ(view_outcome(sorted_by("sent", false)), "2,3,1,4");
}

TEST_F(ViewTest, StateSortFollowsTheInterfaceLanguage) {
    add(1, "33600000001", "a");
    add(2, "33600000002", "b");
    add(3, "33600000001", "c");  // a duplicate of row 1
    exec("UPDATE recipients SET block_reason = 'bouncelist' WHERE id = 2");
    EXPECT_EQ(view_outcome(sorted_by("state", true)), "3,2,1");  // Doublon, NPAI, Valide
    set_interface_language(Language::English);
    const std::string english = view_outcome(sorted_by("state", true));
    // The language is set outside store_, so it is put back before the check; other tests here
    // expect French messages and state order.
    set_interface_language(Language::French);
    EXPECT_EQ(english, "2,3,1");  // Bounced, Duplicate, Valid
}

TEST_F(ViewTest, TargetIds) {
    for (std::int64_t id = 1; id <= 8; ++id) add(id, "3360000000" + std::to_string(id), id % 2 ? "odd" : "even");
    // Odd ids are named "odd" and even ones "even". Descending by name puts the odd ids first, and
    // the search then leaves 1, 3, 5, 7 as the view.
    ASSERT_TRUE(apply_view_spec(store_, [] {
                    ViewSpec spec = sorted_by("c1", false);
                    spec.search = "odd";
                    return spec;
                }())
                    .has_value());
    ASSERT_EQ(store_.view_ids, (Ids{1, 3, 5, 7}));

    struct Case {
        Target target;
        Ids outcome;
    };
    // Explicit ids come out once each, in view order and not in the order given: 7, 3, 7 becomes
    // 3, 7. An id with no recipient, such as 99, is passed through and not rejected.
    const std::vector<Case> cases = {
        {TargetView{}, {1, 3, 5, 7}},
        {TargetAll{}, {1, 3, 5, 7, 2, 4, 6, 8}},  // no search, same sort
        {TargetIds{{7, 3, 7}}, {3, 7}},
        {TargetIds{{8, 5, 2, 1, 8}}, {1, 5, 2, 8}},  // outside the view: after, by ascending id
        {TargetIds{{99}}, {99}},
        {TargetIds{{}}, {}},
    };
    for (const auto& c : cases) {
        auto ids = resolve_target_ids(store_, c.target);
        ASSERT_TRUE(ids.has_value()) << ids.error();
        EXPECT_EQ(*ids, c.outcome);
    }
    // With an empty view all requested ids count as outside it, so they are just deduplicated and
    // sorted ascending.
    store_.view_ids.clear();
    EXPECT_EQ(resolve_target_ids(store_, Target{TargetIds{{5, 2, 5, 1}}}).value(), (Ids{1, 2, 5}));
}

TEST_F(ViewTest, ApplyingAViewStoresItsSort) {
    add(1, "33600000001", "b");
    add(2, "33600000002", "a");
    // Applying returns the number of ids in the view. The fallback 99 matches no expected count,
    // so an error fails the comparison.
    ASSERT_EQ(apply_view_spec(store_, searching("a")).value_or(99), 1u);
    EXPECT_EQ(query("SELECT COUNT(*) FROM settings WHERE key = 'grid'"), "0") << "unsorted and nothing stored";

    ViewSpec by_name = sorted_by("c1", true);
    ASSERT_EQ(apply_view_spec(store_, by_name).value_or(99), 2u);
    EXPECT_EQ(store_.view_ids, (Ids{2, 1}));
    EXPECT_EQ(query("SELECT value FROM settings WHERE key = 'grid'"), R"({"sortAsc":true,"sortBy":"c1"})");
    // The counter covers all writes on this connection, so an equal value shows that changing just
    // the search wrote nothing.
    const auto changes = store_.conn.total_changes();
    by_name.search = "x";
    ASSERT_TRUE(apply_view_spec(store_, by_name).has_value());
    EXPECT_EQ(store_.conn.total_changes(), changes) << "an unchanged sort is not written again";

    // A refused view: the ViewSpec is in force, the ids stay.
    ViewSpec bad = sorted_by("c1", false);
    bad.finder = Finder{};
    bad.finder->results = ResultsFilter{"nope", std::nullopt};
    // The preceding search for "x" matches neither name, so the ids are first brought back to 2,
    // 1. The refused spec sorts the other way and would give 1, 2, which makes the kept ids
    // recognisable.
    ASSERT_TRUE(apply_view_spec(store_, sorted_by("c1", true)).has_value());
    EXPECT_EQ(apply_view_spec(store_, bad).error(), "Groupe de résultats inconnu.");
    EXPECT_EQ(store_.view_spec, bad);
    EXPECT_EQ(store_.view_ids, (Ids{2, 1}));
    // Refreshing works from the spec in force, which is now the refused one, so it fails with the
    // same message and again leaves the ids alone.
    EXPECT_EQ(refresh_view(store_).error(), "Groupe de résultats inconnu.");
    EXPECT_EQ(store_.view_ids, (Ids{2, 1}));

    // Reopened: the sort comes back, nothing else.
    store_.view_spec = ViewSpec{};
    ASSERT_TRUE(apply_view_spec(store_, sorted_by("c1", false)).has_value());
    // The old store is let go before the same path is opened again.
    store_ = Store{};
    auto reopened = open_store(path_);
    ASSERT_TRUE(reopened.has_value()) << reopened.error();
    // Descending by name gives 1, 2, the same as id order, so this comparison is the one that
    // shows the sort was restored.
    EXPECT_EQ(reopened->view_spec, sorted_by("c1", false));
    EXPECT_EQ(reopened->view_ids, (Ids{1, 2}));

    // Deleting the sort column clears the stored sort and leaves the view in id order.
    store_ = std::move(*reopened);
    ASSERT_TRUE(delete_column(store_, 1).has_value());
    EXPECT_FALSE(store_.view_spec.sort_by.has_value());
    // The setting's row is kept and rewritten with a null sortBy, not deleted.
    EXPECT_EQ(query("SELECT value FROM settings WHERE key = 'grid'"), R"({"sortAsc":false,"sortBy":null})");
    EXPECT_EQ(store_.view_ids, (Ids{1, 2}));
}

TEST_F(ViewTest, GridSettingAtOpening) {
    add(1, "33600000001", "b");
    add(2, "33600000002", "a");
    struct Case {
        std::string stored;  // "" for no setting
        std::optional<std::string> sort_by;
        bool sort_asc;
        Ids ids;
    };
    // A malformed setting never stops the store from opening; values of the wrong type are
    // ignored. The direction has two defaults: false with no setting at all, true when a setting
    // exists without a usable sortAsc.
    const std::vector<Case> cases = {
        {"", std::nullopt, false, {1, 2}},
        {R"({"sortBy":"c1"})", "c1", true, {2, 1}},
        {R"({"sortBy":"c1","sortAsc":false})", "c1", false, {1, 2}},
        {R"({"sortBy":7,"sortAsc":"no"})", std::nullopt, true, {1, 2}},
        {R"([1,2])", std::nullopt, true, {1, 2}},
    };
    for (const auto& c : cases) {
        exec("DELETE FROM settings WHERE key = 'grid'");
        if (!c.stored.empty()) exec("INSERT INTO settings (key, value) VALUES ('grid', " + quoted(c.stored) + ")");
        store_ = Store{};
        auto reopened = open_store(path_);
        ASSERT_TRUE(reopened.has_value()) << reopened.error();
        store_ = std::move(*reopened);
        EXPECT_EQ(store_.view_spec.sort_by, c.sort_by) << c.stored;
        EXPECT_EQ(store_.view_spec.sort_asc, c.sort_asc) << c.stored;
        EXPECT_EQ(store_.view_ids, c.ids) << c.stored;
    }
}

TEST_F(ViewTest, WindowsAndPositions) {
    store_.view_ids.resize(2500);
    // The ids are written straight into the view, with no recipients added. Position i holds id
    // 2i, so a window's first id must be twice its offset, and odd ids are absent.
    for (std::size_t i = 0; i < store_.view_ids.size(); ++i) store_.view_ids[i] = static_cast<std::int64_t>(i * 2);
    constexpr std::size_t kHuge = std::numeric_limits<std::size_t>::max();
    struct Case {
        std::size_t offset, limit, rows_size, ids_size;
    };
    // A row window stops at 1000 entries, while the id window returns all 2500. The huge limits
    // guard against overflow: 2000 plus the largest size_t wraps to 1999, below the offset, yet
    // the 500 remaining entries are expected.
    const std::vector<Case> cases = {
        {0, 10, 10, 10},     {0, 5000, 1000, 2500}, {2000, kHuge, 500, 500},
        {kHuge, kHuge, 0, 0}, {2500, 1, 0, 0},      {2499, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto rows = view_row_window(store_, c.offset, c.limit);
        const auto ids = view_id_window(store_, c.offset, c.limit);
        EXPECT_EQ(rows.size(), c.rows_size) << c.offset << "+" << c.limit;
        EXPECT_EQ(ids.size(), c.ids_size) << c.offset << "+" << c.limit;
        if (!ids.empty()) {
            EXPECT_EQ(ids.front(), static_cast<std::int64_t>(c.offset * 2));
        }
    }
    // Id 0 now stands at positions 0 and 2500, and the lookup must report the first.
    store_.view_ids.push_back(0);
    EXPECT_EQ(view_position(store_, 0), 0u);
    EXPECT_EQ(view_position(store_, 40), 20u);
    EXPECT_EQ(view_position(store_, 41), std::nullopt);
}

TEST_F(ViewTest, ColumnList) {
    // Each column brings its own leading comma, so the list can follow fixed columns in a SELECT
    // and adds nothing when there are no columns. COALESCE makes NULL cells read as empty text.
    EXPECT_EQ(recipient_column_list({}), "");
    auto columns = load_columns(store_);
    ASSERT_TRUE(columns.has_value());
    EXPECT_EQ(recipient_column_list(*columns), ", COALESCE(r.c1, ''), COALESCE(r.c2, '')");
}

}  // namespace
}  // namespace plumet
