// The MySQL source against the real MariaDB server of scripts/with-services: tables and views listed, a table
// or one read-only query read, the server refusing a query that writes, values of each type as text, headers
// made usable, the row cap, TLS checked against the server's authority, and a server that goes away during
// a read.
#include "campaign/list_source/mysql_source.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/redaction.h"
#include "i18n/i18n.h"
#include "support/environment.h"
#include "support/mariadb_fixture.h"

namespace plumet {
namespace {

using test_support::EnvGuard;

// Drives list_mysql_tables and read_mysql_source against a live server and compares their results
// with literal rows, headers and French messages. A test prepares tables through the fixture's
// sql, then hands a copy or the whole of connection_ to the function under test, which returns
// either a value or an error text. Tests of refusals alter one field of that copy, such as port,
// password or tls, to choose where the call stops. Error texts that end in the server's own words
// are compared by their prefix only. Two tests also run a second thread, joined before the test
// ends.
class MysqlSourceTest : public test_support::MariadbTest {
protected:
    void SetUp() override {
        // The expected errors are French literals, so the language has to be set before a test
        // body runs.
        set_interface_language(Language::French);
        MariadbTest::SetUp();
    }
    // Initialised when the fixture is constructed, so before SetUp runs: mariadb_connection()
    // cannot count on anything SetUp prepares. Tests change copies of it.
    Connection connection_ = test_support::mariadb_connection();
};

TEST(MysqlValues, FormattedAsTheImportShowsThem) {
    struct Case {
        MysqlValue value;
        const char* text;
    };
    // Edges of the formatting: 0xFF is not valid UTF-8 and becomes U+FFFD; 2^64-1 would not fit a
    // signed integer; 0.1f must be printed as a float, since widened to double it would show extra
    // digits. A date of zeros gives an empty text, midnight drops the time, and microseconds are
    // cut, not rounded. Days fold into hours: 34 days and 22 hours are 34 * 24 + 22 = 838.
    const std::vector<Case> cases = {
        {MysqlNull{}, ""},
        {MysqlBytes{"caf\xC3\xA9"}, "café"},
        {MysqlBytes{"a\xFF"}, "a\xEF\xBF\xBD"},
        {std::int64_t{-42}, "-42"},
        {std::uint64_t{18446744073709551615u}, "18446744073709551615"},
        {3.0, "3"},
        {0.1, "0.1"},
        {1e20, "100000000000000000000"},
        {0.1f, "0.1"},
        {MysqlDate{0, 0, 0, 0, 0, 0, 0}, ""},
        {MysqlDate{2024, 3, 5, 0, 0, 0, 0}, "2024-03-05"},
        {MysqlDate{2024, 3, 5, 7, 8, 9, 500000}, "2024-03-05 07:08:09"},
        {MysqlTime{true, 1, 2, 0, 0, 0}, "-26:00:00"},
        {MysqlTime{false, 0, 5, 4, 3, 999}, "05:04:03"},
        {MysqlTime{false, 34, 22, 59, 59, 0}, "838:59:59"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_mysql_value(c.value), c.text) << c.text;
    // The marks go wherever they stand, and the letters between them are kept in order.
    EXPECT_EQ(strip_field_marks("[a.b]!$c"), "abc");
}

TEST_F(MysqlSourceTest, QueriesThatAreNotOneReadAreRefusedBeforeConnecting) {
    Connection nowhere = connection_;
    nowhere.port = 1;  // a connection would fail: these refusals come first
    const std::string read_only = "Seule une requête de lecture est acceptée (SELECT…).";
    const std::string one = "Une seule requête à la fois.";
    // Trailing semicolons are dropped first, so ";;;" leaves nothing that reads. A semicolon still
    // there counts as a second query, even inside quotes as in SELECT ';'. A blank query counts as
    // none, and with no table either the user is asked to choose.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {"UPDATE people SET name = 'x'", read_only},
        {"CALL purge()", read_only},
        {";;;", read_only},
        {"SELECT 1; DELETE FROM people", one},
        {"SELECT ';' AS x", one},
        {"  ", "Choisissez une table, ou saisissez une requête."},
    };
    for (const auto& [query, error] : cases)
        EXPECT_EQ(read_mysql_source(nowhere, std::nullopt, query).error(), error) << query.value_or("");
    Connection blank = connection_;
    // Blanks alone count as a missing user, although the table asked for is valid.
    blank.user = "  ";
    EXPECT_EQ(read_mysql_source(blank, "people", std::nullopt).error(),
              "Indiquez le serveur, la base de données et l'utilisateur MySQL.");
}

TEST_F(MysqlSourceTest, TablesAndViewsAndWhatIsRead) {
    seed_people();
    // In SQL a backquote inside a quoted name is written twice, so the table's real name is
    // we`ird, the form the listing and the label must show.
    sql("DROP TABLE IF EXISTS `we``ird`");
    sql("CREATE TABLE `we``ird` (phone VARCHAR(20), `[Nom]` VARCHAR(20))");
    sql("INSERT INTO `we``ird` VALUES ('0612345678', 'Anne')");
    sql("CREATE OR REPLACE VIEW lyon AS SELECT phone FROM people WHERE id <= 3");
    auto tables = list_mysql_tables(connection_);
    ASSERT_TRUE(tables.has_value()) << tables.error();
    // False both when the name is absent and when it is listed with another kind.
    auto has = [&](const std::string& name, const std::string& kind) {
        for (const MysqlTable& t : *tables)
            if (t.name == name) return t.kind == kind;
        return false;
    };
    EXPECT_TRUE(has("people", "table"));
    EXPECT_TRUE(has("lyon", "vue"));
    EXPECT_TRUE(has("we`ird", "table"));
    EXPECT_TRUE(std::is_sorted(tables->begin(), tables->end(),
                               [](const MysqlTable& a, const MysqlTable& b) { return a.name < b.name; }));

    // A backquote in a table's name is doubled; a bracketed name keeps its word.
    auto weird = read_mysql_source(connection_, " we`ird ", "  ");
    ASSERT_TRUE(weird.has_value()) << weird.error();
    EXPECT_EQ(weird->label, "MySQL (we`ird)");
    // The marks are stripped from the column's name: [Nom] becomes Nom.
    EXPECT_EQ(weird->headers, (std::vector<std::string>{"phone", "Nom"}));
    EXPECT_EQ(weird->rows, (std::vector<std::vector<std::string>>{{"0612345678", "Anne"}}));
    // Email and email give email_2, then email_3; a name of marks only is named by its position.
    auto named = read_mysql_source(connection_, std::nullopt, "SELECT 1 AS Email, 2 AS email, 3 AS `EMAIL`, 4 AS `$.`");
    ASSERT_TRUE(named.has_value()) << named.error();
    // Names are compared without regard to case, but the suffix is added to the column's own
    // spelling: EMAIL becomes EMAIL_3, not email_3.
    EXPECT_EQ(named->headers, (std::vector<std::string>{"Email", "email_2", "EMAIL_3", "Colonne 4"}));

    // The query wins over the table; trailing semicolons go; a parenthesised query is a read.
    auto view = read_mysql_source(connection_, "people", "(SELECT phone, 1 AS `$` FROM lyon ORDER BY phone);;");
    ASSERT_TRUE(view.has_value()) << view.error();
    EXPECT_EQ(view->label, "MySQL (requête)");
    EXPECT_EQ(view->headers, (std::vector<std::string>{"phone", "Colonne 2"}));
    // Three rows come from the view's id <= 3, which shows that the table "people" passed beside
    // the query was not read.
    EXPECT_EQ(view->rows.size(), 3u);
    // A query that succeeds without a row is still an error, as there is nothing to import.
    EXPECT_EQ(read_mysql_source(connection_, std::nullopt, "SELECT 1 FROM people WHERE id < 0").error(),
              "Aucune ligne à importer.");
    // rfind with position 0 tests for a prefix; what follows it is the server's wording, left out
    // of the comparison.
    EXPECT_EQ(read_mysql_source(connection_, "absente", std::nullopt).error().rfind("La requête a échoué : ", 0), 0u);
}

TEST_F(MysqlSourceTest, TheServerRefusesAQueryThatWrites) {
    sql("CREATE TABLE IF NOT EXISTS hits (n INT)");
    // The table may remain from an earlier run, so it is emptied for the final count of 0 to mean
    // something.
    sql("DELETE FROM hits");
    // The write is hidden in a function: SELECT bump() passes the check on the query's first word,
    // so the refusal has to come from the server.
    sql("CREATE OR REPLACE FUNCTION bump() RETURNS INT MODIFIES SQL DATA BEGIN INSERT INTO hits VALUES (1); RETURN 1; END");
    const auto read = read_mysql_source(connection_, std::nullopt, "SELECT bump() AS b");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().rfind("La requête a échoué : ", 0), 0u) << read.error();
    // These words belong to the server's message, which shows the query was stopped by a read-only
    // transaction and not by some other failure.
    EXPECT_NE(read.error().find("READ ONLY"), std::string::npos) << read.error();
    EXPECT_EQ(value("SELECT COUNT(*) FROM hits"), "0");
}

TEST_F(MysqlSourceTest, ValuesOfEachTypeAsText) {
    sql("DROP TABLE IF EXISTS typed");
    sql("CREATE TABLE typed (i INT, u BIGINT UNSIGNED, f FLOAT, d DOUBLE, m DECIMAL(6,2), dt DATE, ts DATETIME(3), "
        "zero DATETIME, t TIME(2), y YEAR, b VARBINARY(4), n VARCHAR(5))");
    // Under a strict mode the server could reject the zero date below. The setting lasts for this
    // session, so it has to precede the INSERT on the same connection.
    sql("SET SESSION sql_mode = ''");
    sql("INSERT INTO typed VALUES (-7, 18446744073709551615, 0.1, 3, 12.50, '2024-03-05', '2024-03-05 00:00:00.250', "
        "'0000-00-00 00:00:00', '-26:00:00.50', 2024, 0x61FF, NULL)");
    auto read = read_mysql_source(connection_, "typed", std::nullopt);
    ASSERT_TRUE(read.has_value()) << read.error();
    // The .250 after midnight does not bring the time back: the column reads as a date alone.
    // DECIMAL keeps its written scale, 12.50, while the DOUBLE 3 has no decimals. NULL and the
    // zero date both end as empty cells.
    EXPECT_EQ(read->rows, (std::vector<std::vector<std::string>>{
                              {"-7", "18446744073709551615", "0.1", "3", "12.50", "2024-03-05", "2024-03-05", "",
                               "-26:00:00", "2024", "a\xEF\xBF\xBD", ""}}));
}

TEST_F(MysqlSourceTest, RowsAreCapped) {
    seed_people();
    auto all = read_mysql_source(connection_, "people", std::nullopt);
    ASSERT_TRUE(all.has_value()) << all.error();
    EXPECT_EQ(all->rows.size(), static_cast<std::size_t>(test_support::kPeopleRows));
    // Index 41 is the 42nd row, so its id is 42.
    EXPECT_EQ(all->rows[41], (std::vector<std::string>{"42", "0600000042", "Nom 42", "Lyon"}));

    // The cap is inclusive: 1000 rows pass with a cap of 1000, and the 1001st turns the whole read
    // into an error instead of a shortened list.
    EXPECT_TRUE(read_mysql_source(connection_, std::nullopt, "SELECT * FROM people LIMIT 1000", 1000).has_value());
    EXPECT_EQ(read_mysql_source(connection_, std::nullopt, "SELECT * FROM people LIMIT 1001", 1000).error(),
              "Plus de 1\u202F000 lignes : affinez la requête.");
}

// The password typed is a secret of the run: whatever words the server answers (a refusal, an error text of its
// own that repeats it), the error shown and any log line hide it.
TEST_F(MysqlSourceTest, ThePasswordNeverReachesAnErrorOrTheLog) {
    // A precondition of the test: the fixture's password must reach the minimum length set for
    // secrets, or its hiding could not be expected.
    ASSERT_GE(connection_.password.size(), kMinSecretLength);
    // The password is pasted into a quoted SQL text, so a quote in it would break this statement.
    sql("CREATE OR REPLACE FUNCTION repeat_secret() RETURNS INT NO SQL BEGIN SIGNAL SQLSTATE '45000' SET "
        "MESSAGE_TEXT = 'mot de passe refusé : " + connection_.password + "'; RETURN 0; END");
    Connection wrong = connection_;
    wrong.password = "Wr0ng-pass-8841";
    struct Case {
        const char* why;
        Connection connection;
        const char* query;
        std::string password;
    };
    // Two moments of failure: the first is refused at login, before its query runs; the second
    // logs in and gets the password back in the text of a failing query.
    const std::vector<Case> cases = {
        {"refused", wrong, "SELECT 1", wrong.password},
        {"repeated by the server", connection_, "SELECT repeat_secret()", connection_.password},
    };
    for (const Case& c : cases) {
        const auto read = read_mysql_source(c.connection, std::nullopt, std::string(c.query));
        ASSERT_FALSE(read.has_value()) << c.why;
        EXPECT_EQ(read.error().find(c.password), std::string::npos) << c.why << ": " << read.error();
        // Runs after the read on purpose: the wrong password is given to nothing else here, so its
        // hiding shows that the read itself made it known as a secret.
        EXPECT_EQ(scrub_secrets("échec pour " + c.password), "échec pour ***") << c.why << ": the log hides it";
    }
    const auto read = read_mysql_source(connection_, std::nullopt, "SELECT repeat_secret()");
    ASSERT_FALSE(read.has_value());
    // The server's sentence must survive with the password masked; an error dropped altogether
    // would also pass the checks above.
    EXPECT_NE(read.error().find("mot de passe refusé : ***"), std::string::npos) << read.error();
}

TEST_F(MysqlSourceTest, AServerThatGoesAwayDuringARead) {
    seed_people();
    // The sleep at row 90000 holds the query open for 30 seconds, long enough to be found and
    // killed after earlier rows were produced.
    sql("CREATE OR REPLACE FUNCTION pause_at(n INT) RETURNS INT NO SQL BEGIN IF n = 90000 THEN DO SLEEP(30); END IF; "
        "RETURN n; END");
    // Written by the test and read by the killer thread, hence atomic.
    std::atomic<bool> done{false};
    std::thread killer([&] {
        // The reader's connection, found by its query once it runs, is killed from this one.
        for (int i = 0; i < 200 && !done; ++i) {
            // The polling query also stands in the process list while it runs, but it begins
            // "SELECT ID FROM", without the comma of the pattern, so it cannot find itself.
            const std::string id = value(
                "SELECT ID FROM information_schema.PROCESSLIST WHERE INFO LIKE 'SELECT id, pause_at%' LIMIT 1");
            // "NULL" and texts starting with "error" are not ids; polling goes on, for at least
            // 200 * 50 ms = 10 s in all.
            if (id != "NULL" && id.rfind("error", 0) != 0) {
                // Gives the reader time to take in its first rows, so that the cut falls during
                // the read and not at its start.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                sql("KILL CONNECTION " + id);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const auto read = read_mysql_source(connection_, std::nullopt, "SELECT id, pause_at(id) FROM people ORDER BY id");
    done = true;
    // Joined before the assertions: a failing ASSERT returns at once, and destroying a thread
    // still joinable would end the program. Until here the test leaves sql and value to the
    // killer.
    killer.join();
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().rfind("Lecture interrompue : ", 0), 0u) << read.error();
}

// Accepts one connection on 127.0.0.1 and greets it as a server without TLS would, then closes it.
class PlainGreeter {
public:
    // The socket listens before the thread starts, so port() is valid once the constructor returns
    // and a client arriving before accept waits in the queue.
    PlainGreeter() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 1);
        // The port was left at 0 for the system to pick a free one; getsockname reads back which.
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            const int c = ::accept(fd_, nullptr, nullptr);
            // Reached when the destructor shuts the socket before a client came.
            if (c < 0) return;
            // Protocol 10, a version, thread id, salt, capabilities without CLIENT_SSL (0x0800).
            std::string body = "\x0a" "10.11.0-fake" + std::string(1, '\0') + std::string("\x01\0\0\0", 4) +
                               "abcdefgh" + std::string(1, '\0');
            const unsigned caps = 0xF7FF & ~0x0800u;
            body += static_cast<char>(caps & 0xFF);
            body += static_cast<char>((caps >> 8) & 0xFF);
            // The explicit length keeps the zero bytes, at which a plain C string would end.
            body += std::string("\x2d\x02\x00\x00\x00", 5);  // charset, status
            body += std::string(2, '\0') + std::string(1, '\0') + std::string(10, '\0');
            std::string packet;
            // The header is the body's length in three bytes, lowest first, then a sequence number
            // of 0. The body here has 47 bytes, so the header is 2F 00 00 00.
            packet += static_cast<char>(body.size() & 0xFF);
            packet += static_cast<char>((body.size() >> 8) & 0xFF);
            packet += static_cast<char>((body.size() >> 16) & 0xFF);
            packet += '\0';
            packet += body;
            (void)::write(c, packet.data(), packet.size());
            // Waits for the client's answer or its departure, so the greeting is not cut off by an
            // early close.
            char buffer[512];
            (void)::read(c, buffer, sizeof buffer);
            ::close(c);
        });
    }
    ~PlainGreeter() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        // Last, because shutdown is what wakes a thread still waiting in accept; joining first
        // could wait for ever.
        if (thread_.joinable()) thread_.join();
    }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

TEST_F(MysqlSourceTest, EncryptedConnectionsCheckTheServer) {
    const std::string hint = "Le serveur n'accepte peut-être pas les connexions chiffrées : décochez « Connexion chiffrée ».";
    Connection tls = connection_;
    tls.tls = true;
    {
        // Trusting the server's authority, the encrypted connection works.
        EnvGuard ca("SSL_CERT_FILE", test_support::mariadb_env("PLUMET_MARIADB_CA"));
        auto tables = list_mysql_tables(tls);
        EXPECT_TRUE(tables.has_value()) << tables.error();
    }
    {
        // Without it, the server's certificate is refused.
        EnvGuard ca("SSL_CERT_FILE", std::string("/dev/null"));
        // OpenSSL looks for authorities in a file and in a directory, so both are pointed away
        // from any real one.
        EnvGuard dir("SSL_CERT_DIR", std::string("/nonexistent"));
        auto refused = list_mysql_tables(tls);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().rfind("Impossible de se connecter au serveur MySQL.\n\n", 0), 0u) << refused.error();
        EXPECT_NE(refused.error().find(hint), std::string::npos) << refused.error();
    }
    // Both passes fail to connect, but the advice to untick encryption belongs only to the
    // encrypted one. A new greeter is made for each pass, as it serves a single connection.
    for (bool encrypted : {true, false}) {
        PlainGreeter server;
        Connection plain = connection_;
        plain.port = server.port();
        plain.tls = encrypted;
        auto refused = list_mysql_tables(plain);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().rfind("Impossible de se connecter au serveur MySQL.\n\n", 0), 0u) << refused.error();
        EXPECT_EQ(refused.error().find(hint) != std::string::npos, encrypted) << refused.error();
    }
}

}  // namespace
}  // namespace plumet
