/*
 * Pins the JSON contract of the connector records: which forms are read, the text of each refusal
 * tested, and that records survive being written and read back. The nested option and connection
 * records are tested alone first, then inside the argument records that contain them, where their
 * errors come through unchanged. Both steps go through value_outcome, which turns a reading into
 * "ok" or its error message. The last test covers the kind that mysql_table derives from the table
 * type given by the server.
 */
#include "model/connector_records.h"

#include <gtest/gtest.h>

#include "support/read_outcome.h"

#include <string>
#include <vector>

namespace plumet {
namespace {

using json::Value;
using Case = test_support::ReadCase;
using test_support::value_outcome;

TEST(ConnectorSettingsJson, NestedRecords) {
    // A key with a default may be absent but not null: without metaKeep the record reads, while
    // "metaKeep":null is refused because the field is a plain boolean and not an optional one. The
    // length message counts all four fields, although two elements are enough.
    const std::vector<Case> woo = {
        {R"({"billing":true,"shipping":false})", "ok"},
        {R"([true,false])", "ok"},
        {R"({"billing":true})", "missing field `shipping`"},
        {R"({"billing":true,"shipping":false,"metaKeep":null})", "invalid type: null, expected a boolean"},
        {R"({"billing":true,"shipping":false,"metaFilter":null})", "invalid type: null, expected a string"},
        {R"([true])", "invalid length 1, expected struct Options with 4 elements"},
        {R"(null)", "invalid type: null, expected struct Options"},
    };
    for (const auto& c : woo) EXPECT_EQ(value_outcome<WooCommerceOptions>(c.json), c.outcome) << c.json;
    // The two readings below give only billing and shipping, so the last two members show the
    // defaults; metaKeep is true when not given.
    const WooCommerceOptions expected{true, false, "", true};
    EXPECT_EQ(*json::from_value<WooCommerceOptions>(Value::parse(R"({"billing":true,"shipping":false})")), expected);
    EXPECT_EQ(*json::from_value<WooCommerceOptions>(Value::parse(R"([true,false])")), expected);

    const std::vector<Case> presta = {
        {R"({"newsletterOnly":true,"optinOnly":false})", "ok"},
        {R"({"newsletterOnly":true})", "missing field `optinOnly`"},
        {R"({"newsletterOnly":true,"optinOnly":false,"advanced":null})", "invalid type: null, expected a string"},
        {R"({"newsletterOnly":"true","optinOnly":false})", "invalid type: string \"true\", expected a boolean"},
    };
    for (const auto& c : presta) EXPECT_EQ(value_outcome<PrestashopOptions>(c.json), c.outcome) << c.json;

    // The braces are left off so that the cases can append further keys before closing the object.
    const std::string conn = R"("host":"db","database":"crm","user":"u","password":"")";
    // The port is optional, so it may be absent or null in an object, but it keeps its place in an
    // array: in ["db","crm","u",""] the text "crm" lands in second position and is refused as a
    // port. With null in that place the same values read correctly. The array may stop before tls,
    // the last element, but not before the password, hence the length error for
    // ["db",3306,"crm","u"].
    const std::vector<Case> connection = {
        {"{" + conn + "}", "ok"},
        {"{" + conn + R"(,"port":65535,"tls":true})", "ok"},
        {"{" + conn + R"(,"port":65536})", "invalid value: integer `65536`, expected u16"},
        {"{" + conn + R"(,"port":-1})", "invalid value: integer `-1`, expected u16"},
        {"{" + conn + R"(,"port":null})", "ok"},
        {"{" + conn + R"(,"port":"3306"})", "invalid type: string \"3306\", expected u16"},
        {R"({"host":"db","database":"crm","user":"u"})", "missing field `password`"},
        {R"({"database":"crm","user":"u","password":""})", "missing field `host`"},
        {R"({"host":null,"database":"crm","user":"u","password":""})", "invalid type: null, expected a string"},
        {R"(["db",null,"crm","u",""])", "ok"},
        {R"(["db","crm","u",""])", "invalid type: string \"crm\", expected u16"},
        {R"(["db",3306,"crm","u"])", "invalid length 4, expected struct Connection with 6 elements"},
    };
    for (const auto& c : connection) EXPECT_EQ(value_outcome<Connection>(c.json), c.outcome) << c.json;

    EXPECT_EQ(value_outcome<Kinds>(R"({"customers":true,"prospects":false})"), "missing field `suppliers`");
    EXPECT_EQ(value_outcome<Kinds>(R"([true,false,true])"), "ok");
}

// Each row names its record by a short code, so that one table can cover many types.
TEST(ConnectorArgumentsJson, ReadingCases) {
    const std::string conn = R"({"host":"db","database":"crm","user":"u","password":"pw"})";
    struct Row {
        std::string record;
        std::string json;
        std::string outcome;
    };
    // Picks the record type from the code of the row. The last return has no test of its own: "W"
    // ends there, and so would any code without a branch, so a new record needs its branch above
    // it.
    auto outcome = [](const std::string& record, const std::string& text) -> std::string {
        if (record == "C") return value_outcome<ConnectorArgs>(text);
        if (record == "EP") return value_outcome<EdealPopulationsArgs>(text);
        if (record == "ES") return value_outcome<EdealStageArgs>(text);
        if (record == "L") return value_outcome<AccountListArgs>(text);
        if (record == "X") return value_outcome<AxonautStageArgs>(text);
        if (record == "HO") return value_outcome<HelloassoOrganizationsArgs>(text);
        if (record == "HF") return value_outcome<HelloassoFormsArgs>(text);
        if (record == "HS") return value_outcome<HelloassoStageArgs>(text);
        if (record == "WE") return value_outcome<WeezeventEventsArgs>(text);
        if (record == "WS") return value_outcome<WeezeventStageArgs>(text);
        if (record == "MT") return value_outcome<MysqlTablesArgs>(text);
        if (record == "MS") return value_outcome<MysqlStageArgs>(text);
        if (record == "P") return value_outcome<PrestashopStageArgs>(text);
        return value_outcome<WoocommerceStageArgs>(text);
    };
    // The save flag is required by some records and optional in others: EP, HO, WE and MT report
    // it missing, while X, P and W read without it. Where it is optional, null is accepted too,
    // but a string such as "oui" is still an invalid type. Optional fields may be left out of an
    // object only: {"connection":...} reads as MysqlStageArgs, yet an array holding just the
    // connection fails with length 1 of 3.
    const std::vector<Row> rows = {
        {"C", R"(["mysql"])", "ok"},
        {"C", R"([])", "invalid length 0, expected struct C with 1 element"},
        {"C", R"({"connector":null})", "invalid type: null, expected a string"},
        {"EP", R"({"url":"https://e","token":"t","save":false})", "ok"},
        {"EP", R"({"url":"https://e","token":"t"})", "missing field `save`"},
        {"ES", R"({"url":"u","token":"t","populationId":"12"})", "missing field `populationName`"},
        {"ES", R"(["u","t","12"])", "invalid length 3, expected struct E with 4 elements"},
        {"L", R"({"listId":-5})", "ok"},
        {"L", R"({"listId":2.5})", "invalid type: floating point `2.5`, expected i64"},
        {"L", R"({})", "missing field `listId`"},
        {"X", R"({"key":"k","kinds":{"customers":true,"prospects":false,"suppliers":false},"save":true})", "ok"},
        {"X", R"({"key":"k","kinds":null,"save":true})", "invalid type: null, expected struct Kinds"},
        {"X", R"({"key":"k","kinds":[true,true],"save":true})",
         "invalid length 2, expected struct Kinds with 3 elements"},
        {"HO", R"({"clientId":"c","secret":"s"})", "missing field `save`"},
        {"HF", R"({"clientId":"c","secret":"s","org":"o","save":true})", "ok"},
        {"HS", R"({"clientId":"c","secret":"s","org":"o","formType":"Event","formSlug":"f"})",
         "missing field `formTitle`"},
        {"HS", R"(["c","s","o","Event","f","Titre"])", "ok"},
        {"WE", R"({"apiKey":"k","user":"u","password":"p","withClosed":false,"save":false})", "ok"},
        {"WE", R"({"apiKey":"k","user":"u","password":"p","save":false})", "missing field `withClosed`"},
        {"WS", R"({"apiKey":"k","user":"u","password":"p","eventId":123,"eventName":"Gala"})",
         "invalid type: integer `123`, expected a string"},
        {"WS", R"({"apiKey":"k","user":"u","password":"p","eventId":"123","eventName":"Gala"})", "ok"},
        {"MT", R"({"connection":)" + conn + R"(,"save":false})", "ok"},
        {"MT", R"({"connection":)" + conn + "}", "missing field `save`"},
        {"MT", R"({"save":true})", "missing field `connection`"},
        {"MT", R"({"connection":null,"save":true})", "invalid type: null, expected struct Connection"},
        {"MS", R"({"connection":)" + conn + "}", "ok"},
        {"MS", R"({"connection":)" + conn + R"(,"table":null,"query":"SELECT 1"})", "ok"},
        {"MS", R"({"connection":)" + conn + R"(,"table":7})", "invalid type: integer `7`, expected a string"},
        {"MS", R"([)" + conn + R"(])", "invalid length 1, expected struct M with 3 elements"},
        {"P", R"({"shop":"s","key":"k","options":{"newsletterOnly":false,"optinOnly":true},"save":true})", "ok"},
        {"P", R"({"shop":"s","key":"k","options":{"newsletterOnly":false},"save":true})",
         "missing field `optinOnly`"},
        {"W", R"({"site":"s","key":"k","secret":"x","options":[true,false],"save":false})", "ok"},
        // The arguments that a list's link runs again carry no save flag.
        {"W", R"({"site":"s","key":"k","secret":"x","options":[true,false]})", "ok"},
        {"W", R"({"site":"s","key":"k","secret":"x","options":[true,false],"save":"oui"})",
         "invalid type: string \"oui\", expected a boolean"},
        {"P", R"({"shop":"s","key":"k","options":{"newsletterOnly":false,"optinOnly":true}})", "ok"},
        {"X", R"({"key":"k","kinds":[true,false,false],"save":null})", "ok"},
        {"W", R"({"site":"s","key":"k","secret":"x","options":{"billing":1,"shipping":false},"save":false})",
         "invalid type: integer `1`, expected a boolean"},
    };
    for (const auto& r : rows) EXPECT_EQ(outcome(r.record, r.json), r.outcome) << r.record << " " << r.json;
}

// The outcome table shows only that a text is accepted; these cases compare what ends up in the
// fields.
TEST(ConnectorArgumentsJson, ValuesRead) {
    // Keys are matched with their case, so "Port" is an unknown key and the port stays empty
    // instead of becoming 1. The blanks around the host are kept: reading doesn't trim.
    auto tables = json::from_value<MysqlTablesArgs>(Value::parse(
        R"({"save":false,"connection":{"host":" db ","database":"crm","user":"u","password":"","Port":1}})"));
    ASSERT_TRUE(tables.has_value());
    EXPECT_EQ(*tables, (MysqlTablesArgs{Connection{" db ", std::nullopt, "crm", "u", "", false}, false}));

    // A nested record may take the array form inside an object. The null table and the absent
    // query both read as no value.
    auto stage = json::from_value<MysqlStageArgs>(
        Value::parse(R"({"connection":["h",3307,"d","u","p",true],"table":null})"));
    ASSERT_TRUE(stage.has_value());
    EXPECT_EQ(*stage, (MysqlStageArgs{Connection{"h", 3307, "d", "u", "p", true}, std::nullopt, std::nullopt}));

    auto woo = json::from_value<WoocommerceStageArgs>(Value::parse(
        R"({"site":"https://w","key":"ck","secret":"cs","save":true,"options":{"billing":false,"shipping":true,"metaFilter":" VIP ","metaKeep":false}})"));
    ASSERT_TRUE(woo.has_value());
    EXPECT_EQ(*woo, (WoocommerceStageArgs{"https://w", "ck", "cs", {false, true, " VIP ", false}, true}));
}

// Takes a record through both ways of writing it: to_value and from_value, then ordered compact
// text and from_text. Equality relies on the record's own operator==. An ASSERT that fails leaves
// only this function, so the caller goes on with its remaining records.
template <class T>
void expect_round_trip(const T& record) {
    const Value written = json::to_value(record);
    auto back = json::from_value<T>(written);
    ASSERT_TRUE(back.has_value()) << written.dump();
    EXPECT_EQ(*back, record) << written.dump();
    auto from_text = json::from_text<T>(json::to_compact_text(json::to_ordered(record)));
    ASSERT_TRUE(from_text.has_value());
    EXPECT_EQ(*from_text, record);
}

TEST(ConnectorArgumentsJson, WrittenAndReadBackEqual) {
    expect_round_trip(ConnectorArgs{"woocommerce"});
    expect_round_trip(EdealPopulationsArgs{"https://e/", "t", true});
    expect_round_trip(EdealStageArgs{"https://e/", "t", "12", "Adhérents"});
    expect_round_trip(AccountListArgs{-5});
    // A false save and an absent one are different values and must stay so: the next record has to
    // come back with no value, not with false.
    expect_round_trip(AxonautStageArgs{"k", {true, false, true}, false});
    expect_round_trip(AxonautStageArgs{"k", {true, false, true}, std::nullopt});
    expect_round_trip(IdName{"P1", "Adhérents"});
    expect_round_trip(HelloassoOrganizationsArgs{"c", "s", true});
    expect_round_trip(HelloassoFormsArgs{"c", "s", "asso"});
    // Accents and French quotation marks have to come through the text form unchanged.
    expect_round_trip(HelloassoStageArgs{"c", "s", "asso", "Event", "gala", "Gala « 2026 »"});
    expect_round_trip(WeezeventEventsArgs{"k", "u", "p", true, false});
    expect_round_trip(WeezeventStageArgs{"k", "u", "p", "123", "Gala"});
    expect_round_trip(MysqlTablesArgs{{"db", 3307, "crm", "u", "", true}, true});
    // Table and query are each tried alone, so that a value written under the wrong key would make
    // the comparison fail.
    expect_round_trip(MysqlStageArgs{{"db", std::nullopt, "crm", "u", "pw", false}, "clients", std::nullopt});
    expect_round_trip(MysqlStageArgs{{"db", 1, "crm", "u", "pw", false}, std::nullopt, "SELECT * FROM v"});
    expect_round_trip(PrestashopStageArgs{"https://s", "k", {true, false, "filter[id_lang]=[1]"}, true});
    expect_round_trip(WoocommerceStageArgs{"https://w", "ck", "cs", {true, true, "vip", false}, false});
}

TEST(MysqlTableJson, KindAndWrittenForm) {
    struct Type {
        const char* server_type;
        const char* kind;
    };
    // The server's type is compared without regard to case: "VIEW", "view" and "System View" all
    // give "vue". A type that isn't one of the two view types, such as "SEQUENCE", falls back to
    // "table" and raises no error.
    for (const Type& t : {Type{"BASE TABLE", "table"}, Type{"VIEW", "vue"}, Type{"SYSTEM VIEW", "vue"},
                          Type{"view", "vue"}, Type{"System View", "vue"}, Type{"SEQUENCE", "table"},
                          Type{"", "table"}})
        EXPECT_EQ(mysql_table("t", t.server_type).kind, t.kind) << t.server_type;

    const std::vector<MysqlTable> list = {mysql_table("clients", "BASE TABLE"), mysql_table("v_actifs", "VIEW")};
    // The list is written through to_value, not to_ordered, and the expected text has kind before
    // name in each element. The text is compared exactly, so that order counts.
    EXPECT_EQ(json::to_compact_text(json::to_value(list)),
              R"([{"kind":"table","name":"clients"},{"kind":"vue","name":"v_actifs"}])");
}

}  // namespace
}  // namespace plumet
