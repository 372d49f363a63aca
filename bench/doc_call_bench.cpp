// The gateway's own cost for a no-op operation (per-call median and 99th percentile), against the bare hop of
// a no-op task to the same pool and back; and the document snapshot of a large campaign after a one-cell
// edit and after a phone-number edit (only the rows it can move are counted again), each made as the edit
// operation makes it (its undoable step), against the same edit with the only readings the snapshot cannot
// do without (the end of the undo log, which closes the step, and the kept counts by state); the snapshot
// unchanged against the one-cell baseline; the view sorted by state with its snapshot, against a bare read of
// every id. 100,000 rows by default; PLUMET_BENCH_LARGE=1 adds 1,000,000.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "system/blocking_pool.h"
#include "campaign/operations/snapshot.h"
#include "campaign/store/state_table.h"
#include "campaign/store/store.h"
#include "campaign/store/undo.h"
#include "campaign/store/view.h"
#include "campaign_generator.h"
#include "app/doc_call.h"
#include "ratio_main.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int kCallsPerIteration = 2000;

// Times each call of f and reports the median and the 99th percentile in microseconds.
template <class F>
void per_call(benchmark::State& state, F f) {
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(kCallsPerIteration) * 8);
    for (auto _ : state) {
        for (int i = 0; i < kCallsPerIteration; ++i) {
            const auto start = Clock::now();
            f();
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
    state.SetItemsProcessed(static_cast<std::int64_t>(us.size()));
}

plumet::BlockingPool& pool() {
    static plumet::BlockingPool p(plumet::kBlockingWorkers);
    return p;
}

void BM_Baseline_PoolHop(benchmark::State& state) {
    per_call(state, [] { benchmark::DoNotOptimize(pool().submit([] { return 1; }).get()); });
}
BENCHMARK(BM_Baseline_PoolHop)->Unit(benchmark::kMillisecond);

plumet::DocCallEnv no_op_env() {
    plumet::DocCallEnv env;
    env.pool = &pool();
    env.runner = [](const plumet::OperationContext&, std::string_view, plumet::json::Value) -> plumet::OpResult {
        return plumet::json::Value(nullptr);
    };
    env.access_token = [](bool) -> std::expected<std::optional<std::string>, std::string> {
        return std::optional<std::string>("token");
    };
    return env;
}

void BM_DocCall_NoOp(benchmark::State& state) {
    const plumet::DocCallEnv env = no_op_env();
    const plumet::json::Value args = plumet::json::Value{{"text", "Bonjour"}, {"encoding", "auto"}};
    per_call(state, [&] { benchmark::DoNotOptimize(plumet::doc_call(env, "sms_analyze", args, std::nullopt)); });
}
BENCHMARK(BM_DocCall_NoOp)->Unit(benchmark::kMillisecond);

// With the address check and the token of a web-API operation.
void BM_DocCall_NoOpWebApi(benchmark::State& state) {
    const plumet::DocCallEnv env = no_op_env();
    const std::optional<std::string> url = "https://api.example.com/v1";
    per_call(state, [&] { benchmark::DoNotOptimize(plumet::doc_call(env, "api_user", nullptr, url)); });
}
BENCHMARK(BM_DocCall_NoOpWebApi)->Unit(benchmark::kMillisecond);

struct LargeDocument {
    fs::path path;
    plumet::OpenDocument document;
};

LargeDocument& large_document(std::int64_t rows) {
    static std::map<std::int64_t, LargeDocument> documents;
    auto it = documents.find(rows);
    if (it != documents.end()) return it->second;
    LargeDocument& d = documents[rows];
    d.path = fs::temp_directory_path() / ("plumet_bench_snapshot_" + std::to_string(rows) + ".plumet");
    plumet_bench::generate_campaign(d.path, rows, 5);
    auto store = plumet::open_store(d.path);
    if (!store) throw std::runtime_error(store.error());
    d.document.store = std::move(*store);
    d.document.work_path = d.path;
    d.document.path = d.path;
    if (auto first = plumet::build_doc_info(d.document); !first) throw std::runtime_error(first.error());
    return d;
}

constexpr const char* kCellEditLabel = "la modification de la cellule";

void edit_one_cell(plumet::Store& store, std::int64_t n) {
    auto stmt = store.conn.cached("UPDATE recipients SET c3 = ?1 WHERE id = ?2");
    stmt->bind_all(std::string("Ville ") + std::to_string(n), static_cast<std::int64_t>(1 + n % 1000)).run();
}

void edit_one_phone(plumet::Store& store, std::int64_t n) {
    auto stmt = store.conn.cached("UPDATE recipients SET msisdn = ?1 WHERE id = 7");
    stmt->bind(1, std::string("3361") + std::to_string(1000000 + n)).run();
}

// What a snapshot reads however little changed: the newest entry of the undo log (whether the step closes)
// and the kept counts by state.
void read_what_a_snapshot_needs(benchmark::State& state, plumet::Store& store) {
    auto mark = store.conn.cached("SELECT COALESCE(MAX(seq), 0) FROM temp.undolog");
    if (!mark || !mark->step().value_or(false)) state.SkipWithError("no undo log");
    benchmark::DoNotOptimize(mark->int64(0));
    mark->reset();
    static const std::string counts_sql = "SELECT state, n FROM " + std::string(plumet::kKeptCountsTable);
    auto counts = store.conn.cached(counts_sql);
    std::int64_t total = 0;
    while (counts && counts->step().value_or(false)) total += counts->int64(1);
    benchmark::DoNotOptimize(total);
}

template <void (*Edit)(plumet::Store&, std::int64_t)>
void BM_Baseline_EditAndNeededReads(benchmark::State& state) {
    plumet::Store& store = large_document(state.range(0)).document.store;
    std::int64_t n = 0;
    for (auto _ : state) {
        Edit(store, ++n);
        read_what_a_snapshot_needs(state, store);
    }
}

template <void (*Edit)(plumet::Store&, std::int64_t)>
void BM_DocInfo_After(benchmark::State& state) {
    plumet::OpenDocument& doc = large_document(state.range(0)).document;
    std::int64_t n = 0;
    for (auto _ : state) {
        plumet::set_pending_undo_label(doc.store, kCellEditLabel);
        Edit(doc.store, ++n);
        auto info = plumet::build_doc_info(doc);
        if (!info) state.SkipWithError(info.error().c_str());
        benchmark::DoNotOptimize(plumet::doc_info_to_json(*info));
    }
}

// A click on the state header: the view sorted by state (ascending and descending in turn, so that each one
// sorts again) and the snapshot the page receives, as the view_set operation answers it.
void BM_ViewSet_SortByState(benchmark::State& state) {
    plumet::OpenDocument& doc = large_document(state.range(0)).document;
    bool asc = true;
    for (auto _ : state) {
        plumet::ViewSpec spec;
        spec.sort_by = "state";
        spec.sort_asc = asc = !asc;
        if (auto applied = plumet::apply_view_spec(doc.store, spec); !applied) state.SkipWithError(applied.error().c_str());
        auto info = plumet::build_doc_info(doc);
        if (!info) state.SkipWithError(info.error().c_str());
        benchmark::DoNotOptimize(plumet::doc_info_to_json(*info));
    }
    if (auto reset = plumet::apply_view_spec(doc.store, plumet::ViewSpec{}); !reset) state.SkipWithError(reset.error().c_str());
}

// Every id of the list in id order, on the same connection.
void BM_Baseline_SelectIds(benchmark::State& state) {
    plumet::Store& store = large_document(state.range(0)).document.store;
    for (auto _ : state) {
        auto stmt = store.conn.cached("SELECT id FROM recipients ORDER BY id");
        std::vector<std::int64_t> ids;
        while (stmt->step().value_or(false)) ids.push_back(stmt->int64(0));
        stmt->reset();
        benchmark::DoNotOptimize(ids.data());
    }
}

// No change since the last snapshot: the row figures come from the cache.
void BM_DocInfo_Unchanged(benchmark::State& state) {
    plumet::OpenDocument& doc = large_document(state.range(0)).document;
    for (auto _ : state) {
        auto info = plumet::build_doc_info(doc);
        if (!info) state.SkipWithError(info.error().c_str());
        benchmark::DoNotOptimize(plumet::doc_info_to_json(*info));
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::int64_t> sizes = {100'000};
    if (const char* large = std::getenv("PLUMET_BENCH_LARGE"); large && std::string(large) == "1")
        sizes.push_back(1'000'000);
    std::vector<std::pair<std::string, std::string>> pairs = {{"BM_DocCall_NoOp", "BM_Baseline_PoolHop"},
                                                              {"BM_DocCall_NoOpWebApi", "BM_Baseline_PoolHop"}};
    for (std::int64_t n : sizes) {
        std::string arg = "/";
        arg += std::to_string(n);
        benchmark::RegisterBenchmark("BM_Baseline_CellEditAndNeededReads", BM_Baseline_EditAndNeededReads<edit_one_cell>)
            ->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_DocInfo_AfterEdit", BM_DocInfo_After<edit_one_cell>)
            ->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_Baseline_PhoneEditAndNeededReads", BM_Baseline_EditAndNeededReads<edit_one_phone>)
            ->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_DocInfo_AfterPhoneEdit", BM_DocInfo_After<edit_one_phone>)
            ->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_DocInfo_Unchanged", BM_DocInfo_Unchanged)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_Baseline_SelectIds", BM_Baseline_SelectIds)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_ViewSet_SortByState", BM_ViewSet_SortByState)
            ->Arg(n)->Unit(benchmark::kMillisecond);
        pairs.emplace_back("BM_ViewSet_SortByState" + arg, "BM_Baseline_SelectIds" + arg);
        pairs.emplace_back("BM_DocInfo_AfterEdit" + arg, "BM_Baseline_CellEditAndNeededReads" + arg);
        pairs.emplace_back("BM_DocInfo_AfterPhoneEdit" + arg, "BM_Baseline_PhoneEditAndNeededReads" + arg);
        pairs.emplace_back("BM_DocInfo_Unchanged" + arg, "BM_Baseline_CellEditAndNeededReads" + arg);
    }
    const int status = plumet_bench::run(argc, argv, pairs);
    for (std::int64_t n : sizes)
        for (const char* ext : {"", "-wal", "-shm"})
            fs::remove(fs::temp_directory_path() / ("plumet_bench_snapshot_" + std::to_string(n) + ".plumet" + ext));
    return status;
}
