// A new campaign in a temporary file, with helpers to write rows and sendings directly.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "campaign/store/store.h"

namespace plumet::test_support {

// Gives each test a campaign file of its own: SetUp creates it under a random name and TearDown
// deletes it. The helpers send SQL text straight through the store's connection and paste their
// arguments in unescaped, so a quote inside a value must already be doubled. A subclass with its
// own SetUp has to run this one first, since every helper needs the open store.
class CampaignTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = std::filesystem::temp_directory_path() / ("plumet_test_" + random_token() + ".plumet");
        auto store = create_store(path_, labels());
        ASSERT_TRUE(store.has_value()) << store.error();
        store_ = std::move(*store);
    }
    void TearDown() override {
        // Replacing the store lets go of the open database before its file and its -wal and -shm
        // companions are deleted.
        store_ = Store{};
        for (const char* ext : {"", "-wal", "-shm"}) std::filesystem::remove(path_.string() + ext);
    }
    // Called from SetUp rather than a constructor, so a subclass's override takes effect.
    virtual std::vector<std::string> labels() const { return {}; }

    // A failed assertion leaves only this helper; the calling test runs on.
    void exec(const std::string& sql) { ASSERT_TRUE(store_.conn.exec(sql).has_value()) << sql; }
    // The first column of the first row of a query, as text ("NULL" for NULL).
    std::string query(const std::string& sql) {
        auto s = store_.conn.prepare(sql);
        EXPECT_TRUE(s.has_value()) << sql;
        if (!s) return "";
        auto row = s->step();
        EXPECT_TRUE(row && *row) << sql;
        return s->is_null(0) ? "NULL" : s->text(0);
    }
    // Inserts a recipient with the given id; returns its token ("d" followed by the id).
    std::string add_row(std::int64_t id, const std::string& msisdn, bool ok = true,
                        const std::string& extra_columns = "", const std::string& extra_values = "") {
        const std::string token = "d" + std::to_string(id);
        // The extra texts continue the lists, so each starts with a comma: ", c1" with ", 'Lyon'".
        exec("INSERT INTO recipients (id, token, phone, msisdn, country, number_ok, created_at, updated_at" +
             extra_columns + ") VALUES (" + std::to_string(id) + ", '" + token + "', '+" + msisdn + "', '" + msisdn +
             "', 'FR', " + (ok ? "1" : "0") + ", 't', 't'" + extra_values + ")");
        return token;
    }
    void add_sending(std::int64_t id, const std::string& kind, const std::string& status,
                     const std::string& requested_at = "2026-01-01T10:00:00Z", const std::string& scheduled_for = "NULL") {
        // scheduled_for goes in without quotes so that NULL works; a date must bring its own, as
        // in "'2026-01-02T10:00:00Z'".
        exec("INSERT INTO sendings (id, kind, campaign_name, status, requested_at, scheduled_for, nb_requested) VALUES (" +
             std::to_string(id) + ", '" + kind + "', 'n', '" + status + "', '" + requested_at + "', " + scheduled_for +
             ", 1)");
    }
    void add_result(std::int64_t sending, const std::string& token, const std::string& result) {
        // The phone is always 'p', so only the token ties a result to its recipient.
        exec("INSERT INTO sending_recipients (sending_id, token, phone, result) VALUES (" + std::to_string(sending) +
             ", '" + token + "', 'p', '" + result + "')");
    }

    std::filesystem::path path_;
    Store store_;
};

}  // namespace plumet::test_support
