// What the tests of the web-API operations on the open campaign share: a new document in a work folder of the
// test behind the operations' document lock, the call's access to the loopback fake, the operation runner, and
// quick ways to write recipients and the message and to read the requests the fake received.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "campaign/files/documents.h"
#include "campaign/operations/runner.h"
#include "campaign/store/document_data.h"
#include "support/web_api_fixture.h"

namespace plumet::test_support {

class DocumentWebApiFixture : public WebApiFixture {
protected:
    void SetUp() override {
        WebApiFixture::SetUp();
        std::filesystem::create_directories(work_);
        auto doc = new_document(work_);
        ASSERT_TRUE(doc) << doc.error();
        auto guard = context_.doc.lock();
        guard.document() = std::move(*doc);
        context_.work_dir = work_;
        context_.recents_file = work_.parent_path() / "recents.json";
        context_.api = access();
    }
    void TearDown() override {
        close_open_document();
        std::error_code ec;
        std::filesystem::remove_all(work_, ec);
        WebApiFixture::TearDown();
    }

    void close_open_document() {
        auto guard = context_.doc.lock();
        if (guard.has_document()) close_document(std::move(*guard.document()));
        guard.document().reset();
    }
    void exec(const std::string& sql) {
        auto guard = context_.doc.lock();
        auto done = guard.document()->store.conn.exec(sql);
        ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().message;
    }
    // Recipients 1 to n, mobiles of the numbers 33610000001 and on, tokens "t1" and on, Nom "N1" and on; an
    // earlier list is replaced.
    void set_recipients(int n, const std::string& msisdn_prefix = "336", const std::string& country = "FR") {
        exec("DELETE FROM recipients");
        exec("INSERT INTO recipients (id, token, phone, msisdn, country, number_ok, mobile, created_at, updated_at, "
             "c1) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(n) +
             ") SELECT i, 't' || i, '+" + msisdn_prefix + "' || (10000000 + i), '" + msisdn_prefix +
             "' || (10000000 + i), '" + country + "', 1, 1, 't', 't', 'N' || i FROM n");
    }
    // The first column of the query's first row as an integer; -1 when there is no row.
    std::int64_t number(const std::string& sql) {
        auto guard = context_.doc.lock();
        auto stmt = guard.document()->store.conn.prepare(sql);
        EXPECT_TRUE(stmt.has_value()) << sql;
        if (!stmt) return -1;
        auto row = stmt->step();
        return row && *row ? stmt->int64(0) : -1;
    }
    void store_message(const Message& m) {
        auto guard = context_.doc.lock();
        ASSERT_TRUE(save_message(guard.document()->store, m).has_value());
    }
    OpResult call(std::string_view cmd, json::Value args = nullptr) { return run_doc_call(context_, cmd, std::move(args)); }
    std::vector<fakes::ApiRequest> requests_to(const std::string& path) const {
        std::vector<fakes::ApiRequest> out;
        for (const fakes::ApiRequest& r : fake.requests())
            if (r.path == path) out.push_back(r);
        return out;
    }

    std::filesystem::path work_ = std::filesystem::temp_directory_path() / ("plumet-doc-ops-" + random_token());
    OperationContext context_{"", "", std::nullopt, DocState()};
};

}  // namespace plumet::test_support
