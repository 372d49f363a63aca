#include "common/sqlite.h"

#include <gtest/gtest.h>

#include <span>
#include <stdexcept>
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


// plumet_visit hands each row's other arguments to the visitor bound to its first one and gives its answer
// (a WHERE clause keeps the rows answered other than 0); a visitor that throws fails the statement; without a
// bound visitor, and from the schema of a file (a trigger or a view), it is refused.
TEST(SqliteRowVisitor, HandsTheRowsToTheBoundVisitorAndCannotBeCalledFromTheSchema) {
    struct EvenSums final : sql::RowVisitor {
        std::vector<std::string> asked;
        std::int64_t visit(std::span<sqlite3_value* const> args) override {
            std::int64_t sum = 0;
            std::string seen;
            for (sqlite3_value* v : args) {
                seen += (seen.empty() ? "" : " ") + std::string(reinterpret_cast<const char*>(sqlite3_value_text(v)));
                sum += sqlite3_value_int64(v);
            }
            asked.push_back(seen);
            if (sum < 0) throw std::runtime_error("a negative sum");
            return sum % 2 == 0;
        }
    };
    auto conn = sql::Connection::open(":memory:", sql::Connection::kReadWrite);
    ASSERT_TRUE(conn.has_value());
    ASSERT_TRUE(conn->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER); INSERT INTO t VALUES (1, 1), (2, 5), "
                           "(3, 7), (4, 9)")
                    .has_value());
    EvenSums visitor;
    auto select = conn->prepare("SELECT id FROM t WHERE plumet_visit(?1, id, v) ORDER BY id");
    ASSERT_TRUE(select.has_value()) << select.error().message;
    select->bind(1, visitor);
    std::vector<std::int64_t> kept;
    while (select->step().value_or(false)) kept.push_back(select->int64(0));
    EXPECT_EQ(kept, (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(visitor.asked, (std::vector<std::string>{"1 1", "2 5", "3 7", "4 9"}));

    // Its answer as a value, and a visitor that throws: the statement fails, and the exception is thrown again.
    auto answers = conn->prepare("SELECT plumet_visit(?1, id) FROM t ORDER BY id");
    ASSERT_TRUE(answers.has_value());
    answers->bind(1, visitor);
    std::string values;
    while (answers->step().value_or(false)) values += answers->text(0);
    EXPECT_EQ(values, "0101");
    auto failing = conn->prepare("SELECT COUNT(*) FROM t WHERE plumet_visit(?1, -id)");
    ASSERT_TRUE(failing.has_value());
    failing->bind(1, visitor);
    EXPECT_FALSE(failing->run().has_value());
    EXPECT_THROW(visitor.rethrow_failure(), std::runtime_error);

    auto unbound = conn->prepare("SELECT id FROM t WHERE plumet_visit(?1, id)");
    ASSERT_TRUE(unbound.has_value());
    auto refused = unbound->step();
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().message.find("no visitor bound"), std::string::npos) << refused.error().message;
    auto text = conn->prepare("SELECT plumet_visit('a visitor?', 1)");
    ASSERT_TRUE(text.has_value());
    EXPECT_FALSE(text->step().has_value()) << "a text is no visitor";

    ASSERT_TRUE(conn->exec("CREATE TABLE log (v); CREATE TRIGGER t_ins AFTER INSERT ON t BEGIN INSERT INTO log "
                           "VALUES (plumet_visit(NULL, new.v)); END")
                    .has_value());
    auto from_trigger = conn->exec("INSERT INTO t VALUES (5, 2)");
    ASSERT_FALSE(from_trigger.has_value()) << "a trigger of the file cannot call it";
    EXPECT_NE(from_trigger.error().message.find("unsafe use of plumet_visit"), std::string::npos)
        << from_trigger.error().message;
}

}  // namespace
}  // namespace plumet
