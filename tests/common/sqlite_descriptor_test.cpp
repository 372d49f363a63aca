/*
 * Tests reading a SQLite database through a file descriptor instead of a path. make_database
 * writes a file and closes it, open_by_descriptor opens that file and hands its descriptor over,
 * and the tests then look at what the connection reads, what it refuses and which files lie in the
 * folder. Ordinary connections by path serve as writers and for comparison.
 */
#include "common/sqlite_descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "support/campaign_files.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;

// A database with a table t of `rows` rows, closed, in the given journal mode.
void make_database(const fs::path& path, int rows, const std::string& journal_mode = "DELETE") {
    auto conn = sql::Connection::open(path.string(), sql::Connection::kReadWrite);
    // ASSERT_* leaves only this function, so after a failure here the calling test runs on.
    ASSERT_TRUE(conn.has_value()) << conn.error().message;
    ASSERT_TRUE(conn->exec("PRAGMA journal_mode = " + journal_mode + "; CREATE TABLE t (x)").has_value());
    for (int i = 0; i < rows; ++i) ASSERT_TRUE(conn->exec("INSERT INTO t VALUES (1)").has_value());
}

// EXPECT_* is used because ASSERT_* needs a function that returns void. A failed open passes -1
// on, which comes back as an error result.
sql::Result<sql::Connection> open_by_descriptor(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    auto conn = sql::open_read_only_descriptor(fd);
    ::close(fd);  // the connection holds its own
    return conn;
}

TEST(SqliteDescriptor, ReadsTheOpenedFileEvenOnceItsNameIsGivenToAnother) {
    TempFolder dir("plumet_descriptor");
    make_database(dir / "a.db", 1);
    auto conn = open_by_descriptor(dir / "a.db");
    ASSERT_TRUE(conn.has_value()) << conn.error().message;
    make_database(dir / "b.db", 2);
    // The rename gives the name a.db to the second file, but the open descriptor still refers to
    // the first, so the count is its 1 row and not the 2 of b.db.
    fs::rename(dir / "b.db", dir / "a.db");
    EXPECT_EQ(test_support::scalar(*conn, "SELECT COUNT(*) FROM t"), 1);

    auto write = conn->exec("INSERT INTO t VALUES (2)");
    ASSERT_FALSE(write.has_value());
    // The low byte is the primary result code; extended codes keep their detail in the higher
    // bits.
    EXPECT_EQ(write.error().code & 0xff, SQLITE_READONLY) << write.error().message;
    auto copy = conn->prepare("VACUUM INTO ?1");
    ASSERT_TRUE(copy.has_value());
    ASSERT_TRUE(copy->bind(1, (dir / "copy.db").string()).run().has_value()) << "other files are plain files";
    *copy = {};
    *conn = sql::Connection();
    auto copied = sql::Connection::open((dir / "copy.db").string(), sql::Connection::kReadOnly);
    ASSERT_TRUE(copied.has_value());
    EXPECT_EQ(test_support::scalar(*copied, "SELECT COUNT(*) FROM t"), 1);
    EXPECT_EQ(test_support::entries(dir.path()), (std::set<std::string>{"a.db", "copy.db"}))
        << "nothing made beside the file read";
    EXPECT_FALSE(sql::open_read_only_descriptor(-1).has_value());
}

TEST(SqliteDescriptor, AFileOnlyReadGetsNoFunctionOfTheProgram) {
    TempFolder dir("plumet_descriptor");
    make_database(dir / "a.db", 1);
    auto read = open_by_descriptor(dir / "a.db");
    ASSERT_TRUE(read.has_value()) << read.error().message;
    // SQLite looks functions up while it prepares a statement, so the error comes before any step.
    auto call = read->prepare("SELECT plumet_visit(1)");
    ASSERT_FALSE(call.has_value());
    EXPECT_NE(call.error().message.find("no such function"), std::string::npos) << call.error().message;
    auto own = sql::Connection::open((dir / "a.db").string(), sql::Connection::kReadWrite);
    ASSERT_TRUE(own.has_value());
    EXPECT_TRUE(own->prepare("SELECT plumet_visit(1)").has_value()) << "the program's own files keep it";
}

TEST(SqliteDescriptor, AFileWrittenWithTheWriteAheadJournalIsReadAsItStands) {
    TempFolder dir("plumet_descriptor");
    make_database(dir / "w.db", 3, "WAL");
    // The last connection to close copies the log into the database and deletes it, but the file
    // header still marks the write-ahead mode. The reader below must cope with that mark without
    // creating the -wal and -shm files that go with it.
    ASSERT_EQ(test_support::entries(dir.path()), std::set<std::string>{"w.db"}) << "checkpointed at close";
    auto conn = open_by_descriptor(dir / "w.db");
    ASSERT_TRUE(conn.has_value()) << conn.error().message;
    EXPECT_EQ(test_support::scalar(*conn, "SELECT COUNT(*) FROM t"), 3);
    EXPECT_EQ(test_support::scalar_text(*conn, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(test_support::entries(dir.path()), std::set<std::string>{"w.db"}) << "no log or shared memory made";
}

TEST(SqliteDescriptor, AWriterInPlaceWaitsWhileTheConnectionReads) {
    TempFolder dir("plumet_descriptor");
    make_database(dir / "a.db", 2);
    auto reader = open_by_descriptor(dir / "a.db");
    ASSERT_TRUE(reader.has_value()) << reader.error().message;
    auto writer = sql::Connection::open((dir / "a.db").string(), sql::Connection::kReadWrite);
    ASSERT_TRUE(writer.has_value());

    auto reading = reader->prepare("SELECT x FROM t");
    ASSERT_TRUE(reading.has_value());
    // After a step that gave a row the statement stays active and keeps its shared lock, so the
    // writer cannot commit until reset() ends the read.
    auto row = reading->step();
    ASSERT_TRUE(row && *row) << "a read under way";
    auto blocked = writer->exec("INSERT INTO t VALUES (3)");
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error().code & 0xff, SQLITE_BUSY) << blocked.error().message;
    reading->reset();
    EXPECT_TRUE(writer->exec("INSERT INTO t VALUES (3)").has_value()) << "free once the read ends";
    // Two rows from make_database and one from the second INSERT: the blocked one left nothing
    // behind.
    EXPECT_EQ(test_support::scalar(*reader, "SELECT COUNT(*) FROM t"), 3);
}

}  // namespace
}  // namespace plumet
