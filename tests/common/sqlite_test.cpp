#include "common/sqlite.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plumet {
namespace {

using namespace std::string_literals;

// A text column read in place has the same bytes as the copy, NUL bytes included; NULL reads as "", and a
// number as its text.
TEST(SqliteStatement, TextViewReadsTheColumnInPlace) {
    auto conn = sql::Connection::open(":memory:", sql::Connection::kReadWrite);
    ASSERT_TRUE(conn.has_value()) << conn.error().message;
    ASSERT_TRUE(conn->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v)").has_value());
    auto insert = conn->prepare("INSERT INTO t (id, v) VALUES (?1, ?2)");
    ASSERT_TRUE(insert.has_value());
    const std::string with_nul = "a\0b\xC3\xA9"s;
    ASSERT_TRUE(insert->bind_all(1, with_nul).run().has_value());
    ASSERT_TRUE(insert->bind_all(2, nullptr).run().has_value());
    ASSERT_TRUE(insert->bind_all(3, std::int64_t{42}).run().has_value());
    ASSERT_TRUE(insert->bind_all(4, "").run().has_value());

    auto select = conn->prepare("SELECT v FROM t ORDER BY id");
    ASSERT_TRUE(select.has_value());
    for (const std::string& expected : {with_nul, ""s, "42"s, ""s}) {
        auto row = select->step();
        ASSERT_TRUE(row && *row);
        EXPECT_EQ(select->text_view(0), expected);
        EXPECT_EQ(select->text(0), expected);
    }
    auto end = select->step();
    ASSERT_TRUE(end.has_value());
    EXPECT_FALSE(*end);
}

// Bytes that another program left in a TEXT column read for display as valid UTF-8, each ill-formed byte as
// U+FFFD, while text() keeps the stored bytes.
TEST(SqliteStatement, DisplayTextIsValidUtf8AndTheStoredBytesStay) {
    auto conn = sql::Connection::open(":memory:", sql::Connection::kReadWrite);
    ASSERT_TRUE(conn.has_value()) << conn.error().message;
    ASSERT_TRUE(conn->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT) STRICT").has_value());
    const std::string kReplacement = "\xEF\xBF\xBD";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Ren\xE9" "e", "Ren" + kReplacement + "e"},                 // Latin-1
        {"Ren\xC3\xA9" "e", "Ren\xC3\xA9" "e"},                       // UTF-8 stays
        {"\xC3", kReplacement},                                      // cut short
        {"\xC0\xAF", kReplacement + kReplacement},                   // overlong
        {"\xED\xA0\x80", kReplacement + kReplacement + kReplacement},  // a surrogate
        {"a\0b"s, "a\0b"s},
    };
    auto insert = conn->prepare("INSERT INTO t (v) VALUES (?1)");
    ASSERT_TRUE(insert.has_value());
    for (const auto& c : cases) ASSERT_TRUE(insert->bind_all(c.first).run().has_value());
    ASSERT_TRUE(conn->exec("INSERT INTO t (v) VALUES (NULL)").has_value());
    auto select = conn->prepare("SELECT v FROM t ORDER BY id");
    ASSERT_TRUE(select.has_value());
    for (const auto& [stored, shown] : cases) {
        ASSERT_TRUE(*select->step());
        EXPECT_EQ(select->display_text(0), shown) << stored;
        EXPECT_EQ(select->optional_display_text(0), std::optional<std::string>(shown)) << stored;
        EXPECT_EQ(select->text(0), stored);
    }
    ASSERT_TRUE(*select->step());
    EXPECT_EQ(select->display_text(0), "");
    EXPECT_EQ(select->optional_display_text(0), std::nullopt);
}

// A transaction begun inside another is a savepoint of it: rolled back alone, or released into the outer
// transaction, which still decides whether anything is kept.
TEST(SqliteTransaction, InsideAnotherItRollsBackOnlyItsOwnChanges) {
    auto conn = sql::Connection::open(":memory:", sql::Connection::kReadWrite);
    ASSERT_TRUE(conn.has_value());
    ASSERT_TRUE(conn->exec("CREATE TABLE t (v INTEGER)").has_value());
    const auto values = [&] {
        std::string out;
        auto s = conn->prepare("SELECT group_concat(v, ',') FROM (SELECT v FROM t ORDER BY v)");
        if (s && s->step().value_or(false)) out = s->text(0);
        return out;
    };
    {
        auto outer = sql::Transaction::begin(*conn);
        ASSERT_TRUE(outer.has_value());
        ASSERT_TRUE(conn->exec("INSERT INTO t VALUES (1)").has_value());
        {
            auto inner = sql::Transaction::begin(*conn);
            ASSERT_TRUE(inner.has_value()) << inner.error().message;
            ASSERT_TRUE(conn->exec("INSERT INTO t VALUES (2)").has_value());
        }  // not committed
        EXPECT_TRUE(conn->in_transaction()) << "the outer transaction goes on";
        {
            auto inner = sql::Transaction::begin(*conn);
            ASSERT_TRUE(inner.has_value());
            ASSERT_TRUE(conn->exec("INSERT INTO t VALUES (3)").has_value());
            ASSERT_TRUE(inner->commit().has_value());
        }
        EXPECT_EQ(values(), "1,3");
        ASSERT_TRUE(outer->commit().has_value());
    }
    EXPECT_FALSE(conn->in_transaction());
    EXPECT_EQ(values(), "1,3");
    {
        auto outer = sql::Transaction::begin(*conn);
        auto inner = sql::Transaction::begin(*conn);
        ASSERT_TRUE(conn->exec("INSERT INTO t VALUES (4)").has_value());
        ASSERT_TRUE(inner->commit().has_value());
    }  // the outer one is not committed
    EXPECT_FALSE(conn->in_transaction());
    EXPECT_EQ(values(), "1,3") << "a released inner transaction goes with the outer one";
}

}  // namespace
}  // namespace plumet
