// The step badges (steps) of a campaign of 100,000 recipients and the pre-send checklist without a session
// (checklist_run offline) of a campaign of 1,000,000, each through its operation on the open document (a
// commercial message under a sender that cites three columns), against the bare read of the same rows on the
// same connection without any rule, in the same run.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "campaign/operations/checklist_operations.h"
#include "campaign/store/document_data.h"
#include "campaign/store/state_table.h"
#include "campaign/store/store.h"
#include "campaign_generator.h"
#include "ratio_main.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kStepsRecipients = 100'000;
constexpr std::int64_t kChecklistRecipients = 1'000'000;

fs::path sized_path(std::int64_t n) {
    return fs::temp_directory_path() / ("plumet_bench_checklist_" + std::to_string(n) + ".plumet");
}

std::map<std::int64_t, plumet::OperationContext>& contexts() {
    static std::map<std::int64_t, plumet::OperationContext> made;
    return made;
}

// The open campaign of n recipients, generated once for the run, behind the operations' document lock.
plumet::OperationContext& campaign(std::int64_t n) {
    auto it = contexts().find(n);
    if (it != contexts().end()) return it->second;
    plumet_bench::generate_campaign(sized_path(n), n, 23);
    auto store = plumet::open_store(sized_path(n));
    if (!store) throw std::runtime_error(store.error());
    // The page's first snapshot has made the recipient states long before the checklist runs.
    if (auto made = plumet::ensure_state_table(*store); !made) throw std::runtime_error(made.error());
    const plumet::Message message{"ATELIER", "Bonjour {{Prénom}} {{Nom}}, rendez-vous samedi à {{Ville}} dès 14h !",
                                  "auto", "commercial", false, true};
    if (auto saved = plumet::save_message(*store, message); !saved) throw std::runtime_error(saved.error());
    plumet::OperationContext& context = contexts().emplace(n, plumet::OperationContext{}).first->second;
    auto guard = context.doc.lock();
    plumet::OpenDocument& doc = guard.document().emplace();
    doc.store = std::move(*store);
    doc.work_path = sized_path(n);
    doc.path = sized_path(n);
    return context;
}

// Every row's id, number, country and six cells read, with no rule and nothing kept.
void BM_Baseline_SelectRows(benchmark::State& state) {
    plumet::OperationContext& context = campaign(state.range(0));
    auto guard = context.doc.lock();
    plumet::Store& store = guard.document()->store;
    for (auto _ : state) {
        auto stmt = store.conn.cached("SELECT id, msisdn, country, c1, c2, c3, c4, c5, c6 FROM recipients ORDER BY id");
        std::size_t bytes = 0;
        while (stmt && stmt->step().value_or(false)) {
            bytes += static_cast<std::size_t>(stmt->int64(0));
            for (int c = 1; c < 9; ++c) bytes += stmt->text_view(c).size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Steps(benchmark::State& state) {
    const plumet::OperationContext& context = campaign(state.range(0));
    for (auto _ : state) {
        auto answer = plumet::steps(context);
        if (!answer) {
            state.SkipWithError(answer.error().message().c_str());
            return;
        }
        benchmark::DoNotOptimize(answer->size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ChecklistRunOffline(benchmark::State& state) {
    const plumet::OperationContext& context = campaign(state.range(0));
    for (auto _ : state) {
        auto answer = plumet::checklist_run(context, plumet::ChecklistArgs{});
        if (!answer || (*answer)["online"] != false) {
            state.SkipWithError(answer ? "online" : answer.error().message().c_str());
            return;
        }
        benchmark::DoNotOptimize(answer->size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("BM_Baseline_SelectRows", BM_Baseline_SelectRows)
        ->Arg(kStepsRecipients)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Steps", BM_Steps)->Arg(kStepsRecipients)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Baseline_SelectRows", BM_Baseline_SelectRows)
        ->Arg(kChecklistRecipients)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ChecklistRunOffline", BM_ChecklistRunOffline)
        ->Arg(kChecklistRecipients)->Unit(benchmark::kMillisecond);
    const std::string steps = "/" + std::to_string(kStepsRecipients);
    const std::string checklist = "/" + std::to_string(kChecklistRecipients);
    const int status = plumet_bench::run(argc, argv,
                                         {{"BM_Steps" + steps, "BM_Baseline_SelectRows" + steps},
                                          {"BM_ChecklistRunOffline" + checklist, "BM_Baseline_SelectRows" + checklist}});
    for (auto& [n, context] : contexts()) {
        context.doc.lock().document().reset();
        for (const char* ext : {"", "-wal", "-shm"}) fs::remove(sized_path(n).string() + ext);
    }
    return status;
}
