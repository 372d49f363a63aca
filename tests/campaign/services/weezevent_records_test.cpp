// The Weezevent answers read without the network: the token exchange, the query that carries the key, the
// status mapping of data answers, the event list, the event identifier and the participants table (over the
// committed fixtures).
#include "campaign/services/weezevent_records.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "i18n/i18n.h"

namespace plumet {
namespace {

json::Value fixture(const std::string& name) {
    // The path starts from the source directory set at build time, so the tests do not depend on
    // the directory they are run from. A file that cannot be opened gives an empty text, which is
    // not valid JSON.
    std::ifstream in(std::string(PLUMET_SOURCE_DIR) + "/tests/fixtures/services/weezevent/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return json::Value::parse(text.str());
}

class WeezeventRecords : public ::testing::Test {
protected:
    // The messages compared below are in French, so the language is set before each test and does
    // not depend on what ran earlier.
    void SetUp() override { set_interface_language(Language::French); }
};

TEST_F(WeezeventRecords, TokenAnswers) {
    const std::string refused =
        "Weezevent refuse ces identifiants : vérifiez la clé d'API, l'utilisateur et le mot de passe.";
    struct Case {
        long status;
        std::string body;
        bool ok;
        std::string token_or_error;
    };
    // Status and body both count. A 2xx needs the field accessToken spelled exactly so, and its
    // value is trimmed. 400 and 403 blame the credentials whatever the body says, and a 503 fails
    // even though its body holds a token.
    const Case cases[] = {
        {200, R"({"accessToken":" abc "})", true, "abc"},
        {201, R"({"accessToken":"abc"})", true, "abc"},
        {200, R"({"access_token":"abc"})", false, "Weezevent a répondu par une erreur (HTTP 200)."},
        {200, "accessToken=abc", false, "Weezevent a répondu par une erreur (HTTP 200)."},
        {400, R"({"error":"bad credentials"})", false, refused},
        {403, "", false, refused},
        {503, R"({"accessToken":"abc"})", false, "Weezevent a répondu par une erreur (HTTP 503)."},
    };
    for (const Case& c : cases) {
        auto token = read_weezevent_token(c.status, c.body);
        // A token and an error are both plain strings, so success is checked apart from the text.
        EXPECT_EQ(token.has_value(), c.ok) << c.status << " " << c.body;
        EXPECT_EQ(token ? *token : token.error(), c.token_or_error) << c.status << " " << c.body;
    }
}

TEST_F(WeezeventRecords, CredentialsAndTheirEncoding) {
    // Blanks around the key and the user are dropped, while those of the password are kept and
    // appear as %20 at both ends of the encoded field.
    auto credentials = weezevent_credentials(" key-1 ", " ana@example.org ", " pass word& ");
    ASSERT_TRUE(credentials);
    // The password goes as typed: blanks are part of it.
    EXPECT_EQ(form_encode(weezevent_token_fields(*credentials)), "username=ana%40example.org&password=%20pass%20word%26%20&api_key=key-1");
    // The page index counts from 0 but the service's pages count from 1, so index 1 is sent as
    // page=2. The token holds "/" and "=", which must be encoded to stay within its own parameter.
    EXPECT_EQ(form_encode(weezevent_query(credentials->api_key, "t/k=n", weezevent_participants_query("42", 1))),
              "api_key=key-1&access_token=t%2Fk%3Dn&id_event%5B%5D=42&page=2&max_per_page=500&full=1");
    const std::string missing = "Indiquez la clé d'API, l'utilisateur et le mot de passe Weezevent.";
    // Naming std::tuple for the first element lets the braces after it convert to the same type. A
    // key or user made only of blanks counts as missing; a password is missing only when it is
    // empty.
    for (auto [key, user, password] : {std::tuple{" ", "u", "p"}, {"k", "\t", "p"}, {"k", "u", ""}})
        EXPECT_EQ(weezevent_credentials(key, user, password).error(), missing);
    EXPECT_TRUE(weezevent_credentials("k", "u", " "));  // a blank password is still typed
}

TEST_F(WeezeventRecords, DataAnswers) {
    EXPECT_EQ(weezevent_failure_text(401), "Weezevent refuse l'accès à ces données.");
    EXPECT_EQ(weezevent_failure_text(403), "Weezevent refuse l'accès à ces données.");
    EXPECT_EQ(weezevent_failure_text(404), "Weezevent a répondu par une erreur (HTTP 404).");
    // Participants are taken only from an array under "participants". An object in its place, or a
    // bare array at the top, gives an empty list and no error.
    EXPECT_EQ(weezevent_page_participants(json::Value::parse(R"({"participants":[{"a":1}]})")).size(), 1u);
    EXPECT_TRUE(weezevent_page_participants(json::Value::parse(R"({"participants":{"a":1}})")).empty());
    EXPECT_TRUE(weezevent_page_participants(json::Value::parse("[1,2]")).empty());
}

TEST_F(WeezeventRecords, EventsSortLatestFirstThenByName) {
    EXPECT_EQ(weezevent_events_query(true), (QueryPairs{{"include_not_published", "true"},
                                                        {"include_closed", "true"},
                                                        {"include_without_sales", "false"}}));
    // Only include_closed follows the argument here; it is looked up by its place in the list, so
    // the order of the pairs matters.
    EXPECT_EQ(weezevent_events_query(false)[1], (std::pair<std::string, std::string>{"include_closed", "false"}));

    auto events = read_weezevent_events(fixture("events.json"), true);
    ASSERT_TRUE(events) << events.error();
    // Dates go from latest to earliest, and equal dates are ordered by lower-cased name. That puts
    // "atelier" before "Bal", where a plain byte comparison would put the capital B first.
    EXPECT_EQ(*events, (std::vector<WeezeventEvent>{
                           {"11", "Concert d'été", "120", "En vente", "2026-07-01"},
                           {"12", "atelier", "5", "Terminé", "2026-05-01"},  // same day: by lower-cased name
                           {"13", "Bal", "8", "", "2026-05-01"},
                           {"14", "Sans date", "0", "", ""},  // no start: last
                       }));
}

TEST_F(WeezeventRecords, NoEventTellsWhetherFinishedOnesWereAskedFor) {
    // The only event has an empty id and is dropped, so the list counts as empty although the
    // answer was not.
    const json::Value none = json::Value::parse(R"({"events":[{"id":"","name":"x"}]})");
    EXPECT_EQ(read_weezevent_events(none, true).error(), "Aucun événement sur ce compte Weezevent.");
    EXPECT_EQ(read_weezevent_events(json::Value::parse("{}"), false).error(),
              "Aucun événement en cours : cochez « Afficher aussi les événements terminés ».");
    // An object under "events" is not taken for a list of one event: the result is an error.
    EXPECT_FALSE(read_weezevent_events(json::Value::parse(R"({"events":{"id":1}})"), true));
}

TEST_F(WeezeventRecords, EventIdentifier) {
    EXPECT_EQ(*check_weezevent_event(" 1234 "), "1234");
    // Outer blanks are trimmed but inner ones are not, so "1 2" fails. The last value is written
    // in full-width digits, which look like a number but are not ASCII digits.
    for (const char* bad : {"", "  ", "12a4", "-1", "1 2", "１２"})
        EXPECT_EQ(check_weezevent_event(bad).error(), "Événement Weezevent invalide.") << bad;
}

TEST_F(WeezeventRecords, PhoneAnswersByLabel) {
    // The second argument selects the kind of label: 2 matches the mobile label and 1 the general
    // phone label. "Téléphonie" begins like a phone label but matches neither, so a shared
    // beginning is not enough.
    const json::Value mobile = json::Value::parse(R"({"label":"N° de mobile","value":"0612"})");
    const json::Value phone = json::Value::parse(R"({"label":"Tél.","value":"0612"})");
    const json::Value other = json::Value::parse(R"({"label":"Téléphonie","value":"0612"})");
    EXPECT_TRUE(answer_label_is_phone(mobile, 2));
    EXPECT_FALSE(answer_label_is_phone(mobile, 1));
    EXPECT_TRUE(answer_label_is_phone(phone, 1));
    EXPECT_FALSE(answer_label_is_phone(other, 1));
    EXPECT_FALSE(answer_label_is_phone(other, 2));
}

TEST_F(WeezeventRecords, ParticipantsBecomeRows) {
    const json::Value participants = fixture("participants.json");
    // The iterator pair copies the JSON array into the list of records that the builder takes. The
    // event's name is trimmed before it goes into the label.
    auto table = build_weezevent_table({participants.begin(), participants.end()}, " Concert d'été ");
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->label, "Weezevent (Concert d'été)");
    EXPECT_EQ(table->headers, build_weezevent_headers());
    EXPECT_EQ(table->headers.size(), 10u);
    using Row = std::vector<std::string>;
    // Rows keep the order of the participants, and the fourth column shows which ones were left
    // out: 102, 106 and 108. A value that is missing becomes an empty string, so each row still
    // has the ten columns of the headers.
    EXPECT_EQ(table->rows,
              (std::vector<Row>{
                  {"06 12 34 56 78", "Léa", "Roux", "101", "5001", "2026-04-01", "Oui", "Non", "Placé devant",
                   "lea@example.org"},
                  // 102 is deleted (1); 103 has "deleted" true, which is not 1; "True" is not "true"
                  {"06 88 88 88 88", "Marc", "Vert", "103", "5003", "2026-04-02", "Non", "Oui", "", "marc@example.org"},
                  // a mobile label before a phone label
                  {"06 66 66 66 66", "Nina", "Gris", "104", "5004", "", "Oui", "Non", "", "nina@example.org"},
                  {"07 55 55 55 55", "Omar", "Bleu", "105", "5005", "", "Non", "Non", "", ""},
                  // 106 is Léa's second ticket; the owner's phone comes before any answer
                  {"06 44 44 44 44", "Paul", "Rose", "107", "5007", "", "Non", "Non", "", ""},
                  // 108 has no phone at all
              }));
}

TEST_F(WeezeventRecords, NoParticipantWithAPhone) {
    // Each record fails in its own way. The first has a mobile but is deleted, with "1" given as a
    // string; the second has a digit in an answer whose label is not about a phone; the third has
    // a bare string as owner, which is not read as a number.
    const json::Value participants = json::Value::parse(R"([
        {"deleted":"1","owner":{"mobile":"0612345678"}},
        {"owner":{"answers":[{"label":"Ville","value":"Lyon 3"}]}},
        {"owner":"0612345678"}])");
    EXPECT_EQ(build_weezevent_table({participants.begin(), participants.end()}, "E").error(),
              "Aucun participant avec un numéro de téléphone pour cet événement (il vient du détenteur du billet ou "
              "d'une question « Téléphone » du formulaire d'achat).");
}

}  // namespace
}  // namespace plumet
