/*
 * Renders the stored message for one row of the current view. The position is turned into a row
 * id, the row, the column labels and the message are read, and the merge values built from them
 * fill both text and sender. The filled text then goes through finish_message, which yields the
 * final text and its count.
 */
#include "campaign/sending/message_preview.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "campaign/message/merge_evaluation.h"
#include "campaign/message/merge_fields.h"
#include "campaign/message/message_rendering.h"
#include "campaign/message/sms_text.h"
#include "campaign/store/columns.h"
#include "campaign/store/document_data.h"
#include "campaign/store/merge_document.h"
#include "campaign/store/rows.h"

namespace plumet {

std::expected<std::optional<MessagePreview>, std::string> preview_message(Store& store, std::uint64_t index,
                                                                          const SendMoment& moment) {
    const std::uint64_t total = store.view_ids.size();
    if (total == 0) return std::optional<MessagePreview>{};
    // The empty view has already returned, so total - 1 cannot wrap. With 5 rows, an index of 12
    // becomes 4, and the preview reports that 4.
    index = std::min(index, total - 1);
    const std::int64_t id = store.view_ids[static_cast<std::size_t>(index)];

    auto rows = read_recipient_rows(store, {id});
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) return std::optional<MessagePreview>{};
    RecipientRow& row = rows->front();

    auto columns = load_columns(store);
    if (!columns) return std::unexpected(columns.error());
    std::vector<std::string> labels;
    labels.reserve(columns->size());
    for (const Column& c : *columns) labels.push_back(c.label);

    auto message = load_message(store);
    if (!message) return std::unexpected(message.error());

    StoreMergeDocument document(store);
    auto prepared = evaluate_functions(document, message->text, row.id);
    if (!prepared) return std::unexpected(prepared.error());
    MergeValues values = row_merge_values(labels, row.values, row.msisdn);
    // The computed values join the row's own before either expansion below, since text and sender
    // are filled from the same set.
    add_computed_merge_values(*prepared, row.id, values, send_date_values(moment));

    const std::string filled = expand_merge_fields(message->text, values);
    RenderedMessage rendered = finish_message(*message, filled, row.msisdn);

    MessagePreview preview;
    preview.index = index;
    preview.total = total;
    preview.row_id = row.id;
    // Names are looked for in the expanded text, so a field that received a value no longer
    // counts.
    preview.unknown = unfilled_merge_names(filled);
    preview.sender = expand_merge_fields(message->sender.value_or(""), values);
    preview.text = std::move(rendered.text);
    preview.analysis = serialize_sms_stats(rendered.analysis);
    // The row's strings are moved out only here, because the merge values and finish_message read
    // msisdn above.
    preview.phone = std::move(row.phone);
    preview.msisdn = std::move(row.msisdn);
    preview.country = std::move(row.country);
    preview.state = row.state;
    return preview;
}

}  // namespace plumet
