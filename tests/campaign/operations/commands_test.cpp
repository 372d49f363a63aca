// The dispatcher's table and the operations it carries out itself today.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "campaign/operations/commands.h"
#include "campaign/operations/progress.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

// Every operation name that the page sends through doc_call (lists_progress is answered by the runner).
const std::vector<std::string> kAllOperations = {
    // documents, recents and application
    "doc_new", "doc_open", "doc_save", "doc_save_as", "doc_close", "doc_info", "legacy_import", "legacy_status",
    "legacy_notice_dismiss", "recents_list", "recents_clear", "recents_summary", "recents_forget", "work_orphans",
    "work_recover", "work_discard", "anonymize_check", "anonymize_run", "undo", "redo", "app_info", "i18n_set",
    "options_get", "options_set", "default_sender_set", "network_diagnose",
    // grid, columns and merge functions
    "view_set", "view_rows", "view_ids", "view_index", "countries_list", "row_add", "row_update", "rows_insert",
    "rows_delete", "rows_duplicate", "rows_highlight", "rows_purge", "rows_set_value", "rows_set_sent",
    "rows_replace", "rows_numbers", "rows_statuses", "column_values", "column_add", "column_rename",
    "column_delete", "columns_reorder", "column_width", "highlight_label_set", "export_rows", "functions_get",
    "functions_set", "functions_count",
    // message and document settings
    "message_set", "message_preview", "message_shorten_links", "sms_analyze", "phone_check", "api_ai",
    "setting_set",
    // import, connectors and list sources
    "import_preview", "import_commit", "api_lists", "import_stage_list", "connector_saved", "edeal_populations",
    "import_stage_edeal", "import_stage_axonaut", "import_stage_woocommerce", "import_stage_prestashop",
    "helloasso_organizations", "helloasso_forms", "import_stage_helloasso", "mysql_tables", "import_stage_mysql",
    "weezevent_events", "import_stage_weezevent", "source_get", "source_unlink", "source_sync",
    // sending, cost and test numbers
    "send_state", "steps", "send_progress", "filters_set", "test_numbers_set", "send_campaign", "batches_plan",
    "scheduled_cancel", "cost_estimate", "api_cost", "checklist_run",
    // account and scheduled sendings
    "api_user", "api_senders", "api_sender_add", "api_sender_remove", "api_scheduled", "api_scheduled_cancel",
    "api_history", "api_history_export",
    // block lists and results
    "lists_status", "lists_sync", "lists_numbers", "lists_page", "lists_add", "lists_remove", "lists_export",
    "blocks_refresh", "results_refresh", "results_groups", "results_details", "results_replies",
};

// Calls the dispatcher directly, without the runner, so what is checked here is the table, the
// reading of arguments and the answers of the operations themselves.
class DispatcherTest : public ::testing::Test {
protected:
    // The interface language is shared by the whole process and the expected messages are in
    // French. It is set before each test and put back afterwards, because some tests switch to
    // English.
    void SetUp() override { set_interface_language(Language::French); }
    void TearDown() override { set_interface_language(Language::French); }
    OpResult dispatch(std::string_view cmd, json::Value args = json::Value::object()) {
        return dispatch_operation(context_, cmd, std::move(args));
    }
    // A call that unexpectedly succeeds returns its answer in brackets, so the comparison fails
    // with that answer in its message, and error() is never read on a success.
    std::string error_of(std::string_view cmd, json::Value args) {
        auto r = dispatch(cmd, std::move(args));
        return r ? "(answered " + r->dump() + ")" : r.error().message();
    }
    // No web-API access and an empty document state: the operations run through this fixture must
    // do without both. app_info derives its dataDir from the first path, the work folder.
    OperationContext context_{"/tmp/plumet-data/work", "/tmp/plumet-config/recents.json", std::nullopt, DocState()};
};

TEST_F(DispatcherTest, TableCoversTheVocabulary) {
    // Adding or removing an operation means changing this number as well as the list, so the
    // vocabulary cannot change unnoticed.
    EXPECT_EQ(kAllOperations.size(), 112u);
    const std::set<std::string> all(kAllOperations.begin(), kAllOperations.end());
    // A set drops duplicates, so a name listed twice makes it smaller than the vector. The test
    // stops there, as the comparisons below rely on this set.
    ASSERT_EQ(all.size(), kAllOperations.size()) << "a name is listed twice";
    std::set<std::string> registered;
    // This loop rejects handlers whose name is not in the vocabulary, and the next one rejects
    // names without a handler. Together they prove that the two sets are equal.
    for (std::string_view name : registered_operations()) {
        EXPECT_TRUE(registered.emplace(name).second) << "registered twice: " << name;
        EXPECT_TRUE(all.contains(std::string(name))) << "not an operation name: " << name;
    }
    // Every name of the vocabulary has its handler.
    for (const std::string& name : kAllOperations) EXPECT_TRUE(registered.contains(name)) << "not registered: " << name;
    EXPECT_EQ(error_of("no_such_operation", json::Value::object()), "Opération inconnue : no_such_operation");

    // The table has one row for every name of the vocabulary, and one for the lists progress poll.
    std::set<std::string> rows;
    for (const OperationRow& row : operation_table())
        EXPECT_TRUE(rows.emplace(row.name).second) << "two rows for " << row.name;
    std::set<std::string> vocabulary = all;
    // lists_progress has a row in the table but no handler, so it is added to the expected rows
    // without being part of kAllOperations.
    vocabulary.insert("lists_progress");
    EXPECT_EQ(rows, vocabulary);
}

TEST_F(DispatcherTest, RowFactsHoldTogether) {
    std::set<std::string> polls;
    for (const OperationRow& row : operation_table()) {
        // Gathers the polls while the other facts are checked, so the exact set can be compared
        // after the loop: a new progress row has to be added there.
        if (row.progress) polls.insert(std::string(row.name));
        // The runner reads these facts only on undoable calls.
        if (row.row_changing || row.undo_when == UndoWhen::WhenApplied || row.saved_state == SavedState::UnsavedAfter) {
            EXPECT_FALSE(row.undo_label.empty()) << row.name;
        }
        // A progress poll must not be declared as needing the web API: it reads the state of work
        // already under way.
        EXPECT_FALSE(row.progress && row.needs_api) << row.name;
    }
    EXPECT_EQ(polls, (std::set<std::string>{"send_progress", "lists_progress"}));
    // The row exists but its arm is null, so code that looks up an operation has to test the arm
    // as well as the row before calling it.
    EXPECT_EQ(find_operation("lists_progress")->arm, nullptr) << "answered by the runner, never dispatched";
    // The lookup is case-sensitive and gives a null pointer for a name it does not know; "undo" is
    // the listed spelling.
    EXPECT_EQ(find_operation("Undo"), nullptr);
}

TEST_F(DispatcherTest, WebApiOperationsOfTheVocabulary) {
    const std::set<std::string> expected = {
        "message_shorten_links", "api_ai", "api_lists", "import_stage_list", "source_sync", "send_campaign",
        "scheduled_cancel", "cost_estimate", "api_cost", "checklist_run", "api_user", "api_senders",
        "api_sender_add", "api_sender_remove", "api_scheduled", "api_scheduled_cancel", "api_history",
        "api_history_export", "lists_sync", "lists_add", "lists_remove", "results_refresh"};
    std::set<std::string> found;
    for (const std::string& name : kAllOperations)
        if (command_needs_api(name)) found.insert(name);
    // Comparing whole sets catches both mistakes, an operation that lost its web-API mark and one
    // that gained it. The expected set must change whenever an operation starts or stops using the
    // web API.
    EXPECT_EQ(found, expected);
}

TEST_F(DispatcherTest, RerunDeclaration) {
    // Running an operation a second time matters after a session renewal, when the same call is
    // made again. A new handler has to declare itself fit for that, or this loop names it.
    for (std::string_view name : registered_operations()) EXPECT_TRUE(operation_may_rerun(name)) << name;
    // An unknown name gets the cautious answer.
    EXPECT_FALSE(operation_may_rerun("nope"));
}

TEST_F(DispatcherTest, UnknownNamesAreNamedAsReceived) {
    // The name is neither trimmed nor folded to lower case: "doc_open " keeps its trailing space
    // and is refused. The null arguments bring no complaint of their own, so the name is judged
    // first. lists_progress is refused too, as it has no handler.
    for (std::string name : {"Undo", "doc_open ", "", "lists_progress", "i18n_SET"})
        EXPECT_EQ(error_of(name, nullptr), "Opération inconnue : " + name);
    // The same refusal follows the interface language; TearDown puts French back.
    set_interface_language(Language::English);
    EXPECT_EQ(error_of("nope", nullptr), "Unknown operation: nope");
}

TEST_F(DispatcherTest, UnreadableArgumentsAreRefusedBeforeTheWork) {
    // The cases cover a missing field, null in place of the object, a value of the wrong type and
    // an array shorter than the number of fields. The messages are compared in full, so any
    // rewording of the argument reader shows up here.
    const std::vector<std::tuple<std::string, json::Value, std::string>> cases = {
        {"i18n_set", json::Value::object(), "Paramètres invalides : missing field `locale`"},
        {"i18n_set", nullptr, "Paramètres invalides : invalid type: null, expected struct A"},
        {"sms_analyze", json::Value{{"text", 3}, {"encoding", "auto"}},
         "Paramètres invalides : invalid type: integer `3`, expected a string"},
        {"phone_check", json::Value::array(), "Paramètres invalides : invalid length 0, expected struct A with 1 element"},
        {"default_sender_set", json::Value{{"sender", "X"}}, "Paramètres invalides : missing field `account`"},
        {"options_set", json::Value::object(), "Paramètres invalides : missing field `options`"},
        {"network_diagnose", json::Value{{"targets", json::Value::array()}},
         "Paramètres invalides : missing field `proxy`"},
    };
    for (const auto& [cmd, args, message] : cases) EXPECT_EQ(error_of(cmd, args), message) << cmd;
    // The table holds two refused i18n_set calls; neither may touch the language before its
    // arguments have been read.
    EXPECT_EQ(interface_language(), Language::French) << "a refused i18n_set changes nothing";
}

TEST_F(DispatcherTest, InterfaceLanguage) {
    // The language part alone decides, in upper or lower case and with either separator; whatever
    // is not English gives French. The order matters: "de" comes right after "EN", so it shows
    // that the fallback really switches back to French instead of leaving the language as it was.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"en-GB", "en"}, {"en_US", "en"}, {"EN", "en"}, {"de", "fr"}, {"", "fr"}, {"fr-FR", "fr"}};
    for (const auto& [locale, answer] : cases) {
        auto r = dispatch("i18n_set", json::Value{{"locale", locale}});
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, json::Value(answer)) << locale;
        EXPECT_EQ(interface_language(), answer == "en" ? Language::English : Language::French);
    }
}

TEST_F(DispatcherTest, SmsAnalyze) {
    auto empty = dispatch("sms_analyze", json::Value{{"text", ""}, {"encoding", "auto"}});
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ((*empty)["gsm"], "");
    // An empty text is a normal input: it gives an analysis with zero characters, not an error.
    EXPECT_EQ((*empty)["analysis"]["chars"], 0);

    auto upper = dispatch("sms_analyze", json::Value{{"text", "abc"}, {"encoding", "GSM"}});
    auto forced_unicode = dispatch("sms_analyze", json::Value{{"text", "abc"}, {"encoding", "unicode"}});
    auto automatic = dispatch("sms_analyze", json::Value{{"text", "abc"}, {"encoding", "auto"}});
    ASSERT_TRUE(upper && forced_unicode && automatic);
    // The encoding is matched in its exact spelling, so the capitals in "GSM" make it behave like
    // "auto" and not like a forced choice.
    EXPECT_EQ((*upper)["analysis"], (*automatic)["analysis"]) << "\"GSM\" is no forced encoding";
    EXPECT_EQ((*forced_unicode)["analysis"]["encoding"], "unicode");

    // A Windows line end must count as a single line feed, or the same message would have a
    // different length depending on where it was typed. The two answers are therefore compared
    // whole.
    auto crlf = dispatch("sms_analyze", json::Value{{"text", "a\r\nb\u00e2"}, {"encoding", ""}});
    auto lf = dispatch("sms_analyze", json::Value{{"text", "a\nb\u00e2"}, {"encoding", ""}});
    ASSERT_TRUE(crlf && lf);
    EXPECT_EQ(*crlf, *lf);
    // "â" is not in the GSM alphabet, so the GSM version of the text uses a plain "a".
    EXPECT_EQ((*lf)["gsm"], "a\nba");
}

TEST_F(DispatcherTest, PhoneCheck) {
    auto empty = dispatch("phone_check", json::Value{{"phone", ""}});
    ASSERT_TRUE(empty.has_value());
    // An empty number is answered, not refused: each field is present with an empty or false
    // value, and "problem" gives the reason.
    EXPECT_EQ(*empty, (json::Value{{"valid", false}, {"msisdn", ""}, {"country", ""}, {"mobile", false},
                                   {"display", ""}, {"problem", "Numéro vide."}}));
    auto mobile = dispatch("phone_check", json::Value{{"phone", "06 12 34 56 78"}});
    ASSERT_TRUE(mobile.has_value());
    // The leading 0 of the French national form is replaced by the country code 33, without a plus
    // sign or spaces. The spaced form with the plus sign is kept apart in "display".
    EXPECT_EQ((*mobile)["msisdn"], "33612345678");
    EXPECT_EQ((*mobile)["valid"], true);
    EXPECT_EQ((*mobile)["mobile"], true);
    EXPECT_EQ((*mobile)["country"], "FR");
    // Null, not an empty text, is what marks a number without a problem.
    EXPECT_EQ((*mobile)["problem"], nullptr);
    EXPECT_EQ((*mobile)["display"], "+33 6 12 34 56 78");
}

TEST_F(DispatcherTest, SettingsAndApplicationAnswers) {
    // options_get and app_info take no arguments and do not look at what they are given, so a
    // string or the number 42 is no error, unlike for the operations that read fields.
    auto options = dispatch("options_get", json::Value("ignored"));
    ASSERT_TRUE(options.has_value());
    for (const char* key : {"options", "hasProxyPassword", "logDir"}) EXPECT_TRUE(options->contains(key)) << key;
    // Together with the three key checks, the size proves that no other key is sent to the page.
    EXPECT_EQ(options->size(), 3u);

    auto info = dispatch("app_info", 42);
    ASSERT_TRUE(info.has_value());
    // The version is written out here and again in the userAgent check, so both must be updated
    // when it changes.
    EXPECT_EQ((*info)["version"], "8.0.1");
    EXPECT_EQ((*info)["build"], "version optimisée");
    EXPECT_EQ((*info)["dataDir"], "/tmp/plumet-data");
    // Finding " (" at index 5 means a system name of five letters, such as "Linux", followed by
    // details in brackets.
    EXPECT_EQ((*info)["os"].get<std::string>().find(" ("), 5u);
    // rfind() from position 0 can match nowhere but at the very start, which makes this a prefix
    // test.
    EXPECT_EQ((*info)["userAgent"].get<std::string>().rfind("Plumet/8.0.1 (", 0), 0u);
    EXPECT_TRUE((*info)["webview"].is_null());
    EXPECT_TRUE(info->contains("logDir"));
    EXPECT_EQ(info->size(), 7u);

    // "work" has no parent folder in its path, so dataDir is null rather than an empty text or a
    // guess.
    context_.work_dir = "work";
    EXPECT_TRUE((*dispatch("app_info"))["dataDir"].is_null()) << "a work folder without a parent";
}

TEST_F(DispatcherTest, NetworkDiagnoseWithNothingToProbe) {
    // An empty proxy object is enough, since the field is required but its own fields are not. An
    // empty list of targets gives an empty list of results.
    auto r = dispatch("network_diagnose", json::Value{{"proxy", json::Value::object()}, {"targets", json::Value::array()}});
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(*r, json::Value::array());
}

TEST_F(DispatcherTest, SendProgressArm) {
    // The progress is shared by the whole process, so whatever an earlier test published is
    // cleared first.
    clear_send_progress();
    // Null tells the page that no sending is under way. The argument given here is ignored.
    EXPECT_EQ(*dispatch("send_progress", json::Value{{"x", 1}}), json::Value(nullptr));
    publish_send_progress(SendProgress{.test = true, .phase = "prepare"});
    auto r = dispatch("send_progress", nullptr);
    // Cleared before the assertions, because a failing ASSERT leaves the test at once and the
    // progress would remain for the tests that follow.
    clear_send_progress();
    ASSERT_TRUE(r.has_value());
    // The fields that were not set above must still appear, as false or 0, so the page can read
    // them without checking that they exist.
    EXPECT_EQ(*r, (json::Value{{"test", true}, {"scheduled", false}, {"phase", "prepare"}, {"done", 0},
                               {"total", 0}, {"ok", 0}, {"batch", 0}, {"batches", 0}}));
}

}  // namespace
}  // namespace plumet
