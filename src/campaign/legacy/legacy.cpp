/*
 * Writes an old campaign, already read into its model, into the store of a new document. The steps
 * run in a fixed order because each feeds the next: columns give the ids that recipient values
 * need, recipients give the ids that marks, tokens and history need, and the function names must
 * be settled before the message text is rewritten. Two name maps, one for fields and one for
 * functions, carry old names to new ones, while one report gathers counts and renamings along the
 * way. A failed step returns its error at once, and the caller that created the document closes
 * it.
 */
#include "campaign/legacy/legacy.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "campaign/files/files.h"
#include "campaign/legacy/legacy_conditions.h"
#include "campaign/legacy/legacy_history.h"
#include "campaign/legacy/legacy_merge_fields.h"
#include "campaign/message/merge_functions.h"
#include "campaign/store/block_reasons.h"
#include "campaign/store/columns.h"
#include "campaign/store/document_data.h"
#include "campaign/store/edits.h"
#include "campaign/store/marks.h"
#include "campaign/store/rows.h"
#include "campaign/store/view.h"
#include "common/text.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

// The position is the meaning: a colour's highlight code is its index plus one, so 16241537 gives
// 1 and 25856 gives 10. Reordering or inserting an entry changes the code of those after it.
constexpr std::array<std::int64_t, 10> kLegacyColors{16241537, 10744319, 9356287, 11968255, 10870691,
                                                     13454795, 14145497, 2237183,  9265411,  25856};

// Bounds the search for a free function name, so that it ends even when every candidate is
// refused.
constexpr int kFunctionNameTries = 50;

// The page cache of the new document while it is written, in KiB: the marks, the sending rows and the sent
// marks of a long list change pages all over the recipients and their indexes, which a small cache would write
// out again and again within one transaction.
constexpr std::int64_t kWritingCacheKiB = 64 * 1024;

// Sets the connection's page cache for its lifetime, and puts its own setting back.
class PageCacheScope {
public:
    // The current setting is read before it is replaced. SQLite takes a negative cache_size as KiB
    // and a positive one as pages, hence the minus sign: 65536 is sent as -65536. Errors are
    // ignored, since the cache affects speed and not the result.
    PageCacheScope(sql::Connection& conn, std::int64_t kib) : conn_(conn) {
        if (auto stmt = conn_.prepare("PRAGMA cache_size"); stmt)
            if (auto row = stmt->step(); row && *row) previous_ = stmt->int64(0);
        (void)conn_.exec("PRAGMA cache_size = " + std::to_string(-kib));
    }
    // A copy would restore the setting a second time, possibly while the other scope is still in
    // use.
    PageCacheScope(const PageCacheScope&) = delete;
    PageCacheScope& operator=(const PageCacheScope&) = delete;
    // Runs on every way out of the conversion, early error returns included.
    ~PageCacheScope() {
        if (previous_) (void)conn_.exec("PRAGMA cache_size = " + std::to_string(*previous_));
    }

private:
    sql::Connection& conn_;
    // Kept exactly as SQLite reported it, sign included, so pages stay pages and KiB stay KiB.
    // Empty when the read gave no row; the destructor then leaves the cache as it is.
    std::optional<std::int64_t> previous_;
};

// Passes the error of one result on as the error of another, whatever the value types. Call it
// only on a result that holds an error.
template <class T>
std::unexpected<std::string> failed(const std::expected<T, std::string>& outcome) {
    return std::unexpected(outcome.error());
}

// Step 1 and 2: the document's columns replaced by the old ones, each label unique once folded.
std::expected<std::vector<std::int64_t>, std::string> write_columns(Store& store, const LegacyCampaign& campaign,
                                                                    LegacyNameMap& fields, LegacyReport& report) {
    // An old campaign wider than a campaign can be is refused before its columns replace the document's.
    if (campaign.columns.size() > kMaxColumns) return std::unexpected(too_many_columns_message());
    // The document's existing columns go first, so the old labels only have to be unique among
    // themselves.
    auto existing = load_columns(store);
    if (!existing) return failed(existing);
    for (const Column& column : *existing)
        if (auto deleted = delete_column(store, column.id); !deleted) return failed(deleted);

    std::vector<std::string> labels;
    std::unordered_set<std::string> folded_labels;
    for (const std::string& legacy : campaign.columns) {
        std::string base(trim_white_space(legacy));
        if (base.empty()) base = build_message("Colonne");
        // "phone" is the name under which the recipient's number is known to the field map, so an
        // old column that folds to it is renamed to keep the two apart.
        const std::string name =
            fold_accents(base) == "phone" ? build_message("{base} (ancienne colonne)", {{"base", base}}) : base;
        std::string candidate = name;
        // Three columns labelled "Ville" become "Ville", "Ville (2)" and "Ville (3)". The test
        // uses folded labels, so two that differ only in what folding removes also count as the
        // same.
        for (int n = 2; folded_labels.contains(fold_accents(candidate)); ++n)
            candidate = name + " (" + std::to_string(n) + ")";
        folded_labels.insert(fold_accents(candidate));
        // Compared with the untouched old label, so one that merely lost surrounding spaces is
        // reported as renamed too.
        if (candidate != legacy) report.renamed.emplace_back(legacy, candidate);
        labels.push_back(std::move(candidate));
    }
    auto columns = add_columns(store, labels);
    if (!columns) return failed(columns);
    std::vector<std::int64_t> ids;
    // Pairs by position: the k-th stored column belongs to the k-th old one. The map takes the old
    // label as written, because old texts refer to that, and the label that was stored.
    for (std::size_t k = 0; k < columns->size(); ++k) {
        const Column& column = (*columns)[k];
        report.columns.push_back(column.label);
        fields.emplace_back(campaign.columns[k], column.label);
        ids.push_back(column.id);
    }
    return ids;
}

// The recipients of the model as rows of an insertion, read in place: phone as written, the values paired with
// the column ids (those past the columns dropped), blank values left out.
class LegacyRecipientRows final : public RecipientRowSource {
public:
    // Keeps references only, so the model and the id list must outlive this object.
    LegacyRecipientRows(const std::vector<LegacyRecipient>& recipients, const std::vector<std::int64_t>& column_ids)
        : recipients_(recipients), column_ids_(column_ids) {}
    std::size_t size() const override { return recipients_.size(); }
    void phone(std::size_t index, std::string& phone) const override { phone = recipients_[index].phone; }
    // The views point into the model's own strings. With three column ids and five texts, the
    // first three are read; with fewer texts than columns, the remaining columns get no value.
    // Trimming serves only the blank test: a kept value retains its spaces.
    void values(std::size_t index, std::vector<std::pair<std::int64_t, std::string_view>>& values) const override {
        values.clear();
        const std::vector<std::string>& texts = recipients_[index].values;
        const std::size_t cells = std::min(column_ids_.size(), texts.size());
        for (std::size_t k = 0; k < cells; ++k)
            if (!trim_white_space(texts[k]).empty()) values.emplace_back(column_ids_[k], texts[k]);
    }

private:
    const std::vector<LegacyRecipient>& recipients_;
    const std::vector<std::int64_t>& column_ids_;
};

// Step 3: every recipient in one insertion, streamed from the model rather than copied.
std::expected<std::vector<std::int64_t>, std::string> write_recipients(Store& store, const LegacyCampaign& campaign,
                                                                       const std::vector<std::int64_t>& column_ids,
                                                                       std::string_view source) {
    return insert_recipients(store, LegacyRecipientRows(campaign.recipients, column_ids), std::string(source));
}

// Step 4: highlights and block reasons, in one call.
std::expected<void, std::string> write_marks(Store& store, const LegacyCampaign& campaign,
                                             const std::vector<std::int64_t>& ids, LegacyReport& report) {
    std::vector<HighlightAndBlock> items;
    // ids and recipients are matched by index, so the shorter list sets the limit.
    const std::size_t count = std::min(ids.size(), campaign.recipients.size());
    for (std::size_t i = 0; i < count; ++i) {
        const LegacyRecipient& recipient = campaign.recipients[i];
        HighlightAndBlock item;
        item.id = ids[i];
        // A colour outside the table is counted and leaves the recipient without a highlight; it
        // does not stop the conversion.
        if (recipient.highlight) {
            item.highlight = legacy_highlight_code(*recipient.highlight);
            if (item.highlight) ++report.highlighted;
            else ++report.unknown_colors;
        }
        // The blacklist is tested first and wins: a recipient both blacklisted and in sent_state 4
        // gets "blacklist" and is counted there alone.
        if (recipient.blacklist || recipient.sent_state == 2) {
            item.block_reason = "blacklist";
            ++report.blacklist;
        } else if (recipient.sent_state == 4 || recipient.npai) {
            item.block_reason = "bouncelist";
            ++report.bouncelist;
        }
        // Recipients with neither mark are left out, which keeps the call to the store short.
        if (item.highlight || item.block_reason) items.push_back(std::move(item));
    }
    return set_highlight_and_block(store, items);
}

// The first name the function may take: the base, then "(fonction)", "(fonction 3)", ... up to the 50th try;
// the 51st is taken untried.
std::string function_name(const std::string& base, const std::vector<Column>& columns,
                          const std::unordered_set<std::string>& taken) {
    // With "Total" refused, the next tries are "Total (fonction)" and "Total (fonction 3)"; there
    // is no "(fonction 2)". A candidate must pass check_function_name against the columns and must
    // not fold to a name already given to an earlier function.
    for (int k = 1; k <= kFunctionNameTries; ++k) {
        const std::string candidate =
            k == 1   ? base
            : k == 2 ? build_message("{base} (fonction)", {{"base", base}})
                     : build_message("{base} (fonction {n})", {{"base", base}, {"n", std::to_string(k)}});
        if (!check_function_name(candidate, columns) && !taken.contains(fold_accents(candidate))) return candidate;
    }
    return build_message("{base} (fonction {n})", {{"base", base}, {"n", std::to_string(kFunctionNameTries + 1)}});
}

// Step 7: the merge functions, their conditions as rules where they convert and their texts rewritten.
std::expected<LegacyNameMap, std::string> write_functions(Store& store, const LegacyCampaign& campaign,
                                                          const LegacyNameMap& fields, LegacyReport& report) {
    LegacyNameMap names;
    // Without functions the "functions" setting is not written, and the message is later converted
    // with an empty map.
    if (campaign.functions.empty()) return names;
    // Read back from the store, because resolving a condition's fields needs the stored columns as
    // well as the map of old labels.
    auto columns = load_columns(store);
    if (!columns) return failed(columns);
    const LegacyFieldResolver resolve = resolve_legacy_field(fields, *columns);
    std::vector<MergeFunction> functions;
    std::unordered_set<std::string> taken;
    for (const LegacyFunction& legacy : campaign.functions) {
        std::string blanked;
        blank_braces_and_colons(trim_white_space(legacy.name), blanked);
        const std::string base(trim_white_space(blanked));
        std::string name = function_name(base, *columns, taken);
        taken.insert(fold_accents(name));
        // The key is the trimmed old name, before any blanking or numbering, since that is the
        // form to look up when texts are rewritten.
        names.emplace_back(std::string(trim_white_space(legacy.name)), name);
        MergeFunction function;
        function.name = std::move(name);
        function.if_true = legacy.result_ok;
        function.if_false = legacy.result_err;
        // A condition that converts becomes rules. One that does not is kept as its original SQL
        // text, and the function is listed in the report to be redone by hand.
        if (auto condition = convert_legacy_condition(legacy.sql, resolve)) {
            function.rules = std::move(condition->rules);
            function.any = condition->any;
        } else {
            function.legacy_condition = legacy.sql;
            report.functions_to_redo.push_back(function.name);
        }
        functions.push_back(std::move(function));
    }
    // A second pass, because a result text may name a function that comes later in the list; the
    // name map is complete only once the first loop has ended.
    for (MergeFunction& function : functions) {
        function.if_true = convert_legacy_merge_fields(function.if_true, fields, names).text;
        function.if_false = convert_legacy_merge_fields(function.if_false, fields, names).text;
    }
    if (auto stored = set_setting(store, "functions", json::write<json::Value>(functions)); !stored) return failed(stored);
    report.functions = functions.size();
    return names;
}

// Step 8: the message with its fields rewritten, and its settings.
std::expected<void, std::string> write_message(Store& store, const LegacyCampaign& campaign,
                                               const LegacyNameMap& fields, const LegacyNameMap& functions,
                                               LegacyReport& report) {
    Message message;
    if (campaign.message) {
        // Double parentheses are first turned into the bracket form, so "Bonjour ((Nom))" becomes
        // "Bonjour [Nom]" before its fields are converted.
        const std::string bracketed = replace_every(replace_every(*campaign.message, "((", "["), "))", "]");
        LegacyMergeText converted = convert_legacy_merge_fields(bracketed, fields, functions);
        message.text = std::move(converted.text);
        report.unconverted_fields = std::move(converted.unconverted);
    }
    // False both for an absent message and for a blank one; the message record and its settings
    // are saved in either case.
    report.message = !trim_white_space(message.text).empty();
    report.stop_rule_changed = campaign.no_stop_mention;
    message.sender = campaign.sender;
    // Values other than 1 and 2 fall back to "auto"; likewise a strategy other than 1 becomes
    // "commercial".
    message.encoding = campaign.encoding == 1 ? "gsm" : campaign.encoding == 2 ? "unicode" : "auto";
    message.strategy = campaign.strategy == 1 ? "notification" : "commercial";
    // A message with a custom sender never allows replies, whatever the old campaign said.
    message.allow_reply = campaign.sender ? false : campaign.allow_reply;
    message.vocalization = campaign.vocalization;
    return save_message(store, message);
}

// Steps 9 to 12: filters, colour labels, test numbers and the facts of the old file.
std::expected<void, std::string> write_settings(Store& store, const LegacyCampaign& campaign,
                                                std::string_view source, LegacyReport& report) {
    if (campaign.filters)
        if (auto stored = set_setting(store, "filters", *campaign.filters); !stored) return stored;
    // Labels of colours outside the table are skipped, as there is no highlight code to attach
    // them to.
    for (const LegacyColor& color : campaign.colors)
        if (auto code = legacy_highlight_code(color.code))
            if (auto stored = set_highlight_label(store, *code, color.label); !stored) return stored;
    if (auto stored = insert_test_numbers(store, campaign.test_numbers); !stored) return stored;
    report.test_numbers = campaign.test_numbers.size();
    if (auto stored = set_meta(store, "legacy_source", source); !stored) return stored;
    // The identifier and the user are written only if the old file had them, so a missing entry
    // differs from an empty one.
    if (campaign.guid)
        if (auto stored = set_meta(store, "legacy_guid", *campaign.guid); !stored) return stored;
    if (campaign.user_id)
        if (auto stored = set_meta(store, "legacy_user", *campaign.user_id); !stored) return stored;
    return {};
}

}  // namespace

std::optional<std::int64_t> legacy_highlight_code(std::int64_t color) {
    for (std::size_t i = 0; i < kLegacyColors.size(); ++i)
        if (kLegacyColors[i] == color) return static_cast<std::int64_t>(i + 1);
    return std::nullopt;
}

std::expected<LegacyReport, std::string> write_converted_campaign(OpenDocument& document,
                                                                  const LegacyCampaign& campaign,
                                                                  std::string_view legacy_file_name) {
    Store& store = document.store;
    // Declared before the first write so that it covers all the steps below.
    const PageCacheScope cache(store.conn, kWritingCacheKiB);
    LegacyReport report;
    report.skipped_rows = campaign.skipped_rows;
    // Seeded with the old name of the phone field, so texts and conditions using "__Phone" resolve
    // like those naming a column. write_columns appends the rest.
    LegacyNameMap fields{{"__Phone", "phone"}};

    auto column_ids = write_columns(store, campaign, fields, report);
    if (!column_ids) return failed(column_ids);
    auto ids = write_recipients(store, campaign, *column_ids, legacy_file_name);
    if (!ids) return failed(ids);
    report.rows = ids->size();
    if (auto marked = write_marks(store, campaign, *ids, report); !marked) return failed(marked);

    auto tokens = recipient_tokens(store, *ids);
    if (!tokens) return failed(tokens);
    // The views point into tokens, which must stay alive and unchanged while the map is in use.
    // Recipients without an old number are absent, and if two share a number the later one
    // replaces the earlier.
    std::unordered_map<std::int64_t, std::string_view> tokens_by_number;
    const std::size_t paired = std::min(tokens->size(), campaign.recipients.size());
    for (std::size_t i = 0; i < paired; ++i)
        if (const auto& number = campaign.recipients[i].recipient_id) tokens_by_number[*number] = (*tokens)[i];

    // The history receives the tokens both by position and by old recipient number.
    if (auto history = write_legacy_history(store, campaign, *ids, *tokens, tokens_by_number, report); !history)
        return failed(history);
    auto functions = write_functions(store, campaign, fields, report);
    if (!functions) return failed(functions);
    if (auto message = write_message(store, campaign, fields, *functions, report); !message) return failed(message);
    if (auto settings = write_settings(store, campaign, legacy_file_name, report); !settings) return failed(settings);

    // The grid view first: the counts are read from the states it keeps.
    if (auto view = refresh_view(store); !view) return failed(view);
    auto counts = count_recipients_by_state(store);
    if (!counts) return failed(counts);
    report.invalid = counts->invalid;
    report.duplicate = counts->duplicate;
    return report;
}

std::expected<std::pair<OpenDocument, LegacyReport>, std::string> create_converted_document(
    const std::filesystem::path& work_folder, const LegacyCampaign& campaign,
    const std::filesystem::path& legacy_path) {
    auto doc = new_document(work_folder);
    if (!doc) return std::unexpected(doc.error());
    // Only the file name is recorded as the source, not the folder; a path without one gives an
    // empty text.
    const std::string name = legacy_path.has_filename() ? display_text(legacy_path.filename()) : std::string();
    auto report = write_converted_campaign(*doc, campaign, name);
    // The document is closed here because write_converted_campaign only borrows it and leaves it
    // open, partly filled, when it fails.
    if (!report) {
        close_document(std::move(*doc));
        return std::unexpected(report.error());
    }
    // Works on a copy of the path and adds the dot itself: "clients.zip" becomes "clients.plumet"
    // in the same folder.
    doc->suggested_path = std::filesystem::path(legacy_path).replace_extension("plumet");
    return std::pair<OpenDocument, LegacyReport>(std::move(*doc), std::move(*report));
}

std::expected<std::pair<OpenDocument, LegacyReport>, std::string> import_legacy_document(
    const std::filesystem::path& work_folder, const std::filesystem::path& legacy_path) {
    // The whole old file is read into the model first, so an unreadable one fails before any new
    // document is created.
    auto converted = convert_legacy_campaign(legacy_path, work_folder);
    if (!converted) return std::unexpected(converted.error());
    return create_converted_document(work_folder, *converted, legacy_path);
}

}  // namespace plumet
