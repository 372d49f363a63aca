#include "campaign/store/edits.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <limits>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "campaign/store/columns.h"
#include "campaign/message/phone_numbers.h"
#include "campaign/store/rows.h"
#include "campaign/store/schema.h"
#include "campaign/store/state_table.h"
#include "campaign/store/undo.h"
#include "campaign/store/view.h"
#include "i18n/i18n.h"
#include "common/text.h"

namespace plumet {
namespace {

std::int64_t changes(Store& store) { return sqlite3_changes64(store.conn.handle()); }


// Binds the text without a copy (NULL for none): it must stay unchanged until the statement has run.
void bind_in_place(sql::Statement& stmt, int index, std::optional<std::string_view> text) {
    if (!text) {
        stmt.bind(index, nullptr);
        return;
    }
    // A null pointer would bind NULL: an empty view binds the empty text.
    sqlite3_bind_text64(stmt.handle(), index, text->data() ? text->data() : "", text->size(), SQLITE_STATIC,
                        SQLITE_UTF8);
}

// NULL for an empty text, else the text unchanged.
std::optional<std::string_view> cell_value(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return text;
}

// The ids of each run of consecutive ids, as "DELETE ... BETWEEN a AND b" undo entries.
std::expected<void, std::string> log_inserted_ranges(Store& store, const std::vector<std::int64_t>& ids) {
    auto stmt = store.conn.prepare("INSERT INTO temp.undolog (sql) VALUES (?1)");
    if (!stmt) return store_error(stmt.error());
    for (std::size_t i = 0; i < ids.size();) {
        std::size_t j = i;
        while (j + 1 < ids.size() && ids[j + 1] == ids[j] + 1) ++j;
        if (auto r = stmt->bind(1, inserted_range_entry(ids[i], ids[j])).run(); !r) return store_error(r.error());
        i = j + 1;
    }
    return {};
}

// Rows of RowIn records.
class RowInSource final : public RecipientRowSource {
public:
    explicit RowInSource(const std::vector<RowIn>& rows) : rows_(rows) {}
    std::size_t size() const override { return rows_.size(); }
    void phone(std::size_t index, std::string& phone) const override { phone = rows_[index].phone; }
    void values(std::size_t index, std::vector<std::pair<std::int64_t, std::string_view>>& values) const override {
        values.clear();
        for (const auto& [id, text] : rows_[index].values) values.emplace_back(id, text);
    }

private:
    const std::vector<RowIn>& rows_;
};

// The page cache of a large insertion, in KiB, and the connection's own setting put back afterwards.
constexpr std::int64_t kBulkCacheKiB = 64 * 1024;

class CacheSizeScope {
public:
    CacheSizeScope(sql::Connection& conn, std::int64_t kib) : conn_(conn) {
        if (auto stmt = conn_.prepare("PRAGMA cache_size"); stmt)
            if (auto row = stmt->step(); row && *row) previous_ = stmt->int64(0);
        (void)conn_.exec("PRAGMA cache_size = " + std::to_string(-kib));
    }
    CacheSizeScope(const CacheSizeScope&) = delete;
    CacheSizeScope& operator=(const CacheSizeScope&) = delete;
    ~CacheSizeScope() {
        if (previous_) (void)conn_.exec("PRAGMA cache_size = " + std::to_string(*previous_));
    }

private:
    sql::Connection& conn_;
    std::optional<std::int64_t> previous_;
};

// The text a pragma answers (its first column), none when it fails or answers nothing.
std::optional<std::string> pragma_answer(sql::Connection& conn, const std::string& pragma) {
    auto stmt = conn.prepare(pragma);
    if (!stmt) return std::nullopt;
    auto row = stmt->step();
    if (!row || !*row) return std::nullopt;
    return stmt->text(0);
}

// For an insertion that writes most of the file anew, outside any transaction: the rollback journal in place of
// the write-ahead log, so that each new page is written once into the file instead of into the log and then
// again by the checkpoint that copies the log into the file. Full syncs for its length keep the file as safe
// (a program or a machine stopped half way leaves a journal that the next opening plays back). The log and the
// sync setting come back afterwards, whatever happened; nothing changes on a file that is not in the log mode
// or when the switch cannot be made (another connection on the file).
class RollbackJournalScope {
public:
    explicit RollbackJournalScope(sql::Connection& conn) : conn_(conn) {
        if (conn_.in_transaction() || pragma_answer(conn_, "PRAGMA main.journal_mode") != "wal") return;
        sync_ = pragma_answer(conn_, "PRAGMA main.synchronous");
        if (!sync_) return;
        switched_ = pragma_answer(conn_, "PRAGMA main.journal_mode = DELETE") == "delete";
        if (switched_) (void)conn_.exec("PRAGMA main.synchronous = FULL");
        if (const char* name = sqlite3_db_filename(conn_.handle(), "main"); name && *name) file_ = name;
    }
    RollbackJournalScope(const RollbackJournalScope&) = delete;
    RollbackJournalScope& operator=(const RollbackJournalScope&) = delete;
    ~RollbackJournalScope() {
        if (writer_.joinable()) writer_.join();
        if (!switched_) return;
        (void)pragma_answer(conn_, "PRAGMA main.journal_mode = WAL");
        (void)conn_.exec("PRAGMA main.synchronous = " + *sync_);
    }

    // Has the system start writing to the disk, in the background, what the insertion has put in the file so
    // far (pages written in place are the file's own once committed): the sync of the commit then finds
    // little left to wait for. A hint only; the commit syncs the file whatever it did.
    void write_back() {
        if (!switched_ || file_.empty()) return;
        if (writer_.joinable()) writer_.join();
        try {
            writer_ = std::thread([file = file_] {
                const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) return;
                (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
                ::close(fd);
            });
        } catch (const std::system_error&) {
            // no thread to be had: the commit's sync does all the writing
        }
    }

private:
    sql::Connection& conn_;
    std::optional<std::string> sync_;
    bool switched_ = false;
    std::string file_;
    std::thread writer_;
};

// From this many new rows, the secondary indexes may be built again after the insertion.
constexpr std::size_t kIndexRebuildRows = 50'000;
// The helper threads the engine may use to sort the rebuilt indexes.
constexpr int kIndexSortThreads = 4;
constexpr std::string_view kDropRecipientIndexes =
    "DROP INDEX recipients_msisdn; DROP INDEX recipients_country; DROP INDEX recipients_highlight;";

// The first block of an insertion, and how much larger each next block is (up to the largest block asked).
constexpr std::size_t kFirstBlockRows = 4096;
constexpr std::size_t kBlockGrowth = 2;

// A token is "d" and 20 characters.
using Token = std::array<char, 21>;

// One block of rows: the phones as the rows give them, trimmed, and normalised, and the new rows' tokens in
// ascending order, so that the token index takes them in order instead of at random places.
struct PhoneBlock {
    std::vector<std::string> phones;
    std::vector<std::string_view> trimmed;
    std::vector<PhoneInfo> infos;
    std::vector<Token> tokens;
};

void draw_tokens(std::size_t n, std::vector<Token>& tokens) {
    tokens.resize(n);
    for (Token& token : tokens) {
        const std::string drawn = random_token();
        std::copy_n(drawn.begin(), token.size(), token.begin());
    }
    std::sort(tokens.begin(), tokens.end());
}

// Rows written by one statement: the engine's work of a statement (its transaction step, cursors, end) is
// shared by them.
constexpr std::size_t kRowsPerStatement = 32;

// The rows of a statement of insert_sql: the source is ?1 and the creation time ?2 (the rows of one insertion
// share it, read once); each row then has its token, phone, msisdn, country, validity, mobile flag and cells.
constexpr int kSharedParameters = 2;
constexpr int kRowParameters = 6;

std::string insert_sql(const std::vector<Column>& columns, std::size_t rows) {
    std::string sql =
        "INSERT INTO recipients (token, phone, msisdn, country, number_ok, mobile, source, created_at, updated_at";
    for (const Column& c : columns) sql += ", " + cell_column_name(c.id);
    sql += ") VALUES ";
    const std::size_t per_row = kRowParameters + columns.size();
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t base = kSharedParameters + 1 + r * per_row;
        sql += r ? ", (" : "(";
        for (std::size_t k = 0; k < kRowParameters; ++k) sql.append("?").append(std::to_string(base + k)).append(", ");
        sql += "?1, ?2, ?2";
        for (std::size_t c = 0; c < columns.size(); ++c)
            sql.append(", ?").append(std::to_string(base + kRowParameters + c));
        sql += ")";
    }
    return sql;
}

// The statement of insert_sql for `rows` rows, the source and the creation time bound.
sql::Result<sql::Statement> prepare_insert(sql::Connection& conn, const std::vector<Column>& columns, std::size_t rows,
                                           const std::optional<std::string>& source, const std::string& now) {
    auto stmt = conn.prepare(insert_sql(columns, rows));
    if (!stmt) return stmt;
    bind_in_place(*stmt, 1, source ? std::optional<std::string_view>(*source) : std::nullopt);
    bind_in_place(*stmt, 2, now);
    return stmt;
}

// The insertion proper, inside one transaction: the new ids, or the store error with nothing left behind.
std::expected<std::vector<std::int64_t>, std::string> insert_rows(Store& store, const std::vector<Column>& columns,
                                                                  const RecipientRowSource& rows,
                                                                  const std::optional<std::string>& source,
                                                                  std::size_t block_rows) {
    std::unordered_map<std::int64_t, std::size_t> slot_of;
    for (std::size_t k = 0; k < columns.size(); ++k) slot_of.emplace(columns[k].id, k);

    // Rows that at least double the list: the secondary indexes are built again once, in order, rather than
    // updated at random places for every row (inside the transaction: a failure puts them back as they were),
    // and most pages of the file are new ones.
    bool rebuild_indexes = false;
    if (rows.size() >= kIndexRebuildRows) {
        auto count = store.conn.prepare("SELECT count(*) FROM recipients");
        if (!count) return store_error(count.error());
        auto row = count->step();
        if (!row) return store_error(row.error());
        rebuild_indexes = count->int64(0) <= static_cast<std::int64_t>(rows.size());
    }
    // Declared before the transaction: the journal comes back once it has ended.
    std::optional<RollbackJournalScope> journal;
    if (rebuild_indexes) journal.emplace(store.conn);
    auto tx = sql::Transaction::begin(store.conn);
    if (!tx) return store_error(tx.error());
    std::string now;
    {
        auto clock = store.conn.prepare("SELECT " + std::string(kNowSql));
        if (!clock) return store_error(clock.error());
        auto row = clock->step();
        if (!row) return store_error(row.error());
        now = clock->text(0);
    }
    // A large insertion updates four indexes at random places: a larger page cache for its length keeps them
    // in memory instead of reading and writing the same pages again and again.
    std::optional<CacheSizeScope> cache;
    if (rows.size() > kBulkInsertRows) cache.emplace(store.conn, kBulkCacheKiB);
    // The kept states of the new rows are written with them rather than filled again from the whole list.
    std::optional<AppendedStates> appended;
    if (rebuild_indexes) {
        auto started = AppendedStates::start(store, rows.size());
        if (!started) return std::unexpected(started.error());
        appended.emplace(std::move(*started));
        if (auto r = store.conn.exec(kDropRecipientIndexes); !r) return store_error(r.error());
    }
    // The rows of a statement get the ids after the largest one, in order: one statement writes many rows
    // unless the largest id is so near the top that the engine would draw ids at random. Within the engine's
    // limit of parameters.
    std::int64_t last_id = 0;
    {
        auto top = store.conn.prepare("SELECT COALESCE(MAX(id), 0) FROM recipients");
        if (!top) return store_error(top.error());
        auto row = top->step();
        if (!row) return store_error(row.error());
        last_id = top->int64(0);
    }
    const std::size_t per_row = kRowParameters + columns.size();
    const auto most_parameters =
        static_cast<std::size_t>(std::max(0, sqlite3_limit(store.conn.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1)));
    std::size_t batch = most_parameters > kSharedParameters
                            ? std::min(kRowsPerStatement, (most_parameters - kSharedParameters) / per_row)
                            : 0;
    if (batch == 0 || last_id > std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(rows.size()))
        batch = 1;
    // The statement of a whole batch, and one for the fewer rows left at the end of a block, each prepared
    // when first needed.
    std::optional<sql::Statement> full, tail;
    std::size_t tail_rows = 0;
    std::vector<std::int64_t> ids;
    ids.reserve(rows.size());
    // The phones of the next block are normalised (over all cores) while this block's rows are written. The
    // first block is small, so that writing starts early, and each next one larger, up to `block_rows`.
    const std::size_t largest = std::max<std::size_t>(block_rows, 1);
    const auto block_after = [&](std::size_t first, std::size_t size) {
        return std::min(rows.size() - first, std::min(largest, first == 0 ? kFirstBlockRows : size * kBlockGrowth));
    };
    std::array<PhoneBlock, 2> blocks;
    const auto read_block = [&](std::size_t first, std::size_t n, PhoneBlock& b) {
        b.phones.resize(n);
        b.trimmed.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            rows.phone(first + i, b.phones[i]);
            b.trimmed[i] = trim_white_space(b.phones[i]);
        }
    };
    const auto normalise = [](PhoneBlock& b) {
        b.infos = normalize_phone_views(std::span<const std::string_view>(b.trimmed));
        draw_tokens(b.trimmed.size(), b.tokens);
    };
    std::size_t block = block_after(0, 0);
    if (rows.size() > 0) {
        read_block(0, block, blocks[0]);
        normalise(blocks[0]);
    }
    std::vector<std::pair<std::int64_t, std::string_view>> values;
    std::vector<std::optional<std::string_view>> cells(columns.size());
    for (std::size_t first = 0, k = 0, next_size = 0; first < rows.size(); first += block, block = next_size, k ^= 1) {
        PhoneBlock& current = blocks[k];
        PhoneBlock& next = blocks[k ^ 1];
        next_size = first + block < rows.size() ? block_after(first + block, block) : 0;
        // Declared after the blocks: joined before they go, whatever way this iteration ends.
        std::jthread ahead;
        if (next_size > 0) {
            read_block(first + block, next_size, next);
            try {
                ahead = std::jthread([&normalise, &next] { normalise(next); });
            } catch (const std::system_error&) {
                normalise(next);  // no thread to be had: the next block is done before this one is written
            }
        }
        for (std::size_t at = 0; at < current.trimmed.size();) {
            const std::size_t n = std::min(batch, current.trimmed.size() - at);
            std::optional<sql::Statement>& statement = n == batch ? full : tail;
            if (!statement || (n != batch && tail_rows != n)) {
                auto prepared = prepare_insert(store.conn, columns, n, source, now);
                if (!prepared) return store_error(prepared.error());
                statement = std::move(*prepared);
                if (n != batch) tail_rows = n;
            }
            sql::Statement& insert = *statement;
            for (std::size_t r = 0; r < n; ++r) {
                const std::size_t i = at + r;
                std::fill(cells.begin(), cells.end(), std::nullopt);
                rows.values(first + i, values);
                for (const auto& [column_id, text] : values)
                    if (auto it = slot_of.find(column_id); it != slot_of.end()) cells[it->second] = text;
                const PhoneInfo& info = current.infos[i];
                // Every text bound stays in place until the rows are written.
                const Token& token = current.tokens[i];
                const int base = static_cast<int>(kSharedParameters + 1 + r * per_row);
                bind_in_place(insert, base, std::string_view(token.data(), token.size()));
                bind_in_place(insert, base + 1, current.trimmed[i]);
                bind_in_place(insert, base + 2, info.msisdn);
                bind_in_place(insert, base + 3, info.country);
                insert.bind(base + 4, info.valid).bind(base + 5, info.mobile);
                for (std::size_t c = 0; c < cells.size(); ++c)
                    bind_in_place(insert, base + kRowParameters + static_cast<int>(c), cells[c]);
            }
            if (auto r = insert.run(); !r) return store_error(r.error());
            const std::int64_t last = store.conn.last_insert_rowid();
            if (n > 1 && last != last_id + static_cast<std::int64_t>(n))
                return std::unexpected(describe_store_error("the new rows did not get the ids that follow the last one"));
            for (std::size_t r = 0; r < n; ++r) {
                const std::int64_t id = last - static_cast<std::int64_t>(n - 1 - r);
                ids.push_back(id);
                if (appended) appended->add(id, current.infos[at + r].msisdn, current.infos[at + r].valid ? 1 : 0);
            }
            last_id = last;
            at += n;
        }
    }
    full.reset();
    tail.reset();
    if (journal) journal->write_back();
    // What the rows no longer need goes before the indexes are sorted.
    blocks = {};
    if (appended)
        if (auto r = appended->finish(); !r) return std::unexpected(r.error());
    appended.reset();
    if (rebuild_indexes) {
        // The engine's sorter may share the sorting of each index among helper threads.
        if (auto r = store.conn.exec("PRAGMA threads = " + std::to_string(kIndexSortThreads)); !r)
            return store_error(r.error());
        auto built = store.conn.exec(kRecipientIndexesSql);
        if (auto r = store.conn.exec("PRAGMA threads = 0"); !r) return store_error(r.error());
        if (!built) return store_error(built.error());
        if (journal) journal->write_back();
    }
    if (auto r = tx->commit(); !r) return store_error(r.error());
    return ids;
}

}  // namespace

const std::string& phone_update_sql() {
    static const std::string sql =
        "UPDATE recipients SET phone = ?1, msisdn = ?2, country = ?3, number_ok = ?4, mobile = ?5, updated_at = " +
        std::string(kNowSql) + " WHERE id = ?6";
    return sql;
}

sql::Result<> run_phone_update(sql::Statement& update, std::string_view text, std::int64_t id) {
    const std::string_view phone = trim_white_space(text);
    const PhoneInfo info = normalize_phone(phone);
    return update.bind_all(phone, info.msisdn, info.country, info.valid, info.mobile, id).run();
}

std::expected<std::int64_t, std::string> run_for_each_id(
    Store& store, std::string_view sql, const std::vector<std::int64_t>& ids,
    const std::function<void(sql::Statement&, std::int64_t)>& bind, bool moves_states) {
    auto tx = sql::Transaction::begin(store.conn);
    if (!tx) return store_error(tx.error());
    bool suspended = false;
    if (moves_states) {
        auto s = suspend_state_keeping_for(store, static_cast<std::int64_t>(ids.size()));
        if (!s) return std::unexpected(s.error());
        suspended = *s;
    }
    auto stmt = store.conn.prepare(sql);
    if (!stmt) return store_error(stmt.error());
    std::int64_t total = 0;
    for (std::int64_t id : ids) {
        bind(*stmt, id);
        if (auto r = stmt->run(); !r) return store_error(r.error());
        total += changes(store);
    }
    stmt = {};
    if (suspended)
        if (auto r = refill_state_table(store); !r) return std::unexpected(r.error());
    if (auto r = tx->commit(); !r) return store_error(r.error());
    return total;
}

std::expected<std::vector<std::int64_t>, std::string> insert_recipients(Store& store, const std::vector<RowIn>& rows,
                                                                       const std::optional<std::string>& source,
                                                                       std::size_t block_rows) {
    return insert_recipients(store, RowInSource(rows), source, block_rows);
}

std::expected<std::vector<std::int64_t>, std::string> insert_recipients(Store& store, const RecipientRowSource& rows,
                                                                       const std::optional<std::string>& source,
                                                                       std::size_t block_rows) {
    auto columns = load_columns(store);
    if (!columns) return std::unexpected(columns.error());
    const bool bulk = rows.size() > kBulkInsertRows;
    if (bulk)
        if (auto r = store.conn.exec("DROP TRIGGER IF EXISTS temp.undo_ins"); !r) return store_error(r.error());

    auto ids = insert_rows(store, *columns, rows, source, block_rows);
    if (ids) store.view_ids.insert(store.view_ids.end(), ids->begin(), ids->end());
    if (bulk) {
        std::expected<void, std::string> logged;
        if (ids) logged = log_inserted_ranges(store, *ids);
        // The trigger comes back whatever happened; a failure to log is answered once it is back (the rows
        // stay).
        if (auto r = store.conn.exec(kUndoInsertTrigger); !r) return store_error(r.error());
        if (!logged) return std::unexpected(logged.error());
    }
    return ids;
}

std::expected<void, std::string> update_recipient_field(Store& store, std::int64_t id, const Field& field,
                                                        std::string_view text) {
    if (const auto* column = std::get_if<FieldColumn>(&field)) {
        if (auto found = find_column(store, column->id); !found) return std::unexpected(found.error());
        auto stmt = store.conn.prepare("UPDATE recipients SET " + cell_column_name(column->id) +
                                       " = ?1, updated_at = " + std::string(kNowSql) + " WHERE id = ?2");
        if (!stmt) return store_error(stmt.error());
        if (auto r = stmt->bind_all(cell_value(text), id).run(); !r) return store_error(r.error());
    } else {
        auto stmt = store.conn.cached(phone_update_sql());
        if (!stmt) return store_error(stmt.error());
        if (auto r = run_phone_update(*stmt, text, id); !r) return store_error(r.error());
    }
    if (changes(store) == 0) return std::unexpected(build_message("Ce destinataire n'existe plus."));
    return {};
}

std::expected<std::int64_t, std::string> set_cell_values(Store& store, const Target& target, std::int64_t column_id,
                                                         std::string_view text) {
    if (auto found = find_column(store, column_id); !found) return std::unexpected(found.error());
    auto ids = resolve_target_ids(store, target);
    if (!ids) return std::unexpected(ids.error());
    const std::string name = cell_column_name(column_id);
    const auto value = cell_value(text);
    return run_for_each_id(store,
                           "UPDATE recipients SET " + name + " = ?1, updated_at = " + std::string(kNowSql) +
                               " WHERE id = ?2 AND " + name + " IS NOT ?1",
                           *ids, [&](sql::Statement& s, std::int64_t id) { s.bind_all(value, id); });
}

std::expected<std::int64_t, std::string> set_highlight(Store& store, const Target& target,
                                                       std::optional<std::int64_t> code) {
    if (code && (*code < 1 || *code > 10)) return std::unexpected(build_message("Couleur de surlignage inconnue."));
    auto ids = resolve_target_ids(store, target);
    if (!ids) return std::unexpected(ids.error());
    auto changed = run_for_each_id(store, "UPDATE recipients SET highlight = ?1 WHERE id = ?2", *ids,
                                   [&](sql::Statement& s, std::int64_t id) { s.bind_all(code, id); });
    if (!changed) return std::unexpected(changed.error());
    return static_cast<std::int64_t>(ids->size());
}

std::expected<void, std::string> set_highlight_label(Store& store, std::int64_t code, std::string_view label) {
    const std::string_view trimmed = trim_white_space(label);
    if (trimmed.empty()) {
        auto stmt = store.conn.cached("DELETE FROM highlight_labels WHERE code = ?1");
        if (!stmt) return store_error(stmt.error());
        return or_store_error(stmt->bind(1, code).run());
    }
    auto stmt = store.conn.cached(
        "INSERT INTO highlight_labels (code, label) VALUES (?1, ?2) ON CONFLICT(code) DO UPDATE SET label = "
        "excluded.label");
    if (!stmt) return store_error(stmt.error());
    return or_store_error(stmt->bind_all(code, trimmed).run());
}

std::expected<std::map<std::int64_t, std::string>, std::string> load_highlight_labels(Store& store) {
    auto stmt = store.conn.cached("SELECT code, label FROM highlight_labels");
    if (!stmt) return store_error(stmt.error());
    std::map<std::int64_t, std::string> labels;
    for (;;) {
        auto row = stmt->step();
        if (!row) return store_error(row.error());
        if (!*row) break;
        labels[stmt->int64(0)] = stmt->display_text(1);
    }
    return labels;
}

std::expected<std::vector<std::int64_t>, std::string> duplicate_recipients(Store& store, const Target& target) {
    auto ids = resolve_target_ids(store, target);
    if (!ids) return std::unexpected(ids.error());
    auto columns = load_columns(store);
    if (!columns) return std::unexpected(columns.error());
    std::string list;
    for (const Column& c : *columns) list += ", " + cell_column_name(c.id);
    const std::string sql =
        "INSERT INTO recipients (token, phone, msisdn, country, number_ok, mobile, highlight, source, created_at, "
        "updated_at" +
        list + ") SELECT ?1, phone, msisdn, country, number_ok, mobile, highlight, source, " + std::string(kNowSql) +
        ", " + std::string(kNowSql) + list + " FROM recipients WHERE id = ?2";

    std::vector<std::int64_t> copies;
    {
        auto tx = sql::Transaction::begin(store.conn);
        if (!tx) return store_error(tx.error());
        auto stmt = store.conn.prepare(sql);
        if (!stmt) return store_error(stmt.error());
        for (std::int64_t id : *ids) {
            if (auto r = stmt->bind_all(random_token(), id).run(); !r) return store_error(r.error());
            if (changes(store) == 1) copies.push_back(store.conn.last_insert_rowid());
        }
        stmt = {};
        if (auto r = tx->commit(); !r) return store_error(r.error());
    }
    store.view_ids.insert(store.view_ids.end(), copies.begin(), copies.end());
    return copies;
}

std::expected<std::int64_t, std::string> delete_recipients(Store& store, const Target& target) {
    auto ids = resolve_target_ids(store, target);
    if (!ids) return std::unexpected(ids.error());
    auto deleted = run_for_each_id(
        store, "DELETE FROM recipients WHERE id = ?1", *ids, [](sql::Statement& s, std::int64_t id) { s.bind(1, id); },
        true);
    if (!deleted) return std::unexpected(deleted.error());
    const std::unordered_set<std::int64_t> gone(ids->begin(), ids->end());
    std::erase_if(store.view_ids, [&](std::int64_t id) { return gone.contains(id); });
    return static_cast<std::int64_t>(gone.size());
}

std::expected<std::int64_t, std::string> purge_recipients(Store& store, std::string_view state) {
    auto tx = sql::Transaction::begin(store.conn);
    if (!tx) return store_error(tx.error());
    if (auto made = ensure_state_table(store); !made) return std::unexpected(made.error());
    std::int64_t in_state = 0;
    {
        auto count = store.conn.prepare("SELECT COALESCE(SUM(n), 0) FROM " + std::string(kKeptCountsTable) +
                                        " WHERE state = ?1");
        if (!count) return store_error(count.error());
        auto row = count->bind(1, state).step();
        if (!row) return store_error(row.error());
        if (*row) in_state = count->int64(0);
    }
    auto suspended = suspend_state_keeping_for(store, in_state);
    if (!suspended) return std::unexpected(suspended.error());
    // The rows in that state before the deletion: the set is read whole before the first row goes, so a row
    // that a deletion moves into the state stays.
    auto stmt = store.conn.prepare("DELETE FROM recipients WHERE id IN (SELECT id FROM " +
                                   std::string(kKeptStatesTable) + " WHERE state = ?1)");
    if (!stmt) return store_error(stmt.error());
    if (auto r = stmt->bind(1, state).run(); !r) return store_error(r.error());
    const std::int64_t deleted = changes(store);
    stmt = {};
    if (*suspended)
        if (auto r = refill_state_table(store); !r) return std::unexpected(r.error());
    if (auto r = tx->commit(); !r) return store_error(r.error());
    auto view = build_view(store, store.view_spec);
    if (!view) return std::unexpected(view.error());
    store.view_ids = std::move(*view);
    return deleted;
}

}  // namespace plumet
