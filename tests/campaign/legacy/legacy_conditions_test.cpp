// Old merge-function conditions turned into rules, over a field map like the one a conversion builds.
#include "campaign/legacy/legacy_conditions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plumet {
namespace {

// The columns of a converted campaign: the old Ville, Nom, Age, A, B, C and a second "Prénom" that was renamed.
const LegacyNameMap kFields = {{"__Phone", "phone"}, {"Ville", "Ville"}, {"Nom", "Nom"}, {"Age", "Age"},
                               {"A", "A"},           {"B", "B"},         {"C", "C"},     {"Prenom", "Prenom (2)"}};
Column column(std::int64_t id, std::string label) {
    Column c;
    c.id = id;
    c.label = std::move(label);
    return c;
}
const std::vector<Column> kColumns = {column(3, "Ville"), column(4, "Nom"), column(5, "Age"),       column(6, "A"),
                                      column(7, "B"),     column(8, "C"),   column(9, "Prenom (2)")};

// "field op value" of each rule, then "any" or "all"; "-" when the condition does not convert.
std::string convert(const std::string& text) {
    const auto condition = convert_legacy_condition(text, resolve_legacy_field(kFields, kColumns));
    if (!condition) return "-";
    std::string out;
    for (const Rule& rule : condition->rules) out += rule.field + " " + rule.op + " " + rule.value + "|";
    return out + (condition->any ? "any" : "all");
}

TEST(LegacyConditions, ComparisonsJoinedByOneConnector) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[Ville] = 'Paris'", "c3 equals Paris|all"},
        {"  [Ville] = 'Paris' or [Ville] = 'Lyon'  ", "c3 equals Paris|c3 equals Lyon|any"},
        {"[Nom] = 'Dupont AND fils'", "c4 equals Dupont AND fils|all"},  // the AND inside quotes is hidden
        {"[Nom] = \"Un \"\"OR\"\" deux\"", "c4 equals Un \"OR\" deux|all"},
        {"[Nom] = 'L''Hôte' AND [Ville] = 'Orléans'", "c4 equals L'Hôte|c3 equals Orléans|all"},
        {"(([A] = 'x') AND ([B] <> ''))", "c6 equals x|c7 not_empty |all"},
        {"[A] = '' AND [B] != 'y'", "c6 empty |c7 not_equals y|all"},
        {"[__Phone] IS NOT NULL", "phone not_empty |all"},
        {"[__PHONE] is  null", "phone empty |all"},
        {"[Age] = 3,5 OR [Age] = -2", "c5 equals 3,5|c5 equals -2|any"},
        {"Ville = 'Paris'", "c3 equals Paris|all"},  // brackets are optional
        {"[NOM] = 'x'", "c4 equals x|all"},          // ASCII case does not count in field names
        {"[prenom] = 'Lulu'", "c9 equals Lulu|all"},  // the column that took the old name's place
        {"[Ville] LIKE 'Par%'", "c3 starts Par|all"},
        {"[Ville] LIKE '%ris'", "c3 ends ris|all"},
        {"[Ville] LIKE '*ari*'", "c3 contains ari|all"},
        {"[Ville] not  like 'Paris'", "c3 not_equals Paris|all"},
        {"[Ville] NOT LIKE '%ille'", "c3 not_ends ille|all"},
        {"[Ville] NOT LIKE 'Vill*'", "c3 not_starts Vill|all"},
        {"[Ville] NOT LIKE '%ill%'", "c3 not_contains ill|all"},
        {"[Ville] LIKE 12", "c3 equals 12|all"},  // a number is a pattern without wildcards
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(convert(text), expected) << text;
}

TEST(LegacyConditions, WhatTheRulesCannotSayDoesNotConvert) {
    const std::vector<std::string> cases = {
        "",
        "   ",
        "[A] = 1 AND [B] = 2 OR [C] = 3",  // AND and OR mixed
        "[A]=1AND[B]=2",                   // a connector needs blanks: one piece that is no comparison
        "[Ville] = NULL",
        "[Ville] IS NULL 'x'",
        "[Ville] > 3",
        "[Age] < 30",
        "[Ville] LIKE '%'",
        "[Ville] LIKE '%%'",
        "[Ville] LIKE ''",
        "[Ville] LIKE 'P_ris'",
        "[Ville] LIKE 'a%b'",
        "[Inconnu] = 'x'",
        "[NÔM] = 'x'",  // only ASCII letters fold
        "[Ville] = 'Paris",  // the unclosed quote hides the rest
        "[Ville] = 'a' AND [Ville]",
    };
    for (const std::string& text : cases) EXPECT_EQ(convert(text), "-") << text;
}

TEST(LegacyConditions, AFieldOfTheMapWithoutItsColumnDoesNotConvert) {
    const LegacyNameMap fields = {{"__Phone", "phone"}, {"Ville", "Ville"}};
    const std::vector<Column> columns = {column(2, "Commune")};
    const auto resolve = resolve_legacy_field(fields, columns);
    EXPECT_EQ(resolve("Ville"), std::nullopt);
    EXPECT_EQ(resolve("__phone"), "phone");
    EXPECT_FALSE(convert_legacy_condition("[Ville] = 'Lyon'", resolve).has_value());
}

TEST(LegacyConditions, TheMaskHidesEachQuotedCharacterOnce) {
    EXPECT_EQ(mask_quoted_text("[Nom] = 'é AND ô'"), "[Nom] = '\x01\x01\x01\x01\x01\x01\x01'");
    EXPECT_EQ(mask_quoted_text("a 'b''c' \"d"), "a '\x01''\x01' \"\x01");
    EXPECT_EQ(mask_quoted_text("sans guillemets"), "sans guillemets");
}

}  // namespace
}  // namespace plumet
