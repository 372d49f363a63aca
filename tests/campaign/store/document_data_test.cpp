/*
 * Runs the store functions for the message, the settings, the meta facts and the recipient counts
 * against a real campaign file in the temporary directory. The fixture gives each test a file of
 * its own; a test calls a function on the shared store_ and checks the outcome through the
 * matching reader or through raw SQL on the same connection. Whether a call wrote anything is told
 * by the connection's total_changes() counter, read before and after, so no other write may come
 * between the two readings.
 */
#include "campaign/store/document_data.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace plumet {
namespace {

namespace fs = std::filesystem;

class DocumentDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The random token gives each test its own file, so tests that run at the same time do not
        // share one.
        path_ = fs::temp_directory_path() / ("plumet_data_" + random_token() + ".plumet");
        auto store = create_store(path_);
        ASSERT_TRUE(store.has_value()) << store.error();
        store_ = std::move(*store);
    }
    void TearDown() override {
        // The old store is replaced before the files are removed, so its connection is let go
        // first. "-wal" and "-shm" are the files SQLite keeps beside a database in write-ahead
        // mode; fs::remove simply returns false for one that does not exist.
        store_ = Store{};
        for (const char* ext : {"", "-wal", "-shm"}) fs::remove(path_.string() + ext);
    }
    void exec(const std::string& sql) { ASSERT_TRUE(store_.conn.exec(sql).has_value()) << sql; }
    // Returns the first column of the first row, with SQL NULL shown as "NULL". The query must
    // give at least one row.
    std::string text(const std::string& sql) {
        auto s = store_.conn.prepare(sql);
        EXPECT_TRUE(s && *s->step()) << sql;
        return s->is_null(0) ? "NULL" : s->text(0);
    }
    void add_recipient(const std::string& token, const std::string& country) {
        exec("INSERT INTO recipients (token, phone, msisdn, country, number_ok, created_at, updated_at) VALUES ('" +
             token + "', 'p', 'm', '" + country + "', 1, 'a', 'a')");
    }

    fs::path path_;
    Store store_;
};

TEST_F(DocumentDataTest, SavingTheMessageNormalisesAndChecks) {
    Message m;
    m.text = "Bonjour\r\nà tous\rfin";
    // Only blanks, which must end up as no sender at all; that is also why allow_reply survives
    // here but not with "Plumet" below.
    m.sender = "  \t ";
    m.allow_reply = true;
    ASSERT_TRUE(save_message(store_, m).has_value());
    auto stored = load_message(store_);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->text, "Bonjour\nà tous\nfin");
    EXPECT_FALSE(stored->sender.has_value());
    EXPECT_TRUE(stored->allow_reply) << "without a sender, replies stay possible";
    EXPECT_EQ(text("SELECT sender FROM message"), "NULL");

    m.sender = " Plumet ";
    ASSERT_TRUE(save_message(store_, m).has_value());
    stored = load_message(store_);
    EXPECT_EQ(stored->sender, std::optional<std::string>("Plumet"));
    EXPECT_FALSE(stored->allow_reply) << "a custom sender cannot receive replies";

    Message bad = m;
    bad.encoding = "GSM";
    EXPECT_EQ(save_message(store_, bad).error(), "Encodage inconnu.");
    bad = m;
    bad.strategy = "marketing";
    EXPECT_EQ(save_message(store_, bad).error(), "Stratégie d'envoi inconnue.");
    EXPECT_EQ(*load_message(store_), *stored) << "a refused message writes nothing";
}

TEST_F(DocumentDataTest, AnUnchangedMessageWritesNothing) {
    // A new file's message has no updated_at yet, so saving back what was just loaded must leave
    // it NULL.
    Message m = *load_message(store_);
    const auto changes = store_.conn.total_changes();
    ASSERT_TRUE(save_message(store_, m).has_value());
    EXPECT_EQ(store_.conn.total_changes(), changes);
    EXPECT_EQ(text("SELECT updated_at FROM message"), "NULL");
    m.vocalization = false;
    ASSERT_TRUE(save_message(store_, m).has_value());
    EXPECT_NE(store_.conn.total_changes(), changes);
    EXPECT_NE(text("SELECT updated_at FROM message"), "NULL");
}

TEST_F(DocumentDataTest, SettingsAreWrittenOnlyWhenTheyChange) {
    ASSERT_TRUE(set_setting(store_, "campaignName", "Soldes").has_value());
    auto changes = store_.conn.total_changes();
    ASSERT_TRUE(set_setting(store_, "campaignName", "Soldes").has_value());
    EXPECT_EQ(store_.conn.total_changes(), changes);

    ASSERT_TRUE(set_setting(store_, "n", json::Value::parse("1.0")).has_value());
    changes = store_.conn.total_changes();
    ASSERT_TRUE(set_setting(store_, "n", json::Value::parse("1")).has_value());
    EXPECT_NE(store_.conn.total_changes(), changes) << "1 is not the same value as 1.0";
    EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'n'"), "1");

    // The order of an object's keys does not count as a change, at the top level here, but a
    // nested -2 turned into -2.0 does.
    ASSERT_TRUE(set_setting(store_, "o", json::Value::parse(R"({"a":[1,-2,"x"],"b":null})")).has_value());
    changes = store_.conn.total_changes();
    ASSERT_TRUE(set_setting(store_, "o", json::Value::parse(R"({"b":null,"a":[1,-2,"x"]})")).has_value());
    EXPECT_EQ(store_.conn.total_changes(), changes);
    ASSERT_TRUE(set_setting(store_, "o", json::Value::parse(R"({"b":null,"a":[1,-2.0,"x"]})")).has_value());
    EXPECT_NE(store_.conn.total_changes(), changes);
}

TEST_F(DocumentDataTest, UnreadableSettingsBehaveAsAbsent) {
    // Written with raw SQL because set_setting takes a parsed JSON value and could not be given
    // this text.
    exec("INSERT INTO settings (key, value) VALUES ('filters', 'not json {')");
    auto value = get_setting(store_, "filters");
    ASSERT_TRUE(value.has_value());
    EXPECT_FALSE(value->has_value());
    EXPECT_EQ(*load_filters(store_), Filters{});

    exec("UPDATE settings SET value = '{\"limit\":\"ten\"}' WHERE key = 'filters'");
    EXPECT_EQ(*load_filters(store_), Filters{}) << "a value that is not Filters gives the defaults";

    exec("UPDATE settings SET value = '{\"colors\":[2,5],\"limit\":10}' WHERE key = 'filters'");
    Filters expected;
    expected.colors = {2, 5};
    expected.limit = 10;
    EXPECT_EQ(*load_filters(store_), expected);
    EXPECT_FALSE(get_setting(store_, "absent")->has_value());
}

TEST_F(DocumentDataTest, MetaFacts) {
    ASSERT_TRUE(set_meta(store_, "legacy_guid", "abc").has_value());
    ASSERT_TRUE(set_meta(store_, "legacy_guid", "def").has_value());
    EXPECT_EQ(text("SELECT value FROM meta WHERE key = 'legacy_guid'"), "def");
}

TEST_F(DocumentDataTest, CountsOverRecipientsAndSendings) {
    add_recipient("d1", "FR");
    add_recipient("d2", "FR");
    add_recipient("d3", "BE");
    add_recipient("d4", "");
    auto by_country = count_recipients_by_country(store_);
    ASSERT_TRUE(by_country.has_value());
    // The largest count comes first and equal counts go by country, so the empty country stands
    // before "BE".
    EXPECT_EQ(*by_country, (std::vector<std::pair<std::string, std::int64_t>>{{"FR", 2}, {"", 1}, {"BE", 1}}));

    EXPECT_FALSE(last_send_date(store_)->has_value());
    exec("INSERT INTO sendings (id, kind, campaign_name, status, requested_at, nb_requested) VALUES "
         "(1, 'test', 'n', 'sent', '2026-09-01T00:00:00Z', 1), (2, 'real', 'n', 'cancelled', '2026-03-01T00:00:00Z', 1), "
         "(3, 'legacy', 'n', 'sent', '2025-01-01T00:00:00Z', 1), (4, 'real', 'n', 'sent', '', 1)");
    // The newest date, September 2026, belongs to a test sending and is passed over. The cancelled
    // real sending counts and beats the legacy one of 2025, and the empty date of sending 4 does
    // not win.
    EXPECT_EQ(*last_send_date(store_), std::optional<std::string>("2026-03-01T00:00:00Z"));

    exec("INSERT INTO sending_recipients (sending_id, token, phone, result) VALUES (1, 'd1', 'p', 'ok'), "
         "(2, 'd2', 'p', 'ok'), (3, 'd2', 'p', 'ok'), (3, 'd3', 'p', 'invalid'), (4, 'd4', 'p', 'filtered')");
    EXPECT_EQ(*count_sent_recipients(store_), 1) << "only d2 has an accepted result in a real or legacy sending";
}

}  // namespace
}  // namespace plumet
