// A campaign with as many columns as a campaign may have (kMaxColumns), every cell filled: one grid page of 100
// rows against the bare SELECT of the same rows' stored columns on the same connection, and opening and saving it
// against a bare SQLite "VACUUM INTO" of the same file in the same run (from a read-only and from a read-write
// connection). 5,000 recipients by default.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "campaign/files/documents.h"
#include "campaign/store/columns.h"
#include "campaign/store/rows.h"
#include "campaign/store/store.h"
#include "campaign_generator.h"
#include "ratio_main.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kRecipients = 5'000;

fs::path bench_folder() {
    static const fs::path folder = fs::temp_directory_path() / ("plumet_wide_bench_" + std::to_string(::getpid()));
    return folder;
}

void check(const plumet::sql::Result<>& r) {
    if (!r) throw std::runtime_error(r.error().message);
}

// The saved campaign file: the generated campaign widened to kMaxColumns columns by the program's own column
// adding, each new cell filled, then saved as the program saves. Made once.
fs::path campaign_file() {
    const fs::path file = bench_folder() / "wide.plumet";
    if (fs::exists(file)) return file;
    const fs::path scratch = bench_folder() / "scratch.db";
    plumet_bench::generate_campaign(scratch, kRecipients, 42);
    {
        auto store = plumet::open_store(scratch);
        if (!store) throw std::runtime_error(store.error());
        auto columns = plumet::load_columns(*store);
        if (!columns) throw std::runtime_error(columns.error());
        std::vector<std::string> labels;
        for (std::size_t k = columns->size() + 1; k <= plumet::kMaxColumns; ++k)
            labels.push_back("Champ n°" + std::to_string(k) + " « l'été »");
        auto added = plumet::add_columns(*store, labels);
        if (!added) throw std::runtime_error(added.error());
        // The filled cells are no user's change: kept out of the undo log.
        plumet_bench::drop_temp_triggers(store->conn);
        std::string sql = "UPDATE recipients SET ";
        for (std::size_t i = 0; i < added->size(); ++i) {
            if (i) sql += ", ";
            sql += plumet::cell_column_name((*added)[i].id) + " = 'v" + std::to_string(i) + "-' || id";
        }
        check(store->conn.exec(sql));
        if (!plumet::save_store_to(*store, file)) throw std::runtime_error("save");
    }
    for (const char* ext : {"", "-wal", "-shm"}) fs::remove(scratch.string() + ext);
    return file;
}

// The campaign file opened once for the page benchmarks, with its states kept (as after the first snapshot).
plumet::Store& opened_campaign() {
    static std::unique_ptr<plumet::Store> store;
    if (!store) {
        auto opened = plumet::open_store(campaign_file());
        if (!opened) throw std::runtime_error(opened.error());
        store = std::make_unique<plumet::Store>(std::move(*opened));
        if (auto counts = plumet::count_recipients_by_state(*store); !counts) throw std::runtime_error(counts.error());
    }
    return *store;
}

std::vector<std::int64_t> middle_page() {
    std::vector<std::int64_t> ids;
    for (std::int64_t i = 0; i < 100; ++i) ids.push_back(kRecipients / 2 + i);
    return ids;
}

// The stored columns a grid row shows, read bare from a statement kept prepared: the number columns, the
// highlight and every cell.
void BM_Baseline_SelectPage(benchmark::State& state) {
    plumet::Store& store = opened_campaign();
    auto columns = plumet::load_columns(store);
    if (!columns) {
        state.SkipWithError(columns.error().c_str());
        return;
    }
    const auto ids = middle_page();
    std::string sql = "SELECT id, phone, msisdn, country, highlight";
    for (const plumet::Column& c : *columns) sql += ", " + plumet::cell_column_name(c.id);
    sql += " FROM recipients WHERE id IN (";
    for (std::size_t i = 0; i < ids.size(); ++i) sql += i ? ",?" : "?";
    sql += ")";
    const int width = static_cast<int>(5 + columns->size());
    for (auto _ : state) {
        // Kept prepared between pages, as the program keeps its own.
        auto stmt = store.conn.cached(sql);
        for (std::size_t i = 0; i < ids.size(); ++i) stmt->bind(static_cast<int>(i + 1), ids[i]);
        std::vector<std::string> cells;
        cells.reserve(ids.size() * static_cast<std::size_t>(width));
        while (stmt->step().value_or(false))
            for (int c = 0; c < width; ++c) cells.push_back(stmt->text(c));
        benchmark::DoNotOptimize(cells.data());
    }
}

void BM_GridPage(benchmark::State& state) {
    plumet::Store& store = opened_campaign();
    const auto ids = middle_page();
    for (auto _ : state) {
        auto rows = plumet::read_recipient_rows(store, ids);
        if (!rows) {
            state.SkipWithError(rows.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(rows->data());
    }
}

void bare_vacuum_into(benchmark::State& state, int flags) {
    const fs::path file = campaign_file();
    const fs::path out = bench_folder() / "bare_copy.db";
    for (auto _ : state) {
        const std::string error = plumet_bench::bare_vacuum_into(file, out, flags);
        if (!error.empty()) state.SkipWithError(error.c_str());
        state.PauseTiming();
        fs::remove(out);
        state.ResumeTiming();
    }
}

void BM_Baseline_VacuumInto(benchmark::State& state) { bare_vacuum_into(state, SQLITE_OPEN_READONLY); }
void BM_Baseline_VacuumIntoReadWrite(benchmark::State& state) { bare_vacuum_into(state, SQLITE_OPEN_READWRITE); }

// Opens the campaign into a working copy, and closes it out of the timing.
void BM_OpenDocument(benchmark::State& state) {
    const fs::path file = campaign_file();
    const fs::path work = bench_folder() / "work";
    for (auto _ : state) {
        auto doc = plumet::open_document(work, file);
        if (!doc) {
            state.SkipWithError(doc.error().c_str());
            return;
        }
        state.PauseTiming();
        plumet::close_document(std::move(*doc));
        state.ResumeTiming();
    }
}

void BM_SaveDocument(benchmark::State& state) {
    const fs::path file = campaign_file();
    const fs::path work = bench_folder() / "work";
    const fs::path target = bench_folder() / "saved.plumet";
    auto doc = plumet::open_document(work, file);
    if (!doc) {
        state.SkipWithError(doc.error().c_str());
        return;
    }
    for (auto _ : state) {
        auto saved = plumet::save_document(*doc, target);
        if (!saved) {
            state.SkipWithError(saved.error().c_str());
            break;
        }
    }
    plumet::close_document(std::move(*doc));
    fs::remove(target);
}

}  // namespace

BENCHMARK(BM_Baseline_SelectPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GridPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Baseline_VacuumInto)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_VacuumIntoReadWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveDocument)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    fs::remove_all(bench_folder());
    fs::create_directories(bench_folder());
    const int rc = plumet_bench::run(argc, argv,
                                     {{"BM_GridPage", "BM_Baseline_SelectPage"},
                                      {"BM_OpenDocument", "BM_Baseline_VacuumInto"},
                                      {"BM_SaveDocument", "BM_Baseline_VacuumInto"},
                                      {"BM_SaveDocument", "BM_Baseline_VacuumIntoReadWrite"}});
    fs::remove_all(bench_folder());
    return rc;
}
