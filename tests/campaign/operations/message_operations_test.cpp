// The message, document-setting and merge-function operations through the runner, on a real campaign in a
// temporary work folder, with their arguments as the page sends them.
#include "campaign/operations/message_operations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "campaign/store/document_data.h"
#include "support/work_folder_fixture.h"
#include "model/list_source_records.h"
#include "support/campaign_files.h"

namespace plumet {
namespace {

class MessageOperationsTest : public test_support::WorkFolderTest {
protected:
    // The stored setting as JSON, or "absent".
    json::Value stored(const std::string& key) {
        // The outer level of the value is a failed read, reported as a test failure; the inner one
        // is a key that is not stored. Answering with a word keeps a missing key apart from a
        // stored null.
        return with_document([&](OpenDocument& doc) {
            auto value = get_setting(doc.store, key);
            EXPECT_TRUE(value.has_value());
            return value && *value ? **value : json::Value("absent");
        });
    }
    // SQLite counts the rows inserted, updated or deleted since the connection was opened, and an
    // update that writes an equal value still counts. Two equal readings thus prove that nothing
    // was written in between.
    std::int64_t changes() {
        return with_document([](OpenDocument& doc) { return doc.store.conn.total_changes(); });
    }
};

TEST_F(MessageOperationsTest, MessageSetShowsInTheSnapshot) {
    // An empty object stands for the default message, since each field left out takes its default.
    const json::Value same = answer("message_set", json::Value{{"message", json::Value::object()}});
    EXPECT_EQ(same["dirty"], false) << "the default message is already stored: nothing written";

    // The sender is blank and the text mixes both carriage return forms. The raw string passes the
    // escapes on to the JSON parser, which turns them into real control characters.
    const json::Value r = answer("message_set", json::Value::parse(R"({"message": {"sender": "  ", "text":
        "Bonjour {prenom}\r\nA bientôt\r", "encoding": "gsm", "strategy": "notification", "allowReply": true,
        "vocalization": false}})"));
    // A blank sender becomes null, and both the pair \r\n and the lone \r become \n. With no
    // sender the reply stays allowed.
    EXPECT_EQ(r["message"], json::Value::parse(R"({"sender": null, "text": "Bonjour {prenom}\nA bientôt\n",
        "encoding": "gsm", "strategy": "notification", "allowReply": true, "vocalization": false})"))
        << r.dump();
    EXPECT_EQ(r["dirty"], true);

    // The fields left out take their defaults and not the values stored just before: encoding goes
    // from gsm back to auto, strategy from notification to commercial and vocalization from false
    // to true. The message is replaced as a whole, so the page must send each field it wants to
    // keep.
    const json::Value with_sender = answer("message_set", json::Value::parse(
        R"({"message": {"sender": " Mairie ", "text": "Salut", "allowReply": true}})"));
    EXPECT_EQ(with_sender["message"], json::Value::parse(R"({"sender": "Mairie", "text": "Salut", "encoding": "auto",
        "strategy": "commercial", "allowReply": false, "vocalization": true})"))
        << "a sender allows no reply";

    // Names are matched exactly: gsm was accepted above, GSM is not. The last case has its text
    // outside the message object, which counts as a missing message.
    const std::vector<std::pair<json::Value, std::string>> refused = {
        {json::Value{{"message", {{"text", "x"}, {"encoding", "GSM"}}}}, "Encodage inconnu."},
        {json::Value{{"message", {{"text", "x"}, {"strategy", "marketing"}}}}, "Stratégie d'envoi inconnue."},
        {json::Value{{"text", "x"}}, "Paramètres invalides : missing field `message`"},
    };
    for (const auto& [args, message] : refused) EXPECT_EQ(error_of("message_set", args), message) << args.dump();
    EXPECT_EQ(with_document([](OpenDocument& doc) { return load_message(doc.store); })->text, "Salut")
        << "a refused message leaves the stored one";
}

TEST_F(MessageOperationsTest, SettingSetStoresTheKnownSettingsAsTheirRecords) {
    // Each case holds a key, the value sent and the value expected in the store. Fields left out
    // are filled in before storing: batches sent with enabled alone gets a size of 1000 and an
    // interval of 60, and a grid gets sortBy null or sortAsc true.
    const std::vector<std::tuple<std::string, json::Value, json::Value>> cases = {
        {"batches", json::Value::parse(R"({"enabled": true, "size": 500, "intervalMinutes": 30})"),
         json::Value::parse(R"({"enabled": true, "size": 500, "intervalMinutes": 30})")},
        {"batches", json::Value::parse(R"({"enabled": true})"),
         json::Value::parse(R"({"enabled": true, "size": 1000, "intervalMinutes": 60})")},
        {"campaignName", json::Value("Rentrée"), json::Value("Rentrée")},
        {"filters", json::Value::parse(R"({"allowDuplicates": true, "rules": [{"field": "c1", "op": "contains",
             "value": "a"}], "limit": 50})"),
         json::Value::parse(R"({"allowDuplicates": true, "colors": [], "colorNone": false, "rules": [{"field": "c1",
             "op": "contains", "value": "a"}], "any": false, "limit": 50})")},
        {"grid", json::Value::parse(R"({"sortBy": "c2", "sortAsc": true})"),
         json::Value::parse(R"({"sortBy": "c2", "sortAsc": true})")},
        {"grid", json::Value::parse(R"({"sortAsc": false})"), json::Value::parse(R"({"sortBy": null, "sortAsc": false})")},
        {"grid", json::Value::parse(R"({"sortBy": "c3"})"), json::Value::parse(R"({"sortBy": "c3", "sortAsc": true})")},
    };
    // Keys come up more than once, and each later value replaces the earlier one in full: the last
    // grid has no trace of the sortAsc false stored before it.
    for (const auto& [key, value, expected] : cases) {
        const json::Value r = answer("setting_set", json::Value{{"key", key}, {"value", value}});
        EXPECT_TRUE(r.contains("counts")) << key << ": " << r.dump();
        EXPECT_EQ(stored(key), expected) << key;
    }

    // The loop has already stored this same name, and the reading is taken after it, so the
    // counter covers this one call.
    const std::int64_t before = changes();
    ASSERT_TRUE(call("setting_set", json::Value{{"key", "campaignName"}, {"value", "Rentrée"}}).has_value());
    EXPECT_EQ(changes(), before) << "an equal value is not written again";

    // A link can also be stored through this operation, in its serialised form. The CSV options
    // other than the path keep their defaults.
    ListSource link;
    link.label = "adherents.csv";
    SourceCsv csv;
    csv.path = "/tmp/adherents.csv";
    link.origin = FileOrigin{csv};
    link.linked_at = "2026-01-01T10:00:00Z";
    const json::Value linked =
        answer("setting_set", json::Value{{"key", "listSource"}, {"value", serialize_list_source(link)}});
    // The campaign's information shows a summary of the link, with its label and its two times.
    // The origin, and with it the file's path, is not in the answer.
    EXPECT_EQ(linked["listSource"], json::Value::parse(R"({"label": "adherents.csv", "lastSync": null,
        "linkedAt": "2026-01-01T10:00:00Z"})")) << linked.dump();
}

TEST_F(MessageOperationsTest, SettingSetRefusals) {
    // The first three cases are refused for the key, whatever the value: one is unknown, one
    // belongs to functions_set and one differs by a capital letter. The others have an accepted
    // key with a value of the wrong type, a null or no value at all.
    const std::vector<std::tuple<json::Value, std::string>> cases = {
        {json::Value{{"key", "theme"}, {"value", "dark"}},
         "Ce réglage de la campagne ne peut pas être modifié ainsi : « theme »."},
        {json::Value{{"key", "functions"}, {"value", json::Value::array()}},
         "Ce réglage de la campagne ne peut pas être modifié ainsi : « functions »."},
        {json::Value{{"key", "Batches"}, {"value", json::Value::object()}},
         "Ce réglage de la campagne ne peut pas être modifié ainsi : « Batches »."},
        {json::Value{{"key", "campaignName"}, {"value", 3}},
         "Paramètres invalides : invalid type: integer `3`, expected a string"},
        {json::Value{{"key", "batches"}, {"value", json::Value::parse(R"({"enabled": "yes"})")}},
         "Paramètres invalides : invalid type: string \"yes\", expected a boolean"},
        {json::Value{{"key", "grid"}, {"value", nullptr}}, "Paramètres invalides : invalid type: null, expected struct GridSetting"},
        {json::Value{{"key", "batches"}}, "Paramètres invalides : missing field `value`"},
    };
    for (const auto& [args, message] : cases) EXPECT_EQ(error_of("setting_set", args), message) << args.dump();
    // A new campaign stores none of these keys, so finding them absent shows that the refusals
    // wrote nothing, not even a default.
    for (const char* key : {"theme", "functions", "campaignName", "batches", "grid"})
        EXPECT_EQ(stored(key), json::Value("absent")) << key;

    // The language is read when the error is built: the same refusal now comes in English, with
    // English quotation marks around the key.
    set_interface_language(Language::English);
    EXPECT_EQ(error_of("setting_set", json::Value{{"key", "theme"}, {"value", 1}}),
              "This campaign setting cannot be changed this way: “theme”.");
}

TEST_F(MessageOperationsTest, FunctionsGet) {
    // The operation takes no arguments, so a stray string is accepted. A campaign with nothing
    // stored gives an empty list.
    EXPECT_EQ(answer("functions_get", json::Value("ignored")), json::Value::array());
    // Writes an object where a list belongs, directly in the table because functions_set would not
    // store one. The read must answer with an empty list and not with an error.
    exec(R"(INSERT INTO settings (key, value) VALUES ('functions', '{"name": "civilite"}'))");
    EXPECT_EQ(answer("functions_get"), json::Value::array()) << "a stored value that is no list";

    // Only the second function has a legacyCondition. The first must come back without that key,
    // not with an empty one, for the comparison below to hold.
    const json::Value list = json::Value::parse(R"([
        {"name": "salut", "rules": [{"field": "c1", "op": "empty", "value": ""}], "any": false, "ifTrue": "Bonjour",
         "ifFalse": "Cher {nom}"},
        {"name": "ancien", "rules": [], "any": true, "ifTrue": "", "ifFalse": "", "legacyCondition": "x > 1"}])");
    // The JSON is placed between single quotes as it is, which works because the list contains no
    // apostrophe. Text with one would need it doubled.
    exec("UPDATE settings SET value = '" + list.dump() + "' WHERE key = 'functions'");
    EXPECT_EQ(answer("functions_get"), list) << "the list in stored order";
}

TEST_F(MessageOperationsTest, FunctionsSetChecksTheWholeListBeforeStoringIt) {
    // The two functions come in two forms. The first is an object, with spaces around its name and
    // a rule whose value is blank. The second is an array whose fields go by position: name,
    // rules, any, ifTrue, ifFalse and the old condition.
    const json::Value list = json::Value::parse(R"({"functions": [
        {"name": " Salutation ", "rules": [{"field": "c1", "op": "equals", "value": "Martin"},
                                           {"field": "c2", "op": "contains", "value": "  "}],
         "any": true, "ifTrue": "Cher {{Prénom}}", "ifFalse": "Bonjour"},
        ["Rappel", [], false, "a", "b", "[Ancien]=1"]]})");
    const json::Value info = answer("functions_set", list);
    // The campaign's information lists just the names, already trimmed and in the order sent.
    EXPECT_EQ(info["functions"], json::Value::parse(R"(["Salutation", "Rappel"])")) << info.dump();
    EXPECT_EQ(info["dirty"], true);
    // Both functions come back as objects, whichever form they were sent in, and the contains rule
    // with the blank value has been dropped.
    EXPECT_EQ(answer("functions_get"), json::Value::parse(R"([
        {"name": "Salutation", "rules": [{"field": "c1", "op": "equals", "value": "Martin"}], "any": true,
         "ifTrue": "Cher {{Prénom}}", "ifFalse": "Bonjour"},
        {"name": "Rappel", "rules": [], "any": false, "ifTrue": "a", "ifFalse": "b", "legacyCondition": "[Ancien]=1"}])"))
        << "read back as stored: the same code as the check and the evaluation";
    add_rows({{"0612345678", "Martin"}, {"0698765432", "Durand"}});
    // The rule says martin and the row says Martin: the comparison ignores case, so one of the two
    // rows counts.
    EXPECT_EQ(answer("functions_count", json::Value::parse(R"({"rules": [{"field": "c1", "op": "equals",
        "value": "martin"}]})")), 1) << "the count a function's condition gives";

    // Names are compared without case, accents or outer spaces, so Civilité and CIVILITE clash,
    // and prenom clashes with the column Prénom. The message quotes the second name after
    // trimming.
    const std::vector<std::pair<json::Value, std::string>> refused = {
        {json::Value::parse(R"({"functions": [{"name": "Civilité"}, {"name": "CIVILITE "}]})"),
         "Deux fonctions s'appellent « CIVILITE »."},
        {json::Value::parse(R"({"functions": [{"name": "F", "rules": [{"field": "c1", "op": "like", "value": "a"}]}]})"),
         "La condition de la fonction « F » utilise un opérateur inconnu (like)."},
        {json::Value::parse(R"({"functions": [{"name": "prenom"}]})"),
         "La fonction « prenom » porte le nom de la colonne « Prénom » (majuscules, accents et ponctuation ne "
         "comptent pas)."},
        {json::Value::parse(R"({"functions": [{"name": 3}]})"),
         "Paramètres invalides : invalid type: integer `3`, expected a string"},
        {json::Value::parse(R"({})"), "Paramètres invalides : missing field `functions`"},
    };
    for (const auto& [args, message] : refused) EXPECT_EQ(error_of("functions_set", args), message) << args.dump();
    // Salutation and Rappel, stored before the refusals, are still there. A list with one bad
    // function is refused whole.
    EXPECT_EQ(stored("functions").size(), 2u) << "a refused list leaves the stored one";

    set_interface_language(Language::English);
    EXPECT_EQ(error_of("functions_set", json::Value::parse(R"({"functions": [{"name": "a:b"}]})")),
              "“a:b”: a function name cannot contain braces or colons.");
    // The language holds for the calls that follow, and the last check of this test expects a
    // French sentence.
    set_interface_language(Language::French);

    // An empty list is a valid way to remove the functions. It is stored as an empty list, so the
    // key stays present and does not read as absent.
    EXPECT_EQ(answer("functions_set", json::Value::parse(R"({"functions": []})"))["functions"], json::Value::array());
    EXPECT_EQ(stored("functions"), json::Value::array());
    close_campaign();
    EXPECT_EQ(error_of("functions_set", json::Value::parse(R"({"functions": []})")), "Aucune campagne ouverte.");
}

TEST_F(MessageOperationsTest, FunctionsCount) {
    // Each row is a phone number and the value of c1. Two names start with mar and one is empty,
    // which is what the counts below rest on.
    add_rows({{"0612345678", "Martin"}, {"0698765432", "Durand"}, {"0611223344", ""}, {"0102030405", "Marie"}});
    // The expected text is either a count or an error message. Without any, or with any false, a
    // row must meet each rule: mar and 0612 leave Martin alone. With any true one rule is enough:
    // Martin, Marie and the empty name make 3. No rules at all count the 4 rows.
    const std::vector<std::pair<std::string, json::Value>> cases = {
        {"4", json::Value::parse(R"({"rules": []})")},
        {"2", json::Value::parse(R"({"rules": [{"field": "c1", "op": "starts", "value": "mar"}]})")},
        {"1", json::Value::parse(R"({"rules": [{"field": "c1", "op": "empty", "value": ""}]})")},
        {"1", json::Value::parse(R"({"rules": [{"field": "c1", "op": "starts", "value": "mar"},
                                               {"field": "phone", "op": "contains", "value": "0612"}]})")},
        {"1", json::Value::parse(R"({"rules": [{"field": "c1", "op": "starts", "value": "mar"},
                                               {"field": "phone", "op": "contains", "value": "0612"}], "any": false})")},
        {"3", json::Value::parse(R"({"rules": [{"field": "c1", "op": "starts", "value": "mar"},
                                               {"field": "c1", "op": "empty", "value": ""}], "any": true})")},
        {"Opérateur de recherche inconnu : like",
         json::Value::parse(R"({"rules": [{"field": "c1", "op": "like", "value": "a"}]})")},
        {"Paramètres invalides : missing field `rules`", json::Value::parse(R"({"any": true})")},
    };
    for (const auto& [expected, args] : cases) {
        OpResult r = call("functions_count", args);
        // A count is turned into its JSON text and a failure into its message, so one table serves
        // both outcomes and a wrong one shows up as a readable difference.
        EXPECT_EQ(r ? r->dump() : r.error().message(), expected) << args.dump();
    }
}

}  // namespace
}  // namespace plumet
