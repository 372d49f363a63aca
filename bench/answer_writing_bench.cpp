// Writing the two largest answers to the page: a window of 1,000 recipient rows of 30 columns, and the ids of
// a view of 1,000,000 rows. Each is measured from the records to the JSON text (conversion to the answer,
// its check, and the text), against the bare text writing of an equal, already built value by the JSON
// library.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "model/grid_answers.h"
#include "model/operation_results.h"
#include "ratio_main.h"

namespace {

using plumet::json::Value;

// The list is built once, on the first call, and kept for the whole run. The benchmarks call this
// as an argument, before their timed loops, so the generation is not measured. The fixed seed
// draws the same values for the answer and for its baseline.
const std::vector<plumet::RecipientRow>& rows() {
    static const std::vector<plumet::RecipientRow> list = [] {
        std::mt19937_64 rng(11);
        std::vector<plumet::RecipientRow> out;
        for (std::int64_t i = 0; i < 1000; ++i) {
            plumet::RecipientRow r;
            r.id = 100000 + i;
            // The added number lies between 10000000 and 99999998, so it has eight digits and the
            // msisdn eleven.
            r.msisdn = "336" + std::to_string(10000000 + rng() % 89999999);
            // Dropping "33" and putting a 0 in front gives the national form: 33612345678 becomes
            // 612345678, then 0612345678.
            r.phone = r.msisdn.substr(2).insert(0, 1, '0');
            r.country = "FR";
            r.state = rng() % 7 ? plumet::RecipientState::ok : plumet::RecipientState::duplicate;
            if (rng() % 4 == 0) r.highlight = static_cast<std::int64_t>(1 + rng() % 10);
            if (rng() % 3 == 0) r.sent_at = "2026-02-01T10:00:00Z";
            // About one cell in five is empty; the others end in an accented letter, so the writer
            // also meets text beyond ASCII.
            for (int c = 0; c < 30; ++c)
                r.values.push_back(rng() % 5 ? "valeur " + std::to_string(rng() % 100000) + " é" : "");
            out.push_back(std::move(r));
        }
        return out;
    }();
    return list;
}

// The ids run 7, 10, 13 and so on up to 3 * 999999 + 7 = 3000004.
const std::vector<std::int64_t>& ids() {
    static const std::vector<std::int64_t> list = [] {
        std::vector<std::int64_t> out(1000000);
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::int64_t>(3 * i + 7);
        return out;
    }();
    return list;
}

template <class T>
void answer_text(benchmark::State& state, const T& result) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto answer = plumet::to_json(result);
        if (!answer) state.SkipWithError(answer.error().c_str());
        const std::string text = plumet::json::to_compact_text(*answer);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    // The text has the same length in each iteration, so the last size times the iterations gives
    // the bytes written.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

// The caller builds the value beforehand, so the loop times nothing but dump().
void bare_dump(benchmark::State& state, const Value& value) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = value.dump();
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

void BM_Baseline_RowsDump(benchmark::State& state) {
    // Static because the library may call this function several times while it settles the
    // iteration count; the conversion then runs once.
    static const Value value = plumet::json::to_value(rows());
    bare_dump(state, value);
}
BENCHMARK(BM_Baseline_RowsDump)->Unit(benchmark::kMillisecond);

void BM_RowsAnswer(benchmark::State& state) { answer_text(state, rows()); }
BENCHMARK(BM_RowsAnswer)->Unit(benchmark::kMillisecond);

void BM_Baseline_IdsDump(benchmark::State& state) {
    static const Value value = plumet::json::to_value(ids());
    bare_dump(state, value);
}
BENCHMARK(BM_Baseline_IdsDump)->Unit(benchmark::kMillisecond);

void BM_IdsAnswer(benchmark::State& state) { answer_text(state, ids()); }
BENCHMARK(BM_IdsAnswer)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return plumet_bench::run(argc, argv, {{"BM_RowsAnswer", "BM_Baseline_RowsDump"},
                                          {"BM_IdsAnswer", "BM_Baseline_IdsDump"}});
}
