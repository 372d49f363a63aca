// The local copy of the block lists as the tests read and write it, each call on a connection of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "campaign/blocklists/lists_db.h"
#include "support/campaign_files.h"

namespace plumet::test_support {

// The first column of the first row; -1, and a failed test, when the database cannot be opened.
inline std::int64_t lists_scalar(const std::filesystem::path& db, const std::string& sql) {
    auto conn = open_lists_db(db);
    EXPECT_TRUE(conn.has_value()) << (conn ? std::string() : conn.error());
    return conn ? scalar(*conn, sql) : -1;
}

// Runs the statements; a failure fails the test.
inline void lists_exec(const std::filesystem::path& db, const std::string& sql) {
    auto conn = open_lists_db(db);
    ASSERT_TRUE(conn.has_value()) << conn.error();
    ASSERT_TRUE(conn->exec(sql).has_value()) << sql;
}

}  // namespace plumet::test_support
