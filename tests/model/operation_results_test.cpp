/*
 * Checks how operation results become JSON: lists and records go through to_json, an import
 * preview through its own converter, and already composed values through result_to_json. Each
 * conversion yields either a JSON value or an error text, so the tests dereference the answer only
 * where success is expected. Numbers JSON cannot express turn into null and the conversion still
 * succeeds, while text that is not valid UTF-8 makes the whole conversion fail.
 */
#include "model/operation_results.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "i18n/i18n.h"
#include "model/connector_records.h"
#include "model/grid_answers.h"
#include "model/sending_answers.h"

namespace plumet {
namespace {

using json::Value;

TEST(OperationResults, ListsRecordsAndTexts) {
    // An empty list must give `[]`, not null.
    EXPECT_EQ(*to_json(std::vector<std::string>{}), Value::array());
    // The order is kept as given: "b" stays ahead of "a".
    EXPECT_EQ(*to_json(std::vector<std::string>{"b", "a"}), Value::parse(R"(["b","a"])"));
    EXPECT_EQ(*to_json(std::vector<MysqlTable>{}), Value::array());
    EXPECT_EQ(*to_json(std::vector<std::int64_t>{3, -1}), Value::parse("[3,-1]"));

    const BlocklistPage page{1, {{"33601020304", "06 01 02 03 04", "FR", std::nullopt, "manual"}}};
    EXPECT_EQ(*to_json(page), json::to_value(page));

    ImportPreview preview;
    preview.headers = {"Téléphone"};
    preview.mapping = {MappingPhone{}};
    // The delimiter is held as one code point and leaves as a one-character string.
    preview.delimiter = U',';
    auto answer = import_preview_to_json(preview);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ((*answer)["delimiter"], ",");
    EXPECT_EQ((*answer)["mapping"], Value::parse(R"([{"kind":"phone"}])"));
}

TEST(OperationResults, ComposedValueComesBackEqual) {
    const Value composed = Value::parse(R"({"info":{"dirty":true,"columns":[]},"removed":3,"nested":[[1,[null]],{"a":null}],"x":null})");
    auto answer = result_to_json(composed);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, composed);
    EXPECT_EQ(*result_to_json(Value()), Value());
}

TEST(OperationResults, NumbersThatAreNotFiniteBecomeNull) {
    // The nested braces build an object whose `list` member is an array, so the replacement has to
    // reach values at both depths.
    Value composed = {{"cost", std::numeric_limits<double>::infinity()},
                      {"list", {1.5, std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()}}};
    auto answer = result_to_json(composed);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, Value::parse(R"({"cost":null,"list":[1.5,null,null]})"));
    // Also inside a record's JSON member.
    MessagePreview p;
    p.analysis = {{"ratio", std::numeric_limits<double>::quiet_NaN()}};
    EXPECT_TRUE((*to_json(p))["analysis"]["ratio"].is_null());
}

TEST(OperationResults, TextThatNoJsonCanCarryFailsTheConversion) {
    RecipientRow row;
    // 0xE9 at index 3 opens a multi-byte UTF-8 sequence, so a continuation byte must follow. The
    // space (0x20) at index 4 is not one, which is why the error names that index and byte.
    row.values = {"ok", "caf\xE9 cr\xE8me"};
    auto answer = to_json(std::vector<RecipientRow>{row});
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().starts_with("Erreur interne : ")) << answer.error();
    EXPECT_NE(answer.error().find("[json.exception.type_error.316] invalid UTF-8 byte at index 4: 0x20"), std::string::npos) << answer.error();

    Value bad_key = Value::object();
    // 0xFF never occurs in UTF-8. Keys are checked as strictly as values.
    bad_key["\xFF"] = 1;
    auto composed = result_to_json(bad_key);
    ASSERT_FALSE(composed.has_value());
    EXPECT_NE(composed.error().find("0xFF"), std::string::npos) << composed.error();
}

}  // namespace
}  // namespace plumet
