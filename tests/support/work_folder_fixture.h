// A new untitled campaign (default columns: c1 "Nom", c2 "Prénom") opened in a temporary work folder and
// installed in the context's document slot, for tests that drive operations through run_doc_call.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "campaign/files/documents.h"
#include "campaign/store/edits.h"
#include "campaign/operations/runner.h"
#include "campaign/store/undo.h"
#include "i18n/i18n.h"
#include "support/campaign_files.h"
#include "system/options.h"

namespace plumet::test_support {

class WorkFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_interface_language(Language::French);
        root_ = std::filesystem::temp_directory_path() / ("plumet_ops_" + random_token());
        context_.work_dir = root_ / "work";
        context_.recents_file = root_ / "recents.json";
        auto document = new_document(context_.work_dir);
        ASSERT_TRUE(document.has_value()) << document.error();
        DocGuard guard = context_.doc.lock();
        guard.document() = std::move(*document);
    }
    void TearDown() override {
        {
            DocGuard guard = context_.doc.lock();
            if (guard.usable() && guard.document()) {
                close_document(std::move(*guard.document()));
                guard.document().reset();
            }
        }
        replace_options(AppOptions{});
        set_interface_language(Language::French);
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    // Closes the campaign and empties the slot.
    void close_campaign() {
        DocGuard guard = context_.doc.lock();
        close_document(std::move(*guard.document()));
        guard.document().reset();
    }
    OpResult call(std::string_view cmd, json::Value args = json::Value::object()) {
        return run_doc_call(context_, cmd, std::move(args));
    }
    // The answer, or the error text in place of it.
    json::Value answer(std::string_view cmd, json::Value args = json::Value::object()) {
        OpResult r = call(cmd, std::move(args));
        return r ? std::move(*r) : json::Value("error: " + r.error().message());
    }
    // The answer of a call that must succeed (null after reporting a failure).
    json::Value ok(std::string_view cmd, json::Value args = json::Value::object()) {
        OpResult r = call(cmd, std::move(args));
        EXPECT_TRUE(r.has_value()) << cmd << ": " << (r ? "" : r.error().message());
        return r ? std::move(*r) : json::Value(nullptr);
    }
    std::string error_of(std::string_view cmd, json::Value args = json::Value::object()) {
        OpResult r = call(cmd, std::move(args));
        return r ? "(answered " + r->dump() + ")" : r.error().message();
    }
    template <class F>
    auto with_document(F f) {
        DocGuard guard = context_.doc.lock();
        return f(*guard.document());
    }
    // One number the campaign's database answers to `sql`.
    std::int64_t scalar(const std::string& sql) {
        return with_document([&](OpenDocument& d) { return test_support::scalar(d.store.conn, sql); });
    }
    void exec(const std::string& sql) {
        with_document([&](OpenDocument& doc) { ASSERT_TRUE(doc.store.conn.exec(sql).has_value()) << sql; });
    }
    // Appends rows (phone, Nom) through the store, outside any undo step, and closes the pending changes as
    // the operation's snapshot would (which clears the history); their ids.
    std::vector<std::int64_t> add_rows(const std::vector<std::pair<std::string, std::string>>& rows) {
        std::vector<RowIn> in;
        for (const auto& [phone, name] : rows) in.push_back(RowIn{phone, {{1, name}}});
        return with_document([&](OpenDocument& doc) {
            auto ids = insert_recipients(doc.store, in, std::nullopt);
            EXPECT_TRUE(ids.has_value()) << ids.error();
            EXPECT_TRUE(record_undo_step(doc.store).has_value());
            return ids.value_or(std::vector<std::int64_t>{});
        });
    }
    // Saves the campaign to a file of the temporary folder.
    std::filesystem::path save_to_file() {
        const std::filesystem::path file = root_ / "campagne.plumet";
        with_document([&](OpenDocument& doc) {
            auto saved = save_document(doc, file);
            ASSERT_TRUE(saved.has_value()) << saved.error();
        });
        return file;
    }

    std::filesystem::path root_;
    OperationContext context_{"", "", std::nullopt, DocState()};
};

}  // namespace plumet::test_support
