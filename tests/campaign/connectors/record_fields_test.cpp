// Reading outside services' records: members by key, members as text, the phone of a record, phone labels,
// and the rows one fetch keeps.
#include "campaign/connectors/record_fields.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace plumet {
namespace {

using json::Value;

TEST(RecordFields, LookupPrefersTheExactNameThenTheFirstCaseInsensitiveOne) {
    const Value record = {{"Phone", 1}, {"phone", 2}, {"EMAIL", "a@b"}};
    ASSERT_NE(json_lookup(record, "phone"), nullptr);
    EXPECT_EQ(*json_lookup(record, "phone"), 2);
    EXPECT_EQ(*json_lookup(record, "PHONE"), 1);  // no exact match; "Phone" sorts before "phone"
    EXPECT_EQ(*json_lookup(record, "email"), "a@b");
    // The whole name has to match: "mail" does not find "EMAIL".
    EXPECT_EQ(json_lookup(record, "mail"), nullptr);
    EXPECT_EQ(json_lookup(Value::array({1}), "phone"), nullptr);
}

TEST(RecordFields, FieldAsText) {
    // The text value is surrounded by a no-break space, ordinary spaces and a tab, and all of them
    // are trimmed. A null and a missing member both read as empty text, so callers cannot tell
    // them apart.
    const Value record = {{"t", true},   {"n", 1},           {"s", "\u00a0 Marie \t"}, {"z", nullptr},
                          {"a", {1, 2}}, {"o", {{"k", "v"}}}, {"d", 2.5}};
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"t", "true"}, {"n", "1"}, {"s", "Marie"}, {"z", ""}, {"missing", ""},
        {"a", "[1,2]"}, {"o", R"({"k":"v"})"}, {"d", "2.5"},
    };
    for (const auto& [key, expected] : cases) EXPECT_EQ(json_field_string(record, key), expected) << key;
}

TEST(RecordFields, PhoneOfOneField) {
    // The international and national spellings give the same digits: the plus sign goes, and the
    // leading 0 of "06" is replaced by 33.
    EXPECT_EQ(phone_from_field(" +33 6 12 34 56 78 "), "33612345678");
    EXPECT_EQ(phone_from_field("06 12 34 56 78"), "33612345678");
    EXPECT_EQ(phone_from_field("pas de numéro"), "");
    EXPECT_EQ(phone_from_field(""), "");
    // Digits that do not read as a number are kept as they are.
    const std::string odd = phone_from_field("x1");
    EXPECT_EQ(odd, "1");
}

TEST(RecordFields, FirstValidCandidateElseFirstWithDigits) {
    // "12" comes first and has digits but is no valid number, so the later valid one wins. It is
    // returned trimmed, with its inner spaces kept.
    EXPECT_EQ(first_phone_in_text(std::vector<std::string>{"", "aucun", "12", " 06 12 34 56 78"}), "06 12 34 56 78");
    // Neither "12" nor "345" is valid, so the first candidate with digits is the fallback.
    EXPECT_EQ(first_phone_in_text(std::vector<std::string>{"aucun", " 12 ", "345"}), "12");
    EXPECT_EQ(first_phone_in_text(std::vector<std::string>{"aucun", ""}), "");
    EXPECT_EQ(first_phone_in_text(std::vector<std::string>{}), "");
}

TEST(RecordFields, PhoneLabelRanks) {
    // Rank 2 marks a mobile, 1 a phone in general, 0 neither. "Téléphone portable" matches both
    // kinds and takes the higher rank. "mobilier" and "Telephonie" merely begin like a known word
    // and stay at 0.
    const std::vector<std::pair<std::string, int>> cases = {
        {"Téléphone portable", 2}, {"N° de mobile", 2}, {"GSM", 2}, {"tel_cellulaire", 2},
        {"Tél.", 1},               {"Numéro", 1},       {"phone", 1}, {"Téléphone", 1},
        {"Telephonie", 0},         {"Email", 0},        {"", 0},      {"mobilier", 0},
    };
    for (const auto& [label, rank] : cases) EXPECT_EQ(looks_like_phone_label(label), rank) << label;
    EXPECT_TRUE(field_type_is_phone(Value{{"type", "Phone"}}));
    EXPECT_FALSE(field_type_is_phone(Value{{"type", "TextInput"}}));
    EXPECT_TRUE(field_name_is_phone(Value{{"name", "Tél. fixe"}}));
    // A mobile label is not also reported as a plain phone, so a caller wanting either must ask
    // both functions.
    EXPECT_FALSE(field_name_is_phone(Value{{"name", "Portable"}}));
    EXPECT_TRUE(field_name_is_mobile(Value{{"name", "Portable"}}));
}

TEST(RecordFields, RowsKeepTheFirstRecordOfEachNumberAndTheTextAsFound) {
    PhoneRows rows;
    // The first candidate is empty, so the second supplies the phone.
    EXPECT_TRUE(rows.add(std::array<std::string, 2>{"", " 06 12 34 56 78 "}, {"Marie"}));
    // Duplicates are compared as normalised numbers: this text and the " 06 12 34 56 78 " above
    // both read as 33612345678.
    EXPECT_FALSE(rows.add(std::array<std::string, 1>{"+33612345678"}, {"Marie bis"}));  // same number
    EXPECT_FALSE(rows.add(std::array<std::string, 1>{"aucun"}, {"Paul"}));             // no phone at all
    EXPECT_TRUE(rows.add(std::array<std::string, 1>{"0712345678"}, {"Zoé"}));
    // Clears the numbers seen but not the rows kept, so the same number can enter a second time
    // and take() still returns the earlier rows.
    rows.forget_seen();
    EXPECT_TRUE(rows.add(std::array<std::string, 1>{"0612345678"}, {"Marie ter"}));
    const auto taken = rows.take();
    const std::vector<std::vector<std::string>> expected = {
        {"06 12 34 56 78", "Marie"}, {"0712345678", "Zoé"}, {"0612345678", "Marie ter"}};
    EXPECT_EQ(taken, expected);
}

}  // namespace
}  // namespace plumet
