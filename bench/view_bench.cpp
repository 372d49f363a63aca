// Building the grid view of a 100,000-recipient campaign (quick search on folded cells, sort on a folded
// column key, a state sort, a finder) against the bare read of every id in id order on the same connection.
#include <benchmark/benchmark.h>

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

constexpr std::int64_t kRecipients = 100'000;

// One generated campaign, opened once for every benchmark of the run.
const fs::path& campaign_path() {
    static const fs::path p = fs::temp_directory_path() / "plumet_bench_view.plumet";
    return p;
}

std::unique_ptr<plumet::Store>& campaign_slot() {
    static std::unique_ptr<plumet::Store> store;
    return store;
}

plumet::Store& campaign() {
    auto& store = campaign_slot();
    if (!store) {
        plumet_bench::generate_campaign(campaign_path(), kRecipients, 11);
        auto opened = plumet::open_store(campaign_path());
        if (!opened) throw std::runtime_error(opened.error());
        store = std::make_unique<plumet::Store>(std::move(*opened));
    }
    return *store;
}

void BM_Baseline_SelectIds(benchmark::State& state) {
    plumet::Store& store = campaign();
    for (auto _ : state) {
        auto stmt = store.conn.cached("SELECT id FROM recipients ORDER BY id");
        std::vector<std::int64_t> ids;
        while (stmt && stmt->step().value_or(false)) ids.push_back(stmt->int64(0));
        benchmark::DoNotOptimize(ids.data());
    }
    state.SetItemsProcessed(state.iterations() * kRecipients);
}
BENCHMARK(BM_Baseline_SelectIds)->Unit(benchmark::kMillisecond);

void run_view(benchmark::State& state, const plumet::ViewSpec& spec) {
    plumet::Store& store = campaign();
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
    state.SetItemsProcessed(state.iterations() * kRecipients);
}

void BM_BuildView_All(benchmark::State& state) { run_view(state, plumet::ViewSpec{}); }
BENCHMARK(BM_BuildView_All)->Unit(benchmark::kMillisecond);

// A search on the folded cells ("Élodie" is one first name in eight), sorted by the town column, descending.
void BM_BuildView_SearchSort(benchmark::State& state) {
    plumet::ViewSpec spec;
    spec.search = "Élo";
    spec.sort_by = "c3";
    spec.sort_asc = false;
    run_view(state, spec);
}
BENCHMARK(BM_BuildView_SearchSort)->Unit(benchmark::kMillisecond);

// Every row, sorted by name: the sort of 100,000 folded keys.
void BM_BuildView_SortName(benchmark::State& state) {
    plumet::ViewSpec spec;
    spec.sort_by = "c1";
    run_view(state, spec);
}
BENCHMARK(BM_BuildView_SortName)->Unit(benchmark::kMillisecond);

// The state query joined for a state sort.
void BM_BuildView_SortState(benchmark::State& state) {
    plumet::ViewSpec spec;
    spec.sort_by = "state";
    run_view(state, spec);
}
BENCHMARK(BM_BuildView_SortState)->Unit(benchmark::kMillisecond);

// The state query alone, as the counts by state run it: what a view joined with the states costs at least.
void BM_CountStates(benchmark::State& state) {
    plumet::Store& store = campaign();
    for (auto _ : state) {
        auto counts = plumet::count_recipients_by_state(store);
        if (!counts) {
            state.SkipWithError(counts.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(counts->total);
    }
    state.SetItemsProcessed(state.iterations() * kRecipients);
}
BENCHMARK(BM_CountStates)->Unit(benchmark::kMillisecond);

// A finder with rules on two columns and the sent condition.
void BM_BuildView_Finder(benchmark::State& state) {
    plumet::ViewSpec spec;
    spec.finder = plumet::Finder{};
    spec.finder->rules = {{"c3", "starts", "saint"}, {"c6", "equals", "OUI"}};
    spec.finder->sent = true;
    run_view(state, spec);
}
BENCHMARK(BM_BuildView_Finder)->Unit(benchmark::kMillisecond);

// One grid page of 100 rows (the view's read of rows with states, sent dates and cells) against the bare
// SELECT of the same rows' stored columns, in campaigns of 10k and 100k rows: the page must not grow with N.
std::map<std::int64_t, std::unique_ptr<plumet::Store>>& sized_campaigns() {
    static std::map<std::int64_t, std::unique_ptr<plumet::Store>> stores;
    return stores;
}

fs::path sized_path(std::int64_t n) {
    return fs::temp_directory_path() / ("plumet_bench_page_" + std::to_string(n) + ".plumet");
}

plumet::Store& sized_campaign(std::int64_t n) {
    if (n == kRecipients) return campaign();
    auto& store = sized_campaigns()[n];
    if (!store) {
        plumet_bench::generate_campaign(sized_path(n), n, 13);
        auto opened = plumet::open_store(sized_path(n));
        if (!opened) throw std::runtime_error(opened.error());
        store = std::make_unique<plumet::Store>(std::move(*opened));
    }
    return *store;
}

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
BENCHMARK(BM_Baseline_SelectPage)->Arg(10'000)->Arg(kRecipients)->Unit(benchmark::kMicrosecond);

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
BENCHMARK(BM_GridPage)->Arg(10'000)->Arg(kRecipients)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    const int status = plumet_bench::run(argc, argv,
                             {{"BM_BuildView_All", "BM_Baseline_SelectIds"},
                              {"BM_BuildView_SearchSort", "BM_Baseline_SelectIds"},
                              {"BM_BuildView_SortName", "BM_Baseline_SelectIds"},
                              {"BM_BuildView_SortState", "BM_Baseline_SelectIds"},
                              {"BM_BuildView_SortState", "BM_CountStates"},
                              {"BM_BuildView_Finder", "BM_Baseline_SelectIds"},
                              {"BM_GridPage/10000", "BM_Baseline_SelectPage/10000"},
                              {"BM_GridPage/100000", "BM_Baseline_SelectPage/100000"}});
    campaign_slot().reset();
    for (auto& [n, store] : sized_campaigns()) {
        store.reset();
        for (const char* ext : {"", "-wal", "-shm"}) fs::remove(sized_path(n).string() + ext);
    }
    for (const char* ext : {"", "-wal", "-shm"}) fs::remove(campaign_path().string() + ext);
    return status;
}
