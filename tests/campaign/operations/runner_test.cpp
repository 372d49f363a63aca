// The operation runner around a scripted dispatcher: progress polls without the document lock, the undo
// bracket of labelled operations, the block lists applied again after row changes, the saved state and the
// staging memory.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "campaign/operations/progress.h"
#include "campaign/operations/runner.h"
#include "campaign/operations/snapshot.h"
#include "support/store_fixture.h"
#include "campaign/store/undo.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

// Drives run_operation() with a lambda as dispatcher, so that each test chooses what the handler
// does to the document and then looks at what the runner added around it. SetUp() moves the
// fixture's store into context_, run() hands the open document to the test's work under the lock,
// and with_document() inspects the result under that same lock. Tests that need real handlers use
// run_doc_call() instead. The block-list cache, the progress values and the interface language
// live outside context_, so tests set or clear them themselves.
class RunnerTest : public test_support::CampaignTest {
protected:
    void SetUp() override {
        test_support::CampaignTest::SetUp();
        // The undo labels and error messages are compared in French.
        set_interface_language(Language::French);
        // The cache is shared by the whole process; one left by another test would change the
        // counts.
        store_blocklist_cache(std::nullopt);
        DocGuard guard = context_.doc.lock();
        guard.document().emplace();
        // From here on the document owns the store, and store_ must not be used again.
        guard.document()->store = std::move(store_);
        guard.document()->work_path = path_;
    }
    void TearDown() override {
        store_blocklist_cache(std::nullopt);
        {
            // The inner block closes the document and gives back the lock before the base class
            // cleans up.
            DocGuard guard = context_.doc.lock();
            guard.document().reset();
        }
        test_support::CampaignTest::TearDown();
    }

    // Runs the call with a dispatcher that runs `work` on the open document under the lock.
    OpResult run(std::string_view cmd, json::Value args, std::function<OpResult(OpenDocument&)> work) {
        return run_operation(context_, cmd, std::move(args),
                             [&](const OperationContext& c, std::string_view, json::Value) -> OpResult {
                                 // Counted before the lock is tried, so a call that fails on the
                                 // lock inside the dispatcher still counts as dispatched.
                                 ++dispatched_;
                                 auto guard = lock_open_document(c.doc);
                                 if (!guard) return std::unexpected(OpError(guard.error()));
                                 return work(*guard->document());
                             });
    }
    // Works on the document it is given and takes no lock, so the caller must hold it. Its
    // signature lets tests pass it directly as the work of run().
    static OpResult snapshot(OpenDocument& doc) { return as_op_result(doc_info_to_json(*build_doc_info(doc))); }
    // The row has a valid number, so it counts as ok until a block list names its msisdn. Nothing
    // here sets an undo label; that is left to the operation around it.
    static void insert(OpenDocument& doc, const std::string& token, const std::string& msisdn) {
        ASSERT_TRUE(doc.store.conn
                        .exec("INSERT INTO recipients (token, phone, msisdn, country, number_ok, created_at, "
                              "updated_at) VALUES ('" + token + "', '+" + msisdn + "', '" + msisdn + "', 'FR', 1, "
                              "'t', 't')")
                        .has_value());
    }
    // The callback must not start an operation, which would ask for the lock that is already held
    // here. The result comes back by value.
    template <class F>
    auto with_document(F f) {
        DocGuard guard = context_.doc.lock();
        return f(*guard.document());
    }

    OperationContext context_{"/tmp/work", "/tmp/recents.json", std::nullopt, DocState()};
    // Tells an operation stopped by the runner (unchanged) from one that failed inside its
    // dispatcher (one more).
    int dispatched_ = 0;
};

TEST_F(RunnerTest, ProgressPollsTakeNoDocumentLock) {
    DocGuard held = context_.doc.lock();  // a long operation holds the document
    // Progress is global, so values left by an earlier test would spoil the null answers expected
    // first.
    clear_send_progress();
    clear_lists_progress();
    // The polls need a thread of their own, because this one keeps the lock during all of them.
    auto polls = std::async(std::launch::async, [&] {
        std::vector<OpResult> out;
        out.push_back(run_doc_call(context_, "send_progress", json::Value{{"x", 1}}));
        publish_send_progress(SendProgress{.phase = "send", .done = 3, .total = 9});
        out.push_back(run_doc_call(context_, "send_progress", nullptr));
        out.push_back(run_doc_call(context_, "lists_progress", nullptr));
        publish_lists_progress(ListsProgress{.op = "sync", .kind = Kind::Bouncelist, .phase = "download"});
        out.push_back(run_doc_call(context_, "lists_progress", nullptr));
        return out;
    });
    // The wait is bounded so that a poll stuck on the lock fails the test instead of hanging it.
    const bool answered = polls.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Must come before the assertion: if that fails, the destructor of the future waits for the
    // thread, which could not end while the lock is held.
    held.unlock();
    ASSERT_TRUE(answered) << "a progress poll waited for the document lock";
    auto out = polls.get();
    clear_send_progress();
    clear_lists_progress();
    // Null means that nothing has been published, and the arguments of the poll make no
    // difference.
    EXPECT_EQ(*out[0], json::Value(nullptr));
    EXPECT_EQ((*out[1])["done"], 3);
    EXPECT_EQ(*out[2], json::Value(nullptr));
    EXPECT_EQ(*out[3], (json::Value{{"op", "sync"}, {"kind", "bouncelist"}, {"phase", "download"}, {"done", 0},
                                    {"total", 0}}));
}

TEST_F(RunnerTest, LabelledOperationBecomesOneUndoStep) {
    // The label follows the name of the operation and not what the handler does, so an insert can
    // stand in for a deletion.
    auto answer = run("rows_delete", json::Value::object(), [](OpenDocument& doc) {
        insert(doc, "d1", "33612345678");
        return snapshot(doc);
    });
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    // The handler builds this snapshot before it returns, so the label has to be waiting before
    // the dispatcher is called.
    EXPECT_EQ((*answer)["undo"], "la suppression") << "the snapshot already names the new step";
    with_document([](OpenDocument& doc) {
        // The snapshot and the end of the operation both close the undo log, yet one change gives
        // one step.
        ASSERT_EQ(doc.store.undo_steps.size(), 1u);
        EXPECT_EQ(doc.store.undo_steps[0].label, "la suppression");
        EXPECT_TRUE(doc.store.pending_undo_labels.empty());
    });
}

// Another call's snapshot may close the undo log at any moment between a labelled operation's start and its
// own close: it never takes that operation's label away, so the operation's change is never taken for an
// unlabelled one that would clear the history.
TEST_F(RunnerTest, ReadsBesideLabelledOperationsKeepEveryStep) {
    std::atomic<bool> stop = false;
    std::atomic<int> reads = 0;
    std::thread poller([&] {
        // Polls without a pause, to hit as many moments of the labelled operations as possible,
        // and counts the reads that succeed.
        while (!stop)
            if (run_doc_call(context_, "doc_info", nullptr)) ++reads;
    });
    for (int i = 0; i < 50; ++i) {
        auto added = run_doc_call(context_, "row_add", nullptr);
        ASSERT_TRUE(added.has_value()) << added.error().message();
    }
    stop = true;
    poller.join();
    // Without a single read the test would have shown nothing about reads beside the operations.
    EXPECT_GT(reads, 0);
    with_document([](OpenDocument& doc) {
        EXPECT_EQ(doc.store.undo_steps.size(), 50u);
        EXPECT_TRUE(doc.store.pending_undo_labels.empty());
    });
    for (int i = 0; i < 50; ++i) {
        auto undone = run_doc_call(context_, "undo", nullptr);
        ASSERT_TRUE(undone.has_value()) << undone.error().message();
        EXPECT_EQ((*undone)["label"], "l'ajout d'un destinataire");
        // The table starts empty and holds 50 rows, so the first undo leaves 49 and the last one
        // 0.
        ASSERT_EQ((*undone)["info"]["counts"]["total"], 49 - i) << "each step takes back its own row";
    }
    with_document([](OpenDocument& doc) { EXPECT_TRUE(doc.store.undo_steps.empty()); });
}

// The interleavings that a poller hits by chance, made on purpose: `between` runs on another thread after the
// labelled operation set its label and before its handler changes anything.
TEST_F(RunnerTest, OtherCallsBetweenTheLabelAndTheChange) {
    struct Case {
        const char* what;
        std::function<void()> between;
        std::vector<std::string> labels;  // the undo history afterwards, oldest first
    };
    const std::string earlier = "la suppression", insert_label = "l'ajout de destinataires";
    // Waits for the other thread to finish, so that each interleaving is complete before the
    // handler goes on.
    auto on_other_thread = [](std::function<void()> f) { std::async(std::launch::async, std::move(f)).get(); };
    // A snapshot adds no step. Another labelled operation puts its own step before the insert,
    // since it ends first. An undo takes back the earlier step and must leave the waiting label
    // alone.
    const std::vector<Case> cases = {
        {"a snapshot", [&] { on_other_thread([&] { ASSERT_TRUE(run_doc_call(context_, "doc_info", nullptr)); }); },
         {earlier, insert_label}},
        {"a whole other labelled operation",
         [&] {
             on_other_thread([&] {
                 ASSERT_TRUE(run("rows_highlight", json::Value::object(), [](OpenDocument& doc) {
                     // Changes the row inserted at the start of the case, so that this operation
                     // has something to record.
                     EXPECT_TRUE(doc.store.conn.exec("UPDATE recipients SET highlight = 2").has_value());
                     return snapshot(doc);
                 }));
             });
         },
         {earlier, "le surlignage", insert_label}},
        {"an undo", [&] { on_other_thread([&] { ASSERT_TRUE(run_doc_call(context_, "undo", nullptr)); }); },
         {insert_label}},
    };
    // Rows of earlier cases may still be in the table, so each insert takes a new token: d1 and
    // d2, then d3 and d4, then d5 and d6.
    int next = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Empties both histories, so that the labels compared below belong to this case alone.
        with_document([](OpenDocument& doc) {
            doc.store.undo_steps.clear();
            doc.store.redo_steps.clear();
        });
        const std::string first = "d" + std::to_string(next++);
        ASSERT_TRUE(run("rows_delete", json::Value::object(), [&](OpenDocument& doc) {
            insert(doc, first, "33612345678");
            return snapshot(doc);
        }));
        const std::string second = "d" + std::to_string(next++);
        // Calls the runner directly because run() takes the lock before the work starts, and
        // between() needs it free.
        auto answer = run_operation(context_, "rows_insert", json::Value::object(),
                                    [&](const OperationContext& ctx, std::string_view, json::Value) -> OpResult {
                                        c.between();
                                        // The lock is taken only now, which also shows that the
                                        // runner does not hold it while it dispatches.
                                        auto guard = lock_open_document(ctx.doc);
                                        if (!guard) return std::unexpected(OpError(guard.error()));
                                        insert(*guard->document(), second, "33698765432");
                                        return snapshot(*guard->document());
                                    });
        ASSERT_TRUE(answer.has_value()) << answer.error().message();
        EXPECT_EQ((*answer)["undo"], insert_label);
        with_document([&](OpenDocument& doc) {
            std::vector<std::string> labels;
            for (const UndoStep& step : doc.store.undo_steps) labels.push_back(step.label);
            EXPECT_EQ(labels, c.labels);
            EXPECT_TRUE(doc.store.pending_undo_labels.empty());
        });
    }
}

TEST_F(RunnerTest, FailingLabelledOperationKeepsItsLoggedStep) {
    // The handler changes a row, then fails without building a snapshot, so the runner has to
    // close the step itself.
    auto answer = run("rows_set_value", json::Value::object(), [](OpenDocument& doc) -> OpResult {
        insert(doc, "d1", "33612345678");
        return std::unexpected(OpError(std::string("Colonne introuvable.")));
    });
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message(), "Colonne introuvable.");
    with_document([](OpenDocument& doc) {
        // The failure does not roll the change back; it stays in the history under its label,
        // where it can be undone.
        ASSERT_EQ(doc.store.undo_steps.size(), 1u);
        EXPECT_EQ(doc.store.undo_steps[0].label, "la mise à jour groupée");
    });
}

TEST_F(RunnerTest, LabelledOperationThatChangesNothingLeavesNoStep) {
    // With no change to record, the waiting label has to be withdrawn, or a later change could be
    // given the wrong name.
    auto answer = run("rows_highlight", json::Value::object(), [](OpenDocument&) -> OpResult { return json::Value(1); });
    ASSERT_TRUE(answer.has_value());
    with_document([](OpenDocument& doc) {
        EXPECT_TRUE(doc.store.undo_steps.empty());
        EXPECT_TRUE(doc.store.pending_undo_labels.empty());
    });
}

TEST_F(RunnerTest, PreviewsTakeThePlainPath) {
    // Only the boolean true asks for a real change. A missing key, false, the text "true", the
    // number 1 and an array all count as a preview.
    for (const json::Value& args : {json::Value::object(), json::Value{{"apply", false}}, json::Value{{"apply", "true"}},
                                    json::Value{{"apply", 1}}, json::Value::array({true})}) {
        EXPECT_FALSE(undo_label("rows_replace", args).has_value()) << args.dump();
        EXPECT_FALSE(undo_label("source_sync", args).has_value()) << args.dump();
    }
    EXPECT_EQ(undo_label("rows_replace", json::Value{{"apply", true}}), std::optional<std::string_view>("le remplacement"));
    EXPECT_EQ(undo_label("source_sync", json::Value{{"apply", true}}),
              std::optional<std::string_view>("la mise à jour depuis la source"));
    // This operation has no label at all, whatever its arguments.
    EXPECT_FALSE(undo_label("message_set", nullptr).has_value());

    // The handler does change a row here, to show what happens to a change made without a label.
    auto answer = run("rows_replace", json::Value{{"apply", "true"}}, [](OpenDocument& doc) {
        insert(doc, "d1", "33612345678");
        return snapshot(doc);
    });
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE((*answer)["undo"].is_null()) << "a change outside a step clears the history";
}

TEST_F(RunnerTest, NoDocumentOrUnusableLockStopsALabelledOperation) {
    {
        DocGuard guard = context_.doc.lock();
        guard.document().reset();
    }
    // The runner itself finds that no campaign is open, before the dispatcher is called.
    auto none = run("rows_delete", json::Value::object(), snapshot);
    EXPECT_EQ(none.error().message(), "Aucune campagne ouverte.");
    try {
        DocGuard guard = context_.doc.lock();
        // The guard is destroyed while the exception unwinds, which leaves the lock unusable. From
        // then on calls report the lock and no longer the missing campaign.
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    auto broken = run("rows_delete", json::Value::object(), snapshot);
    EXPECT_EQ(broken.error().message(), "Le document est inaccessible, relancez l'application.");
    EXPECT_EQ(dispatched_, 0);
    // A plain operation reaches its dispatcher, which reports the lock itself.
    auto plain = run("doc_info", nullptr, snapshot);
    EXPECT_EQ(plain.error().message(), "Le document est inaccessible, relancez l'application.");
    // The message is the same as for the labelled call, so only the counter shows that the
    // dispatcher was reached.
    EXPECT_EQ(dispatched_, 1);
}

TEST_F(RunnerTest, BlockListsAppliedAgainAfterRowChanges) {
    auto insert_blocked = [](OpenDocument& doc) {
        insert(doc, "d1", "33612345678");
        return snapshot(doc);
    };
    auto untouched = run("rows_insert", json::Value::object(), insert_blocked);
    ASSERT_TRUE(untouched.has_value());
    EXPECT_EQ((*untouched)["counts"]["ok"], 1) << "no cache loaded: the answer stays";

    // The flag beside each number chooses the list: false counts under blacklist, true under
    // bouncelist.
    store_blocklist_cache(BlocklistCache{{"33698765432", false}});
    auto nested = run("rows_insert", json::Value::object(), [](OpenDocument& doc) -> OpResult {
        insert(doc, "d2", "33698765432");
        json::Value out{{"ids", json::Value::array({2})}};
        // This snapshot is taken before the lists are applied and does not yet count the new row
        // as blocked, so the runner has to build it again.
        out["info"] = *snapshot(doc);
        return out;
    });
    ASSERT_TRUE(nested.has_value());
    EXPECT_EQ((*nested)["info"]["counts"]["blacklist"], 1) << "the snapshot under info is rebuilt";
    // Only the snapshot is replaced; the other keys of the answer stay as the handler gave them.
    EXPECT_EQ((*nested)["ids"], json::Value::array({2}));

    // The cache now names d1 too, but storing it changes no row: d1 is marked only when an
    // operation applies the lists.
    store_blocklist_cache(BlocklistCache{{"33698765432", false}, {"33612345678", true}});
    auto deleted = run("rows_delete", json::Value::object(), snapshot);
    ASSERT_TRUE(deleted.has_value());
    EXPECT_EQ((*deleted)["counts"]["bouncelist"], 0) << "rows_delete does not check the lists again";

    // The handler changes nothing, and still d1 is found: the lists are applied to rows that the
    // operation did not touch.
    auto direct = run("row_update", json::Value::object(), snapshot);
    ASSERT_TRUE(direct.has_value());
    EXPECT_EQ((*direct)["counts"]["bouncelist"], 1) << "an answer that is a snapshot is replaced whole";
}

TEST_F(RunnerTest, ImportClearsTheSavedPosition) {
    // The fixture's store starts with a saved position, without which the check after the import
    // would prove nothing.
    with_document([](OpenDocument& doc) { EXPECT_TRUE(doc.store.saved_position.has_value()); });
    ASSERT_TRUE(run("import_commit", json::Value::object(), [](OpenDocument& doc) {
                    insert(doc, "d1", "33612345678");
                    return snapshot(doc);
                }).has_value());
    with_document([](OpenDocument& doc) { EXPECT_FALSE(doc.store.saved_position.has_value()); });
}

TEST_F(RunnerTest, PlainChangesForgetTheSavedPositionReadsKeepIt) {
    ASSERT_TRUE(run("doc_info", nullptr, snapshot).has_value());
    with_document([](OpenDocument& doc) { EXPECT_TRUE(doc.store.saved_position.has_value()); });
    // This operation has no undo label, and it fails after writing. The text is changed all the
    // same, so the saved position has to go despite the error.
    auto failed = run("message_set", json::Value::object(), [](OpenDocument& doc) -> OpResult {
        EXPECT_TRUE(doc.store.conn.exec("UPDATE message SET text = 'Bonjour'").has_value());
        return std::unexpected(OpError(std::string("refusé")));
    });
    ASSERT_FALSE(failed.has_value());
    with_document([](OpenDocument& doc) { EXPECT_FALSE(doc.store.saved_position.has_value()); });
}

TEST_F(RunnerTest, ReplacedDocumentKeepsItsSavedPosition) {
    // A random name keeps this second store apart from the fixture's file.
    const auto other = std::filesystem::temp_directory_path() / ("plumet_runner_" + random_token() + ".plumet");
    auto answer = run("doc_open", json::Value{{"path", other.string()}}, [&](OpenDocument& doc) -> OpResult {
        auto fresh = create_store(other);
        EXPECT_TRUE(fresh.has_value());
        OpenDocument replacement;
        replacement.store = std::move(*fresh);
        replacement.work_path = other;
        // An unlabelled change like the one in the previous test, but made in the new store before
        // it becomes the open document. It must not count as a change made by the operation.
        EXPECT_TRUE(replacement.store.conn.exec("UPDATE message SET text = 'x'").has_value());
        // The old store is released by this assignment, while run() holds the lock.
        doc = std::move(replacement);
        return json::Value(true);
    });
    ASSERT_TRUE(answer.has_value());
    with_document([](OpenDocument& doc) { EXPECT_TRUE(doc.store.saved_position.has_value()); });
    // Closes the second store before its files are removed, including the -wal and -shm files that
    // SQLite may keep beside it.
    with_document([](OpenDocument& doc) { doc = OpenDocument{}; });
    for (const char* ext : {"", "-wal", "-shm"}) std::filesystem::remove(other.string() + ext);
}

TEST_F(RunnerTest, StagingCallIsRememberedOnSuccessOnly) {
    const json::Value args{{"listId", "L1"}};
    ASSERT_TRUE(run("import_stage_list", args, [](OpenDocument&) -> OpResult { return json::Value(1); }).has_value());
    // The failing call comes second on purpose: it must not replace the one remembered from the
    // successful call.
    ASSERT_FALSE(run("import_stage_mysql", json::Value{{"table", "t"}}, [](OpenDocument&) -> OpResult {
                     return std::unexpected(OpError(std::string("Connexion MySQL impossible.")));
                 }).has_value());
    with_document([&](OpenDocument& doc) {
        ASSERT_TRUE(doc.last_stage_call.has_value());
        EXPECT_EQ(doc.last_stage_call->operation, "import_stage_list");
        EXPECT_EQ(doc.last_stage_call->args, args);
    });
}

TEST_F(RunnerTest, RetrySignalPassesThroughUnchanged) {
    // The signal has to arrive as itself and not as a message, because the caller tells it apart
    // with is_auth_retry().
    auto answer = run("results_refresh", nullptr, [](OpenDocument&) -> OpResult { return std::unexpected(AUTH_RETRY); });
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().is_auth_retry());
}

TEST_F(RunnerTest, UnknownNamesReachTheRealDispatcher) {
    // Names are matched with their case, so "Undo" is not "undo". The runner lets the unknown name
    // through, and the error comes from the dispatcher.
    auto answer = run_doc_call(context_, "Undo", nullptr);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message(), "Opération inconnue : Undo");
}

}  // namespace
}  // namespace plumet
