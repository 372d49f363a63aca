// Loading and committing a seeded CSV of ten columns into a new campaign, against the sqlite3 program's
// ".import" of the same file into a plain table, in the same run; and the peak memory of the load and commit
// against the file's size (this process's peak resident memory; the phone worker processes hold a part of the
// phone texts each).
//   import_bench                      100,000 rows (the smoke run of ctest)
//   import_bench --rows=1000000       the import-sized run
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "campaign/import/import_commit.h"
#include "campaign/store/state_table.h"
#include "campaign/store/store.h"
#include "process_memory.h"
#include "ratio_main.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::size_t g_rows = 100'000;
double g_peak_mib = 0;

fs::path bench_folder() {
    static const fs::path folder = [] {
        fs::path f = fs::temp_directory_path() / ("plumet_import_bench_" + std::to_string(::getpid()));
        fs::create_directories(f);
        return f;
    }();
    return folder;
}

// Ten columns as people export them: a phone in one of its usual forms, names, an e-mail, an address, a
// company, a date and an amount; a few cells empty.
const fs::path& csv_file() {
    static const fs::path file = [] {
        const fs::path f = bench_folder() / "recipients.csv";
        std::mt19937_64 rng(20240501);
        const char* first[] = {"Élodie", "François", "Anne", "Jean", "Zoé", "Mathis", "Léa", "Noël"};
        const char* last[] = {"Dupont", "Martin", "Lefèvre", "Bernard", "Moreau", "Girard", "Roux", "Faure"};
        const char* city[] = {"Paris", "Lyon", "Besançon", "Orléans", "Nîmes", "Brest", "Lille", "Annecy"};
        std::ofstream out(f, std::ios::binary);
        out << "Téléphone;Nom;Prénom;E-mail;Adresse;Ville;Code postal;Société;Date;Montant\n";
        std::string line;
        for (std::size_t i = 0; i < g_rows; ++i) {
            const auto r = rng();
            const std::string digits = std::to_string(10'000'000 + (i * 7919 + r % 7) % 89'999'999);
            line.clear();
            const auto add = [&line](std::initializer_list<std::string_view> parts) {
                for (std::string_view part : parts) line.append(part);
            };
            switch (r % 4) {
                case 0: add({"06", digits}); break;
                case 1: add({"+33 7 ", digits}); break;
                case 2: add({"6", digits}); break;
                default: add({"07.", digits}); break;
            }
            const char* l = last[(r >> 8) % 8];
            const char* p = first[(r >> 12) % 8];
            add({";", l, ";", p, ";"});
            if ((r >> 16) % 5) add({p, ".", l, std::to_string(i % 1000), "@example.org"});
            add({";", std::to_string(1 + (r >> 20) % 200), " rue de la République;", city[(r >> 28) % 8], ";",
                 std::to_string(10000 + (r >> 32) % 89999), ";"});
            if ((r >> 40) % 3 == 0) add({"\"Société ", std::to_string((r >> 44) % 500), "; SARL\""});
            add({";", std::to_string(1 + (r >> 50) % 28), "/0", std::to_string(1 + (r >> 55) % 9), "/2024;",
                 std::to_string((r >> 58) % 64), ",", std::to_string(r % 100), "\n"});
            out << line;
        }
        return f;
    }();
    return file;
}

using plumet_bench::reset_peak_rss;
using plumet_bench::status_kib;

// Baseline: the sqlite3 program imports the file into a plain table of a new database.
void BM_Baseline_Sqlite3Import(benchmark::State& state) {
    const fs::path csv = csv_file();
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path db = bench_folder() / "bare.db";
        fs::remove(db);
        const std::string commands = ".mode csv\n.separator ;\n.import " + csv.string() + " t\n";
        const fs::path script = bench_folder() / "import.sql";
        std::ofstream(script) << commands;
        std::string db_arg = db.string(), init = ".read " + script.string();
        char name[] = "sqlite3";
        char batch[] = "-batch";
        char* argv[] = {name, batch, db_arg.data(), init.data(), nullptr};
        state.ResumeTiming();
        pid_t pid = -1;
        if (posix_spawnp(&pid, "sqlite3", nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("sqlite3 not found");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("sqlite3 failed");
    }
    state.counters["rows"] = static_cast<double>(g_rows);
}
BENCHMARK(BM_Baseline_Sqlite3Import)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The import: the file read, decoded and split into its table, then committed (ten columns: the phone and
// nine new columns) into a new campaign.
void BM_LoadAndCommit(benchmark::State& state) {
    const fs::path csv = csv_file();
    std::vector<plumet::MappingTarget> mapping = {plumet::MappingPhone{}};
    for (const char* label : {"Nom", "Prénom", "E-mail", "Adresse", "Ville", "Code postal", "Société", "Date", "Montant"})
        mapping.emplace_back(plumet::MappingNewColumn{label});
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path db = bench_folder() / "campaign.plumet";
        for (const char* ext : {"", "-wal", "-shm"}) fs::remove(db.string() + ext);
        auto store = plumet::create_store(db, {});
        if (!store) {
            state.SkipWithError(store.error().c_str());
            break;
        }
        // The page's first snapshot of the new campaign makes its recipient states: the import keeps them.
        if (auto made = plumet::ensure_state_table(*store); !made) {
            state.SkipWithError(made.error().c_str());
            break;
        }
        reset_peak_rss();
        const long before = status_kib("VmRSS:");
        state.ResumeTiming();
        auto done = plumet::commit_import(*store, plumet::SourceCsv{.path = csv.string(), .delimiter = {}, .encoding = {}, .header = {}}, nullptr, mapping);
        state.PauseTiming();
        if (!done || done->report.added != g_rows) {
            state.SkipWithError(done ? "rows missing" : done.error().c_str());
            break;
        }
        g_peak_mib = static_cast<double>(status_kib("VmHWM:") - before) / 1024.0;
        store = {};
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(g_rows);
    state.counters["peak_MiB"] = g_peak_mib;
}
BENCHMARK(BM_LoadAndCommit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rows=", 7) == 0) g_rows = std::strtoull(argv[i] + 7, nullptr, 10);
        else args.push_back(argv[i]);
    }
    int n = static_cast<int>(args.size());
    const int rc = plumet_bench::run(n, args.data(), {{"BM_LoadAndCommit/iterations:1/real_time", "BM_Baseline_Sqlite3Import/iterations:1/real_time"}});
    const double file_mib = static_cast<double>(fs::file_size(csv_file())) / (1024.0 * 1024.0);
    std::printf("%zu rows, file %.1f MiB: peak memory of the load and commit %.1f MiB = %.2f x the file (goal <= 4)\n",
                g_rows, file_mib, g_peak_mib, g_peak_mib / file_mib);
    std::error_code ignored;
    fs::remove_all(bench_folder(), ignored);
    return rc;
}
