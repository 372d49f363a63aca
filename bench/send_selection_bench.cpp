// The send selection of a large campaign with 10 earlier sendings (the generator's three, then seven more:
// real sendings that accepted or filtered a slice of the list each, one of them cancelled, and a legacy one),
// against two bare reads on the same connection: the ids in id order, and the same stored columns the
// selected rows carry, read into the same rows without any rule. Also the making of what the connection keeps
// of the recipients, which the selection reads (once a session, before the first reading). 100,000
// recipients by default; PLUMET_BENCH_LARGE=1 adds 1,000,000.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "campaign/sending/send_selection.h"
#include "campaign/store/state_table.h"
#include "campaign/store/store.h"
#include "campaign_generator.h"
#include "ratio_main.h"

namespace {

namespace fs = std::filesystem;

std::map<std::int64_t, std::unique_ptr<plumet::Store>>& sized_campaigns() {
    static std::map<std::int64_t, std::unique_ptr<plumet::Store>> stores;
    return stores;
}

fs::path sized_path(std::int64_t n) {
    return fs::temp_directory_path() / ("plumet_bench_send_selection_" + std::to_string(n) + ".plumet");
}

void check(const plumet::sql::Result<>& r) {
    if (!r) throw std::runtime_error(r.error().message);
}

// Seven more sendings: 4 to 8 real (8 cancelled), 9 legacy, 10 real; each accepted one recipient in 40 and
// filtered one in 200 of its slice.
void add_sendings(const fs::path& path) {
    auto conn = plumet::sql::Connection::open(path.string(), plumet::sql::Connection::kReadWrite);
    if (!conn) throw std::runtime_error(conn.error().message);
    check(conn->exec("BEGIN"));
    for (int s = 4; s <= 10; ++s) {
        const std::string id = std::to_string(s);
        const std::string kind = s == 9 ? "legacy" : "real";
        const std::string status = s == 8 ? "cancelled" : "sent";
        check(conn->exec("INSERT INTO sendings (id, group_id, kind, campaign_name, api_sending_id, status, "
                         "requested_at, nb_requested) VALUES (" + id + ", " + id + ", '" + kind + "', 'Campagne', 'api-" +
                         id + "', '" + status + "', '2026-05-01T10:00:00Z', 0)"));
        check(conn->exec("INSERT INTO sending_recipients (sending_id, token, phone, result) SELECT " + id +
                         ", token, msisdn, CASE WHEN id % 200 = " + id + " THEN 'filtered' ELSE 'ok' END FROM "
                         "recipients WHERE id % 40 = " + id + " OR id % 200 = " + id));
    }
    check(conn->exec("UPDATE recipients SET sent_reset = 5 WHERE id % 97 = 0"));
    check(conn->exec("UPDATE recipients SET highlight = 1 + id % 4 WHERE id % 3 = 0"));
    check(conn->exec("COMMIT"));
}

plumet::Store& sized_campaign(std::int64_t n) {
    auto& store = sized_campaigns()[n];
    if (!store) {
        plumet_bench::generate_campaign(sized_path(n), n, 17);
        add_sendings(sized_path(n));
        auto opened = plumet::open_store(sized_path(n));
        if (!opened) throw std::runtime_error(opened.error());
        store = std::make_unique<plumet::Store>(std::move(*opened));
        // The page's first snapshot has made the recipient states long before a sending is prepared.
        if (auto made = plumet::ensure_state_table(*store); !made) throw std::runtime_error(made.error());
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

// Every row read into a send row, with no rule at all.
void BM_Baseline_SelectRows(benchmark::State& state) {
    plumet::Store& store = sized_campaign(state.range(0));
    for (auto _ : state) {
        auto stmt = store.conn.cached(
            "SELECT id, token, msisdn, country, COALESCE(c1, ''), COALESCE(c2, ''), COALESCE(c3, ''), COALESCE(c4, "
            "''), COALESCE(c5, ''), COALESCE(c6, '') FROM recipients ORDER BY id");
        std::vector<plumet::SendRow> rows;
        while (stmt && stmt->step().value_or(false)) {
            plumet::SendRow& row = rows.emplace_back();
            row.id = stmt->int64(0);
            row.token = stmt->text(1);
            row.msisdn = stmt->text(2);
            row.country = stmt->text(3);
            row.values.reserve(6);
            for (int c = 4; c < 10; ++c) row.values.push_back(stmt->text(c));
        }
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void run_selection(benchmark::State& state, const plumet::Filters& filters) {
    plumet::Store& store = sized_campaign(state.range(0));
    std::int64_t selected = 0;
    for (auto _ : state) {
        auto selection = plumet::select_send_rows(store, filters);
        if (!selection) {
            state.SkipWithError(selection.error().c_str());
            return;
        }
        selected = selection->counts.selected;
        benchmark::DoNotOptimize(selection->rows.data());
    }
    state.counters["selected"] = static_cast<double>(selected);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SelectSendRows(benchmark::State& state) { run_selection(state, plumet::Filters{}); }

// Duplicates allowed, two highlight codes and the rows without, a rule on a column.
void BM_SelectSendRows_Filters(benchmark::State& state) {
    plumet::Filters filters;
    filters.allow_duplicates = true;
    filters.colors = {1, 2};
    filters.color_none = true;
    filters.rules = {{"c6", "equals", "oui"}};
    run_selection(state, filters);
}

// The kept states made afresh on a connection that has just opened the campaign.
void BM_MakeStates(benchmark::State& state) {
    sized_campaign(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto store = plumet::open_store(sized_path(state.range(0)));
        if (!store) {
            state.SkipWithError(store.error().c_str());
            return;
        }
        state.ResumeTiming();
        if (auto made = plumet::ensure_state_table(*store); !made) {
            state.SkipWithError(made.error().c_str());
            return;
        }
        state.PauseTiming();
        *store = plumet::Store{};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::int64_t> sizes = {100'000};
    if (const char* large = std::getenv("PLUMET_BENCH_LARGE"); large && std::string(large) == "1")
        sizes.push_back(1'000'000);
    using Fn = void (*)(benchmark::State&);
    const std::pair<const char*, Fn> benches[] = {
        {"BM_Baseline_SelectIds", BM_Baseline_SelectIds},
        {"BM_Baseline_SelectRows", BM_Baseline_SelectRows},
        {"BM_SelectSendRows", BM_SelectSendRows},
        {"BM_SelectSendRows_Filters", BM_SelectSendRows_Filters},
        {"BM_MakeStates", BM_MakeStates},
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::int64_t n : sizes) {
        for (const auto& [name, fn] : benches) benchmark::RegisterBenchmark(name, fn)->Arg(n)->Unit(benchmark::kMillisecond);
        std::string arg = std::to_string(n);
        arg.insert(arg.begin(), '/');
        for (const char* measured : {"BM_SelectSendRows", "BM_SelectSendRows_Filters"}) {
            pairs.emplace_back(measured + arg, "BM_Baseline_SelectIds" + arg);
            pairs.emplace_back(measured + arg, "BM_Baseline_SelectRows" + arg);
        }
        pairs.emplace_back("BM_MakeStates" + arg, "BM_Baseline_SelectIds" + arg);
    }
    const int status = plumet_bench::run(argc, argv, pairs);
    for (auto& [n, store] : sized_campaigns()) {
        store.reset();
        for (const char* ext : {"", "-wal", "-shm"}) fs::remove(sized_path(n).string() + ext);
    }
    return status;
}
