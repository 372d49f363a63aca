// Campaign creation at 10k, 100k and 1M recipients through the generator, against a bare SQLite insert of the
// same number of rows into a plain table.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <sqlite3.h>
#include <vector>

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

// The open of a large campaign: format and schema checks, fold function, undo triggers, the connection's
// temporary tables. Counters: temp_MiB, the size of the connection's temporary database once open (its
// tables, wherever SQLite keeps them); heap_MiB, what SQLite's own allocations grew by while the store is
// open (its page caches included).
void BM_OpenStore(benchmark::State& state) {
    const fs::path p = temp_file("plumet_bench_open.plumet");
    plumet_bench::generate_campaign(p, state.range(0), 7);
    double temp_mib = 0, heap_mib = 0;
    for (auto _ : state) {
        const auto heap_before = sqlite3_memory_used();
        auto store = plumet::open_store(p);
        if (!store) {
            state.SkipWithError(store.error().c_str());
            break;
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
    state.counters["temp_MiB"] = temp_mib;
    state.counters["heap_MiB"] = heap_mib;
    for (const char* ext : {"", "-wal", "-shm"}) fs::remove(p.string() + ext);
}

}  // namespace

// With --large, the open is measured at 1,000,000 recipients too.
int main(int argc, char** argv) {
    std::vector<char*> args;
    bool large = false;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--large") == 0) large = true;
        else args.push_back(argv[i]);
    }
    auto* open = benchmark::RegisterBenchmark("BM_OpenStore", BM_OpenStore)->Arg(100'000)->Unit(benchmark::kMillisecond);
    if (large) open->Arg(1'000'000);
    int count = static_cast<int>(args.size());
    return plumet_bench::run(count, args.data(),
                             {{"BM_GenerateCampaign/10000", "BM_Baseline_BareInsert/10000"},
                              {"BM_GenerateCampaign/100000", "BM_Baseline_BareInsert/100000"}});
}
