// Opening a campaign into a working copy, saving it and saving it under a new name, each against a bare
// SQLite "VACUUM INTO" of the same file in the same run (from a read-only and from a read-write connection);
// and opening with the first snapshot (the states made once) against the bare copy and one counting pass of
// the opening before the states were kept. 100,000 recipients by default; "--large" adds 1,000,000.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "campaign/files/documents.h"
#include "campaign/operations/snapshot.h"
#include "campaign/store/store.h"
#include "campaign_generator.h"
#include "ratio_main.h"

namespace {

namespace fs = std::filesystem;

fs::path bench_folder() {
    static const fs::path folder = fs::temp_directory_path() / ("plumet_documents_bench_" + std::to_string(::getpid()));
    return folder;
}

// A saved campaign file of n recipients (as the program writes them), made once per size.
fs::path campaign_file(std::int64_t n) {
    const fs::path file = bench_folder() / ("campaign_" + std::to_string(n) + ".plumet");
    if (fs::exists(file)) return file;
    const fs::path scratch = bench_folder() / "scratch.db";
    plumet_bench::generate_campaign(scratch, n, 42);
    {
        auto store = plumet::open_store(scratch);
        if (!store || !plumet::save_store_to(*store, file)) std::abort();
    }
    for (const char* ext : {"", "-wal", "-shm"}) fs::remove(scratch.string() + ext);
    return file;
}

// A bare copy of the campaign file by "VACUUM INTO" (see plumet_bench::bare_vacuum_into).
void bare_vacuum_into(benchmark::State& state, int flags) {
    const fs::path file = campaign_file(state.range(0));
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

// Opens the campaign into a working copy, with its first snapshot when asked (the counts by state among it,
// as the page asks for them), and closes it out of the timing.
void open_campaign(benchmark::State& state, bool with_snapshot) {
    const fs::path file = campaign_file(state.range(0));
    const fs::path work = bench_folder() / "work";
    for (auto _ : state) {
        auto doc = plumet::open_document(work, file);
        if (!doc) {
            state.SkipWithError(doc.error().c_str());
            break;
        }
        if (with_snapshot) {
            auto info = plumet::build_doc_info(*doc);
            if (!info) {
                state.SkipWithError(info.error().c_str());
                break;
            }
            benchmark::DoNotOptimize(info->counts.total);
        }
        state.PauseTiming();
        plumet::close_document_keep_lock(std::move(*doc));
        state.ResumeTiming();
    }
}

void BM_OpenDocument(benchmark::State& state) { open_campaign(state, false); }
void BM_OpenCampaign(benchmark::State& state) { open_campaign(state, true); }

// What opening cost before the states were kept, in bare SQLite: the copy of the file, then one pass over
// every row in id order counting the states (the first snapshot's count), a set of the numbers met so far
// telling the duplicates.
void BM_Baseline_CopyAndCountStates(benchmark::State& state) {
    const fs::path file = campaign_file(state.range(0));
    const fs::path out = bench_folder() / "bare_open.db";
    for (auto _ : state) {
        const std::string error = plumet_bench::bare_vacuum_into(file, out, SQLITE_OPEN_READONLY);
        if (!error.empty()) state.SkipWithError(error.c_str());
        sqlite3* db = nullptr;
        sqlite3_open_v2(out.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "SELECT msisdn, number_ok, block_reason FROM recipients ORDER BY id", -1, &stmt, nullptr);
        std::unordered_set<std::string> seen;
        std::int64_t counts[4] = {0, 0, 0, 0};
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            if (sqlite3_column_int64(stmt, 1) == 0) {
                ++counts[0];
                continue;
            }
            const bool first =
                seen.emplace(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                             static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)))
                    .second;
            ++counts[sqlite3_column_type(stmt, 2) != SQLITE_NULL ? 1 : first ? 2 : 3];
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        benchmark::DoNotOptimize(counts);
        state.PauseTiming();
        fs::remove(out);
        state.ResumeTiming();
    }
}

void BM_SaveDocument(benchmark::State& state) {
    const fs::path file = campaign_file(state.range(0));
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

void BM_SaveDocumentAs(benchmark::State& state) {
    const fs::path file = campaign_file(state.range(0));
    const fs::path work = bench_folder() / "work";
    const fs::path target = bench_folder() / "saved_as.plumet";
    auto doc = plumet::open_document(work, file);
    if (!doc) {
        state.SkipWithError(doc.error().c_str());
        return;
    }
    for (auto _ : state) {
        auto copy = plumet::save_document_under_new_path(*doc, work, target);
        if (!copy) {
            state.SkipWithError(copy.error().c_str());
            break;
        }
        state.PauseTiming();
        plumet::close_document(std::move(copy->document));
        state.ResumeTiming();
    }
    plumet::close_document_keep_lock(std::move(*doc));
    fs::remove(target);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::int64_t> sizes = {100'000};
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--large") == 0) sizes.push_back(1'000'000);
        else args.push_back(argv[i]);
    }
    fs::remove_all(bench_folder());
    fs::create_directories(bench_folder());
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::int64_t n : sizes) {
        std::string size = std::to_string(n);
        size.insert(size.begin(), '/');
        benchmark::RegisterBenchmark("BM_Baseline_VacuumInto", BM_Baseline_VacuumInto)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_Baseline_VacuumIntoReadWrite", BM_Baseline_VacuumIntoReadWrite)
            ->Arg(n)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_OpenDocument", BM_OpenDocument)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_Baseline_CopyAndCountStates", BM_Baseline_CopyAndCountStates)
            ->Arg(n)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_OpenCampaign", BM_OpenCampaign)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_SaveDocument", BM_SaveDocument)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_SaveDocumentAs", BM_SaveDocumentAs)->Arg(n)->Unit(benchmark::kMillisecond);
        for (const char* measured : {"BM_OpenDocument", "BM_SaveDocument", "BM_SaveDocumentAs"})
            pairs.emplace_back(measured + size, "BM_Baseline_VacuumInto" + size);
        pairs.emplace_back("BM_OpenCampaign" + size, "BM_Baseline_CopyAndCountStates" + size);
        for (const char* measured : {"BM_SaveDocument", "BM_SaveDocumentAs"})
            pairs.emplace_back(measured + size, "BM_Baseline_VacuumIntoReadWrite" + size);
    }
    int count = static_cast<int>(args.size());
    const int rc = plumet_bench::run(count, args.data(), pairs);
    fs::remove_all(bench_folder());
    return rc;
}
