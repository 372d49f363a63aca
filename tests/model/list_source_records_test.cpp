/*
 * Pins how list source links, sync reports and sync arguments are read from JSON and written back,
 * down to the wording of the read errors. Case tables pair a JSON text with the outcome of reading
 * it, either `ok` or the error text. Two builders supply a file link and a connector link, which
 * the writing, round-trip and credential tests start from. In those tests a record becomes text
 * through list_source_setting_text and returns through list_source_from_setting; credential values
 * are taken out on the writing side.
 */
#include "model/list_source_records.h"

#include <gtest/gtest.h>

#include "support/outcome_table.h"
#include "support/read_outcome.h"

#include <string>
#include <vector>

namespace plumet {
namespace {

using json::Value;
using Case = test_support::ReadCase;
using test_support::expect_value_outcomes;
using test_support::read_ok;
using test_support::value_outcome;

// The values stand in declaration order, so a field moved in ListSource breaks this initialiser.
// Here the last sync is unset and the owner set; mysql_link has it the other way round, so the two
// links cover both optionals in both states.
ListSource csv_link() {
    return ListSource{
        "clients.csv",
        FileOrigin{SourceCsv{"/home/u/clients.csv", U';', std::nullopt, true}},
        {{"Tél", MappingPhone{}}, {"Nom", MappingColumn{4}}, {"Divers", MappingIgnore{}}},
        true,
        "2026-03-01T08:15:00Z",
        std::nullopt,
        "poste-abc",
    };
}

// The arguments are free JSON, and `"table":null` is a key that must survive writing. `secrets`
// names a password although the arguments hold none: the name is kept where the value is not.
ListSource mysql_link() {
    return ListSource{
        "MySQL (requête)",
        ConnectorOrigin{"import_stage_mysql",
                        Value::parse(R"({"connection":{"host":"db","port":3306,"database":"crm","user":"u","tls":false},"table":null,"query":"SELECT 1"})"),
                        "mysql",
                        {"password"}},
        {{"tel", MappingPhone{}}},
        false,
        "2026-03-01T08:15:00Z",
        "2026-03-02T09:00:00Z",
        std::nullopt,
    };
}

TEST(ListSourceJson, ReadingCases) {
    const std::string origin = R"({"kind":"file","source":{"kind":"csv","path":"/a.csv"}})";
    // `head` is left without its closing brace, so that each case can add the remaining keys and
    // close the object itself.
    const std::string head = R"({"label":"a.csv","origin":)" + origin + R"(,"mapping":[["Tél",{"kind":"phone"}]])";
    // In object form `lastSync` and `owner` may be missing or null, while `removeMissing` and
    // `linkedAt` must be present. The length in an array error is the position of the first
    // required element not found: five elements give `invalid length 5`, because `lastSync` would
    // be at index 5.
    const std::vector<Case> cases = {
        {head + R"(,"removeMissing":true,"linkedAt":"2026-01-01T00:00:00Z"})", "ok"},
        {head + R"(,"removeMissing":true,"linkedAt":"t","lastSync":null,"owner":null})", "ok"},
        {head + R"(,"removeMissing":true})", "missing field `linkedAt`"},
        {head + R"(,"linkedAt":"t"})", "missing field `removeMissing`"},
        {head + R"(,"removeMissing":true,"linkedAt":"t","owner":1})", "invalid type: integer `1`, expected a string"},
        // Mapping entries are pairs.
        {R"({"label":"a","origin":)" + origin +
             R"(,"mapping":[{"header":"Tél","target":{"kind":"phone"}}],"removeMissing":true,"linkedAt":"t"})",
         "invalid type: map, expected a tuple of size 2"},
        {R"({"label":"a","origin":)" + origin +
             R"(,"mapping":[["Tél",{"kind":"phone"},1]],"removeMissing":true,"linkedAt":"t"})",
         "invalid length 3, expected fewer elements in array"},
        {R"({"label":"a","origin":)" + origin + R"(,"mapping":[["Tél"]],"removeMissing":true,"linkedAt":"t"})",
         "invalid length 1, expected a tuple of size 2"},
        // The array form: `lastSync` must stand, `owner` may be left out.
        {R"(["a",)" + origin + R"(,[],true,"t",null])", "ok"},
        {R"(["a",)" + origin + R"(,[],true,"t",null,"poste"])", "ok"},
        {R"(["a",)" + origin + R"(,[],true,"t"])", "invalid length 5, expected struct ListSource with 7 elements"},
        // Origins.
        {R"({"label":"a","origin":{"kind":"fichier"},"mapping":[],"removeMissing":true,"linkedAt":"t"})",
         "unknown variant `fichier`, expected `file` or `connector`"},
        {R"({"label":"a","origin":{"kind":"File","source":{"kind":"staged"}},"mapping":[],"removeMissing":true,"linkedAt":"t"})",
         "unknown variant `File`, expected `file` or `connector`"},
        {R"({"label":"a","origin":{"kind":"conn"},"mapping":[],"removeMissing":true,"linkedAt":"t"})",
         "unknown variant `conn`, expected `file` or `connector`"},
        {R"({"label":"a","origin":{"kind":"file"},"mapping":[],"removeMissing":true,"linkedAt":"t"})",
         "missing field `source`"},
        {R"({"label":"a","origin":{"kind":"connector","command":"import_stage_list","args":null,"connector":"list","secrets":[]},"mapping":[],"removeMissing":true,"linkedAt":"t"})",
         "ok"},
        {R"({"label":"a","origin":{"kind":"connector","command":"import_stage_list","args":{},"connector":"list"},"mapping":[],"removeMissing":true,"linkedAt":"t"})",
         "missing field `secrets`"},
        {R"({"label":"a","origin":{"kind":"connector","command":"c","connector":"x","secrets":[]},"mapping":[],"removeMissing":true,"linkedAt":"t"})",
         "missing field `args`"},
        {R"({"label":"a","origin":["connector","import_stage_edeal",[1,"x"],"edeal",["token"]],"mapping":[],"removeMissing":true,"linkedAt":"t"})",
         "ok"},
        {R"({"label":"a","origin":"file","mapping":[],"removeMissing":true,"linkedAt":"t"})",
         "invalid type: string \"file\", expected internally tagged enum Origin"},
    };
    for (const auto& c : cases) EXPECT_EQ(value_outcome<ListSource>(c.json), c.outcome) << c.json;

    // Six elements stop just before `owner`, which then reads as unset. The ASSERT has to come
    // before the dereferences below, as an empty result has no record to look at.
    auto six = json::from_value<ListSource>(Value::parse(R"(["a",)" + origin + R"(,[],true,"t",null])"));
    ASSERT_TRUE(six.has_value());
    EXPECT_FALSE(six->owner.has_value());
    // Only the path was given, so delimiter, encoding and header stay unset rather than taking a
    // guessed value.
    EXPECT_EQ(std::get<FileOrigin>(six->origin).source, Source(SourceCsv{"/a.csv", std::nullopt, std::nullopt, std::nullopt}));
}

// The stored text and the direct writer order their keys differently, and both orders are fixed
// here as exact text. Unset optionals are written as null, not dropped.
TEST(ListSourceJson, StoredInByteOrderWithEveryKey) {
    // Keys are sorted by byte at each level: `lastSync` comes before `linkedAt` because `a` is
    // below `i`, and a column target puts `id` before `kind`. Mapping entries are arrays, so they
    // keep the order of the record.
    EXPECT_EQ(list_source_setting_text(csv_link()),
              R"({"label":"clients.csv","lastSync":null,"linkedAt":"2026-03-01T08:15:00Z",)"
              R"("mapping":[["Tél",{"kind":"phone"}],["Nom",{"id":4,"kind":"column"}],["Divers",{"kind":"ignore"}]],)"
              R"("origin":{"kind":"file","source":{"delimiter":";","encoding":null,"header":true,"kind":"csv","path":"/home/u/clients.csv"}},)"
              R"("owner":"poste-abc","removeMissing":true})");
    // Written straight from the record, the declaration order.
    EXPECT_EQ(json::to_compact_text(json::to_ordered(mysql_link())),
              R"j({"label":"MySQL (requête)","origin":{"kind":"connector","command":"import_stage_mysql",)j"
              R"("args":{"connection":{"database":"crm","host":"db","port":3306,"tls":false,"user":"u"},"query":"SELECT 1","table":null},)"
              R"("connector":"mysql","secrets":["password"]},"mapping":[["tel",{"kind":"phone"}]],"removeMissing":false,)"
              R"("linkedAt":"2026-03-01T08:15:00Z","lastSync":"2026-03-02T09:00:00Z","owner":null})");
}

TEST(ListSourceJson, RoundTripsThroughTheSetting) {
    // Neither link has a credential among its arguments, so writing removes nothing and full
    // equality can hold.
    for (const ListSource& link : {csv_link(), mysql_link()}) {
        auto back = list_source_from_setting(list_source_setting_text(link));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, link);
    }
    // Any JSON value stands as a connector's arguments and comes back unchanged.
    for (const char* args : {"null", "[1,\"a\",{\"b\":[true,null]}]", "\"x\"", "-2.5", "{}"}) {
        ListSource link = mysql_link();
        // std::get throws if the origin holds another alternative; mysql_link builds a
        // ConnectorOrigin, so the access is valid. Each pass starts from a fresh link.
        std::get<ConnectorOrigin>(link.origin).args = Value::parse(args);
        auto back = list_source_from_setting(list_source_setting_text(link));
        ASSERT_TRUE(back.has_value()) << args;
        EXPECT_EQ(std::get<ConnectorOrigin>(back->origin).args, Value::parse(args)) << args;
    }
}

// Unlike the case tables, this reader gives no error text, just an empty optional. That covers
// empty text, broken JSON, JSON of the wrong shape, an unknown origin kind and a lone byte E9,
// which is not valid UTF-8.
TEST(ListSourceJson, AnUnreadableSettingIsNoLink) {
    for (const char* text : {"", "not json", "{}", "[1,2]", "null",
                             R"({"label":"a","origin":{"kind":"ftp"},"mapping":[],"removeMissing":true,"linkedAt":"t"})",
                             "{\"label\":\"\xE9\"}"})
        EXPECT_FALSE(list_source_from_setting(text).has_value()) << text;
}

TEST(ListSourceJson, TheWrittenLinkNeverHoldsACredential) {
    // Arguments left with their credentials (at the top, in a nested object, in capitals, with the Kelvin
    // sign for a K) are written without them; only their names reach `secrets`, once each and sorted.
    ListSource link = mysql_link();
    // A reference into `link`, so the edits below change the record that is written afterwards.
    auto& origin = std::get<ConnectorOrigin>(link.origin);
    origin.args = Value::parse(R"({"site":"https://shop.example","KEY":"ck_live_1","ApiTOKEN":"t0k3n","save":true,)"
                               R"("connection":{"host":"db","password":"hunter2","passPhrase":"p","user":"u"},)"
                               R"("options":[{"clientSecret":"s3cr3t","metaKeep":true}],"\u212Aey2":"kelvin"})");
    // The name is listed beforehand and also occurs in the arguments, which is what tests that it
    // is not listed twice.
    origin.secrets = {"password"};
    const std::string text = list_source_setting_text(link);
    // The last entry includes its quotes, since a bare `p` would also be found inside ordinary
    // keys such as `passPhrase`.
    for (const char* secret : {"ck_live_1", "t0k3n", "hunter2", "s3cr3t", "kelvin", "\"p\""})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;

    auto back = list_source_from_setting(text);
    ASSERT_TRUE(back.has_value());
    const auto& stored = std::get<ConnectorOrigin>(back->origin);
    // Members go, their containers stay: `connection` keeps host and user, and `options` keeps its
    // object with `metaKeep`.
    EXPECT_EQ(stored.args, Value::parse(R"({"site":"https://shop.example","save":true,)"
                                        R"("connection":{"host":"db","user":"u"},"options":[{"metaKeep":true}]})"));
    // Byte order puts capitals first, so `ApiTOKEN` and `KEY` lead and `passPhrase` precedes
    // `password`. The Kelvin sign starts with byte E2 in UTF-8 and therefore sorts last.
    EXPECT_EQ(stored.secrets, (std::vector<std::string>{"ApiTOKEN", "KEY", "clientSecret", "passPhrase", "password",
                                                        "\u212Aey2"}));
    // The same holds for the link answered to the page.
    EXPECT_EQ(serialize_list_source(link), Value::parse(text));
}

TEST(SecretKeys, NamesThatHoldACredential) {
    // The words count in upper or lower case and within a longer name, as in `x_Token_y`.
    for (const char* name : {"password", "apiKey", "key", "token", "secret", "clientSecret", "PASS", "passPhrase",
                             "x_Token_y", "\u212Aey"})
        EXPECT_TRUE(is_secret_key(name)) << name;
    // Near misses must stay out: `metaKeep` has `Kee` but not `key`, `pas` is a letter short, and
    // a space splits `ke y`. Names such as host, user and site are arguments the written link has
    // to keep.
    for (const char* name : {"site", "shop", "host", "user", "port", "tls", "url", "clientId", "metaKeep", "table",
                             "query", "eventId", "populationName", "kinds", "save", "pas", "ke y"})
        EXPECT_FALSE(is_secret_key(name)) << name;
}

TEST(SyncReportJson, GoldenForms) {
    // An empty report still writes each count as 0 and each sample as an empty list, never as
    // null.
    EXPECT_EQ(json::to_compact_text(json::to_value(SyncReport{})),
              R"({"added":0,"addedSample":[],"missing":0,"missingSample":[],"skipped":0,"sourceRows":0,"unchanged":0,"updated":0})");
    // The six counts all differ, so two swapped fields would show in the text. Samples are
    // strings, which preserves the leading zero of `0601`.
    const SyncReport report{120, 3, 4, 110, 2, 1, {"0601", "0602", "0603"}, {"0700", "0701"}};
    EXPECT_EQ(json::to_compact_text(json::to_ordered(report)),
              R"({"sourceRows":120,"added":3,"updated":4,"unchanged":110,"missing":2,"skipped":1,)"
              R"("addedSample":["0601","0602","0603"],"missingSample":["0700","0701"]})");
}

TEST(SourceSyncArgsJson, TrailingDefaultsAndSizePair) {
    // Only `apply` is required in object form, but an array must also hold the second element,
    // even if null. `expected` accepts null or exactly two sizes, whereas `trust` may be left out
    // but not be null.
    expect_value_outcomes<SourceSyncArgs>({
        {R"({"apply":false})", "ok"},
        {R"([false,null])", "ok"},
        {R"([true,true,true,[3,0]])", "ok"},
        {R"([false])", "invalid length 1, expected struct A with 4 elements"},
        {R"([false,null,false,null,1])", "invalid length 5, expected fewer elements in array"},
        {R"({})", "missing field `apply`"},
        {R"({"apply":true,"expected":[3]})", "invalid length 1, expected a tuple of size 2"},
        {R"({"apply":true,"expected":[3,4,5]})", "invalid length 3, expected fewer elements in array"},
        {R"({"apply":true,"expected":[3,-1]})", "invalid value: integer `-1`, expected usize"},
        {R"({"apply":true,"expected":{"added":3}})", "invalid type: map, expected a tuple of size 2"},
        {R"({"apply":true,"expected":null})", "ok"},
        {R"({"apply":true,"trust":null})", "invalid type: null, expected a boolean"},
        {R"({"apply":true,"removeMissing":"no"})", "invalid type: string \"no\", expected a boolean"},
    });
    // A missing key and a null second element lead to the same record, with the other fields at
    // their defaults.
    EXPECT_EQ(read_ok<SourceSyncArgs>(R"({"apply":false})"), read_ok<SourceSyncArgs>(R"([false,null])"));
    EXPECT_EQ(read_ok<SourceSyncArgs>(R"([true,true,true,[3,0]])"),
              (SourceSyncArgs{true, true, true, std::pair<std::size_t, std::size_t>{3, 0}}));
}

}  // namespace
}  // namespace plumet
