/*
 * Compares the rows of a re-read source table with the stored recipients and, when asked, writes
 * the difference. The saved mapping is first resolved to cell positions; the source rows are then
 * reduced to one row per key, and the recipients are read once against those keys and sorted into
 * missing, updated and unchanged. Source keys that no recipient claimed become the additions. Both
 * sides must derive their keys by the same steps, or existing recipients would show up as missing
 * and added at once. Pending updates and additions only refer to cells of the source table, so
 * that table must stay alive and unchanged until the call returns.
 */
#include "campaign/list_source/source_sync.h"

#include <chrono>
#include <ctime>
#include <map>
#include <unordered_map>

#include "campaign/import/phone_cells.h"
#include "campaign/message/phone_numbers.h"
#include "campaign/store/columns.h"
#include "campaign/store/edits.h"
#include "campaign/store/linked_settings.h"
#include "campaign/store/view.h"
#include "common/text.h"
#include "common/utc_time.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

// Caps the sample phones kept in the report; the counts beside them still cover every row.
constexpr std::size_t kSampleSize = 5;

// Expects `text` to have passed through phone_cell_text already, as both callers ensure. The
// result is empty when there is neither an msisdn nor a digit, and callers must treat that as
// "matches nothing".
std::string key_of(const PhoneInfo& info, std::string_view text) {
    return info.msisdn.empty() ? keep_digits(text) : info.msisdn;
}

// Only ASCII letters are folded: " PRéNOM " matches "Prénom", but "PRÉNOM" does not.
bool same_header(std::string_view a, std::string_view b) {
    return ascii_equal_ignoring_case(trim_white_space(a), trim_white_space(b));
}

// Local time, or an empty string when the time cannot be formatted.
std::string now_stamp() {
    return local_stamp(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now())).value_or(std::string());
}

// One changed cell of one recipient; a recipient with two differing columns yields two of these.
struct CellUpdate {
    std::int64_t id;
    std::int64_t column;
    std::string_view value;  // a trimmed cell of the source table
};

// The rows to add, handed to the store without copying their cells.
class AddedRows final : public RecipientRowSource {
public:
    // Keeps references only, so the table, the mapping and the picked row numbers must outlive the
    // object. `index` counts within `picked`, not within the table.
    AddedRows(const CellTable& rows, const SourceMapping& mapping, const std::vector<std::size_t>& picked)
        : rows_(rows), mapping_(mapping), picked_(picked) {}
    std::size_t size() const override { return picked_.size(); }
    void phone(std::size_t index, std::string& phone) const override {
        phone = phone_cell_text(rows_.cell(picked_[index], mapping_.phone_index));
    }
    // The caller's buffer is cleared first because it may still hold another row's values. Blank
    // cells are left out instead of being passed on as empty texts.
    void values(std::size_t index, std::vector<std::pair<std::int64_t, std::string_view>>& values) const override {
        values.clear();
        for (const auto& [source_index, column] : mapping_.columns) {
            const std::string_view value = trim_white_space(rows_.cell(picked_[index], source_index));
            if (!value.empty()) values.emplace_back(column, value);
        }
    }

private:
    const CellTable& rows_;
    const SourceMapping& mapping_;
    const std::vector<std::size_t>& picked_;
};

}  // namespace

// Single-phone form of the key, used for recipients without a stored msisdn. It mirrors the batch
// computation in sync_list_source; a change to one must be made in the other.
std::string sync_key(std::string_view phone) {
    const std::string text = phone_cell_text(phone);
    return key_of(normalize_phone(text), text);
}

std::expected<SourceMapping, std::string> check_source_mapping(const std::vector<std::string>& headers,
                                                               const std::vector<MappingEntry>& mapping,
                                                               const std::unordered_set<std::int64_t>& column_ids) {
    SourceMapping out;
    bool phone = false;
    for (const auto& [header, target] : mapping) {
        const bool is_phone = std::holds_alternative<MappingPhone>(target);
        const auto* column = std::get_if<MappingColumn>(&target);
        // Entries that target neither the phone nor a column are passed over before the header
        // lookup, so their header may be absent from the source.
        if (!is_phone && !column) continue;
        // headers.size() stands for "not found". When two headers compare equal, the first one is
        // taken.
        std::size_t found = headers.size();
        for (std::size_t i = 0; i < headers.size(); ++i)
            if (same_header(headers[i], header)) {
                found = i;
                break;
            }
        if (found == headers.size())
            return std::unexpected(build_message(
                "La source n'a plus la colonne « {h} » : importez-la de nouveau pour refaire la correspondance.",
                {{"h", header}}));
        if (is_phone) {
            out.phone_index = found;
            phone = true;
        } else if (column_ids.contains(column->id)) {
            out.columns.emplace_back(found, column->id);
        }
    }
    // The flag is needed because phone_index defaults to 0, which is also a valid column position.
    if (!phone) return std::unexpected(build_message("La correspondance ne désigne plus la colonne des numéros de téléphone."));
    return out;
}

std::expected<SyncReport, std::string> sync_list_source(Store& store, const ListSource& link, std::string_view label,
                                                        const std::vector<std::string>& headers, const CellTable& rows,
                                                        bool apply, const SyncCheck& check) {
    auto columns = load_columns(store);
    if (!columns) return std::unexpected(std::move(columns.error()));
    std::unordered_set<std::int64_t> column_ids;
    for (const Column& c : *columns) column_ids.insert(c.id);
    auto mapping = check_source_mapping(headers, link.mapping, column_ids);
    if (!mapping) return std::unexpected(std::move(mapping.error()));

    SyncReport report;
    report.source_rows = rows.size();

    // Source keys: the phones of all rows normalised together.
    std::vector<std::string> phone_texts(rows.size());
    // These views point into phone_texts, which is sized up front and so never reallocates while
    // both are filled.
    std::vector<std::string_view> phone_views(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        phone_texts[r] = phone_cell_text(rows.cell(r, mapping->phone_index));
        phone_views[r] = phone_texts[r];
    }
    const std::vector<PhoneInfo> infos = normalize_phone_views(phone_views);
    std::unordered_map<std::string, std::size_t> source_rows;  // key -> row
    std::vector<std::string> source_keys;                       // in source order
    source_rows.reserve(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        std::string key = key_of(infos[r], phone_texts[r]);
        // The first row with a key wins. Three rows of which two share a number give two keys and
        // one skipped row; a row without any digit is skipped too.
        if (key.empty() || source_rows.contains(key)) {
            ++report.skipped;
            continue;
        }
        source_rows.emplace(key, r);
        source_keys.push_back(std::move(key));
    }

    // Existing recipients, in id order.
    std::string sql = "SELECT id, phone, msisdn";
    // COALESCE makes a NULL cell compare equal to a blank source cell, so an unset value is not
    // reported as a change.
    for (const auto& [index, column] : mapping->columns) sql += ", COALESCE(" + cell_column_name(column) + ", '')";
    sql += " FROM recipients ORDER BY id";
    std::unordered_set<std::string> recipient_keys;
    std::vector<std::int64_t> missing_ids;
    std::vector<CellUpdate> updates;  // their values are views of the source table's cells
    {
    // The enclosing block ends this statement before the write transaction begins.
    auto read = store.conn.prepare(sql);
    if (!read) return std::unexpected(describe_store_error(read.error()));
    while (true) {
        auto row = read->step();
        if (!row) return std::unexpected(describe_store_error(row.error()));
        if (!*row) break;
        const std::int64_t id = read->int64(0);
        const std::string_view msisdn = read->text_view(2);
        std::string key = msisdn.empty() ? sync_key(read->text_view(1)) : std::string(msisdn);
        // A recipient with an empty key cannot match and counts as missing, hence is also removed
        // when the link asks for removals.
        auto found = key.empty() ? source_rows.end() : source_rows.find(key);
        if (found == source_rows.end()) {
            ++report.missing;
            if (report.missing_sample.size() < kSampleSize) report.missing_sample.push_back(read->text(1));
            missing_ids.push_back(id);
            continue;
        }
        // Several recipients may share a key: each is compared with the same source row, and the
        // key is still held once.
        recipient_keys.insert(std::move(key));
        bool changed = false;
        for (std::size_t p = 0; p < mapping->columns.size(); ++p) {
            const auto& [index, column] = mapping->columns[p];
            const std::string_view value = trim_white_space(rows.cell(found->second, index));
            // The id, phone and msisdn take result columns 0 to 2, so mapped column p is at 3 + p:
            // the second one (p = 1) is read from 4. A blank source cell differs from a filled one
            // and will clear it.
            if (value != read->text_view(static_cast<int>(3 + p))) {
                updates.push_back(CellUpdate{id, column, value});
                changed = true;
            }
        }
        if (changed) ++report.updated;
        else ++report.unchanged;
    }
    }

    std::vector<std::size_t> added;
    // Walks source_keys and not the hash map, so that additions keep the order of the source. at()
    // cannot fail, since each of these keys was put into source_rows with its row.
    for (const std::string& key : source_keys) {
        if (recipient_keys.contains(key)) continue;
        const std::size_t r = source_rows.at(key);
        added.push_back(r);
        if (report.added_sample.size() < kSampleSize) report.added_sample.push_back(phone_texts[r]);
    }
    report.added = added.size();
    // A preview ends here with the complete report and no write.
    if (!apply) return report;
    if (check)
        if (auto accepted = check(report); !accepted) return std::unexpected(std::move(accepted.error()));

    std::expected<void, std::string> written;
    {
        // Rolled back when it goes away uncommitted.
        auto tx = sql::Transaction::begin(store.conn);
        if (!tx) return std::unexpected(describe_store_error(tx.error()));
        // Each early return leaves the transaction uncommitted. The outcome is kept in `written`
        // so that it can be handled after the block has ended the transaction.
        written = [&]() -> std::expected<void, std::string> {
            // One prepared statement per campaign column, made at its first update and reused for
            // the following recipients.
            std::map<std::int64_t, sql::Statement> statements;
            for (const CellUpdate& u : updates) {
                auto it = statements.find(u.column);
                if (it == statements.end()) {
                    auto stmt = store.conn.prepare("UPDATE recipients SET " + cell_column_name(u.column) +
                                                   " = ?1 WHERE id = ?2");
                    if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
                    it = statements.emplace(u.column, std::move(*stmt)).first;
                }
                sql::Statement& stmt = it->second;
                // Blank values are stored as NULL, which the COALESCE of the comparison reads back
                // as empty; the next run then finds no difference.
                if (u.value.empty()) stmt.bind(1, nullptr);
                else stmt.bind(1, u.value);
                stmt.bind(2, u.id);
                if (auto r = stmt.run(); !r) return std::unexpected(describe_store_error(r.error()));
                stmt.reset();
            }
            statements.clear();
            // Without remove_missing, missing recipients are only reported.
            if (link.remove_missing && !missing_ids.empty())
                if (auto r = delete_recipients(store, TargetIds{missing_ids}); !r) return std::unexpected(r.error());
            if (!added.empty()) {
                const AddedRows source(rows, *mapping, added);
                if (auto r = insert_recipients(store, source, std::string(label)); !r) return std::unexpected(r.error());
            }
            ListSource stored = link;
            // The stamp is saved inside the transaction, so a failed run keeps the previous sync
            // time.
            stored.last_sync = now_stamp();
            if (auto r = set_list_source(store, stored); !r) return r;
            if (auto r = tx->commit(); !r) return std::unexpected(describe_store_error(r.error()));
            return {};
        }();
    }
    // The transaction is already rolled back here, so the view is rebuilt from the restored data.
    // The result of that refresh is dropped so that the first error is the one returned.
    if (!written) {
        (void)refresh_view(store);
        return std::unexpected(std::move(written.error()));
    }
    if (auto r = refresh_view(store); !r) return std::unexpected(std::move(r.error()));
    return report;
}

}  // namespace plumet
