// Merge functions on real temporary campaign documents: the name rules, the checked storing of a list, the
// clean-up after a column deletion and the checks of the functions a message uses.
#include "campaign/message/merge_functions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "campaign/store/columns.h"
#include "campaign/store/document_data.h"
#include "campaign/store/merge_document.h"
#include "support/store_fixture.h"

namespace plumet {
namespace {

// Builds a function whose rules must all hold and whose two texts are "oui" and "non", so that a
// case spells out only the name and the rules it is about.
MergeFunction function(std::string name, std::vector<Rule> rules = {}, std::optional<std::string> legacy = {}) {
    return MergeFunction{std::move(name), std::move(rules), false, "oui", "non", std::move(legacy)};
}

// The tests reach the stored list in two ways: through the functions under test, and through raw
// reads and writes of the setting that skip their checks.
class MergeFunctionsTest : public test_support::CampaignTest {
protected:
    // The second label is written without accent or capital, so that a function named "Prénom" can
    // only clash with it by folding.
    std::vector<std::string> labels() const override { return {"Civilité", "prenom", "Ville"}; }
    void SetUp() override {
        CampaignTest::SetUp();
        auto columns = load_columns(store_);
        ASSERT_TRUE(columns.has_value());
        ASSERT_EQ(columns->size(), 3u);
        // The tests write rule fields as c1 to c3 and delete a column by its number, which relies
        // on ids following the order of the labels. Better to stop here than to fail later for a
        // reason hard to find.
        ASSERT_EQ((*columns)[1].id, 2);
        columns_ = *columns;
    }
    // The text "absent" stands for a missing setting, which keeps it apart from a stored empty
    // list.
    json::Value stored() {
        auto value = get_setting(store_, "functions");
        EXPECT_TRUE(value.has_value());
        return value && *value ? **value : json::Value("absent");
    }
    // Writes the setting directly, so lists that validate_functions would refuse, or values that
    // are no list, can be put in place. The upsert lets a test call it several times, the latest
    // value replacing the former.
    void store_raw(const std::string& json_text) {
        exec("INSERT INTO settings (key, value) VALUES ('functions', '" + json_text +
             "') ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    }

    // A copy taken during SetUp, which does not follow a column deleted afterwards.
    std::vector<Column> columns_;
    StoreMergeDocument document_{store_};
};

TEST_F(MergeFunctionsTest, NameRules) {
    // No message means that the name is accepted.
    struct Case {
        std::string name;
        std::optional<std::string> message;
    };
    // Reserved names, columns and send dates are compared after folding, which is why "PHONE" and
    // "Prénom" are refused. "Date" passes because the whole folded name has to match that of a
    // send date, not a part of it.
    const std::vector<Case> cases = {
        {"", "Donnez un nom à chaque fonction."},
        {"Total {HT}", "« Total {HT} » : le nom d'une fonction ne peut contenir ni accolade ni deux-points."},
        {"a:b", "« a:b » : le nom d'une fonction ne peut contenir ni accolade ni deux-points."},
        {"Phone", "« Phone » est un nom réservé."},
        {"PHONE", "« PHONE » est un nom réservé."},
        {"Prénom", "La fonction « Prénom » porte le nom de la colonne « prenom » (majuscules, accents et ponctuation "
                   "ne comptent pas)."},
        {"date d'envoi", "« date d'envoi » est le nom d'une date d'envoi."},
        {"Send time", "« Send time » est le nom d'une date d'envoi."},
        {"Salutation", std::nullopt},
        {"Date", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(check_function_name(c.name, columns_), c.message) << c.name;

    // A rule field is compared exactly, unlike a name. The leading zero of "c01", the capital of
    // "C1" and the trailing blank of "c1 " are each enough to make it unknown.
    for (const char* field : {"phone", "country", "c1", "c3"}) EXPECT_TRUE(is_known_rule_field(field, columns_)) << field;
    for (const char* field : {"c99", "Phone", "C1", "c01", "c", "", "c1 ", "pays"})
        EXPECT_FALSE(is_known_rule_field(field, columns_)) << field;
}

TEST_F(MergeFunctionsTest, ValidationStoresTheCleanedListOrNothing) {
    // A list that can be recognized is stored beforehand, so a refused save that wrote anything at
    // all would be noticed.
    store_raw(R"([{"name":"avant"}])");
    struct Case {
        std::vector<MergeFunction> list;
        std::string message;
        const char* why;
    };
    // Functions are checked in list order and the first problem ends the check. In the second case
    // "ok" passes, the unknown field of "F" is reported, and the empty name after it goes
    // unmentioned.
    const std::vector<Case> refused = {
        {{function("  Civilité2 "), function("civilite2")}, "Deux fonctions s'appellent « civilite2 ».",
         "names alike after trimming and folding"},
        {{function("ok"), function("F", {{"c99", "equals", "x"}}), function("")},
         "La condition de la fonction « F » cite un champ inconnu (c99).", "only the first problem"},
        {{function("F", {{"Phone", "equals", "x"}})}, "La condition de la fonction « F » cite un champ inconnu (Phone).",
         "fields are not folded"},
        {{function("F", {{"", "empty", ""}})}, "La condition de la fonction « F » cite un champ inconnu ().",
         "the field emptied by a column deletion"},
        {{function("F", {{"c1", "like", "M"}})}, "La condition de la fonction « F » utilise un opérateur inconnu (like).",
         "an operator the store would refuse at every use"},
        {{function("F", {{"c1", "EQUALS", "M"}})},
         "La condition de la fonction « F » utilise un opérateur inconnu (EQUALS).", "operators are exact"},
        {{function("Prénom")}, "La fonction « Prénom » porte le nom de la colonne « prenom » (majuscules, accents et "
                               "ponctuation ne comptent pas).", "the name rules"},
    };
    for (const Case& c : refused) {
        auto r = validate_functions(document_, c.list);
        EXPECT_EQ(r ? std::string("(stored)") : r.error(), c.message) << c.why;
        // Read back after each refusal, because the check has to be finished for the whole list
        // before anything is written.
        EXPECT_EQ(stored(), json::Value::parse(R"([{"name":"avant"}])")) << c.why << ": nothing stored";
    }

    // Five rules go in and three come out. "equals" with blanks and "contains" without a value
    // have nothing to compare and are dropped; the second would otherwise be refused for its empty
    // field. "empty" and "not_empty" need no value and stay, the blank of the latter kept as
    // given.
    MergeFunction kept = function(" Salutation ", {{"c1", "equals", "  "}, {"c1", "empty", ""}, {"", "contains", ""},
                                                   {"country", "not_empty", " "}, {"c3", "starts", "Ly"}});
    kept.any = true;
    kept.if_true = "Chère {{prenom}}";
    kept.legacy_condition = "[Sexe]='F'";
    // The unknown operator "like" does no harm in "Autre": its rule has a blank value and is gone
    // before operators are looked at, which leaves an empty list of rules.
    ASSERT_TRUE(validate_functions(document_, {kept, function("Autre", {{"c2", "like", " "}})}).has_value());
    // A function without an old condition is stored without the legacyCondition key, and the name
    // " Salutation " without its blanks.
    EXPECT_EQ(stored(), json::Value::parse(R"([
        {"name": "Salutation", "any": true, "ifTrue": "Chère {{prenom}}", "ifFalse": "non",
         "legacyCondition": "[Sexe]='F'",
         "rules": [{"field": "c1", "op": "empty", "value": ""}, {"field": "country", "op": "not_empty", "value": " "},
                   {"field": "c3", "op": "starts", "value": "Ly"}]},
        {"name": "Autre", "any": false, "ifTrue": "oui", "ifFalse": "non", "rules": []}])"))
        << "trimmed names; rules without a value dropped before their field and operator are checked";

    // Saving an empty list replaces the earlier functions and does not count as having nothing to
    // save.
    ASSERT_TRUE(validate_functions(document_, {}).has_value());
    EXPECT_EQ(stored(), json::Value::array()) << "an empty list is stored as such";
}

TEST_F(MergeFunctionsTest, DeletedColumnEmptiesTheRulesThatNameIt) {
    // Nothing stored, or a value that does not read: nothing written.
    for (const char* raw : {"", R"({"name":"x"})"}) {
        if (*raw) store_raw(raw);
        // total_changes counts the rows that the connection has written, so even a rewrite of the
        // same value would show. It is read after the raw store, which is a write itself.
        const auto before = store_.conn.total_changes();
        ASSERT_TRUE(forget_column_in_functions(document_, 3).has_value());
        EXPECT_EQ(store_.conn.total_changes(), before) << raw;
    }

    // c3 and c30 begin alike: a search for the field by prefix would wrongly empty the rule of "B"
    // too.
    const std::vector<MergeFunction> list = {function("A", {{"c3", "equals", "Lyon"}, {"c1", "empty", ""}}),
                                             function("B", {{"c30", "equals", "x"}})};
    store_raw(json::to_value(list).dump());
    const auto before = store_.conn.total_changes();
    ASSERT_TRUE(forget_column_in_functions(document_, 2).has_value());
    EXPECT_EQ(store_.conn.total_changes(), before) << "no rule on column 2: nothing written";

    // Called on the store and not through forget_column_in_functions: deleting a column has to
    // clean up the functions by itself.
    ASSERT_TRUE(delete_column(store_, 3).has_value());
    auto functions = read_functions_setting(document_);
    ASSERT_TRUE(functions.has_value());
    ASSERT_EQ(functions->size(), 2u);
    // The field is emptied while the operator and the value stay. Removing the rule instead would
    // silently widen the function to more recipients; kept this way, the rule can be reported and
    // corrected.
    EXPECT_EQ((*functions)[0].rules, (std::vector<Rule>{{"", "equals", "Lyon"}, {"c1", "empty", ""}}));
    EXPECT_EQ((*functions)[1].rules, (std::vector<Rule>{{"c30", "equals", "x"}})) << "c30 is another column";

    EXPECT_EQ(check_functions_columns(document_, "{{A}}").value(),
              std::vector<std::string>{
                  "La condition de la fonction « A » cite une colonne supprimée : corrigez-la (Message > Fonctions)."});
    // Ville is no longer a column and was never a function, so this check, which looks at
    // functions only, has nothing to say.
    EXPECT_EQ(check_functions_columns(document_, "{{Ville}}").value(), std::vector<std::string>{});
    // The list as it was left by the deletion cannot be saved again until the emptied field is
    // filled in.
    auto resaved = validate_functions(document_, *functions);
    EXPECT_EQ(resaved ? std::string("(stored)") : resaved.error(),
              "La condition de la fonction « A » cite un champ inconnu ().");
}

TEST_F(MergeFunctionsTest, ChecksOfTheFunctionsAMessageUses) {
    // Stored raw because validate_functions would refuse this list: it has unknown fields and a
    // function named like the column Ville.
    store_raw(json::Value::parse(R"([
        {"name": "Ancienne", "rules": [{"field": "c99", "op": "equals", "value": "x"}], "legacyCondition": "[A]=1"},
        {"name": "Supprimée", "rules": [{"field": "c1", "op": "equals", "value": "M"}, {"field": "c42", "op": "empty"}]},
        {"name": "Ville", "rules": []},
        {"name": "Bonne", "rules": [{"field": "c1", "op": "equals", "value": "M"}]},
        {"name": "Jamais citée", "rules": [{"field": "c99", "op": "equals", "value": "x"}], "legacyCondition": "y"}
    ])").dump());
    // Ancienne also cites the missing column c99, yet only this message is expected for it: the
    // old condition is reported first, and each function gives at most one message.
    const std::string legacy =
        "La condition de la fonction « Ancienne » n'a pas pu être reprise de l'ancienne version : refaites-la "
        "(Message > Fonctions).";
    const std::string deleted =
        "La condition de la fonction « Supprimée » cite une colonne supprimée : corrigez-la (Message > Fonctions).";
    const std::string column = "La fonction « Ville » porte le nom de la colonne « Ville » (majuscules, accents et "
                               "ponctuation ne comptent pas).";
    struct Case {
        std::string text;
        std::vector<std::string> messages;
    };
    // The messages follow the stored order and not the text, which cites Ville first and gets its
    // message last. Citations are matched by folded base name, so "url:Supprimee" reaches
    // "Supprimée". "Jamais citée" has two faults and stays unreported in all cases.
    const std::vector<Case> cases = {
        {"{{ville}} {{ANCIENNE}} {{url:Supprimee}} {{Bonne}}", {legacy, deleted, column}},
        {"{{base64 : ancienne}}", {legacy}},
        {"{{Bonne}} {{Autre}} sans rien", {}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(check_functions_columns(document_, c.text).value(), c.messages) << c.text;

    store_raw(R"({"name": "Ancienne", "legacyCondition": "x"})");
    EXPECT_EQ(check_functions_columns(document_, "{{Ancienne}}").value(), std::vector<std::string>{})
        << "a value that is not a list counts as no functions";
    // The reader itself turns the object into an empty list, so its callers need no case of their
    // own for it.
    EXPECT_EQ(read_functions_setting(document_).value(), std::vector<MergeFunction>{});

    // Left to the end because nothing can be stored after it. A read error has to reach the caller
    // and must not pass for an empty list, which would report a faulty message as correct.
    exec("DROP TABLE settings");
    EXPECT_EQ(check_functions_columns(document_, "{{Bonne}}").error(),
              "Erreur du fichier de campagne : no such table: settings");
    EXPECT_EQ(validate_functions(document_, {function("A")}).error(),
              "Erreur du fichier de campagne : no such table: settings");
}

TEST(UsedMergeNames, FoldedBaseNames) {
    // The set holds folded keys with the value form removed, so "url:Civilité" and "CIVILITE" are
    // one entry. Nothing is filtered: the send date is kept, and the field without a name gives
    // the empty key.
    EXPECT_EQ(collect_used_merge_names("{{url:Civilité}} {{ CIVILITE }} {{Date d'envoi}} {{}} {{base64 : Nom}}"),
              (std::set<std::string>{"", "civilite", "date_d_envoi", "nom"}));
}

}  // namespace
}  // namespace plumet
