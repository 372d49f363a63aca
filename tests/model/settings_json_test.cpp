/*
 * Checks the application options on their way in and out: read from a JSON value, read from the
 * text of the settings file, and written back. Missing keys take their defaults. Reading the
 * file's text also gives the position of an error and brings the anonymisation delay within
 * bounds. The file is written in declaration order, whereas a value sorts its keys. The last test
 * covers the two argument records used to change options.
 */
#include "model/settings_json.h"

#include <gtest/gtest.h>

#include "support/read_outcome.h"

#include <string>
#include <vector>

namespace plumet {
namespace {

using json::Value;

using Case = test_support::ReadCase;
using test_support::value_outcome;

TEST(AppOptionsJson, ReadingFromAValue) {
    // There are eight positions, all of which may be missing, so a ninth element is the first
    // refused. Keys match with their case: "Startup" is an unknown key and its wrong type goes
    // unnoticed. For numbers, 65536 is an integer beyond 16 bits and so an "invalid value", while
    // 1.5 and "8080" are of an "invalid type".
    const std::vector<Case> cases = {
        {R"({})", "ok"},
        {R"([])", "ok"},
        {R"(["last"])", "ok"},
        {R"(["home","",true,{},false,{},true,{},"extra"])", "invalid length 9, expected fewer elements in array"},
        {R"({"startup":null})", "invalid type: null, expected a string"},
        {R"({"autoSaveOnSend":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"defaultSenders":{"acc":null}})", "invalid type: null, expected a string"},
        {R"({"defaultSenders":null})", "invalid type: null, expected a map"},
        {R"({"proxy":null})", "invalid type: null, expected struct Proxy"},
        {R"({"theme":"dark","Startup":5})", "ok"},
        {R"({"proxy":{"port":65535}})", "ok"},
        {R"({"proxy":{"port":65536}})", "invalid value: integer `65536`, expected u16"},
        {R"({"proxy":{"port":-1}})", "invalid value: integer `-1`, expected u16"},
        {R"({"proxy":{"port":1.5}})", "invalid type: floating point `1.5`, expected u16"},
        {R"({"proxy":{"port":"8080"}})", "invalid type: string \"8080\", expected u16"},
        {R"({"proxy":["manual","socks5","h",1080,true,"u"]})", "ok"},
        {R"({"anonymize":{"months":0}})", "ok"},
        {R"({"anonymize":{"months":4294967295}})", "ok"},
        {R"({"anonymize":{"months":-1}})", "invalid value: integer `-1`, expected u32"},
        {R"({"anonymize":{"months":12.5}})", "invalid type: floating point `12.5`, expected u32"},
        {R"({"anonymize":[true,6]})", "ok"},
    };
    // The text is added to the failure message because all rows share this one check.
    for (const auto& c : cases) EXPECT_EQ(value_outcome<AppOptions>(c.json), c.outcome) << c.json;
}

TEST(AppOptionsJson, MissingKeysTakeTheirDefaultsAndValuesStayAsRead) {
    auto r = json::from_value<AppOptions>(Value::parse(R"({"proxy":{"port":3128}})"));
    ASSERT_TRUE(r.has_value());
    AppOptions expected;
    expected.proxy.port = 3128;
    // Naming only the port leaves the other proxy members at their defaults; a partly filled
    // section does not blank the rest.
    EXPECT_EQ(*r, expected);
    EXPECT_EQ(r->proxy.mode, "system");
    EXPECT_EQ(r->proxy.kind, "http");

    auto last = json::from_value<AppOptions>(Value::parse(R"(["last"])"));
    // Stops the test here on failure, as the lines below dereference the result.
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->startup, "last");
    // The array ended after its first position, and the later ones keep their defaults, here true.
    EXPECT_TRUE(last->auto_save_on_send);

    // Reading normalises nothing: capitals and untrimmed texts stay.
    auto raw = json::from_value<AppOptions>(Value::parse(R"({"startup":"LAST","proxy":{"mode":"Manual","host":" h "}})"));
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(raw->startup, "LAST");
    EXPECT_EQ(raw->proxy.mode, "Manual");
    EXPECT_EQ(raw->proxy.host, " h ");
}

TEST(AppOptionsJson, SettingsFileText) {
    // Columns count from 1. In "{} trailing" the first stray letter is the 4th character; 70000
    // takes columns 20 to 24 and its last digit is reported; empty text gives column 0. A repeated
    // key can be caught only while reading text, since a value holds one entry per key. A byte
    // order mark is refused, not skipped.
    const std::vector<Case> cases = {
        {"{\n  \"startup\": \"new\"\n}", "ok"},
        {"{\"startup\": \"new\", \"startup\": \"last\"}", "duplicate field `startup` at line 1 column 29"},
        {"{} trailing", "trailing characters at line 1 column 4"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{\"proxy\": {\"port\": 70000}}", "invalid value: integer `70000`, expected u16 at line 1 column 24"},
    };
    for (const auto& c : cases) {
        auto r = read_options_file_text(c.json);
        EXPECT_EQ(r ? "ok" : r.error(), c.outcome) << c.json;
    }
}

TEST(AppOptionsJson, HandEditedAnonymisationDelayIsBroughtWithinBounds) {
    struct Months {
        std::uint32_t in, out;
    };
    // The delay is held between 1 and 120: 0 becomes 1, 121 becomes 120, and the bounds themselves
    // stay. The last row is the largest number the 32-bit field can hold.
    for (const Months m : {Months{0, 1}, Months{1, 1}, Months{12, 12}, Months{120, 120}, Months{121, 120},
                           Months{4294967295u, 120}}) {
        auto r = read_options_file_text(
            R"({"anonymize":{"enabled":true,"ask":false,"months":)" + std::to_string(m.in) + "}}");
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r->anonymize.months, m.out) << m.in;
        // Only the delay is corrected; the file is not refused and the section is not reset to its
        // defaults.
        EXPECT_TRUE(r->anonymize.enabled);
    }
}

TEST(AppOptionsJson, WrittenInDeclarationOrderIndented) {
    // Members at their default are written too, so the file shows every option. The text ends at
    // the closing brace, with no line break after it.
    EXPECT_EQ(write_options_file_text(AppOptions{}),
              R"({
  "startup": "home",
  "campaignsFolder": "",
  "autoSaveOnSend": true,
  "anonymize": {
    "enabled": false,
    "months": 12,
    "ask": true
  },
  "diagnosticLog": false,
  "proxy": {
    "mode": "system",
    "kind": "http",
    "host": "",
    "port": 8080,
    "auth": false,
    "username": ""
  },
  "checkUpdates": true,
  "defaultSenders": {}
})");
    AppOptions o;
    o.default_senders = {{"b", "3"}, {"B", "1"}, {"a", "2"}};
    const json::Value placed = json::to_value(o);
    // Byte order puts capitals before small letters, so "B" comes before "a".
    EXPECT_EQ(json::to_compact_text(placed["defaultSenders"]), R"({"B":"1","a":"2","b":"3"})");
    // Placed in a value, the members stand in byte order of their keys.
    EXPECT_EQ(placed.begin().key(), "anonymize");
    // The round trip is exact because the default delay of 12 is within bounds; a delay outside
    // them would come back changed.
    auto back = read_options_file_text(write_options_file_text(o));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, o);
}

TEST(OptionsArgsJson, OptionsSetAndDefaultSender) {
    // By key the password may be missing; by position it must be there, if only as null, so [{}]
    // is refused and [{},null] is read. An error deep in the options comes up unchanged, without
    // naming the member.
    const std::vector<Case> set_cases = {
        {R"({"options":{},"proxyPassword":null})", "ok"},
        {R"({"options":{}})", "ok"},
        {R"({"proxyPassword":"x"})", "missing field `options`"},
        {R"([{}])", "invalid length 1, expected struct O with 2 elements"},
        {R"([{},null])", "ok"},
        {R"([{},null,1])", "invalid length 3, expected fewer elements in array"},
        {R"({"options":{"proxy":{"port":70000}}})", "invalid value: integer `70000`, expected u16"},
    };
    for (const auto& c : set_cases) EXPECT_EQ(value_outcome<OptionsSetArgs>(c.json), c.outcome) << c.json;
    EXPECT_FALSE(json::from_value<OptionsSetArgs>(Value::parse(R"({"options":{}})"))->proxy_password.has_value());
    // An empty password is a value and a missing one is not; the two must stay apart for callers
    // to tell them from each other.
    EXPECT_EQ(json::from_value<OptionsSetArgs>(Value::parse(R"({"options":{},"proxyPassword":""})"))->proxy_password,
              std::optional<std::string>(""));

    // Same rule as above: the sender may be left out by key but not by position, and the account
    // is required.
    const std::vector<Case> sender_cases = {
        {R"({"account":"a"})", "ok"},
        {R"({"account":"a","sender":null})", "ok"},
        {R"({"sender":"s"})", "missing field `account`"},
        {R"(["a"])", "invalid length 1, expected struct D with 2 elements"},
        {R"(["a","s"])", "ok"},
    };
    for (const auto& c : sender_cases) EXPECT_EQ(value_outcome<DefaultSenderArgs>(c.json), c.outcome) << c.json;
    EXPECT_FALSE(json::from_value<DefaultSenderArgs>(Value::parse(R"({"account":"a"})"))->sender.has_value());
}

}  // namespace
}  // namespace plumet
