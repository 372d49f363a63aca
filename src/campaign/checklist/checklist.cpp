/*
 * Gathers the facts about the open campaign, turns them into checklist points and reduces those to
 * the steps that need attention. run_checklist does the store reads and fills a ChecklistContext;
 * build_checklist has the three add_ functions append their points and then translates groups and
 * labels; map_items_to_steps keeps the warnings and errors. compute_steps chains the last two
 * without any account answer. The context carries everything between the reading and the building,
 * so the points can be rebuilt without the store.
 */
#include "campaign/checklist/checklist.h"

#include <cstdlib>
#include <utility>

#include "campaign/checklist/checklist_items.h"
#include "campaign/message/merge_fields.h"
#include "campaign/message/merge_functions.h"
#include "campaign/sending/message_checks.h"
#include "campaign/sending/send_plan.h"
#include "campaign/store/columns.h"
#include "campaign/store/document_data.h"
#include "campaign/store/linked_settings.h"
#include "campaign/store/merge_document.h"
#include "campaign/store/rows.h"
#include "common/text.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

// The text of the newest test sending that left or is planned; none when there is none or it cannot be read.
std::optional<std::string> read_last_test_text(Store& store) {
    // A failed query gives no text instead of an error, so unlike the other reads of run_checklist
    // this one does not stop the checklist. json_type is NULL when the snapshot has no "text" at
    // all.
    auto stmt = store.conn.cached(
        "SELECT json_type(snapshot, '$.text'), json_extract(snapshot, '$.text') FROM sendings WHERE kind = 'test' "
        "AND status IN ('sent', 'scheduled') ORDER BY id DESC LIMIT 1");
    if (!stmt) return std::nullopt;
    auto row = stmt->step();
    // Only a JSON text is a text: a number or a flag under "text" is no message that was tested.
    if (!row || !*row || stmt->is_null(0) || stmt->text(0) != "text") return std::nullopt;
    return stmt->text(1);
}

// For each merge field of the text that names a column, once per column: the retained rows whose cell is blank.
std::vector<EmptyField> find_empty_fields(std::string_view text, const std::vector<Column>& columns,
                                          const std::vector<SendRow>& rows) {
    // The position of a column in columns is also used to read row.values, so both must keep the
    // same order. A row shorter than that position counts as blank. For a column "Prénom" with
    // cells "Ana", " " and a missing one, the result is {"Prénom", 2}.
    std::vector<EmptyField> out;
    for (const MergeField& field : find_merge_fields(text)) {
        std::size_t index = 0;
        while (index < columns.size() && columns[index].merge_key != field.key) ++index;
        // A field that matches no column is left out here; such names are reported through
        // unknown_fields.
        if (index == columns.size()) continue;
        const std::string& label = columns[index].label;
        bool seen = false;
        // Looks only among the columns already reported. A repeated field whose column has no
        // blank cell is counted again, gives 0 again and still adds nothing.
        for (const EmptyField& e : out) seen = seen || e.label == label;
        if (seen) continue;
        std::int64_t blank = 0;
        for (const SendRow& row : rows)
            if (index >= row.values.size() || trim_white_space(row.values[index]).empty()) ++blank;
        if (blank > 0) out.push_back(EmptyField{label, blank});
    }
    return out;
}

}  // namespace

// For a count of 0, ByLanguage gives the singular in French and the plural in English, while Exact
// gives the plural in both.
bool takes_singular(PluralRule rule, std::int64_t n) {
    if (rule == PluralRule::Exact || english_active()) return n == 1;
    return n >= -1 && n <= 1;
}

ChecklistItem make_item(std::string_view id, std::string_view group, std::string_view label, ChecklistStatus status,
                        std::string summary, std::optional<std::string_view> fix, std::optional<std::string_view> show,
                        std::vector<std::string> details) {
    // The values are given by position, so their order must follow the members of ChecklistItem.
    // Views are copied into strings, which lets callers pass temporaries.
    ChecklistItem item{std::string(id), std::string(group), std::string(label), status, std::move(summary),
                       std::move(details), std::nullopt, std::nullopt};
    if (fix) item.fix = std::string(*fix);
    if (show) item.show = std::string(*show);
    return item;
}

// The selection is read once and serves the counts, the blank cells and the measures, so these
// facts all describe the same rows.
std::expected<ChecklistContext, std::string> run_checklist(Store& store, const ChecklistReading& reading) {
    ChecklistContext c;
    auto filters = load_filters(store);
    if (!filters) return std::unexpected(std::move(filters.error()));
    c.filters = std::move(*filters);
    auto selection = select_send_rows(store, c.filters);
    if (!selection) return std::unexpected(std::move(selection.error()));
    c.selection = selection->counts;

    auto message = load_message(store);
    if (!message) return std::unexpected(std::move(message.error()));
    c.message = std::move(*message);
    c.last_test_text = read_last_test_text(store);

    auto columns = load_columns(store);
    if (!columns) return std::unexpected(std::move(columns.error()));
    c.empty_fields = find_empty_fields(c.message.text, *columns, selection->rows);

    auto counts = count_recipients_by_state(store);
    if (!counts) return std::unexpected(std::move(counts.error()));
    c.counts = *counts;
    auto batches = read_batches_setting(store);
    if (!batches) return std::unexpected(std::move(batches.error()));
    c.batches = *batches;

    auto unknown = list_message_unknown_fields(store);
    if (!unknown) return std::unexpected(std::move(unknown.error()));
    c.unknown_fields = std::move(*unknown);
    StoreMergeDocument document(store);
    auto problems = check_functions_columns(document, c.message.text);
    if (!problems) return std::unexpected(std::move(problems.error()));
    c.function_problems = std::move(*problems);

    auto link = get_list_source(store);
    if (!link) return std::unexpected(std::move(link.error()));
    // A list linked but not synchronised since shows the date of the link.
    if (*link) c.list_link = ListLinkFacts{(*link)->label, (*link)->last_sync.value_or((*link)->linked_at)};

    if (reading.measure_destinations) {
        auto measures = measure_messages(store, selection->rows);
        if (!measures) return std::unexpected(std::move(measures.error()));
        c.destination_counts = std::move(*measures);
    }
    // Must stay after the last use of selection->rows, which is empty or unspecified once moved.
    // Being last also means that a failed read leaves the caller's vector as it was.
    if (reading.rows) *reading.rows = std::move(selection->rows);
    return c;
}

std::vector<ChecklistItem> build_checklist(const ChecklistContext& context, const ChecklistApiAnswers& answers,
                                           std::optional<std::string_view> scheduled_at,
                                           std::chrono::sys_seconds now) {
    std::vector<ChecklistItem> items;
    add_recipient_items(context, items);
    add_message_items(context, answers.senders, items);
    add_sending_items(context, answers, sending_moment(scheduled_at, now), items);
    // Done after all the points are appended, since the add_ functions write French groups and
    // labels. From here on a group can be compared only with a translated name, as
    // map_items_to_steps does.
    for (ChecklistItem& item : items) {
        item.group = translate_owned(item.group);
        item.label = translate_owned(item.label);
    }
    return items;
}

std::vector<ChecklistItem> build_checklist(const ChecklistContext& context, const ChecklistApiAnswers& answers,
                                           std::optional<std::string_view> scheduled_at) {
    return build_checklist(context, answers, scheduled_at,
                           std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

// The groups are matched against names translated now, so the interface language must be the one
// the items were built in; otherwise recipient and sending points would fall under "message", the
// step of any group not recognised.
std::vector<ChecklistStep> map_items_to_steps(const std::vector<ChecklistItem>& items) {
    const std::string_view recipients = translate("Destinataires");
    const std::string_view send = translate("Envoi");
    std::vector<ChecklistStep> steps;
    for (const ChecklistItem& item : items) {
        // Drops ok, info and unknown, so a point that could not be verified puts no badge on a
        // step.
        if (item.status != ChecklistStatus::error && item.status != ChecklistStatus::warn) continue;
        const std::string_view step = item.group == recipients ? "recipients" : item.group == send ? "send" : "message";
        steps.push_back(ChecklistStep{std::string(step), item.id, item.status, item.summary, item.fix, item.show});
    }
    return steps;
}

// With no account answers, a well-formed sender comes out as unknown and is filtered away; a
// sender that breaks the local rules still yields an error.
std::vector<ChecklistStep> compute_steps(const ChecklistContext& context, std::chrono::sys_seconds now) {
    return map_items_to_steps(build_checklist(context, ChecklistApiAnswers{}, std::nullopt, now));
}

std::vector<ChecklistStep> compute_steps(const ChecklistContext& context) {
    return map_items_to_steps(build_checklist(context, ChecklistApiAnswers{}, std::nullopt));
}

}  // namespace plumet
