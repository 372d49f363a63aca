// Reading the arguments of a large row insertion: 100,000 rows (about 8 MB of JSON) read into the Insert
// record, against the bare parse of the same text by the JSON library.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "model/grid_args.h"
#include "model/parse_args.h"
#include "ratio_main.h"

namespace {

constexpr int kRows = 100'000;

const std::string& insert_text() {
    static const std::string text = [] {
        std::mt19937_64 rng(11);
        const char* cities[] = {"Paris", "Lyon", "Brest", "Saint-Étienne", "Aix-en-Provence"};
        std::string out = R"({"source":"paste","rows":[)";
        for (int i = 0; i < kRows; ++i) {
            if (i) out += ",";
            out += R"({"phone":"+336)" + std::to_string(10000000 + rng() % 89999999) + R"(","values":[[1,"Prénom )" +
                   std::to_string(i) + R"("],[2,"Nom )" + std::to_string(rng() % 100000) + R"("],[3,")" +
                   cities[rng() % 5] + R"("]]})";
        }
        return out + "]}";
    }();
    return text;
}

void BM_Baseline_LibraryParse(benchmark::State& state) {
    const std::string& text = insert_text();
    for (auto _ : state) benchmark::DoNotOptimize(plumet::json::Value::parse(text));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_Baseline_LibraryParse)->Unit(benchmark::kMillisecond);

// The operation's path: the arguments arrive parsed, and are read into the record.
void BM_InsertFromParsedArgs(benchmark::State& state) {
    const plumet::json::Value args = plumet::json::Value::parse(insert_text());
    for (auto _ : state) {
        auto insert = plumet::parse_args<plumet::Insert>(args);
        if (!insert || insert->rows.size() != kRows) state.SkipWithError("the rows were not read");
        benchmark::DoNotOptimize(insert);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(insert_text().size()));
}
BENCHMARK(BM_InsertFromParsedArgs)->Unit(benchmark::kMillisecond);

// Parse and read together, from the text.
void BM_InsertParsedThenRead(benchmark::State& state) {
    const std::string& text = insert_text();
    for (auto _ : state) {
        auto insert = plumet::parse_args<plumet::Insert>(plumet::json::Value::parse(text));
        if (!insert || insert->rows.size() != kRows) state.SkipWithError("the rows were not read");
        benchmark::DoNotOptimize(insert);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_InsertParsedThenRead)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    insert_text();  // built once, before any timing
    return plumet_bench::run(argc, argv, {{"BM_InsertFromParsedArgs", "BM_Baseline_LibraryParse"},
                                          {"BM_InsertParsedThenRead", "BM_Baseline_LibraryParse"}});
}
