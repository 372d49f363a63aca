// Synchronising a linked list of 100,000 recipients with its CSV source read again, where 10% of the rows
// changed a column, 5% are new and 5% are gone: the preview, and the merge applied, each against a bare SQLite
// insert of the same 100,000 rows into a plain table (one transaction, one prepared statement) and against
// this program's own import of the same file into a new campaign, in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "campaign/import/import_commit.h"
#include "campaign/import/import_table.h"
#include "campaign/list_source/source_sync.h"
#include "campaign/store/state_table.h"
#include "campaign/store/store.h"
#include "common/sqlite.h"
#include "ratio_main.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kRows = 100'000;

fs::path bench_folder() {
    static const fs::path folder = [] {
        fs::path f = fs::temp_directory_path() / ("plumet_list_sync_bench_" + std::to_string(::getpid()));
        fs::create_directories(f);
        return f;
    }();
    return folder;
}

std::string phone(std::size_t i) {
    std::string digits = std::to_string(i);
    return "06" + std::string(8 - digits.size(), '0') + digits;
}

// The list as imported: rows 0 .. kRows-1.
const fs::path& first_csv() {
    static const fs::path file = [] {
        const fs::path f = bench_folder() / "first.csv";
        std::ofstream out(f, std::ios::binary);
        out << "Téléphone;Nom;Ville\n";
        for (std::size_t i = 0; i < kRows; ++i) out << phone(i) << ";Nom " << i << ";Lyon\n";
        return f;
    }();
    return file;
}

// The source read again: the first 5% gone, every tenth row renamed, 5% new rows at the end.
const fs::path& second_csv() {
    static const fs::path file = [] {
        const fs::path f = bench_folder() / "second.csv";
        std::ofstream out(f, std::ios::binary);
        out << "Téléphone;Nom;Ville\n";
        for (std::size_t i = kRows / 20; i < kRows + kRows / 20; ++i)
            out << phone(i) << ";Nom " << i << (i % 10 == 0 ? " (modifié)" : "") << ";Lyon\n";
        return f;
    }();
    return file;
}

plumet::Source csv_source(const fs::path& path) {
    return plumet::SourceCsv{.path = path.string(), .delimiter = {}, .encoding = {}, .header = {}};
}

// A new campaign holding the first list, and its link as an import makes it.
struct Linked {
    plumet::Store store;
    plumet::ListSource link;
};

std::optional<Linked> linked_campaign(benchmark::State& state) {
    const fs::path db = bench_folder() / "campaign.plumet";
    for (const char* ext : {"", "-wal", "-shm"}) fs::remove(db.string() + ext);
    auto store = plumet::create_store(db, {});
    if (!store) {
        state.SkipWithError(store.error().c_str());
        return std::nullopt;
    }
    // The page's first snapshot of the new campaign makes its recipient states: the import and the sync keep them.
    if (auto made = plumet::ensure_state_table(*store); !made) {
        state.SkipWithError(made.error().c_str());
        return std::nullopt;
    }
    const std::vector<plumet::MappingTarget> mapping = {plumet::MappingPhone{}, plumet::MappingNewColumn{"Nom"},
                                                        plumet::MappingNewColumn{"Ville"}};
    auto done = plumet::commit_import(*store, csv_source(first_csv()), nullptr, mapping);
    if (!done || done->report.added != kRows) {
        state.SkipWithError(done ? "rows missing" : done.error().c_str());
        return std::nullopt;
    }
    plumet::ListSource link;
    link.label = "first.csv";
    link.origin = plumet::FileOrigin{csv_source(second_csv())};
    link.mapping = done->mapping;
    link.remove_missing = true;
    link.linked_at = "2026-01-01T00:00:00Z";
    return Linked{std::move(*store), std::move(link)};
}

// The source read again and compared (apply false) or merged (apply true).
void run_sync(benchmark::State& state, bool apply) {
    for (auto _ : state) {
        state.PauseTiming();
        auto linked = linked_campaign(state);
        if (!linked) break;
        state.ResumeTiming();
        auto rows = plumet::read_source_rows(std::get<plumet::FileOrigin>(linked->link.origin).source, nullptr);
        if (!rows) {
            state.SkipWithError(rows.error().c_str());
            break;
        }
        auto report = plumet::sync_list_source(linked->store, linked->link, rows->label, rows->headers, rows->rows, apply);
        state.PauseTiming();
        if (!report || report->added != kRows / 20 || report->missing != kRows / 20 || report->updated != kRows / 10 - kRows / 200) {
            state.SkipWithError(report ? "unexpected counts" : report.error().c_str());
            break;
        }
        linked.reset();
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(kRows);
}

void BM_SyncPreview(benchmark::State& state) { run_sync(state, false); }
BENCHMARK(BM_SyncPreview)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SyncApply(benchmark::State& state) { run_sync(state, true); }
BENCHMARK(BM_SyncApply)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Baseline: the same rows inserted into a plain table of a new database, one transaction, one statement.
void BM_Baseline_BareInsert(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path db = bench_folder() / "bare.db";
        fs::remove(db);
        auto conn = plumet::sql::Connection::open(db.string(), plumet::sql::Connection::kReadWrite);
        if (!conn || !conn->exec("CREATE TABLE t (phone TEXT, name TEXT, city TEXT)")) {
            state.SkipWithError("bare database");
            break;
        }
        state.ResumeTiming();
        (void)conn->exec("BEGIN");
        auto insert = conn->prepare("INSERT INTO t VALUES (?1, ?2, ?3)");
        for (std::size_t i = 0; i < kRows; ++i) {
            const std::string name = "Nom " + std::to_string(i);
            (void)insert->bind_all(phone(i), name, std::string_view("Lyon")).run();
            insert->reset();
        }
        insert = {};
        (void)conn->exec("COMMIT");
    }
    state.counters["rows"] = static_cast<double>(kRows);
}
BENCHMARK(BM_Baseline_BareInsert)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// For comparison: this program's import of the first file into a new campaign.
void BM_Import(benchmark::State& state) {
    for (auto _ : state) {
        auto linked = linked_campaign(state);
        if (!linked) break;
        state.PauseTiming();
        linked.reset();
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(kRows);
}
BENCHMARK(BM_Import)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    (void)first_csv();
    (void)second_csv();
    const std::string baseline = "BM_Baseline_BareInsert/iterations:3/real_time";
    const std::string import = "BM_Import/iterations:3/real_time";
    const int rc = plumet_bench::run(argc, argv,
                                     {{"BM_SyncPreview/iterations:3/real_time", baseline},
                                      {"BM_SyncApply/iterations:3/real_time", baseline},
                                      {"BM_SyncPreview/iterations:3/real_time", import},
                                      {"BM_SyncApply/iterations:3/real_time", import}});
    std::error_code ignored;
    fs::remove_all(bench_folder(), ignored);
    return rc;
}
