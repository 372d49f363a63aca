// Building the grid view of a large campaign (quick search on folded cells, sort on a folded column key, a
// state sort and a state filter, a finder) against the bare read of every id in id order on the same
// connection, and the state sort against the sort on a text column; the first search also against the same
// read on a campaign just opened, and the searches against the bare select of the ids they match. 10,000 and
// 100,000 recipients by default; PLUMET_BENCH_LARGE=1 adds 1,000,000.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "campaign/store/rows.h"
#include "campaign/store/store.h"
#include "campaign/store/view.h"
#include "campaign_generator.h"
#include "ratio_main.h"

namespace {

namespace fs = std::filesystem;

// The generated campaigns by size, each opened once for every benchmark of the run.
std::map<std::int64_t, std::unique_ptr<plumet::Store>>& sized_campaigns() {
    static std::map<std::int64_t, std::unique_ptr<plumet::Store>> stores;
    return stores;
}

fs::path sized_path(std::int64_t n) {
    return fs::temp_directory_path() / ("plumet_bench_view_" + std::to_string(n) + ".plumet");
}

plumet::Store& sized_campaign(std::int64_t n) {
    auto& store = sized_campaigns()[n];
    if (!store) {
        plumet_bench::generate_campaign(sized_path(n), n, n == 10'000 ? 13 : 11);
        auto opened = plumet::open_store(sized_path(n));
        if (!opened) throw std::runtime_error(opened.error());
        store = std::make_unique<plumet::Store>(std::move(*opened));
        // The page's first snapshot counts the states once the file is open, which makes the kept states: the
        // views measured here read them (their making is measured with the open, in store_bench).
        if (auto counts = plumet::count_recipients_by_state(*store); !counts) throw std::runtime_error(counts.error());
    }
    return *store;
}

void BM_Baseline_SelectIds(benchmark::State& state) {
    plumet::Store& store = sized_campaign(state.range(0));
    for (auto _ : state) {
        auto stmt = store.conn.cached("SELECT id FROM recipients ORDER BY id");
        std::vector<std::int64_t> ids;
        while (stmt && stmt->step().value_or(false)) ids.push_back(stmt->int64(0));
        benchmark::DoNotOptimize(ids.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The same select of every id on a campaign just opened, as the first search finds it: the database's page
// cache empty, nothing prepared.
void BM_Baseline_FirstSelectIds(benchmark::State& state) {
    sized_campaign(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto opened = plumet::open_store(sized_path(state.range(0)));
        if (!opened) {
            state.SkipWithError(opened.error().c_str());
            return;
        }
        state.ResumeTiming();
        auto stmt = opened->conn.cached("SELECT id FROM recipients ORDER BY id");
        std::vector<std::int64_t> ids;
        while (stmt && stmt->step().value_or(false)) ids.push_back(stmt->int64(0));
        benchmark::DoNotOptimize(ids.data());
        state.PauseTiming();
        stmt = {};
        *opened = plumet::Store{};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The bare select of the ids of the rows the search below selects: the substring looked for in the phone and
// every cell as they are stored (the generated cells write "Élodie" alike, so nothing needs folding).
void BM_Baseline_SearchIds(benchmark::State& state) {
    plumet::Store& store = sized_campaign(state.range(0));
    std::size_t rows = 0;
    for (auto _ : state) {
        auto stmt = store.conn.cached(
            "SELECT id FROM recipients WHERE instr(phone || char(1) || COALESCE(c1, '') || char(1) || COALESCE(c2, "
            "'') || char(1) || COALESCE(c3, '') || char(1) || COALESCE(c4, '') || char(1) || COALESCE(c5, '') || "
            "char(1) || COALESCE(c6, ''), 'Élo') > 0 ORDER BY id");
        std::vector<std::int64_t> ids;
        while (stmt && stmt->step().value_or(false)) ids.push_back(stmt->int64(0));
        rows = ids.size();
        benchmark::DoNotOptimize(ids.data());
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void run_view(benchmark::State& state, const plumet::ViewSpec& spec) {
    plumet::Store& store = sized_campaign(state.range(0));
    std::size_t rows = 0;
    for (auto _ : state) {
        auto ids = plumet::build_view(store, spec);
        if (!ids) {
            state.SkipWithError(ids.error().c_str());
            return;
        }
        rows = ids->size();
        benchmark::DoNotOptimize(ids->data());
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_BuildView_All(benchmark::State& state) { run_view(state, plumet::ViewSpec{}); }

// A search on the folded cells ("Élodie" is one first name in eight), sorted by the town column, descending;
// the search texts made by an earlier search (the first search is measured apart).
void BM_BuildView_SearchSort(benchmark::State& state) {
    plumet::ViewSpec spec;
    spec.search = "Élo";
    spec.sort_by = "c3";
    spec.sort_asc = false;
    plumet::ViewSpec earlier;
    earlier.search = "x";
    if (auto made = plumet::build_view(sized_campaign(state.range(0)), earlier); !made) {
        state.SkipWithError(made.error().c_str());
        return;
    }
    run_view(state, spec);
}

// The first search on a campaign just opened: the search texts are made, then searched.
void BM_BuildView_FirstSearch(benchmark::State& state) {
    sized_campaign(state.range(0));
    plumet::ViewSpec spec;
    spec.search = "Élo";
    spec.sort_by = "c3";
    spec.sort_asc = false;
    for (auto _ : state) {
        state.PauseTiming();
        auto opened = plumet::open_store(sized_path(state.range(0)));
        if (!opened) {
            state.SkipWithError(opened.error().c_str());
            return;
        }
        state.ResumeTiming();
        auto ids = plumet::build_view(*opened, spec);
        if (!ids) state.SkipWithError(ids.error().c_str());
        state.PauseTiming();
        *opened = plumet::Store{};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Every row, sorted by name: the sort of every row's folded key.
void BM_BuildView_SortName(benchmark::State& state) {
    plumet::ViewSpec spec;
    spec.sort_by = "c1";
    run_view(state, spec);
}

// Every row, sorted by its state.
void BM_BuildView_SortState(benchmark::State& state) {
    plumet::ViewSpec spec;
    spec.sort_by = "state";
    run_view(state, spec);
}

// The rows of one state.
void BM_BuildView_FilterState(benchmark::State& state) {
    plumet::ViewSpec spec;
    spec.state = "duplicate";
    run_view(state, spec);
}

// The counts by state, as the snapshot reads them.
void BM_CountStates(benchmark::State& state) {
    plumet::Store& store = sized_campaign(state.range(0));
    for (auto _ : state) {
        auto counts = plumet::count_recipients_by_state(store);
        if (!counts) {
            state.SkipWithError(counts.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(counts->total);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A finder with rules on two columns and the sent condition.
void BM_BuildView_Finder(benchmark::State& state) {
    plumet::ViewSpec spec;
    spec.finder = plumet::Finder{};
    spec.finder->rules = {{"c3", "starts", "saint"}, {"c6", "equals", "OUI"}};
    spec.finder->sent = true;
    run_view(state, spec);
}

// One grid page of 100 rows (the view's read of rows with states, sent dates and cells) against the bare
// SELECT of the same rows' stored columns, in campaigns of 10k and 100k rows: the page must not grow with N.
std::vector<std::int64_t> middle_page(std::int64_t n) {
    std::vector<std::int64_t> ids;
    for (std::int64_t i = 0; i < 100; ++i) ids.push_back(n / 2 + i);
    return ids;
}

void BM_Baseline_SelectPage(benchmark::State& state) {
    plumet::Store& store = sized_campaign(state.range(0));
    const auto ids = middle_page(state.range(0));
    std::string sql = "SELECT id, phone, msisdn, country, highlight, c1, c2, c3, c4, c5, c6 FROM recipients WHERE id IN (";
    for (std::size_t i = 0; i < ids.size(); ++i) sql += i ? ",?" : "?";
    sql += ")";
    for (auto _ : state) {
        auto stmt = store.conn.prepare(sql);
        for (std::size_t i = 0; i < ids.size(); ++i) stmt->bind(static_cast<int>(i + 1), ids[i]);
        std::vector<std::string> cells;
        while (stmt->step().value_or(false))
            for (int c = 0; c < 11; ++c) cells.push_back(stmt->text(c));
        benchmark::DoNotOptimize(cells.data());
    }
}
BENCHMARK(BM_Baseline_SelectPage)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

void BM_GridPage(benchmark::State& state) {
    plumet::Store& store = sized_campaign(state.range(0));
    const auto ids = middle_page(state.range(0));
    for (auto _ : state) {
        auto rows = plumet::read_recipient_rows(store, ids);
        if (!rows) {
            state.SkipWithError(rows.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(rows->data());
    }
}
BENCHMARK(BM_GridPage)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::int64_t> sizes = {10'000, 100'000};
    if (const char* large = std::getenv("PLUMET_BENCH_LARGE"); large && std::string(large) == "1")
        sizes.push_back(1'000'000);
    using Fn = void (*)(benchmark::State&);
    const std::pair<const char*, Fn> views[] = {
        {"BM_Baseline_SelectIds", BM_Baseline_SelectIds},   {"BM_Baseline_FirstSelectIds", BM_Baseline_FirstSelectIds},
        {"BM_Baseline_SearchIds", BM_Baseline_SearchIds},   {"BM_BuildView_All", BM_BuildView_All},
        {"BM_BuildView_SearchSort", BM_BuildView_SearchSort}, {"BM_BuildView_FirstSearch", BM_BuildView_FirstSearch},
        {"BM_BuildView_SortName", BM_BuildView_SortName},
        {"BM_BuildView_SortState", BM_BuildView_SortState}, {"BM_BuildView_FilterState", BM_BuildView_FilterState},
        {"BM_CountStates", BM_CountStates},                 {"BM_BuildView_Finder", BM_BuildView_Finder},
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::int64_t n : sizes) {
        for (const auto& [name, fn] : views) benchmark::RegisterBenchmark(name, fn)->Arg(n)->Unit(benchmark::kMillisecond);
        std::string arg = std::to_string(n);
        arg.insert(arg.begin(), '/');
        for (const char* measured : {"BM_BuildView_All", "BM_BuildView_SearchSort", "BM_BuildView_FirstSearch",
                                     "BM_BuildView_SortName",
                                     "BM_BuildView_SortState", "BM_BuildView_FilterState", "BM_CountStates",
                                     "BM_BuildView_Finder"})
            pairs.emplace_back(measured + arg, "BM_Baseline_SelectIds" + arg);
        // The first search against the same select on a campaign just opened, and the searches against the bare
        // select of the ids they match.
        pairs.emplace_back("BM_BuildView_FirstSearch" + arg, "BM_Baseline_FirstSelectIds" + arg);
        pairs.emplace_back("BM_BuildView_FirstSearch" + arg, "BM_Baseline_SearchIds" + arg);
        pairs.emplace_back("BM_BuildView_SearchSort" + arg, "BM_Baseline_SearchIds" + arg);
        // The state sort against the sort on a text column.
        pairs.emplace_back("BM_BuildView_SortState" + arg, "BM_BuildView_SortName" + arg);
    }
    pairs.emplace_back("BM_GridPage/10000", "BM_Baseline_SelectPage/10000");
    pairs.emplace_back("BM_GridPage/100000", "BM_Baseline_SelectPage/100000");
    const int status = plumet_bench::run(argc, argv, pairs);
    for (auto& [n, store] : sized_campaigns()) {
        store.reset();
        for (const char* ext : {"", "-wal", "-shm"}) fs::remove(sized_path(n).string() + ext);
    }
    return status;
}
