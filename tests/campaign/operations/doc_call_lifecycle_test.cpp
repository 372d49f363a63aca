// A campaign's life through doc_call, with the JSON the page sends: create, fill, edit, undo, redo, save, close,
// reopen; and the recovery of the unsaved edits of a program that died.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "system/blocking_pool.h"
#include "app/doc_call.h"
#include "i18n/i18n.h"
#include "app/lib.h"
#include "support/environment.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;

// Drives the application's command entry point with the JSON of the page. The states are locals of
// each test, so they are gone before the folders held by the fixture; two states in one test play
// two runs of the program.
class DocCallLifecycleTest : public ::testing::Test {
protected:
    // The expected error sentence is French, so the language is fixed before each test.
    void SetUp() override { set_interface_language(Language::French); }

    // One doc_call as the page sends it: {cmd, args}.
    static std::expected<json::Value, std::string> try_call(AppStates& states, std::string_view cmd,
                                                            json::Value args = nullptr) {
        return run_app_command(states, "doc_call", json::Value{{"cmd", cmd}, {"args", std::move(args)}});
    }
    // A failed command is recorded and gives null instead of stopping, since ASSERT macros cannot
    // be used in a function that returns a value.
    static json::Value call(AppStates& states, std::string_view cmd, json::Value args = nullptr) {
        auto answer = try_call(states, cmd, std::move(args));
        EXPECT_TRUE(answer.has_value()) << cmd << ": " << (answer ? "" : answer.error());
        return answer ? *answer : json::Value();
    }
    // The phones and the first column's cells of the view, in order.
    static std::vector<std::string> grid(AppStates& states) {
        // A row becomes its phone followed by each entry of its values as JSON, such as
        // PHONE|"Martin". The quotes keep an empty text apart from null, and comparing two grids
        // compares both content and order.
        std::vector<std::string> lines;
        for (const json::Value& row : call(states, "view_rows", {{"offset", 0}, {"limit", 100}})) {
            std::string line = row["phone"].get<std::string>();
            for (const auto& cell : row["values"].items()) line += "|" + cell.value().dump();
            lines.push_back(line);
        }
        return lines;
    }

    test_support::XdgFolders folders_{"plumet_lifecycle"};
};

// The grid taken after the edit is the reference: redo, and later the reopened file, must give
// exactly the same lines.
TEST_F(DocCallLifecycleTest, CreateFillEditUndoRedoSaveCloseReopen) {
    AppStates states;
    json::Value info = call(states, "doc_new", {{"sender", nullptr}});
    ASSERT_TRUE(info.is_object());
    EXPECT_FALSE(info["dirty"].get<bool>());
    ASSERT_GE(info["columns"].size(), 1u);
    // The id is read from the new campaign, not assumed, because the insert and the update below
    // both address the cell by it.
    const std::int64_t name_column = info["columns"][0]["id"].get<std::int64_t>();

    // The id is a number, so the braces build a list of [id, value] pairs and not an object. The
    // second row needs an explicit empty array, as empty braces would be null.
    json::Value inserted = call(states, "rows_insert",
                                {{"rows", json::Value::array({{{"phone", "06 12 34 56 78"},
                                                               {"values", {{name_column, "Martin"}}}},
                                                              {{"phone", "0698765432"}, {"values", json::Value::array()}}})},
                                 {"source", nullptr}});
    ASSERT_EQ(inserted["ids"].size(), 2u);
    EXPECT_EQ(inserted["index"], 0);
    EXPECT_TRUE(inserted["info"]["dirty"].get<bool>());
    const std::int64_t first = inserted["ids"][0].get<std::int64_t>();

    call(states, "row_update",
         {{"id", first}, {"field", {{"kind", "column"}, {"id", name_column}}}, {"value", "Durand"}});
    const auto edited = grid(states);
    ASSERT_EQ(edited.size(), 2u);
    EXPECT_NE(edited[0].find("Durand"), std::string::npos) << edited[0];

    // Undo takes back just the last step: the cell returns to "Martin" and the inserted rows stay.
    // The step undone then becomes available as redo.
    json::Value undone = call(states, "undo");
    EXPECT_FALSE(undone["label"].is_null()) << undone.dump();
    EXPECT_FALSE(undone["info"]["redo"].is_null());
    const auto after_undo = grid(states);
    EXPECT_NE(after_undo[0].find("Martin"), std::string::npos) << after_undo[0];
    call(states, "redo");
    EXPECT_EQ(grid(states), edited);

    const fs::path file = folders_.root() / "offre.plumet";
    json::Value saved = call(states, "doc_save", {{"path", file.string()}});
    EXPECT_FALSE(saved["dirty"].get<bool>());
    EXPECT_EQ(saved["path"], file.string());
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(call(states, "doc_close"), nullptr);
    EXPECT_EQ(try_call(states, "doc_info").error(), "Aucune campagne ouverte.");

    // A second set of states has no campaign open, so what it shows can come only from the saved
    // file.
    AppStates later;
    json::Value reopened = call(later, "doc_open", {{"path", file.string()}});
    EXPECT_EQ(reopened["viewLen"], 2);
    EXPECT_EQ(grid(later), edited);
    json::Value recents = call(later, "recents_list");
    ASSERT_FALSE(recents.empty());
    EXPECT_EQ(recents[0]["path"], file.string());
    call(later, "doc_close");
}

// The child opens the saved campaign, edits it through doc_call and dies without saving or closing.
TEST_F(DocCallLifecycleTest, RecoversTheEditsOfAProgramThatDied) {
    const fs::path file = folders_.root() / "liste.plumet";
    {
        // The block closes the campaign and destroys these states before the fork, so the child
        // starts from a file nobody has open. The file holds one row.
        AppStates states;
        call(states, "doc_new", {{"sender", nullptr}});
        call(states, "rows_insert",
             {{"rows", json::Value::array({{{"phone", "0612345678"}, {"values", json::Value::array()}}})},
              {"source", nullptr}});
        call(states, "doc_save", {{"path", file.string()}});
        call(states, "doc_close");
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The parent's pool threads do not exist in the child: it runs its calls on a pool of its own.
        BlockingPool pool(1);
        // The child calls doc_call directly with an environment of its own rather than through the
        // states. Its exit code names the step that failed: 2 for opening, 3 for inserting.
        DocCallEnv env;
        env.pool = &pool;
        auto run = [&](std::string_view cmd, json::Value args) { return doc_call(env, cmd, args, std::nullopt); };
        // _exit runs no destructor and no exit handler, so the working copy is left as a killed
        // program would leave it; it also keeps the child from going on with the remaining tests.
        if (!run("doc_open", {{"path", file.string()}})) ::_exit(2);
        auto added = run("rows_insert",
                              {{"rows", json::Value::array({{{"phone", "0611111111"}, {"values", json::Value::array()}},
                                                           {{"phone", "0622222222"}, {"values", json::Value::array()}}})},
                               {"source", nullptr}});
        ::_exit(added ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Excludes a child killed by a signal, for which the exit status below would mean nothing.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    AppStates states;
    json::Value orphans = call(states, "work_orphans");
    ASSERT_EQ(orphans.size(), 1u) << orphans.dump();
    EXPECT_EQ(orphans[0]["fileName"], "liste.plumet");
    // One saved row and the two the child added: the count comes from the working copy, not from
    // the file.
    EXPECT_EQ(orphans[0]["rows"], 3);
    json::Value recovered = call(states, "work_recover", {{"id", orphans[0]["id"]}});
    EXPECT_EQ(recovered["viewLen"], 3);
    // Once recovered, the copy belongs to the open campaign and is no longer offered.
    EXPECT_TRUE(call(states, "work_orphans").empty());
    call(states, "doc_close");
}

}  // namespace
}  // namespace plumet
