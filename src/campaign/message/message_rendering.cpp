/*
 * Produces the final text and count of a message for one recipient after another. The constructor
 * finds the fields and narrows the columns to those read; render then fills the row values, adds
 * the computed ones, expands the text and passes it to finish_message. A text without fields skips
 * the filling and is kept per mention form. Calls share the value buffer and the last result, so
 * they must not overlap.
 */
#include "campaign/message/message_rendering.h"

#include <algorithm>
#include <utility>

namespace plumet {

// Must tell apart the same cases as append_stop_mention: render keeps one text per form, and a
// difference would give a recipient another's mention.
MentionForm mention_form(const Message& message, std::string_view destination) {
    if (message.strategy != "commercial" || !message.sender) return MentionForm::None;
    return destination.starts_with("33") ? MentionForm::French : MentionForm::Other;
}

RenderedMessage finish_message(const Message& message, std::string_view filled, std::string_view destination) {
    RenderedMessage out;
    out.text = append_stop_mention(message, filled, destination);
    out.analysis = analyze_sms(out.text, parse_sms_encoding(message.encoding));
    return out;
}

std::vector<std::string> unfilled_merge_names(std::string_view filled) {
    std::vector<std::string> names;
    for (MergeField& field : find_merge_fields(filled))
        if (!field.name.empty()) names.push_back(std::move(field.name));
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

namespace {

MergeColumns columns_read(std::span<const std::string> labels, const MergeText& text,
                          const PreparedFunctions& prepared) {
    const std::vector<std::string> wanted = keys_read(text, prepared);
    return MergeColumns(labels, wanted);
}

}  // namespace

// Members are initialized in their declaration order, which must keep message_ before text_, and
// both text_ and prepared_ before columns_.
MessageRenderer::MessageRenderer(Message message, std::span<const std::string> labels, PreparedFunctions prepared,
                                 SendDateValues dates)
    : message_(std::move(message)),
      text_(message_.text),
      prepared_(std::move(prepared)),
      columns_(columns_read(labels, text_, prepared_)),
      dates_(std::move(dates)) {}

const RenderedMessage& MessageRenderer::render(std::int64_t row_id, std::span<const std::string> cells,
                                               std::string_view msisdn) {
    if (text_.fields().empty()) {
        std::optional<RenderedMessage>& fixed = fixed_[static_cast<std::size_t>(mention_form(message_, msisdn))];
        if (!fixed) {
            fixed = finish_message(message_, text_.text(), msisdn);
            ++renderings_;
        }
        return *fixed;
    }
    columns_.fill_row_values(values_, cells, msisdn);
    // Comes after fill_row_values, which discards whatever values_ held.
    add_computed_merge_values(prepared_, row_id, values_, dates_);
    last_ = finish_message(message_, text_.expand(values_), msisdn);
    ++renderings_;
    return last_;
}

}  // namespace plumet
