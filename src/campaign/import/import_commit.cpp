/*
 * Writes an import into the campaign as a whole or not at all. The source is loaded again and the
 * mapping checked against it, then the new columns are created, each source column is given its
 * destination, and the non-blank rows are inserted. Counts taken before and after the insertion
 * feed the report. The work runs inside a transaction held by the outer function, which also
 * restores the state kept in memory when a step fails.
 */
#include "campaign/import/import_commit.h"

#include <algorithm>

#include "campaign/import/import_preview.h"
#include "campaign/import/phone_cells.h"
#include "campaign/store/columns.h"
#include "campaign/store/edits.h"
#include "campaign/store/rows.h"
#include "campaign/store/view.h"
#include "common/text.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

// Where each source column goes once the new columns exist: the phone column, and none or a column id.
struct ColumnDestinations {
    // Both members use source column positions. An entry of `columns` stays empty for the phone
    // column and for one that is not imported.
    std::size_t phone = 0;
    std::vector<std::optional<std::int64_t>> columns;
};

// The table's non-blank rows handed to the store straight from the table's cells.
class TableRows final : public RecipientRowSource {
public:
    // The table and the destinations are held by reference and must outlive this object; only the
    // list of row numbers is owned. An `index` counts the kept rows, and `rows_` translates it: if
    // source row 1 is blank, index 1 means source row 2.
    TableRows(const SourceTable& table, const ColumnDestinations& to, std::vector<std::uint32_t> rows)
        : table_(table), to_(to), rows_(std::move(rows)) {}
    std::size_t size() const override { return rows_.size(); }
    void phone(std::size_t index, std::string& phone) const override {
        phone = phone_cell_text(table_.cell(rows_[index], to_.phone));
    }
    void values(std::size_t index, std::vector<std::pair<std::int64_t, std::string_view>>& values) const override {
        const std::size_t r = rows_[index];
        // The caller's vector is reused from row to row, so the previous pairs go first. The pairs
        // hold views of the table's text, not copies, and a cell blank after trimming gives no
        // pair.
        values.clear();
        for (std::size_t c = 0; c < to_.columns.size(); ++c) {
            if (!to_.columns[c]) continue;
            const std::string_view text = trim_white_space(table_.cell(r, c));
            if (!text.empty()) values.emplace_back(*to_.columns[c], text);
        }
    }

private:
    const SourceTable& table_;
    const ColumnDestinations& to_;
    std::vector<std::uint32_t> rows_;
};

}  // namespace

namespace {

// Must run inside the caller's transaction: it returns at the first error without undoing the
// columns or rows already written.
std::expected<CommitOutcome, std::string> write_import(Store& store, const Source& source, const StagedImport* staged,
                                                       const std::vector<MappingTarget>& mapping,
                                                       const LegacyRowsReader& legacy) {
    auto table = load_import_table(source, staged, legacy);
    if (!table) return std::unexpected(std::move(table.error()));

    // Mapping entries are matched to columns by position alone, so a different width would make
    // them point at the wrong columns. Four entries for a source that now has five columns are
    // refused.
    if (mapping.size() != table->width())
        return std::unexpected(build_message("La source a changé depuis l'aperçu : relancez l'import."));
    const auto phones = std::count_if(mapping.begin(), mapping.end(),
                                      [](const MappingTarget& t) { return std::holds_alternative<MappingPhone>(t); });
    if (phones == 0) return std::unexpected(build_message("Indiquez quelle colonne contient le numéro de téléphone."));
    if (phones > 1)
        return std::unexpected(build_message("Une seule colonne de la source peut donner le numéro de téléphone."));

    // Every new name is checked before the first column is made.
    std::vector<std::pair<std::string, std::string>> new_names;  // key, trimmed label
    for (const MappingTarget& target : mapping) {
        const auto* created = std::get_if<MappingNewColumn>(&target);
        if (!created) continue;
        if (auto checked = check_column_label(store, created->label, std::nullopt); !checked)
            return std::unexpected(checked.error());
        std::string key = fold_accents(created->label);
        std::string label(trim_white_space(created->label));
        // The new columns are not in the store yet, so clashes among them have to be found here,
        // by comparing each folded key with the earlier ones.
        for (const auto& [earlier_key, earlier_label] : new_names)
            if (earlier_key == key)
                return std::unexpected(build_message(
                    "Deux colonnes à créer portent le même nom : « {first} » et « {second} ». Renommez l'une ou associez-la à une colonne existante.",
                    {{"first", earlier_label}, {"second", label}}));
        new_names.emplace_back(std::move(key), std::move(label));
    }
    // Room is asked for all the new columns together, as a check one by one would not count the
    // others still to come.
    if (auto room = check_room_for_columns(store, new_names.size()); !room) return std::unexpected(room.error());

    // The new columns, all at once.
    std::vector<std::string> created_labels;
    // The labels are collected in mapping order, and the loop below relies on the created columns
    // coming back in that order.
    for (const MappingTarget& target : mapping)
        if (const auto* created = std::get_if<MappingNewColumn>(&target)) created_labels.push_back(created->label);
    auto created_columns = add_columns_in_step(store, created_labels);
    if (!created_columns) return std::unexpected(std::move(created_columns.error()));
    std::size_t next_created = 0;

    CommitOutcome outcome;
    outcome.label = table->label;
    ColumnDestinations to;
    to.columns.resize(mapping.size());
    for (std::size_t i = 0; i < mapping.size(); ++i) {
        // A new column is recorded by the id it has just received, so the returned mapping names
        // an existing column; other targets are kept as given.
        MappingTarget resolved = mapping[i];
        if (std::holds_alternative<MappingPhone>(mapping[i])) {
            to.phone = i;
        } else if (const auto* existing = std::get_if<MappingColumn>(&mapping[i])) {
            to.columns[i] = existing->id;
        } else if (std::holds_alternative<MappingNewColumn>(mapping[i])) {
            // `next_created` advances only on new columns. For the mapping new, phone, new, source
            // column 0 takes created column 0, `to.phone` becomes 1, and source column 2 takes
            // created column 1.
            const Column* column = &(*created_columns)[next_created++];
            to.columns[i] = column->id;
            outcome.report.new_columns.push_back(column->label);
            resolved = MappingColumn{column->id};
        }
        outcome.mapping.emplace_back(table->headers[i], std::move(resolved));
    }

    // Blank rows are left out and counted; a source of blank rows only imports nothing.
    std::vector<std::uint32_t> rows;
    rows.reserve(table->rows.size());
    for (std::size_t r = 0; r < table->rows.size(); ++r) {
        if (is_blank_row(*table, r)) {
            ++outcome.report.skipped_empty;
            continue;
        }
        // Counted after the blank test, so only rows that will be inserted contribute to
        // `zero_added`.
        if (lacks_leading_zero(table->cell(r, to.phone))) ++outcome.report.zero_added;
        rows.push_back(static_cast<std::uint32_t>(r));
    }

    auto before = count_recipients_by_state(store);
    if (!before) return std::unexpected(std::move(before.error()));
    // The temporary row source lives until the call ends, and `table` and `to` outlive it, as its
    // references require.
    auto ids = insert_recipients(store, TableRows(*table, to, std::move(rows)), table->label);
    if (!ids) return std::unexpected(std::move(ids.error()));
    outcome.report.added = ids->size();
    if (auto refreshed = refresh_view(store); !refreshed) return std::unexpected(std::move(refreshed.error()));
    auto after = count_recipients_by_state(store);
    if (!after) return std::unexpected(std::move(after.error()));
    // The report gives the growth of the store's totals, not a count of the inserted rows: 2
    // invalid before and 5 after give 3. This is why the first count must come before the
    // insertion.
    outcome.report.invalid = after->invalid - before->invalid;
    outcome.report.duplicate = after->duplicate - before->duplicate;
    return outcome;
}

}  // namespace

std::expected<CommitOutcome, std::string> commit_import(Store& store, const Source& source, const StagedImport* staged,
                                                        const std::vector<MappingTarget>& mapping,
                                                        const LegacyRowsReader& legacy) {
    // The new columns and the rows in one transaction: an import that fails leaves the document as it was.
    const std::vector<Column> pending = store.pending_created_columns;
    std::expected<CommitOutcome, std::string> outcome;
    {
        auto tx = sql::Transaction::begin(store.conn);
        // Nothing has been changed at this point, so returning directly needs no restoring.
        if (!tx) return std::unexpected(describe_store_error(tx.error()));
        outcome = write_import(store, source, staged, mapping, legacy);
        // A failed commit replaces the successful outcome with its error, so it takes the same
        // restoring path as a failed write.
        if (outcome)
            if (auto r = tx->commit(); !r) outcome = std::unexpected(describe_store_error(r.error()));
    }  // rolled back unless committed
    // Comes after the block on purpose: the transaction has ended there, so the refreshed view is
    // built from the restored rows and not from those being rolled back.
    if (!outcome) {
        store.pending_created_columns = pending;
        (void)refresh_view(store);
    }
    return outcome;
}

}  // namespace plumet
