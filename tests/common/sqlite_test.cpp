#include "common/sqlite.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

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

}  // namespace
}  // namespace plumet
