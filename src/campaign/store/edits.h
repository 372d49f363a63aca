// Changes to the recipient rows: insertion with the phone normalised and a fresh token, edits of one field or of
// one column over many rows, highlight codes and their labels, copies, deletion and purge by state. Every row
// change reaches the undo log through its triggers; an insertion of more than 1,000 rows logs its new ids as
// ranges instead of one entry per row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "campaign/store/store.h"
#include "model/grid_args.h"
#include "model/view_records.h"

namespace plumet {

// Rows read, normalised and inserted this many at a time: the phones of one block are normalised together.
inline constexpr std::size_t kInsertBlockRows = 1 << 18;

// Above this many rows an insertion drops the insert trigger and logs the new ids as ranges.
inline constexpr std::size_t kBulkInsertRows = 1000;

// Runs the statement once per id inside one transaction, `bind` setting its parameters; the number of rows it
// changed in all. On a failure nothing of the call stays. With `moves_states` (a statement that adds, removes
// or renumbers rows), many ids suspend the kept states for the run and fill them again in one pass before the
// commit (suspend_state_keeping_for).
std::expected<std::int64_t, std::string> run_for_each_id(
    Store& store, std::string_view sql, const std::vector<std::int64_t>& ids,
    const std::function<void(sql::Statement&, std::int64_t)>& bind, bool moves_states = false);

// The statement that sets the phone of row ?6 to ?1, its normalised parts (msisdn, country, validity,
// mobile) to ?2 to ?5, and its change time.
const std::string& phone_update_sql();
// Runs a statement of phone_update_sql() for row id with the text as phone: trimmed, then normalised again.
sql::Result<> run_phone_update(sql::Statement& update, std::string_view text, std::int64_t id);

// Rows handed to insert_recipients one at a time, so that a large import is never copied into RowIn records:
// phone(i) gives the phone text of row i, values(i) its (column id, text) pairs, whose texts must stay valid
// until the insertion returns.
class RecipientRowSource {
public:
    virtual ~RecipientRowSource() = default;
    virtual std::size_t size() const = 0;
    virtual void phone(std::size_t index, std::string& phone) const = 0;
    virtual void values(std::size_t index, std::vector<std::pair<std::int64_t, std::string_view>>& values) const = 0;
};

// The ids of the new rows, in input order; they are appended to the view. No row of the call stays on a failure.
// Phones are trimmed and normalised over all cores, a block of rows at a time, the next block while this one
// is written. An insertion that at least doubles the list, outside any transaction, writes the file through
// the rollback journal (each new page written once) and puts the write-ahead log back after it.
// `block_rows` is the size of the largest block (a smaller one only serves to try the blocks on a short list).
std::expected<std::vector<std::int64_t>, std::string> insert_recipients(Store& store, const std::vector<RowIn>& rows,
                                                                       const std::optional<std::string>& source,
                                                                       std::size_t block_rows = kInsertBlockRows);
std::expected<std::vector<std::int64_t>, std::string> insert_recipients(Store& store, const RecipientRowSource& rows,
                                                                       const std::optional<std::string>& source,
                                                                       std::size_t block_rows = kInsertBlockRows);

// Sets the phone (trimmed, normalised again) or one cell (NULL for an empty text) of one row.
std::expected<void, std::string> update_recipient_field(Store& store, std::int64_t id, const Field& field,
                                                        std::string_view text);

// Sets one column on the target rows; the number of rows whose cell changed.
std::expected<std::int64_t, std::string> set_cell_values(Store& store, const Target& target, std::int64_t column_id,
                                                         std::string_view text);

// Sets (1 to 10) or clears the highlight of the target rows; the number of target rows.
std::expected<std::int64_t, std::string> set_highlight(Store& store, const Target& target,
                                                       std::optional<std::int64_t> code);

// Names a highlight colour; an empty label removes the name.
std::expected<void, std::string> set_highlight_label(Store& store, std::int64_t code, std::string_view label);
std::expected<std::map<std::int64_t, std::string>, std::string> load_highlight_labels(Store& store);

// Copies of the target rows with new tokens and times, in target order; they are appended to the view.
std::expected<std::vector<std::int64_t>, std::string> duplicate_recipients(Store& store, const Target& target);

// Deletes the target rows and takes them out of the view; the number of distinct target ids.
std::expected<std::int64_t, std::string> delete_recipients(Store& store, const Target& target);

// Deletes every row in that state (states computed before any row goes) and rebuilds the view; the number of
// rows deleted.
std::expected<std::int64_t, std::string> purge_recipients(Store& store, std::string_view state);

}  // namespace plumet
