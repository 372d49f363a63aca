// Reading a 10 MB array of small records: our reader (from text, and from a parsed value) against the bare
// parse of the same text by the JSON library; and what the nesting limit costs on the way of a big page
// message: the parse with the limit, and the check of a parsed value that doc_call makes.
#include <benchmark/benchmark.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "model/json/record.h"
#include "ratio_main.h"

namespace bench_records {

// The generated text gives all five keys in each record. The optional note takes both null and
// string values, so reading it covers both branches.
struct Row {
    std::int64_t id = 0;
    std::string phone;
    bool sent = false;
    std::optional<std::string> note;
    std::uint32_t highlight = 0;
};

}  // namespace bench_records

// This specialisation has to stay outside the anonymous namespace below and ahead of the first
// from_text or from_value call on Row, since a template cannot be specialised after it has been
// implicitly instantiated.
template <>
inline constexpr auto plumet::json::json_form<bench_records::Row> = plumet::json::record<bench_records::Row>(
    "Row", plumet::json::field("id", &bench_records::Row::id), plumet::json::field("phone", &bench_records::Row::phone),
    plumet::json::field("sent", &bench_records::Row::sent), plumet::json::field("note", &bench_records::Row::note),
    plumet::json::field("highlight", &bench_records::Row::highlight).defaulted());

namespace {

// Built on the first call and kept for the whole process, so the benchmarks all read the same
// bytes. The fixed seed gives the same text again on each run of the same build.
const std::string& ten_megabytes() {
    static const std::string text = [] {
        std::mt19937_64 rng(7);
        std::string out = "[";
        // The size is tested before a record is added, so the last record is always whole and the
        // text ends slightly above 10 MiB.
        for (std::int64_t i = 0; out.size() < 10 * 1024 * 1024; ++i) {
            if (i) out += ",";
            // The number drawn lies between 10000000 and 99999998, so it always has eight digits
            // and needs no padding. About two notes in three are null; the others hold escaped
            // quotes, which the parser has to unescape.
            out += R"({"id":)" + std::to_string(i) + R"(,"phone":"+336)" + std::to_string(10000000 + rng() % 89999999) +
                   R"(","sent":)" + (rng() % 2 ? "true" : "false") + R"(,"note":)" +
                   (rng() % 3 ? "null" : R"("rappeler \"vite\"")") + R"(,"highlight":)" + std::to_string(rng() % 11) +
                   "}";
        }
        return out + "]";
    }();
    return text;
}

void BM_Baseline_LibraryParse(benchmark::State& state) {
    // Fetched before the loop, so that building the text on first use stays out of the timing.
    const std::string& text = ten_megabytes();
    for (auto _ : state) benchmark::DoNotOptimize(plumet::json::Value::parse(text));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_Baseline_LibraryParse)->Unit(benchmark::kMillisecond);

void BM_RecordsFromText(benchmark::State& state) {
    const std::string& text = ten_megabytes();
    for (auto _ : state) {
        auto rows = plumet::json::from_text<std::vector<bench_records::Row>>(text);
        if (!rows) state.SkipWithError(rows.error().c_str());
        benchmark::DoNotOptimize(rows);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_RecordsFromText)->Unit(benchmark::kMillisecond);

// The parse is inside the timed loop, so what this takes beyond the baseline is the cost of
// turning the value into rows.
void BM_RecordsFromParsedValue(benchmark::State& state) {
    const std::string& text = ten_megabytes();
    for (auto _ : state) {
        auto rows = plumet::json::from_value<std::vector<bench_records::Row>>(plumet::json::Value::parse(text));
        if (!rows) state.SkipWithError(rows.error().c_str());
        benchmark::DoNotOptimize(rows);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_RecordsFromParsedValue)->Unit(benchmark::kMillisecond);

void BM_ParseTextWithTheNestingLimit(benchmark::State& state) {
    const std::string& text = ten_megabytes();
    for (auto _ : state) {
        auto value = plumet::json::parse_text(text);
        if (!value) state.SkipWithError(value.error().message.c_str());
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseTextWithTheNestingLimit)->Unit(benchmark::kMillisecond);

// The check walks a value that is already built, a second pass after the parse. The records are
// flat objects in one array, two levels deep, so it is timed on wide data, not deep data.
void BM_ParseThenCheckNesting(benchmark::State& state) {
    const std::string& text = ten_megabytes();
    for (auto _ : state) {
        const plumet::json::Value value = plumet::json::Value::parse(text);
        if (!plumet::json::check_nesting(value)) state.SkipWithError("too deep");
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseThenCheckNesting)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Each pair is a benchmark and its baseline, matched by registered name: renaming a function
    // above means changing its string here too.
    return plumet_bench::run(argc, argv, {{"BM_RecordsFromText", "BM_Baseline_LibraryParse"},
                                          {"BM_RecordsFromParsedValue", "BM_Baseline_LibraryParse"},
                                          {"BM_ParseTextWithTheNestingLimit", "BM_Baseline_LibraryParse"},
                                          {"BM_ParseThenCheckNesting", "BM_Baseline_LibraryParse"}});
}
