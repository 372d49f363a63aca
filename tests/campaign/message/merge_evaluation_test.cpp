// Computed merge fields on a real temporary campaign: the functions a message cites prepared with one query
// each, every recipient's message rendered with them, value forms and send dates, and the listing of the names
// nothing resolves.
#include "campaign/message/merge_evaluation.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "campaign/store/document_data.h"
#include "campaign/store/merge_document.h"
#include "common/base64.h"
#include "support/store_fixture.h"

namespace plumet {
namespace {

using namespace std::chrono_literals;

// Counts the statements the connection runs while it lives.
class QueryCounter {
public:
    // sqlite3_trace_v2 keeps a raw pointer to this object and passes it back on each traced
    // statement, so the counter has to stay at one address. A connection holds a single trace
    // callback: a second counter on the same connection would replace this one.
    explicit QueryCounter(sql::Connection& conn) : db_(conn.handle()) {
        sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &QueryCounter::on_statement, this);
    }
    // An event mask of 0 with a null callback ends the tracing. Without it the connection would go
    // on calling into a destroyed object at its next statement.
    ~QueryCounter() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
    // A copy would never be registered itself, yet its destructor would end the tracing of the
    // original.
    QueryCounter(const QueryCounter&) = delete;
    QueryCounter& operator=(const QueryCounter&) = delete;
    int total() const { return total_; }
    int on_recipients() const { return on_recipients_; }

private:
    // For SQLITE_TRACE_STMT the last argument is the SQL text as written, with its parameters
    // unbound. SQLite hands over plain C pointers, so the registered `this` comes back through the
    // second argument.
    static int on_statement(unsigned, void* self, void*, void* sql) {
        auto* counter = static_cast<QueryCounter*>(self);
        const std::string_view text(static_cast<const char*>(sql));
        if (text.starts_with("--")) return 0;  // a trigger's statement
        ++counter->total_;
        // A plain substring test, sensitive to case and spacing. A matching statement counts in
        // both totals, so on_recipients() is a part of total().
        if (text.find("FROM recipients") != std::string_view::npos) ++counter->on_recipients_;
        return 0;
    }
    // Borrowed from the connection, which has to outlive the counter because the destructor still
    // uses the handle.
    sqlite3* db_;
    int total_ = 0;
    int on_recipients_ = 0;
};

// The position gives the column its field name in the rules: c1 is Civilité, c2 is Prénom. "Url
// Ville" folds to url_ville, the same key as the whole name "url:Ville", so that column competes
// with the url form of a name "Ville".
const std::vector<std::string> kLabels = {"Civilité", "Prénom", "Nom", "Url Ville"};

// 7 March 2026 at 11:15 local time (UTC+1).
const SendMoment kMoment{std::chrono::sys_days{std::chrono::year{2026} / 3 / 7} + 10h + 15min, 1h};

// The bars keep neighbouring values apart, so an empty value still shows as "||". The text mixes
// two spellings of one function, value forms of a function, a column and a date, a name held by
// both a column and a function, an unknown name and an empty one. It does not cite Prénom itself:
// that column is reached through the texts of Salut.
constexpr std::string_view kText =
    "{{Salut}}|{{salut}}|{{base64:Salut}}|{{url:Nom}}|{{URL : Date d'envoi}}|{{Tous}}|{{Vide}}|{{Nom}}|"
    "{{Autre}}|{{}}|{{phone}}|{{url:Ville}}";

// Holds the campaign that the tests share: four recipients, six stored functions and the document
// they are read through. The cells are kept twice, in the table for the rule queries and in maps
// for the rendering.
class MergeEvaluationTest : public test_support::CampaignTest {
protected:
    std::vector<std::string> labels() const override { return kLabels; }
    // The base SetUp comes first because the rows and the setting are written into its store.
    void SetUp() override {
        CampaignTest::SetUp();
        // Against the rules of Salut, recipient 1 meets the first, 42 the second, and 2 and 3
        // neither. The jump from 3 to 42 shows that results go by id and not by row position.
        add(1, "33600000001", {"Madame", "Anne", "Jean Dupont", "a b"});
        add(2, "33600000002", {"Monsieur", "Luc", "Martin", ""});
        add(3, "", {"", "", "", ""});
        add(42, "33600000042", {"mme", "Zoé", "Durand", ""});
        // This list is stored without the name and operator checks of validate_functions, so it
        // can hold what those would refuse: "Nom" is also a column, "SALUT" folds like "Salut",
        // and "Jamais" has an operator the store does not know. "Tous" has no rules and therefore
        // matches every recipient.
        set_functions(R"([
            {"name": "Salut", "any": true, "rules": [{"field": "c1", "op": "equals", "value": " Madame "},
                                                     {"field": "c1", "op": "equals", "value": "MME"}],
             "ifTrue": "Chère {{Prénom}}", "ifFalse": "Cher {{ prénom }} {{Inconnu}}"},
            {"name": "Tous", "ifTrue": "oui", "ifFalse": "non"},
            {"name": "Vide", "rules": [{"field": "c2", "op": "empty", "value": ""}],
             "ifTrue": "", "ifFalse": "{{Autre}} {{url:Nom}} {{Date d'envoi}}"},
            {"name": "Nom", "ifTrue": "fonction", "ifFalse": "fonction"},
            {"name": "SALUT", "ifTrue": "doublon", "ifFalse": "doublon"},
            {"name": "Jamais", "rules": [{"field": "c1", "op": "like", "value": "x"}]}
        ])");
    }
    // Writes the same cells to the maps and to the table. Both have to agree, since the choice of
    // a function's text comes from the table and the column values from the maps. The cells are
    // read up to index 3, so four are needed. An empty msisdn also sets number_ok to 0.
    void add(std::int64_t id, const std::string& msisdn, const std::vector<std::string>& cells) {
        cells_[id] = cells;
        msisdn_[id] = msisdn;
        exec("INSERT INTO recipients (id, token, phone, msisdn, country, number_ok, created_at, updated_at, c1, c2, "
             "c3, c4) VALUES (" + std::to_string(id) + ", 'd" + std::to_string(id) + "', '" + msisdn + "', '" + msisdn +
             "', 'FR', " + (msisdn.empty() ? "0" : "1") + ", 't', 't', '" + cells[0] + "', '" + cells[1] + "', '" +
             cells[2] + "', '" + cells[3] + "')");
    }
    void set_functions(const std::string& json_text) {
        // ASSERT_TRUE leaves this helper only, and the calling test goes on after the failure.
        ASSERT_TRUE(set_setting(store_, "functions", json::Value::parse(json_text)).has_value());
    }
    // One recipient's message as the preview, the cost measure and the checklist render it.
    std::string render(const PreparedFunctions& prepared, std::optional<std::int64_t> id) {
        // Without an id the cells of recipient 1 are used, so any difference from the rendering of
        // recipient 1 comes from the missing id alone.
        const std::int64_t row = id.value_or(1);
        // The column values have to be there first: the function texts are filled from them, as
        // when "Chère {{Prénom}}" becomes "Chère Anne". The computed values are then added to the
        // same set before the message is expanded.
        MergeValues values = row_merge_values(kLabels, cells_[row], msisdn_[row]);
        add_computed_values(values, computed_merge_values(prepared, id, values, kMoment));
        return expand_merge_fields(kText, values);
    }

    // Rendering reads these maps and not the table, so the query counts below hold the work of the
    // evaluation alone.
    std::map<std::int64_t, std::vector<std::string>> cells_;
    std::map<std::int64_t, std::string> msisdn_;
    // Built once per test, yet the tests change the stored functions afterwards:
    // evaluate_functions reads the setting at each call.
    StoreMergeDocument document_{store_};
};

TEST_F(MergeEvaluationTest, EveryRecipientRenderedWithTheCitedFunctions) {
    // With nullopt the functions are prepared for all recipients at once; passing an id limits
    // them to that recipient.
    auto prepared = evaluate_functions(document_, kText, std::nullopt);
    ASSERT_TRUE(prepared.has_value()) << prepared.error();
    std::vector<std::string> names;
    // Names are compared as written and not folded, so "Salut" and "salut" are two entries,
    // capitals first. Send dates are listed too, while Nom, phone, the empty name and "url:Ville",
    // which a column fills, are not.
    for (const CitedName& n : prepared->names) names.push_back(n.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Autre", "Salut", "Tous", "URL : Date d'envoi", "Vide", "base64:Salut",
                                               "salut", "url:Nom"}))
        << "names that are no column, in byte order, each once";
    std::vector<std::string> compiled;
    for (const CompiledFunction& f : prepared->functions) compiled.push_back(f.key);
    EXPECT_EQ(compiled, (std::vector<std::string>{"salut", "tous", "vide", "salut"}))
        << "in stored order, the second of two alike too; not the one named like a column, not the one never cited";

    // Computed with the helper because the accent takes two bytes in UTF-8; the literal would be
    // hard to read in the cases.
    const std::string chere_anne = base64_encode("Chère Anne");
    struct Case {
        std::optional<std::int64_t> id;
        std::string text;
        const char* why;
    };
    // Recipient 1 traced: c1 "Madame" equals " Madame " once folded, so Salut takes its true text.
    // c2 is "Anne" and not empty, so Vide takes its false text, whose url:Nom gives
    // "Jean%20Dupont" and whose {{Autre}} stays. The last field shows "a b" and not "a%20b",
    // because the column Url Ville fills it as it is. For recipient 3 the empty Prénom leaves two
    // blanks after "Cher".
    const std::vector<Case> cases = {
        {1, "Chère Anne|Chère Anne|" + chere_anne + "|Jean%20Dupont|07%2F03%2F2026|oui|{{Autre}} Jean%20Dupont "
            "07/03/2026|Jean Dupont|{{Autre}}|{{}}|+33600000001|a b",
         "true branch; value forms; a column named like the whole name takes it over"},
        {2, "Cher Luc {{Inconnu}}|Cher Luc {{Inconnu}}|" + base64_encode("Cher Luc {{Inconnu}}") +
                "|Martin|07%2F03%2F2026|oui|{{Autre}} Martin 07/03/2026|Martin|{{Autre}}|{{}}|+33600000002|",
         "false branch: unknown fields of a function text stay as written"},
        {3, "Cher  {{Inconnu}}|Cher  {{Inconnu}}|" + base64_encode("Cher  {{Inconnu}}") +
                "||07%2F03%2F2026|oui|||{{Autre}}|{{}}|{{phone}}|",
         "empty values; an empty chosen text still gives a value; no number, no phone"},
        {42, "Chère Zoé|Chère Zoé|" + base64_encode("Chère Zoé") +
                 "|Durand|07%2F03%2F2026|oui|{{Autre}} Durand 07/03/2026|Durand|{{Autre}}|{{}}|+33600000042|",
         "any rule suffices; values are folded before comparing"},
        {std::nullopt, "Cher Anne {{Inconnu}}|Cher Anne {{Inconnu}}|" + base64_encode("Cher Anne {{Inconnu}}") +
                           "|Jean%20Dupont|07%2F03%2F2026|non|{{Autre}} Jean%20Dupont 07/03/2026|Jean Dupont|"
                           "{{Autre}}|{{}}|+33600000001|a b",
         "without a recipient id every function takes its false text"},
    };
    for (const Case& c : cases) EXPECT_EQ(render(*prepared, c.id), c.text) << c.why;

    // The same in one pass per recipient, with only the columns the text and its functions read, into values
    // filled again for each recipient.
    const MergeText text{std::string(kText)};
    // keys_read takes in the fields of the function texts as well as those of the message. Prénom
    // is cited by Salut alone: read from the message only, its column would be left out and "Chère
    // Anne" could not be built.
    const MergeColumns columns(kLabels, keys_read(text, *prepared));
    // The dates depend on the moment and not on the recipient, so one computation serves the whole
    // loop.
    const SendDateValues dates = send_date_values(kMoment);
    MergeValues values;
    for (const Case& c : cases) {
        const std::int64_t row = c.id.value_or(1);
        // Refilling drops what the previous recipient left, so the computed values have to be
        // added after it. Recipient 3 follows one that has a phone, and its {{phone}} must still
        // stay unfilled.
        columns.fill_row_values(values, cells_[row], msisdn_[row]);
        add_computed_merge_values(*prepared, c.id, values, dates);
        EXPECT_EQ(text.expand(values), c.text) << c.why << " (in place)";
    }
}

// Toutes and Une carry the same two rules and differ only in "any", which isolates how the rules
// are combined.
TEST_F(MergeEvaluationTest, EveryRuleOrAnyRuleAndLegacyConditionsForDisplayOnly) {
    // Replaces the list stored by SetUp. Reprise has an old condition and no rules, Ancienne has
    // both, with rule and condition disagreeing on purpose.
    set_functions(R"([
        {"name": "Toutes", "rules": [{"field": "c1", "op": "equals", "value": "mme"},
                                     {"field": "c4", "op": "not_empty", "value": ""}], "ifTrue": "T", "ifFalse": "F"},
        {"name": "Une", "any": true, "rules": [{"field": "c1", "op": "equals", "value": "mme"},
                                               {"field": "c4", "op": "not_empty", "value": ""}],
         "ifTrue": "T", "ifFalse": "F"},
        {"name": "Ancienne", "rules": [{"field": "c2", "op": "equals", "value": "luc"}],
         "legacyCondition": "[Prénom]='Anne'", "ifTrue": "T", "ifFalse": "F"},
        {"name": "Reprise", "legacyCondition": "[Civilité]='Madame'", "ifTrue": "T", "ifFalse": "F"}
    ])");
    // The only recipient to meet both rules of Toutes. It is added before the evaluation because
    // the matching ids are collected at that point; a later row would not be among them.
    add(5, "33600000005", {"MME", "Ève", "Petit", "x"});
    constexpr std::string_view text = "{{Toutes}}/{{Une}}/{{Ancienne}}/{{Reprise}}";
    auto prepared = evaluate_functions(document_, text, std::nullopt);
    ASSERT_TRUE(prepared.has_value()) << prepared.error();
    // Recipient 42 has c1 "mme" and an empty c4: one rule of two, hence F for Toutes and T for
    // Une. Recipient 1 is Anne, so the old condition of Ancienne would say T, but its rule asks
    // for "luc" and gives F. Reprise gives T even to recipient 2, a Monsieur.
    const std::vector<std::pair<std::optional<std::int64_t>, std::string>> cases = {
        {1, "F/T/F/T"}, {2, "F/F/T/T"}, {3, "F/F/F/T"}, {42, "F/T/F/T"}, {5, "T/T/F/T"}, {std::nullopt, "F/F/F/F"}};
    for (const auto& [id, expected] : cases) {
        const std::int64_t row = id.value_or(1);
        MergeValues values = row_merge_values(kLabels, cells_[row], msisdn_[row]);
        add_computed_values(values, computed_merge_values(*prepared, id, values, kMoment));
        EXPECT_EQ(expand_merge_fields(text, values), expected)
            << "recipient " << row << ": every rule, one rule, and the rules alone (never the old condition)";
    }
}

// Each block has its own counter, which starts at zero and is unregistered before the next one
// registers.
TEST_F(MergeEvaluationTest, OneQueryPerCitedFunctionPerOperation) {
    {
        QueryCounter counter(store_.conn);
        auto prepared = evaluate_functions(document_, kText, std::nullopt);
        ASSERT_TRUE(prepared.has_value());
        // Rendering stays inside the counted part to show that four recipients add no query to
        // those of the preparation.
        for (std::int64_t id : {1, 2, 3, 42}) render(*prepared, id);
        EXPECT_EQ(counter.on_recipients(), 4)
            << "Salut, Tous, Vide and SALUT (folding like Salut), once each, whatever the recipients";
        EXPECT_EQ(counter.total(), 6) << "and one reading of the columns and one of the setting";
    }
    {
        QueryCounter counter(store_.conn);
        auto one = evaluate_functions(document_, kText, 42);
        ASSERT_TRUE(one.has_value());
        // Checked before the second evaluation below, whose queries go to the same counter.
        EXPECT_EQ(counter.on_recipients(), 4);
        // For 42 the set is {42} where the rules hold and empty where they do not, as for Vide
        // since the first name is "Zoé". No other recipient's id may appear.
        for (const CompiledFunction& f : one->functions)
            EXPECT_TRUE(f.matching.empty() || (f.matching.size() == 1 && f.matching.contains(42))) << f.key;
        auto all = evaluate_functions(document_, kText, std::nullopt);
        EXPECT_EQ(render(*one, 42), render(*all, 42)) << "the preview's value is the sending's";
    }
    {
        QueryCounter counter(store_.conn);
        // Two columns, the phone and an empty name: nothing here needs a function, so no name is
        // kept and no recipient is looked up.
        auto prepared = evaluate_functions(document_, "Bonjour {{Prénom}} {{ nom }} {{phone}} {{}}", std::nullopt);
        ASSERT_TRUE(prepared.has_value());
        EXPECT_TRUE(prepared->names.empty());
        EXPECT_TRUE(computed_merge_values(*prepared, 1, MergeValues{}, kMoment).empty());
        EXPECT_EQ(counter.on_recipients(), 0) << "a message without computed fields asks nothing";
    }
}

TEST_F(MergeEvaluationTest, PreparationFailsWithTheStoreText) {
    // SetUp stores this function for the other tests too. They pass because a function the text
    // does not cite is not compiled, and its operator is then not looked at.
    auto bad_operator = evaluate_functions(document_, "{{Jamais}}", std::nullopt);
    // The placeholder makes an unexpected success show as a readable mismatch; error() may only be
    // read when there is no value.
    EXPECT_EQ(bad_operator ? "(prepared)" : bad_operator.error(), "Opérateur de recherche inconnu : like")
        << "a function stored before its operator was checked";
    // A later function whose name folds like an earlier one is prepared too: its failing rule fails the
    // preparation, though the first one would give the value.
    set_functions(R"([{"name": "Tous", "ifTrue": "oui", "ifFalse": "non"},
                      {"name": " TOUS ", "rules": [{"field": "c1", "op": "like", "value": "x"}]}])");
    auto folded_alike = evaluate_functions(document_, "{{Tous}}", std::nullopt);
    EXPECT_EQ(folded_alike ? "(prepared)" : folded_alike.error(), "Opérateur de recherche inconnu : like")
        << "every stored function the message cites is prepared, in stored order";
    set_functions(R"([{"name": "Tous", "ifTrue": "oui", "ifFalse": "non"},
                      {"name": "TOUS", "ifTrue": "second", "ifFalse": "second"}])");
    auto both = evaluate_functions(document_, "{{Tous}}", std::nullopt);
    ASSERT_TRUE(both.has_value()) << both.error();
    ASSERT_EQ(both->functions.size(), 2u);
    // An empty set of values is enough since neither text cites a field. The id matters: without
    // one the result would be "non".
    EXPECT_EQ(computed_merge_values(*both, 1, MergeValues{}, kMoment).at(0).value, "oui") << "the first gives the value";
    // Comes last because the fixture's store has no settings table from here on. SQLite's own text
    // is expected after the prefix, from both functions that read the setting.
    exec("DROP TABLE settings");
    auto no_table = evaluate_functions(document_, "{{Tous}}", std::nullopt);
    EXPECT_EQ(no_table ? "(prepared)" : no_table.error(), "Erreur du fichier de campagne : no such table: settings");
    EXPECT_EQ(list_unknown_merge_fields(document_, "{{Tous}}").error(),
              "Erreur du fichier de campagne : no such table: settings");
}

TEST_F(MergeEvaluationTest, NamesNothingResolves) {
    struct Case {
        std::string scanned;
        std::vector<std::string> unknown;
        const char* why;
    };
    // No recipient takes part, so both texts of a cited function are scanned: Inconnu stands only
    // in the false text of Salut and is still reported. Names are trimmed but not folded, so
    // "{{b}}" and "{{ b }}" are one entry while "B" is another, sorted before "a" because capitals
    // have lower byte values.
    const std::vector<Case> cases = {
        {"{{Boutique}} Bonjour {{Prénom}} {{ Inconnu }} {{Inconnu}} {{}} {{ }} {{phone}} {{Send year}} {{url:Date "
         "d'envoi}}",
         {"Boutique", "Inconnu"}, "the sender first; each name once; empty names never"},
        {"{{Salut}}", {"Inconnu"}, "from the texts of a cited function"},
        {"{{Vide}}", {"Autre"}, "a function text cannot cite another function"},
        {"{{Tous}} {{url:Ville}} {{base64:nom}}", {}, "a column named like the whole name fills the field"},
        {"{{b}} {{B}} {{a}} {{ b }}", {"B", "a", "b"}, "byte order"},
        {"Aucun champ", {}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(list_unknown_merge_fields(document_, c.scanned).value(), c.unknown) << c.why;

    // An object where a list belongs. It is read as no functions and not as an error, which leaves
    // the cited Salut unresolved.
    set_functions(R"({"name": "Salut"})");
    EXPECT_EQ(list_unknown_merge_fields(document_, "{{Salut}}").value(), std::vector<std::string>{"Salut"})
        << "a setting that is no list holds no functions";
    auto prepared = evaluate_functions(document_, "{{Salut}}", 1);
    ASSERT_TRUE(prepared.has_value());
    EXPECT_TRUE(prepared->functions.empty());
    EXPECT_TRUE(computed_merge_values(*prepared, 1, MergeValues{}, kMoment).empty());
}

// Compares RecipientIds with the plain set it is built from, for ids inside and outside it.
TEST(RecipientIdSets, DenseAndSparseIds) {
    // The two ends of the type are probed because their distance does not fit in a signed 64-bit
    // integer: code that subtracts the smallest id from the one asked for has to cope with that.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::unordered_set<std::int64_t> even;
    // 50,000 ids, one out of two, so that a gap inside the range can be told from an id beyond it.
    for (std::int64_t id = 2; id <= 100'000; id += 2) even.insert(id);
    struct Case {
        std::unordered_set<std::int64_t> ids;
        std::vector<std::int64_t> outside;
        const char* why;
    };
    // In the first case 99,999 lies within the range and is absent, while 100,001 and 100,002 lie
    // just past the last id, and 0 and -2 before the first. The sparse case asks for the direct
    // neighbours of its members.
    const std::vector<Case> cases = {
        {even, {0, 1, 3, 99'999, 100'001, 100'002, -2, kMin, kMax}, "a dense range: a bitmap"},
        {{-5, 0, std::int64_t{1} << 40, kMax, kMin}, {-4, 1, (std::int64_t{1} << 40) + 1, kMax - 1, kMin + 1},
         "ids far apart, at both ends of the range"},
        {{7}, {6, 8, kMin, kMax}, "one id"},
        {{}, {0, 1, kMin, kMax}, "none"},
    };
    for (const Case& c : cases) {
        const RecipientIds set(c.ids);
        EXPECT_EQ(set.size(), c.ids.size()) << c.why;
        for (std::int64_t id : c.ids) EXPECT_TRUE(set.contains(id)) << c.why << ": " << id;
        for (std::int64_t id : c.outside) EXPECT_FALSE(set.contains(id)) << c.why << ": " << id;
    }
}

TEST(PercentEncoding, UnreservedBytesKept) {
    struct Case {
        std::string text;
        std::string encoded;
    };
    // Encoding works on UTF-8 bytes: "é" is C3 A9 and gives two escapes. A blank becomes %20 and
    // not "+", and a real "+" becomes %2B, so the two cannot be confused.
    const std::vector<Case> cases = {
        {"Jean Dupont", "Jean%20Dupont"}, {"é", "%C3%A9"}, {"07/03/2026", "07%2F03%2F2026"}, {"", ""},
        {"A-z_0.9~", "A-z_0.9~"},         {"a+b&c=d?", "a%2Bb%26c%3Dd%3F"},
    };
    for (const Case& c : cases) EXPECT_EQ(percent_encode(c.text), c.encoded) << c.text;
    // "Chère" is six bytes, two full groups of three, hence eight characters and no padding.
    EXPECT_EQ(encode_value(ValueFormKind::Base64, "Chère"), "Q2jDqHJl");
    EXPECT_EQ(encode_value(ValueFormKind::Plain, "a b"), "a b");
}

}  // namespace
}  // namespace plumet
