// Phone normalisation of seeded French numbers against a bare parse + format by the numbering plan of the same
// numbers, and the speed-up of the parallel form over the serial one.
//   phone_numbers_bench                    10,000 numbers per iteration
//   phone_numbers_bench --phones=1000000   the import-sized run (add --benchmark_repetitions=3
//                                          --benchmark_enable_random_interleaving=true on a busy machine)
#include <benchmark/benchmark.h>
#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "campaign/message/phone_numbers.h"

namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

std::size_t g_count = 10000;

std::string two(unsigned v) {
    char b[3] = {static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10), 0};
    return b;
}

// French numbers as people type them: mostly mobiles in every usual form, some landlines, some overseas
// numbers in national form, a few too short.
std::vector<std::string> seeded_numbers(std::size_t n) {
    std::mt19937_64 rng(20240501);
    std::vector<std::string> out;
    out.reserve(n);
    const char* overseas[] = {"0692", "0693", "0690", "0694", "0696", "0262", "0590", "0594", "0596"};
    for (std::size_t i = 0; i < n; ++i) {
        const auto r = rng();
        const unsigned a = r % 100, b = (r >> 8) % 100, c = (r >> 16) % 100, d = (r >> 24) % 100;
        const unsigned kind = (r >> 32) % 100;
        const std::string lead = kind < 60 ? ((r >> 40) % 4 == 0 ? "7" : "6") : std::to_string(1 + (r >> 40) % 5);
        const std::string rest = two(a) + " " + two(b) + " " + two(c) + " " + two(d);
        std::string s;
        switch ((r >> 48) % 10) {
            case 0: case 1: case 2: s = "0" + lead + " " + rest; break;
            case 3: s = "0" + lead + two(a) + two(b) + two(c) + two(d); break;
            case 4: s = "+33 " + lead + " " + rest; break;
            case 5: s = "+33" + lead + two(a) + two(b) + two(c) + two(d); break;
            case 6: s = "0033 " + lead + " " + rest; break;
            case 7: s = "+33 (0)" + lead + " " + rest; break;
            case 8: s = "0" + lead + "." + two(a) + "." + two(b) + "." + two(c) + "." + two(d); break;
            default: s = std::string(overseas[(r >> 56) % 9]) + " " + two(b) + " " + two(c) + " " + two(d); break;
        }
        if (kind >= 97) s.resize(s.size() - 3);  // too short
        out.push_back(std::move(s));
    }
    return out;
}

const std::vector<std::string>& numbers() {
    static const std::vector<std::string> v = seeded_numbers(g_count);
    return v;
}

void set_items(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(numbers().size()));
}

// Baseline: what any use of the numbering plan costs, a parse of the typed text and its E.164 form.
void BM_Baseline_ParseFormat(benchmark::State& state) {
    const PhoneNumberUtil& plan = *PhoneNumberUtil::GetInstance();
    for (auto _ : state) {
        for (const auto& s : numbers()) {
            PhoneNumber n;
            std::string e164;
            if (plan.Parse(s, "FR", &n) == PhoneNumberUtil::NO_PARSING_ERROR)
                plan.Format(n, PhoneNumberUtil::E164, &e164);
            benchmark::DoNotOptimize(e164);
        }
    }
    set_items(state);
}
BENCHMARK(BM_Baseline_ParseFormat)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NormalizePhone(benchmark::State& state) {
    for (auto _ : state)
        for (const auto& s : numbers()) benchmark::DoNotOptimize(plumet::normalize_phone(s));
    set_items(state);
}
BENCHMARK(BM_NormalizePhone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NormalizePhonesParallel(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(plumet::normalize_phones(numbers()));
    set_items(state);
    state.counters["threads"] = std::thread::hardware_concurrency();
}
BENCHMARK(BM_NormalizePhonesParallel)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same list by threads of this process alone, which share the numbering plan's pattern lock.
void BM_NormalizePhonesThreadsOnly(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(plumet::normalize_phones_in_process(numbers()));
    set_items(state);
}
BENCHMARK(BM_NormalizePhonesThreadsOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps the best time per iteration of each benchmark over its repetitions and prints the ratios once all
// have run: the one-core ratio on CPU time, the speed-up on wall-clock time.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            Best& b = best_[r.run_name.function_name];
            b.cpu = b.cpu > 0 ? std::min(b.cpu, r.GetAdjustedCPUTime()) : r.GetAdjustedCPUTime();
            b.real = b.real > 0 ? std::min(b.real, r.GetAdjustedRealTime()) : r.GetAdjustedRealTime();
        }
    }
    void print_ratios() {
        const Best base = best_["BM_Baseline_ParseFormat"];
        const Best ours = best_["BM_NormalizePhone"];
        const Best parallel = best_["BM_NormalizePhonesParallel"];
        const Best threads = best_["BM_NormalizePhonesThreadsOnly"];
        std::printf("\n%zu seeded numbers per iteration\n", g_count);
        if (base.cpu > 0 && ours.cpu > 0)
            std::printf("normalize_phone vs bare parse + format, one core (CPU time): %.2f (goal >= 0.90)\n",
                        base.cpu / ours.cpu);
        if (ours.real > 0 && parallel.real > 0)
            std::printf("normalize_phones speed-up on %u cores (wall-clock): %.2fx\n",
                        std::thread::hardware_concurrency(), ours.real / parallel.real);
        if (ours.real > 0 && threads.real > 0)
            std::printf("threads of one process alone: %.2fx\n", ours.real / threads.real);
    }

private:
    struct Best {
        double cpu = 0, real = 0;
    };
    std::map<std::string, Best> best_;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--phones=", 9) == 0) {
            g_count = std::strtoull(argv[i] + 9, nullptr, 10);
        } else {
            args.push_back(argv[i]);
        }
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
    numbers();  // the seeded set is made before any timing
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
