/*
 * Replaces text in the phone and user columns of the target rows, or counts what would change. Ids
 * are resolved first, then handled in chunks inside one transaction: each chunk is read
 * completely, its new values are gathered as Change records, and only then are the updates run.
 * Whole-cell replacement compares strings directly, while partial replacement goes through
 * LiteralMatcher. The position of a field in the fields vector ties together the selected column,
 * the change and the prepared update, so that order must not vary during a call.
 */
#include "campaign/store/replace.h"

// Must come before the include: it makes the unsuffixed PCRE2 names mean the 8-bit library, which
// works on UTF-8 bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>
#include <optional>
#include <vector>

#include "campaign/store/columns.h"
#include "campaign/store/edits.h"
#include "campaign/store/state_table.h"
#include "campaign/store/view.h"
#include "i18n/i18n.h"
#include "common/text.h"

namespace plumet {
namespace {


// A literal text found anywhere in a cell, with or without Unicode case folding.
class LiteralMatcher {
public:
    // PCRE2_LITERAL gives pattern characters no special meaning, so "a.b" finds just that text.
    // PCRE2_MATCH_INVALID_UTF lets a cell with broken UTF-8 be searched instead of making the
    // match fail.
    static std::expected<LiteralMatcher, std::string> build(std::string_view find, bool match_case) {
        std::uint32_t options = PCRE2_LITERAL | PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
        if (!match_case) options |= PCRE2_CASELESS;
        int code = 0;
        PCRE2_SIZE offset = 0;
        pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(find.data()), find.size(), options, &code,
                                             &offset, nullptr);
        if (!compiled) return std::unexpected(error_text(code));
        LiteralMatcher matcher;
        matcher.code_.reset(compiled);
        (void)pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE);  // the interpreter stands in when JIT is missing
        // Allocated once and overwritten by each match, even though replace_all is const, so one
        // matcher must not be used by two threads at the same time.
        matcher.data_.reset(pcre2_match_data_create_from_pattern(compiled, nullptr));
        if (!matcher.data_) return std::unexpected(error_text(PCRE2_ERROR_NOMEMORY));
        return matcher;
    }

    // The cell with every non-overlapping match, from left to right, replaced by `with`.
    std::string replace_all(std::string_view cell, std::string_view with) const {
        // For "banana" with "an" replaced by "o", the matches are bytes 1 to 3 and 3 to 5, and the
        // tail "a" is added after the loop, giving "booa". Inserted text is not searched again.
        std::string out;
        std::size_t offset = 0;
        const auto* subject = reinterpret_cast<PCRE2_SPTR>(cell.data());
        while (offset < cell.size()) {
            const int rc = pcre2_match(code_.get(), subject, cell.size(), offset, 0, data_.get(), nullptr);
            // No match and a matching error both end here, and the rest of the cell is kept
            // unchanged.
            if (rc < 0) break;
            const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data_.get());
            if (ovector[1] <= ovector[0]) break;  // a literal that is not empty never matches nothing
            out.append(cell.substr(offset, ovector[0] - offset));
            out.append(with);
            offset = ovector[1];
        }
        // Every accepted match ends beyond byte 0, so a zero offset means that nothing was
        // replaced.
        if (offset == 0) return std::string(cell);
        out.append(cell.substr(offset));
        return out;
    }

private:
    static std::string error_text(int code) {
        PCRE2_UCHAR buffer[256];
        const int n = pcre2_get_error_message(code, buffer, sizeof buffer);
        if (n < 0) return "regular expression error " + std::to_string(code);
        return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
    }
    struct CodeFree {
        void operator()(pcre2_code* p) const { pcre2_code_free(p); }
    };
    struct DataFree {
        void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); }
    };
    std::unique_ptr<pcre2_code, CodeFree> code_;
    std::unique_ptr<pcre2_match_data, DataFree> data_;
};

// The Unicode lower-case mapping of a text.
std::string lower_case(std::string_view text) {
    // Plain ASCII text takes a shortcut without ICU. The root locale used for the rest keeps the
    // result independent of the user's language.
    bool ascii = true;
    for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return ascii_lower(text);
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

// One searched field: the phone (no column) or a user column.
struct SearchedField {
    std::optional<std::int64_t> column;
};

// A new value waiting to be written; field is an index into the searched fields, not a column id.
struct Change {
    std::int64_t id = 0;
    std::size_t field = 0;
    std::string text;
};

// Three gives "?,?,?", to be filled with as many ids.
std::string placeholders(std::size_t n) {
    std::string out;
    out.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) out += i ? ",?" : "?";
    return out;
}

}  // namespace

std::expected<ReplaceResult, std::string> replace_in_cells(Store& store, const Target& target, const Replace& spec,
                                                           bool apply) {
    // An empty search text is accepted for whole cells, where it selects the empty ones: replacing
    // it with "N/A" fills them, NULL cells included, since the query reads those as ''.
    if (spec.find.empty() && !spec.whole_cell)
        return std::unexpected(build_message("Indiquez le texte à rechercher."));

    std::vector<SearchedField> fields;
    // Without a chosen field, the phone comes first and the user columns follow. A chosen column
    // must exist, and any other choice means the phone.
    if (!spec.field) {
        auto columns = load_columns(store);
        if (!columns) return std::unexpected(columns.error());
        fields.push_back({});
        for (const Column& c : *columns) fields.push_back({c.id});
    } else if (const auto* column = std::get_if<FieldColumn>(&*spec.field)) {
        if (auto found = find_column(store, column->id); !found) return std::unexpected(found.error());
        fields.push_back({column->id});
    } else {
        fields.push_back({});
    }

    auto matcher = LiteralMatcher::build(spec.find, spec.match_case);
    if (!matcher) return std::unexpected(matcher.error());
    const std::string lower_find = lower_case(spec.find);

    auto ids = resolve_target_ids(store, target);
    if (!ids) return std::unexpected(ids.error());

    // The id is result column 0, so field f is read from column f + 1.
    std::string select;
    for (std::size_t f = 0; f < fields.size(); ++f) {
        if (f) select += ", ";
        select += fields[f].column ? "COALESCE(" + cell_column_name(*fields[f].column) + ", '')" : "phone";
    }

    auto tx = sql::Transaction::begin(store.conn);
    if (!tx) return store_error(tx.error());
    auto phone_update = store.conn.prepare(phone_update_sql());
    if (!phone_update) return store_error(phone_update.error());
    // Filled on first use, so a column without changes never has an update prepared.
    std::vector<std::optional<sql::Statement>> cell_updates(fields.size());

    const auto new_value = [&](std::string_view cell) -> std::optional<std::string> {
        if (spec.whole_cell) {
            const bool matches = spec.match_case ? cell == spec.find : lower_case(cell) == lower_find;
            // A cell that already equals the replacement is not a change. Ignoring case, "paris"
            // to "Paris" rewrites "PARIS" but neither touches nor counts "Paris".
            if (!matches || cell == spec.replace) return std::nullopt;
            return spec.replace;
        }
        std::string replaced = matcher->replace_all(cell, spec.replace);
        if (replaced == cell) return std::nullopt;
        return replaced;
    };

    ReplaceResult result;
    // Phones changed so far, and the rows read: once the phones changed at that rate over every target row
    // are many, the kept states are given again in one pass at the end rather than recomputed row by row (the
    // rows changed before that were recomputed already; the pass covers them too).
    std::int64_t phones_changed = 0;
    std::int64_t rows_read = 0;
    bool states_suspended = false;
    sql::Statement chunk_query;
    std::size_t chunk_query_size = 0;
    std::vector<Change> changes;
    for (std::size_t from = 0; from < ids->size(); from += kReplaceChunk) {
        const std::size_t n = std::min(kReplaceChunk, ids->size() - from);
        // All chunks but perhaps the last have the same size, so the query is prepared at most
        // twice.
        if (n != chunk_query_size) {
            chunk_query = {};
            auto stmt = store.conn.prepare("SELECT id, " + select + " FROM recipients WHERE id IN (" +
                                           placeholders(n) + ")");
            if (!stmt) return store_error(stmt.error());
            chunk_query = std::move(*stmt);
            chunk_query_size = n;
        }
        for (std::size_t i = 0; i < n; ++i) chunk_query.bind(static_cast<int>(i + 1), (*ids)[from + i]);
        changes.clear();
        for (;;) {
            auto row = chunk_query.step();
            if (!row) return store_error(row.error());
            if (!*row) break;
            const std::int64_t id = chunk_query.int64(0);
            bool row_changed = false;
            for (std::size_t f = 0; f < fields.size(); ++f) {
                // The view belongs to the current row and must not outlive the next step;
                // new_value returns a string of its own.
                const std::string_view cell = chunk_query.text_view(1 + static_cast<int>(f));
                if (auto text = new_value(cell)) {
                    ++result.cells;
                    row_changed = true;
                    // A preview gathers no changes, so the update loop below has nothing to do.
                    if (apply) changes.push_back(Change{id, f, std::move(*text)});
                }
            }
            if (row_changed) ++result.rows;
        }
        // The read is finished before the updates touch the same table.
        chunk_query.reset();
        // Counts the ids asked for, found or not, so the division below never has a zero divisor.
        rows_read += static_cast<std::int64_t>(n);
        if (!states_suspended) {
            for (const Change& change : changes) phones_changed += fields[change.field].column ? 0 : 1;
            const auto left = static_cast<std::int64_t>(ids->size()) - rows_read;
            // Projects the rate so far over the remaining rows: 30 phones changed in 500 rows
            // read, with 4500 left, gives 30 + 30 * 4500 / 500 = 300. Multiplying first keeps the
            // integer division from losing small rates.
            auto suspended = suspend_state_keeping_for(store, phones_changed + phones_changed * left / rows_read);
            if (!suspended) return std::unexpected(suspended.error());
            states_suspended = *suspended;
        }
        for (const Change& change : changes) {
            const SearchedField& field = fields[change.field];
            if (!field.column) {
                if (auto r = run_phone_update(*phone_update, change.text, change.id); !r) return store_error(r.error());
                continue;
            }
            auto& update = cell_updates[change.field];
            if (!update) {
                auto stmt = store.conn.prepare("UPDATE recipients SET " + cell_column_name(*field.column) +
                                               " = ?1, updated_at = " + std::string(kNowSql) + " WHERE id = ?2");
                if (!stmt) return store_error(stmt.error());
                update = std::move(*stmt);
            }
            if (auto r = update->bind_all(change.text, change.id).run(); !r) return store_error(r.error());
        }
    }
    chunk_query = {};
    cell_updates.clear();
    *phone_update = {};
    // Refilled before the commit, so the new phones and their states are stored together.
    if (states_suspended)
        if (auto r = refill_state_table(store); !r) return std::unexpected(r.error());
    if (apply)
        if (auto r = tx->commit(); !r) return store_error(r.error());
    return result;  // a preview rolls back as the transaction goes away
}

}  // namespace plumet
