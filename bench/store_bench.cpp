// Campaign creation at 10k, 100k and 1M recipients through the generator, against a bare SQLite insert of the
// same number of rows into a plain table; and the open of a large campaign, alone and with the first count by
// state (the first snapshot's, which makes the kept states), against the open with the count the store made
// before it kept the states (the whole-list state query grouped by state) in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <sqlite3.h>
#include <string>
#include <utility>
#include <vector>

#include "campaign/store/rows.h"
#include "campaign/store/store.h"
#include "campaign_generator.h"
#include "ratio_main.h"

namespace {

namespace fs = std::filesystem;

fs::path temp_file(const char* name) { return fs::temp_directory_path() / name; }

void BM_Baseline_BareInsert(benchmark::State& state) {
    const fs::path p = temp_file("plumet_bench_bare.db");
    for (auto _ : state) {
        fs::remove(p);
        sqlite3* db = nullptr;
        sqlite3_open(p.c_str(), &db);
        sqlite3_exec(db, "PRAGMA journal_mode = WAL; CREATE TABLE t (a TEXT, b TEXT, c TEXT, d TEXT, e TEXT, f TEXT, g TEXT); BEGIN",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)", -1, &stmt, nullptr);
        for (std::int64_t i = 0; i < state.range(0); ++i) {
            for (int c = 1; c <= 7; ++c) sqlite3_bind_text(stmt, c, "0612345678", -1, SQLITE_STATIC);
            sqlite3_step(stmt);
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    fs::remove(p);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Baseline_BareInsert)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_GenerateCampaign(benchmark::State& state) {
    const fs::path p = temp_file("plumet_bench_campaign.plumet");
    for (auto _ : state) plumet_bench::generate_campaign(p, state.range(0), 42);
    for (const char* ext : {"", "-wal", "-shm"}) fs::remove(p.string() + ext);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GenerateCampaign)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// One generated campaign per size for the opening benchmarks, made once and removed at the end of the run.
fs::path open_campaign_file(std::int64_t n) {
    static std::map<std::int64_t, fs::path> files;
    auto& p = files[n];
    if (p.empty()) {
        p = temp_file(("plumet_bench_open_" + std::to_string(n) + ".plumet").c_str());
        plumet_bench::generate_campaign(p, n, 7);
    }
    return p;
}

void remove_open_campaigns(const std::vector<std::int64_t>& sizes) {
    for (std::int64_t n : sizes)
        for (const char* ext : {"", "-wal", "-shm"})
            fs::remove(temp_file(("plumet_bench_open_" + std::to_string(n) + ".plumet" + ext).c_str()));
}

// The open of a large campaign: format and schema checks, fold function, undo triggers; the kept states are
// made at the first reading that needs them. Counters: temp_MiB, the size of the connection's temporary
// database once open (its tables, wherever SQLite keeps them); heap_MiB, what SQLite's own allocations grew by
// while the store is open (its page caches included). With `count`, the first count by state is part of the
// open (it makes the kept states); with `older`, that count is the one the store made before it kept them.
void open_store(benchmark::State& state, bool count, bool older) {
    const fs::path p = open_campaign_file(state.range(0));
    static const std::string older_count =
        "SELECT state, COUNT(*) FROM (" + std::string(plumet::kStateQuerySql) + ") GROUP BY state";
    double temp_mib = 0, heap_mib = 0;
    std::int64_t total = 0;
    for (auto _ : state) {
        const auto heap_before = sqlite3_memory_used();
        auto store = plumet::open_store(p);
        if (!store) {
            state.SkipWithError(store.error().c_str());
            break;
        }
        if (count && older) {
            auto stmt = store->conn.prepare(older_count);
            total = 0;
            while (stmt && stmt->step().value_or(false)) total += stmt->int64(1);
        } else if (count) {
            auto counts = plumet::count_recipients_by_state(*store);
            if (!counts) {
                state.SkipWithError(counts.error().c_str());
                break;
            }
            total = counts->total;
        }
        state.PauseTiming();
        heap_mib = static_cast<double>(sqlite3_memory_used() - heap_before) / (1024.0 * 1024.0);
        const auto pragma = [&](const char* sql) -> std::int64_t {
            auto stmt = store->conn.prepare(sql);
            return stmt && stmt->step().value_or(false) ? stmt->int64(0) : 0;
        };
        temp_mib = static_cast<double>(pragma("PRAGMA temp.page_count") * pragma("PRAGMA temp.page_size")) /
                   (1024.0 * 1024.0);
        *store = plumet::Store{};
        state.ResumeTiming();
    }
    if (count && total != state.range(0)) state.SkipWithError("the counts miss rows");
    state.counters["temp_MiB"] = temp_mib;
    state.counters["heap_MiB"] = heap_mib;
}

void BM_OpenStore(benchmark::State& state) { open_store(state, false, false); }
void BM_OpenStoreAndCount(benchmark::State& state) { open_store(state, true, false); }
void BM_Baseline_OpenStoreAndOlderCount(benchmark::State& state) { open_store(state, true, true); }

}  // namespace

// With --large, the open is measured at 1,000,000 recipients too.
int main(int argc, char** argv) {
    std::vector<char*> args;
    bool large = false;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--large") == 0) large = true;
        else args.push_back(argv[i]);
    }
    std::vector<std::int64_t> sizes = {100'000};
    if (large) sizes.push_back(1'000'000);
    std::vector<std::pair<std::string, std::string>> pairs = {
        {"BM_GenerateCampaign/10000", "BM_Baseline_BareInsert/10000"},
        {"BM_GenerateCampaign/100000", "BM_Baseline_BareInsert/100000"}};
    using Fn = void (*)(benchmark::State&);
    for (std::int64_t n : sizes) {
        for (const auto& [name, fn] : {std::pair<const char*, Fn>{"BM_OpenStore", BM_OpenStore},
                                       {"BM_Baseline_OpenStoreAndOlderCount", BM_Baseline_OpenStoreAndOlderCount},
                                       {"BM_OpenStoreAndCount", BM_OpenStoreAndCount}})
            benchmark::RegisterBenchmark(name, fn)->Arg(n)->Unit(benchmark::kMillisecond);
        std::string arg = std::to_string(n);
        arg.insert(arg.begin(), '/');
        pairs.emplace_back("BM_OpenStoreAndCount" + arg, "BM_Baseline_OpenStoreAndOlderCount" + arg);
        pairs.emplace_back("BM_OpenStore" + arg, "BM_Baseline_OpenStoreAndOlderCount" + arg);
    }
    int count = static_cast<int>(args.size());
    const int status = plumet_bench::run(count, args.data(), pairs);
    remove_open_campaigns(sizes);
    return status;
}
