// The MariaDB server that scripts/with-services starts for a run, as the tests reach it: the Connection the
// program is given, and an administrative link (the same test account) through which a test seeds its tables.
// The seeded table `people` of 100,000 rows is made once per server and then left in place.
#pragma once

#include <mysql.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "model/connector_records.h"

namespace plumet::test_support {

inline std::string mariadb_env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The server as the program's connection names it (127.0.0.1 and its port).
inline Connection mariadb_connection() {
    Connection c;
    c.host = mariadb_env("PLUMET_MARIADB_HOST");
    const std::string port = mariadb_env("PLUMET_MARIADB_PORT");
    if (!port.empty()) c.port = static_cast<std::uint16_t>(std::stoi(port));
    c.database = mariadb_env("PLUMET_MARIADB_DATABASE");
    c.user = mariadb_env("PLUMET_MARIADB_USER");
    c.password = mariadb_env("PLUMET_MARIADB_PASSWORD");
    return c;
}

inline constexpr int kPeopleRows = 100'000;

// The administrative link: the test account over TCP, for seeding and looking.
class MariadbAdmin {
public:
    // Connects; a failure is a test failure (the server is missing outside scripts/with-services).
    void connect() {
        if (mariadb_env("PLUMET_MARIADB_PORT").empty())
            GTEST_FAIL() << "no MariaDB server: run the tests under scripts/with-services";
        db_.reset(mysql_init(nullptr));
        unsigned protocol = MYSQL_PROTOCOL_TCP;
        mysql_optionsv(db_.get(), MYSQL_OPT_PROTOCOL, &protocol);
        mysql_optionsv(db_.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
        const Connection c = mariadb_connection();
        ASSERT_NE(mysql_real_connect(db_.get(), c.host.c_str(), c.user.c_str(), c.password.c_str(), c.database.c_str(),
                                     *c.port, nullptr, 0),
                  nullptr)
            << mysql_error(db_.get());
    }
    // Runs one statement.
    void sql(const std::string& text) {
        ASSERT_EQ(mysql_real_query(db_.get(), text.data(), text.size()), 0) << text << ": " << mysql_error(db_.get());
    }
    // The first value of the first row ("NULL" for none, "error: ..." when the query fails).
    std::string value(const std::string& text) {
        if (mysql_real_query(db_.get(), text.data(), text.size()) != 0) return "error: " + std::string(mysql_error(db_.get()));
        std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> result(mysql_store_result(db_.get()), mysql_free_result);
        MYSQL_ROW row = result ? mysql_fetch_row(result.get()) : nullptr;
        return row && row[0] ? row[0] : "NULL";
    }
    // people (id, phone, name, city): the phone is 06 followed by the id on 8 digits, the city Lyon.
    void seed_people() {
        if (value("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = "
                  "'people'") == "1" &&
            value("SELECT COUNT(*) FROM people") == std::to_string(kPeopleRows) &&
            value("SELECT COUNT(*) FROM people WHERE city = 'Lyon' AND name = CONCAT('Nom ', id)") ==
                std::to_string(kPeopleRows))
            return;
        sql("DROP TABLE IF EXISTS people");
        sql("CREATE TABLE people (id INT PRIMARY KEY, phone VARCHAR(20), name VARCHAR(50), city VARCHAR(50)) CHARSET utf8mb4");
        sql("INSERT INTO people SELECT seq, CONCAT('06', LPAD(seq, 8, '0')), CONCAT('Nom ', seq), 'Lyon' FROM seq_1_to_" +
            std::to_string(kPeopleRows));
    }

private:
    struct Close {
        void operator()(MYSQL* db) const { mysql_close(db); }
    };
    std::unique_ptr<MYSQL, Close> db_;
};

class MariadbTest : public ::testing::Test {
protected:
    void SetUp() override { admin_.connect(); }
    void sql(const std::string& text) { admin_.sql(text); }
    std::string value(const std::string& text) { return admin_.value(text); }
    void seed_people() { admin_.seed_people(); }
    MariadbAdmin admin_;
};

}  // namespace plumet::test_support
