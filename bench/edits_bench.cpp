// Recipient edits on large campaigns, each against a bare SQLite baseline in the same run: the insertion of N
// rows (phones normalised, tokens made, undo ranges) against a bare prepared-statement insert of the same rows
// into the same table; deleting every row against a bare per-id delete; a search and replace over every field
// of every row against one bare UPDATE with replace(); a replacement in every phone with the recipient states
// kept against the same replacement before they are made. The undo and the redo of each of these steps are timed
// apart and shown as counters, elapsed (undo_ms, redo_ms) and processor time (undo_cpu_ms, redo_cpu_ms).
// 100,000 rows by default; with --large also 1,000,000.
#include <benchmark/benchmark.h>

#include <time.h>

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
#include "campaign/store/rows.h"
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
                                     {{1, std::string("Nom ").append(std::to_string(i))},
                                      {2, "Prénom"},
                                      {3, kTowns[rng() % 6]},
                                      {4, std::to_string(10000 + rng() % 89999)},
                                      {5, std::string("p").append(std::to_string(i)).append("@example.org")},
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
        plumet_bench::drop_temp_triggers(store.conn);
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
            const std::string token = std::string("d").append(std::to_string(i++));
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

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The processor time of the calling thread, in seconds: on a shared machine, less noisy than the elapsed time.
double thread_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Elapsed and processor time of the replays, summed over the iterations.
struct ReplayTimes {
    double undo = 0, redo = 0, undo_cpu = 0, redo_cpu = 0;
};

// The undo of one step, then its redo, timed apart.
void undo_then_redo(benchmark::State& state, Store& store, ReplayTimes& times) {
    for (bool redo : {false, true}) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu = thread_seconds();
        auto replayed = plumet::replay_undo_log(store, redo);
        if (!replayed || !*replayed) state.SkipWithError(redo ? "the step was not redone" : "the step was not undone");
        (redo ? times.redo : times.undo) += seconds_since(start);
        (redo ? times.redo_cpu : times.undo_cpu) += thread_seconds() - cpu;
    }
}

// Counters undo_ms and redo_ms (elapsed), undo_cpu_ms and redo_cpu_ms (processor), per iteration.
void report_replays(benchmark::State& state, const ReplayTimes& times) {
    const double n = static_cast<double>(state.iterations());
    state.counters["undo_ms"] = 1e3 * times.undo / n;
    state.counters["redo_ms"] = 1e3 * times.redo / n;
    state.counters["undo_cpu_ms"] = 1e3 * times.undo_cpu / n;
    state.counters["redo_cpu_ms"] = 1e3 * times.redo_cpu / n;
}

// The insertion, timed; then its undo and redo, shown as counters (report_replays).
void BM_InsertRecipients(benchmark::State& state) {
    const auto& rows = rows_of(state.range(0));
    const fs::path p = temp_file("plumet_bench_edits_insert.plumet");
    ReplayTimes times;
    for (auto _ : state) {
        state.PauseTiming();
        Store store = new_store(p);
        state.ResumeTiming();
        (void)plumet::record_undo_step(store);
        plumet::set_pending_undo_label(store, "l'insertion");
        auto ids = plumet::insert_recipients(store, rows, std::string("bench"));
        if (!ids || ids->size() != rows.size()) state.SkipWithError("the rows were not inserted");
        state.PauseTiming();
        (void)plumet::record_undo_step(store);
        undo_then_redo(state, store, times);
        state.ResumeTiming();
    }
    remove_campaign(p);
    report_replays(state, times);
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
        // The first snapshot's count makes the kept states, as the page asks for it once the file is open: the
        // edits pay for keeping them.
        if (auto counts = plumet::count_recipients_by_state(store); !counts) throw std::runtime_error(counts.error());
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
    plumet_bench::drop_temp_triggers(g.store.conn);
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

// The deletion of every row, timed (its processor time shown as delete_cpu_ms), then its undo and its redo,
// timed apart and shown as counters (a last undo, not timed, brings the rows back): one pass over all keeps the
// smoke run short.
void BM_DeleteAll(benchmark::State& state) {
    Generated g(state.range(0), "plumet_bench_edits_delete.plumet");
    ReplayTimes times;
    double delete_cpu = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu = thread_seconds();
        undoable(g.store, "la suppression", [&] {
            auto n = plumet::delete_recipients(g.store, plumet::TargetAll{});
            if (!n || *n != state.range(0)) state.SkipWithError("the rows were not deleted");
        });
        state.SetIterationTime(seconds_since(start));
        delete_cpu += thread_seconds() - cpu;
        undo_then_redo(state, g.store, times);
        if (!plumet::replay_undo_log(g.store, false)) state.SkipWithError("the deletion was not undone");
    }
    state.counters["delete_cpu_ms"] = 1e3 * delete_cpu / static_cast<double>(state.iterations());
    report_replays(state, times);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

const plumet::Replace kReplace{std::nullopt, "an", "AN", false, false};

// One UPDATE over every field with replace(), without triggers, rolled back out of the timing.
void BM_Baseline_BareReplace(benchmark::State& state) {
    Generated g(state.range(0), "plumet_bench_edits_bare_replace.plumet");
    plumet_bench::drop_temp_triggers(g.store.conn);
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

// The replacement, timed; then its undo and redo, shown as counters (a last undo, not timed, puts the cells
// back).
void BM_ReplaceAll(benchmark::State& state) {
    Generated g(state.range(0), "plumet_bench_edits_replace.plumet");
    std::uint64_t cells = 0;
    ReplayTimes times;
    for (auto _ : state) {
        undoable(g.store, "le remplacement", [&] {
            auto r = plumet::replace_in_cells(g.store, plumet::TargetAll{}, kReplace, true);
            if (!r || r->cells == 0) state.SkipWithError("nothing was replaced");
            else cells = r->cells;
        });
        state.PauseTiming();
        undo_then_redo(state, g.store, times);
        if (!plumet::replay_undo_log(g.store, false)) state.SkipWithError("the replacement was not undone");
        state.ResumeTiming();
    }
    state.counters["cells"] = static_cast<double>(cells);
    report_replays(state, times);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A replacement in every phone ("6" becomes "7": every number moves, the first rows of numbers change) with
// the states kept, against the same replacement on the store before its states are made (nothing to keep).
void replace_phones(benchmark::State& state, bool states_made) {
    Generated g(state.range(0), "plumet_bench_edits_phones.plumet");
    if (!states_made) {
        g.store = Store{};
        auto reopened = plumet::open_store(g.path);
        if (!reopened) throw std::runtime_error(reopened.error());
        g.store = std::move(*reopened);
    }
    const plumet::Replace spec{plumet::Field{plumet::FieldPhone{}}, "6", "7", false, false};
    for (auto _ : state) {
        undoable(g.store, "le remplacement", [&] {
            auto r = plumet::replace_in_cells(g.store, plumet::TargetAll{}, spec, true);
            if (!r || static_cast<std::int64_t>(r->rows) < state.range(0) / 2) state.SkipWithError("the phones were not replaced");
        });
        state.PauseTiming();
        if (!plumet::replay_undo_log(g.store, false)) state.SkipWithError("the replacement was not undone");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
void BM_ReplacePhones(benchmark::State& state) { replace_phones(state, true); }
void BM_Baseline_ReplacePhonesNoStates(benchmark::State& state) { replace_phones(state, false); }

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
        {"BM_Baseline_ReplacePhonesNoStates", BM_Baseline_ReplacePhonesNoStates},
        {"BM_ReplacePhones", BM_ReplacePhones},
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::int64_t n : sizes) {
        for (const auto& [name, fn] : benches) {
            auto* b = benchmark::RegisterBenchmark(name, fn)->Arg(n)->Unit(benchmark::kMillisecond);
            if (fn == BM_DeleteAll) b->UseManualTime();
        }
        const std::string s = std::string("/").append(std::to_string(n));
        pairs.push_back({"BM_InsertRecipients" + s, "BM_Baseline_BareInsert" + s});
        pairs.push_back({"BM_DeleteAll" + s + "/manual_time", "BM_Baseline_BareDelete" + s});
        pairs.push_back({"BM_ReplaceAll" + s, "BM_Baseline_BareReplace" + s});
        pairs.push_back({"BM_ReplacePreview" + s, "BM_Baseline_BareReplace" + s});
        pairs.push_back({"BM_ReplacePhones" + s, "BM_Baseline_ReplacePhonesNoStates" + s});
    }
    const int status = plumet_bench::run(count, args.data(), pairs);
    for (std::int64_t n : sizes) remove_campaign(generated_file(n));
    return status;
}
