// Recipient edits on large campaigns, each against a bare SQLite baseline in the same run: the insertion of N
// rows (phones normalised, tokens made, undo ranges) against a bare prepared-statement insert of the same rows
// into the same table; deleting every row and undoing it against a bare per-id delete; a search and replace over
// every field of every row against one bare UPDATE with replace(). 100,000 rows by default; with --large also
// 1,000,000.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "campaign/store/edits.h"
#include "campaign/store/replace.h"
#include "campaign/store/store.h"
#include "campaign/store/undo.h"
#include "campaign_generator.h"
#include "ratio_main.h"

namespace {

namespace fs = std::filesystem;
using plumet::Store;

const std::vector<std::string> kLabels = {"Nom", "Prénom", "Ville", "Code postal", "E-mail", "Adhésion"};

fs::path temp_file(const std::string& name) { return fs::temp_directory_path() / name; }

void remove_campaign(const fs::path& p) {
    for (const char* ext : {"", "-wal", "-shm"}) fs::remove(p.string() + ext);
}

// N rows as a paste or an import brings them: phones written in several ways, six cells.
const std::vector<plumet::RowIn>& rows_of(std::int64_t n) {
    static std::map<std::int64_t, std::vector<plumet::RowIn>> cache;
    auto& rows = cache[n];
    if (!rows.empty()) return rows;
    std::mt19937_64 rng(5);
    static const char* const kTowns[] = {"Lyon", "Nantes", "Besançon", "Saint-Étienne", "Brest", "Nîmes"};
    rows.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        const std::string digits = std::to_string(10000000 + rng() % 89999999);
        std::string phone;
        switch (rng() % 3) {
            case 0: phone = "06" + digits; break;
            case 1: phone = " +33 6 " + digits.substr(0, 2) + " " + digits.substr(2, 2) + " " + digits.substr(4); break;
            default: phone = "0033 6" + digits; break;
        }
        rows.push_back(plumet::RowIn{std::move(phone),
                                     {{1, "Nom " + std::to_string(i)},
                                      {2, "Prénom"},
                                      {3, kTowns[rng() % 6]},
                                      {4, std::to_string(10000 + rng() % 89999)},
                                      {5, "p" + std::to_string(i) + "@example.org"},
                                      {6, rng() % 2 ? "oui" : "non"}}});
    }
    return rows;
}

Store new_store(const fs::path& p) {
    remove_campaign(p);
    auto store = plumet::create_store(p, kLabels);
    if (!store) throw std::runtime_error(store.error());
    return std::move(*store);
}

// The same rows into the same table with one prepared statement: texts bound as they are, no normalisation.
void BM_Baseline_BareInsert(benchmark::State& state) {
    const auto& rows = rows_of(state.range(0));
    const fs::path p = temp_file("plumet_bench_edits_bare.plumet");
    for (auto _ : state) {
        state.PauseTiming();
        Store store = new_store(p);
        (void)store.conn.exec("DROP TRIGGER temp.undo_ins");
        sqlite3* db = store.conn.handle();
        state.ResumeTiming();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO recipients (token, phone, msisdn, country, number_ok, mobile, source, "
                           "created_at, updated_at, c1, c2, c3, c4, c5, c6) VALUES (?1, ?2, ?3, 'FR', 1, 1, NULL, "
                           "'t', 't', ?4, ?5, ?6, ?7, ?8, ?9)",
                           -1, &stmt, nullptr);
        std::int64_t i = 0;
        for (const auto& row : rows) {
            const std::string token = "d" + std::to_string(i++);
            sqlite3_bind_text(stmt, 1, token.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(stmt, 2, row.phone.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(stmt, 3, row.phone.c_str(), -1, SQLITE_STATIC);
            for (int c = 0; c < 6; ++c) sqlite3_bind_text(stmt, 4 + c, row.values[c].second.c_str(), -1, SQLITE_STATIC);
            sqlite3_step(stmt);
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    remove_campaign(p);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_InsertRecipients(benchmark::State& state) {
    const auto& rows = rows_of(state.range(0));
    const fs::path p = temp_file("plumet_bench_edits_insert.plumet");
    for (auto _ : state) {
        state.PauseTiming();
        Store store = new_store(p);
        state.ResumeTiming();
        auto ids = plumet::insert_recipients(store, rows, std::string("bench"));
        if (!ids || ids->size() != rows.size()) state.SkipWithError("the rows were not inserted");
    }
    remove_campaign(p);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The generated campaign of each size, made once for the whole run.
const fs::path& generated_file(std::int64_t n) {
    static std::map<std::int64_t, fs::path> files;
    auto [it, added] = files.try_emplace(n, temp_file("plumet_bench_edits_" + std::to_string(n) + ".plumet"));
    if (added) plumet_bench::generate_campaign(it->second, n, 3);
    return it->second;
}

// A copy of the generated campaign opened as a store, kept for the whole benchmark.
struct Generated {
    explicit Generated(std::int64_t n, const char* name) : path(temp_file(name)) {
        remove_campaign(path);
        fs::copy_file(generated_file(n), path);
        auto opened = plumet::open_store(path);
        if (!opened) throw std::runtime_error(opened.error());
        store = std::move(*opened);
        store.view_ids.clear();
    }
    ~Generated() {
        store = Store{};
        remove_campaign(path);
    }
    fs::path path;
    Store store;
};

void undoable(Store& store, const char* label, const auto& operation) {
    (void)plumet::record_undo_step(store);
    plumet::set_pending_undo_label(store, label);
    operation();
    (void)plumet::record_undo_step(store);
}

// Every row deleted by its id in one transaction, without triggers, then rolled back out of the timing.
void BM_Baseline_BareDelete(benchmark::State& state) {
    Generated g(state.range(0), "plumet_bench_edits_bare_delete.plumet");
    (void)g.store.conn.exec("DROP TRIGGER temp.undo_del");
    sqlite3* db = g.store.conn.handle();
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "DELETE FROM recipients WHERE id = ?1", -1, &stmt, nullptr);
        for (std::int64_t id = 1; id <= state.range(0); ++id) {
            sqlite3_bind_int64(stmt, 1, id);
            sqlite3_step(stmt);
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        state.PauseTiming();
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The deletion of every row, timed, then its undo, timed apart and shown as the counter undo_ms: one pass
// over both keeps the smoke run short.
void BM_DeleteAll(benchmark::State& state) {
    Generated g(state.range(0), "plumet_bench_edits_delete.plumet");
    double undo_seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        undoable(g.store, "la suppression", [&] {
            auto n = plumet::delete_recipients(g.store, plumet::TargetAll{});
            if (!n || *n != state.range(0)) state.SkipWithError("the rows were not deleted");
        });
        const auto deleted = std::chrono::steady_clock::now();
        auto label = plumet::replay_undo_log(g.store, false);
        if (!label || !*label) state.SkipWithError("the deletion was not undone");
        const auto undone = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(deleted - start).count());
        undo_seconds += std::chrono::duration<double>(undone - deleted).count();
    }
    state.counters["undo_ms"] = 1e3 * undo_seconds / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

const plumet::Replace kReplace{std::nullopt, "an", "AN", false, false};

// One UPDATE over every field with replace(), without triggers, rolled back out of the timing.
void BM_Baseline_BareReplace(benchmark::State& state) {
    Generated g(state.range(0), "plumet_bench_edits_bare_replace.plumet");
    (void)g.store.conn.exec("DROP TRIGGER temp.undo_upd");
    sqlite3* db = g.store.conn.handle();
    std::string sql = "UPDATE recipients SET phone = replace(phone, 'an', 'AN')";
    for (int c = 1; c <= 6; ++c) sql += ", c" + std::to_string(c) + " = replace(c" + std::to_string(c) + ", 'an', 'AN')";
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        state.PauseTiming();
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ReplaceAll(benchmark::State& state) {
    Generated g(state.range(0), "plumet_bench_edits_replace.plumet");
    std::uint64_t cells = 0;
    for (auto _ : state) {
        undoable(g.store, "le remplacement", [&] {
            auto r = plumet::replace_in_cells(g.store, plumet::TargetAll{}, kReplace, true);
            if (!r || r->cells == 0) state.SkipWithError("nothing was replaced");
            else cells = r->cells;
        });
        state.PauseTiming();
        if (!plumet::replay_undo_log(g.store, false)) state.SkipWithError("the replacement was not undone");
        state.ResumeTiming();
    }
    state.counters["cells"] = static_cast<double>(cells);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ReplacePreview(benchmark::State& state) {
    Generated g(state.range(0), "plumet_bench_edits_preview.plumet");
    for (auto _ : state) {
        auto r = plumet::replace_in_cells(g.store, plumet::TargetAll{}, kReplace, false);
        if (!r || r->cells == 0) state.SkipWithError("nothing would be replaced");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::int64_t> sizes = {100'000};
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--large") == 0) sizes.push_back(1'000'000);
        else args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    using Fn = void (*)(benchmark::State&);
    const std::pair<const char*, Fn> benches[] = {
        {"BM_Baseline_BareInsert", BM_Baseline_BareInsert}, {"BM_InsertRecipients", BM_InsertRecipients},
        {"BM_Baseline_BareDelete", BM_Baseline_BareDelete}, {"BM_DeleteAll", BM_DeleteAll},
        {"BM_Baseline_BareReplace", BM_Baseline_BareReplace},
        {"BM_ReplaceAll", BM_ReplaceAll},                   {"BM_ReplacePreview", BM_ReplacePreview},
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::int64_t n : sizes) {
        for (const auto& [name, fn] : benches) {
            auto* b = benchmark::RegisterBenchmark(name, fn)->Arg(n)->Unit(benchmark::kMillisecond);
            if (fn == BM_DeleteAll) b->UseManualTime();
        }
        const std::string s = "/" + std::to_string(n);
        pairs.push_back({"BM_InsertRecipients" + s, "BM_Baseline_BareInsert" + s});
        pairs.push_back({"BM_DeleteAll" + s + "/manual_time", "BM_Baseline_BareDelete" + s});
        pairs.push_back({"BM_ReplaceAll" + s, "BM_Baseline_BareReplace" + s});
        pairs.push_back({"BM_ReplacePreview" + s, "BM_Baseline_BareReplace" + s});
    }
    const int status = plumet_bench::run(count, args.data(), pairs);
    for (std::int64_t n : sizes) remove_campaign(generated_file(n));
    return status;
}
