// The declared name, keys, kinds and presence rules of every argument and shared record, against one table
// written down once from the documentation of the operations' arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/account_args.h"
#include "model/document_args.h"
#include "model/export_records.h"
#include "model/grid_args.h"
#include "model/list_source_records.h"
#include "model/message_args.h"
#include "model/message_records.h"
#include "model/results_args.h"
#include "model/sending_args.h"
#include "model/view_records.h"

namespace plumet {
namespace {

using json::FieldOutline;
using json::RecordOutline;
// Presence says what happens when a key is absent: a Required one makes the read fail with
// "missing field". It is separate from the question mark inside a kind text, which belongs to the
// value's type. Insert's `source` has kind `text?` and is Optional, while GroupOpt's `group` has
// kind `i64?` and is Defaulted, so the two marks must be checked independently.
constexpr auto R = json::Presence::Required;
constexpr auto O = json::Presence::Optional;
// A Defaulted field can be left off the end of the array form as well as out of an object:
// GroupOpt reads from both `{}` and `[]`.
constexpr auto D = json::Presence::Defaulted;

// One row of either table. The C++ name is kept beside the outline because the name inside the
// outline does not identify a record: GroupArgs, HistoryArgs and PhoneCheckArgs all declare `A`,
// and ExportRowsArgs and BlocklistExportArgs both declare `E`.
struct Entry {
    std::string type;  // the C++ record
    // Its name is the one that error texts print, as in "expected struct E with 2 elements". Its
    // fields are in declaration order, and that order matters because records can also be read
    // from arrays by position: `[5,null,0,50]` fills group, state, offset and limit of
    // ResultsDetailsArgs.
    RecordOutline outline;
};

// Builds a row from the record's own declaration, without needing an instance. The name is passed
// as text, and nothing ties it to T, so both must name the same record. ChecklistArgs and
// ScheduledAtArgs have identical outlines, so swapping those two template arguments would go
// unnoticed.
template <class T>
Entry declared(std::string type) {
    return {std::move(type), json::outline<T>()};
}

std::string show(const RecordOutline& o) {
    std::string out = "\"" + std::string(o.name) + "\"";
    // Each field adds a space, its key, a colon, its kind and one closing mark: `!` for Required,
    // `?` for Optional and `=` for Defaulted. A nullable Optional field therefore ends in two
    // question marks, the first from the kind and the second from the presence.
    for (const auto& f : o.fields)
        out += std::string(" ") + std::string(f.key) + ":" + f.kind +
               (f.presence == R ? "!" : f.presence == O ? "?" : "=");
    return out;
}

// The expected side, written by hand and deliberately independent of the declarations; generating
// it from them would make the comparison prove nothing. A nested record appears only by its name
// inside a kind, such as `[RowIn]` or `Finder?`, so a change to the fields of RowIn shows up in
// its own row and not in the rows of the records that contain it.
const std::vector<Entry>& documented() {
    // Built once, on the first call, and kept for the life of the program, which is what makes
    // returning a reference valid. Rows must stay in the same order as in declarations(), because
    // the two lists are compared by index. Within a row, the fields must follow the order in which
    // the record declares them.
    static const std::vector<Entry> table = {
        // Document, grid and column operations.
        {"RowIn", {"RowIn", {{"phone", "text", R}, {"values", "[(i64,text)]", D}}}},
        {"SenderArg", {"SenderArg", {{"sender", "text", R}}}},
        {"PathArg", {"PathArg", {{"path", "text", R}}}},
        {"OptPath", {"OptPath", {{"path", "text?", O}}}},
        {"IdStr", {"IdStr", {{"id", "text", R}}}},
        {"Spec", {"Spec", {{"spec", "ViewSpec", R}}}},
        {"Window", {"Window", {{"offset", "usize", R}, {"limit", "usize", R}}}},
        {"IdNum", {"IdNum", {{"id", "i64", R}}}},
        {"Insert", {"Insert", {{"rows", "[RowIn]", R}, {"source", "text?", O}}}},
        {"Update", {"Update", {{"id", "i64", R}, {"field", "Field", R}, {"value", "text", R}}}},
        {"TargetArg", {"TargetArg", {{"target", "Target", R}}}},
        {"Highlight", {"Highlight", {{"target", "Target", R}, {"code", "i64?", O}}}},
        {"Purge", {"Purge", {{"stateName", "text", R}}}},
        {"Label", {"Label", {{"label", "text", R}}}},
        {"Rename", {"Rename", {{"id", "i64", R}, {"label", "text", R}}}},
        {"Order", {"Order", {{"order", "[i64]", R}}}},
        {"Width", {"Width", {{"id", "i64", R}, {"width", "i64", R}}}},
        {"MessageArg", {"MessageArg", {{"message", "Message", R}}}},
        {"Setting", {"Setting", {{"key", "text", R}, {"value", "any", R}}}},
        {"HlLabel", {"HlLabel", {{"code", "i64", R}, {"label", "text", R}}}},
        {"FiltersArg", {"FiltersArg", {{"filters", "Filters", R}}}},
        {"PhonesArg", {"PhonesArg", {{"phones", "[text]", R}}}},
        {"Account", {"Account", {{"account", "text", R}}}},
        {"GroupOpt", {"GroupOpt", {{"group", "i64?", D}}}},
        // The other operations.
        {"SendArg", {"SendArg", {{"mode", "test|real", R}, {"scheduledAt", "text?", O}, {"account", "text?", D}}}},
        {"NewDoc", {"NewDoc", {{"sender", "text?", D}}}},
        {"PreviewArgs", {"A", {{"index", "usize", R}}}},
        {"SetValueArgs", {"S", {{"target", "Target", R}, {"column", "i64", R}, {"value", "text", R}}}},
        {"SetSentArgs", {"S", {{"target", "Target", R}, {"sent", "flag", R}}}},
        {"ReplaceArgs", {"R", {{"target", "Target", R}, {"spec", "Replace", R}, {"apply", "flag", R}}}},
        {"ColumnValuesArgs", {"V", {{"column", "i64", R}}}},
        {"ExportRowsArgs", {"E", {{"target", "Target", R}, {"spec", "ExportSpec", R}}}},
        {"SourceSyncArgs",
         {"A",
          {{"apply", "flag", R}, {"removeMissing", "flag?", O}, {"trust", "flag", D}, {"expected", "(usize,usize)?", D}}}},
        {"LocaleArgs", {"A", {{"locale", "text", R}}}},
        {"GroupArgs", {"A", {{"group", "i64", R}}}},
        {"SendingIdsArgs", {"A", {{"sendingIds", "[any]", R}}}},
        {"ResultsDetailsArgs",
         {"A", {{"group", "i64", R}, {"state", "text?", D}, {"offset", "i64", R}, {"limit", "i64", R}}}},
        {"RowIdsArgs", {"A", {{"ids", "[i64]", R}}}},
        {"AiArgs",
         {"A",
          {{"action", "text", R},
           {"description", "text", D},
           {"text", "text", D},
           {"tone", "text", D},
           {"lng", "text", D},
           {"emojis", "flag", D}}}},
        {"SmsAnalyzeArgs", {"A", {{"text", "text", R}, {"encoding", "text", R}}}},
        {"PhoneCheckArgs", {"A", {{"phone", "text", R}}}},
        {"ChecklistArgs", {"A", {{"scheduledAt", "text?", D}}}},
        {"RecentsSummaryArgs", {"A", {{"paths", "[text]", R}}}},
        {"ScheduledAtArgs", {"A", {{"scheduledAt", "text?", D}}}},
        {"BatchesPlanArgs", {"A", {{"batches", "Batches", R}, {"total", "usize", R}, {"scheduledAt", "text?", O}}}},
        {"HistoryArgs", {"A", {{"days", "i64", R}}}},
        {"HistoryExportArgs", {"A", {{"days", "i64", R}, {"spec", "ExportSpec", R}}}},
        // Export, block-list and merge-function arguments.
        {"ExportSpec",
         {"ExportSpec",
          {{"path", "text", R},
           {"format", "csv|xlsx", D},
           {"separator", "text", D},
           {"encoding", "utf8Bom|utf8|windows1252", D},
           {"country", "flag", D},
           {"state", "flag", D},
           {"highlight", "flag", D},
           {"sent", "flag", D},
           {"highlightNames", "{i64:text}", D}}}},
        {"ListsSyncArgs", {"S", {{"account", "text", R}, {"force", "flag", D}}}},
        {"BlocklistSearchArgs",
         {"N", {{"account", "text", R}, {"kind", "blacklist|bouncelist", R}, {"search", "text", D}}}},
        {"BlocklistPageArgs",
         {"P",
          {{"account", "text", R},
           {"kind", "blacklist|bouncelist", R},
           {"search", "text", D},
           {"offset", "i64", R},
           {"limit", "i64", R}}}},
        {"BlocklistEditArgs",
         {"W",
          {{"account", "text", R},
           {"kind", "blacklist|bouncelist", R},
           {"text", "text?", D},
           {"file", "text?", D},
           {"entries", "[text]", D},
           {"confirm", "i64?", D}}}},
        {"BlocklistExportArgs",
         {"E", {{"account", "text", R}, {"kind", "blacklist|bouncelist", R}, {"path", "text", R}}}},
        {"FunctionsSetArgs", {"A", {{"functions", "[MergeFunction]", R}}}},
        {"FunctionsCountArgs", {"A", {{"rules", "[Rule]", R}, {"any", "flag", D}}}},
        {"ListsProgress",
         {"ListsProgress",
          {{"op", "text", R},
           {"kind", "blacklist|bouncelist?", O},
           {"phase", "text", R},
           {"done", "u64", R},
           {"total", "u64", R}}}},
        // Shared records nested in the arguments.
        {"ViewSpec",
         {"ViewSpec",
          {{"search", "text", D},
           {"state", "text?", O},
           {"highlight", "i64?", O},
           {"sortBy", "text?", O},
           {"sortAsc", "flag", D},
           {"finder", "Finder?", D}}}},
        {"Finder",
         {"Finder",
          {{"text", "text", D},
           {"field", "text?", D},
           {"mode", "text", D},
           {"highlights", "[i64]", D},
           {"highlightNone", "flag", D},
           {"rules", "[Rule]", D},
           {"any", "flag", D},
           {"states", "[text]", D},
           {"sent", "flag?", D},
           {"countries", "[text]", D},
           {"mobile", "flag?", D},
           {"statuses", "[text]", D},
           {"replied", "flag?", D},
           {"results", "ResultsFilter?", D}}}},
        {"ResultsFilter", {"ResultsFilter", {{"segment", "text", D}, {"sending", "i64?", D}}}},
        {"Rule", {"Rule", {{"field", "text", D}, {"op", "text", D}, {"value", "text", D}}}},
        {"Replace",
         {"Replace",
          {{"field", "Field?", D},
           {"find", "text", D},
           {"replace", "text", D},
           {"matchCase", "flag", D},
           {"wholeCell", "flag", D}}}},
        {"Message",
         {"Message",
          {{"sender", "text?", D},
           {"text", "text", D},
           {"encoding", "text", D},
           {"strategy", "text", D},
           {"allowReply", "flag", D},
           {"vocalization", "flag", D}}}},
        {"Batches", {"Batches", {{"enabled", "flag", D}, {"size", "i64", D}, {"intervalMinutes", "i64", D}}}},
        {"Filters",
         {"Filters",
          {{"allowDuplicates", "flag", D},
           {"colors", "[i64]", D},
           {"colorNone", "flag", D},
           {"rules", "[Rule]", D},
           {"any", "flag", D},
           {"limit", "i64?", D}}}},
        {"MergeFunction",
         {"MergeFunction",
          {{"name", "text", D},
           {"rules", "[Rule]", D},
           {"any", "flag", D},
           {"ifTrue", "text", D},
           {"ifFalse", "text", D},
           {"legacyCondition", "text?", D}}}},
    };
    return table;
}

// The actual side, read from the records themselves. A new record needs a row here and one at the
// same position in documented(); adding only one of them makes the size check fail before any
// outline is compared.
std::vector<Entry> declarations() {
    // The list is returned by value and built afresh at each call, unlike the static table above.
    return {
        declared<RowIn>("RowIn"),
        declared<SenderArg>("SenderArg"),
        declared<PathArg>("PathArg"),
        declared<OptPath>("OptPath"),
        declared<IdStr>("IdStr"),
        declared<Spec>("Spec"),
        declared<Window>("Window"),
        declared<IdNum>("IdNum"),
        declared<Insert>("Insert"),
        declared<Update>("Update"),
        declared<TargetArg>("TargetArg"),
        declared<Highlight>("Highlight"),
        declared<Purge>("Purge"),
        declared<Label>("Label"),
        declared<Rename>("Rename"),
        declared<Order>("Order"),
        declared<Width>("Width"),
        declared<MessageArg>("MessageArg"),
        declared<Setting>("Setting"),
        declared<HlLabel>("HlLabel"),
        declared<FiltersArg>("FiltersArg"),
        declared<PhonesArg>("PhonesArg"),
        declared<Account>("Account"),
        declared<GroupOpt>("GroupOpt"),
        declared<SendArg>("SendArg"),
        declared<NewDoc>("NewDoc"),
        declared<PreviewArgs>("PreviewArgs"),
        declared<SetValueArgs>("SetValueArgs"),
        declared<SetSentArgs>("SetSentArgs"),
        declared<ReplaceArgs>("ReplaceArgs"),
        declared<ColumnValuesArgs>("ColumnValuesArgs"),
        declared<ExportRowsArgs>("ExportRowsArgs"),
        declared<SourceSyncArgs>("SourceSyncArgs"),
        declared<LocaleArgs>("LocaleArgs"),
        declared<GroupArgs>("GroupArgs"),
        declared<SendingIdsArgs>("SendingIdsArgs"),
        declared<ResultsDetailsArgs>("ResultsDetailsArgs"),
        declared<RowIdsArgs>("RowIdsArgs"),
        declared<AiArgs>("AiArgs"),
        declared<SmsAnalyzeArgs>("SmsAnalyzeArgs"),
        declared<PhoneCheckArgs>("PhoneCheckArgs"),
        declared<ChecklistArgs>("ChecklistArgs"),
        declared<RecentsSummaryArgs>("RecentsSummaryArgs"),
        declared<ScheduledAtArgs>("ScheduledAtArgs"),
        declared<BatchesPlanArgs>("BatchesPlanArgs"),
        declared<HistoryArgs>("HistoryArgs"),
        declared<HistoryExportArgs>("HistoryExportArgs"),
        declared<ExportSpec>("ExportSpec"),
        declared<ListsSyncArgs>("ListsSyncArgs"),
        declared<BlocklistSearchArgs>("BlocklistSearchArgs"),
        declared<BlocklistPageArgs>("BlocklistPageArgs"),
        declared<BlocklistEditArgs>("BlocklistEditArgs"),
        declared<BlocklistExportArgs>("BlocklistExportArgs"),
        declared<FunctionsSetArgs>("FunctionsSetArgs"),
        declared<FunctionsCountArgs>("FunctionsCountArgs"),
        declared<ListsProgress>("ListsProgress"),
        declared<ViewSpec>("ViewSpec"),
        declared<Finder>("Finder"),
        declared<ResultsFilter>("ResultsFilter"),
        declared<Rule>("Rule"),
        declared<Replace>("Replace"),
        declared<Message>("Message"),
        declared<Batches>("Batches"),
        declared<Filters>("Filters"),
        declared<MergeFunction>("MergeFunction"),
    };
}

// Changing a key, a kind, a presence rule, a declared name or the field order of a listed record
// fails here until the expected table is changed to match. That makes a change to the arguments
// callers send a visible decision instead of a side effect.
TEST(RecordOutlines, DeclarationsMatchTheDocumentedTables) {
    const auto& expected = documented();
    const auto actual = declarations();
    // This has to stop the test, since the loop below indexes both lists with one counter bounded
    // by the size of the expected one.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Also fatal: once one row is out of place, the rows after it would probably be compared
        // with the wrong record and bury the cause under unrelated differences. The index in the
        // message points to the first such row.
        ASSERT_EQ(actual[i].type, expected[i].type) << "table rows out of step at " << i;
        // Not fatal, so one run reports every record whose outline differs. The C++ name is added
        // to the message because the declared name at the start of the text may be shared by
        // several records.
        EXPECT_EQ(show(actual[i].outline), show(expected[i].outline)) << actual[i].type;
    }
}

// Kind texts are composed from the C++ type, working from the inside out. These cases pin the
// notation itself, including combinations that the table above does not use, so that a failure in
// the table can be told apart from a change in the notation.
TEST(RecordOutlines, KindTextsOfTheEngine) {
    using Cells = std::vector<std::optional<std::pair<std::int64_t, std::string>>>;
    using Ports = std::map<std::string, std::uint16_t>;
    // The pair gives `(i64,text)`, the optional adds `?`, and the vector wraps the result in
    // brackets. The mark sits inside the brackets because it is each element that may be null, not
    // the list.
    EXPECT_EQ(json::kind_text<Cells>(), "[(i64,text)?]");
    // A map is written as `{key:value}`, the same form as the `{i64:text}` of ExportSpec's
    // `highlightNames`.
    EXPECT_EQ(json::kind_text<Ports>(), "{text:u16}");
    // A record contributes only its name, not its fields, even inside an optional.
    EXPECT_EQ(json::kind_text<std::optional<Target>>(), "Target?");
    // An enumeration is spelled out as its accepted JSON texts joined by bars, so adding or
    // renaming a variant also changes the outline of each record that uses it.
    EXPECT_EQ(json::kind_text<Format>(), "csv|xlsx");
}

}  // namespace
}  // namespace plumet
