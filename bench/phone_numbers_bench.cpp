// Phone normalisation of seeded French numbers: the serial loop against a bare parse + format by the numbering
// plan of the same numbers (one core, CPU time), and the list form (worker processes on long lists) against
// the serial loop (wall-clock time), at 10,000 and 100,000 numbers, and 1,000,000 with PLUMET_BENCH_LARGE=1;
// beside it the list split between workers on every core whatever its length, which shows where they pay.
// Also what one worker process costs to start: the executable started and given no number, one, 1,000 and
// 10,000 (less the serial time of as many: its numbering plan made and warmed), which a worker must earn back.
// Then one, two, four and eight workers started at once. The workers of the list form are this benchmark's own
// executable, much quicker to start than the program's (--worker-exe times the program's own starts).
//   phone_numbers_bench --phones=10000,50000     other sizes (to find where the workers start to pay)
//   phone_numbers_bench --worker-exe=PATH        the start of another executable, such as the program itself
// On a busy machine add --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true: the median of
// the repetitions is kept. The CPU time of the list form counts its worker processes ("cpu_all", per iteration).
#include <benchmark/benchmark.h>
#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "campaign/message/phone_numbers.h"
#include "campaign/message/phone_workers.h"

extern char** environ;

namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

std::vector<std::size_t> g_sizes;
std::string g_worker_exe = "/proc/self/exe";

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

const std::vector<std::string>& all_numbers() {
    static const std::vector<std::string> v =
        seeded_numbers(g_sizes.empty() ? 0 : *std::max_element(g_sizes.begin(), g_sizes.end()));
    return v;
}

// The first n seeded numbers (the seeding gives the same ones whatever the largest size).
std::span<const std::string> numbers(const benchmark::State& state) {
    return std::span(all_numbers()).first(static_cast<std::size_t>(state.range(0)));
}

void set_items(benchmark::State& state) { state.SetItemsProcessed(state.iterations() * state.range(0)); }

double cpu_seconds(int who) {
    rusage u{};
    ::getrusage(who, &u);
    const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

// The processor time of this process and of the children it waited for, per iteration.
class AllCpu {
public:
    AllCpu() : start_(now()) {}
    void report(benchmark::State& state) const {
        state.counters["cpu_all"] = benchmark::Counter((now() - start_) / static_cast<double>(state.iterations()));
    }

private:
    static double now() { return cpu_seconds(RUSAGE_SELF) + cpu_seconds(RUSAGE_CHILDREN); }
    double start_;
};

// Baseline: what any use of the numbering plan costs, a parse of the typed text and its E.164 form.
void BM_Baseline_ParseFormat(benchmark::State& state) {
    const PhoneNumberUtil& plan = *PhoneNumberUtil::GetInstance();
    for (auto _ : state) {
        for (const auto& s : numbers(state)) {
            PhoneNumber n;
            std::string e164;
            if (plan.Parse(s, "FR", &n) == PhoneNumberUtil::NO_PARSING_ERROR)
                plan.Format(n, PhoneNumberUtil::E164, &e164);
            benchmark::DoNotOptimize(e164);
        }
    }
    set_items(state);
}

// The serial loop: one number after the other on this thread.
void BM_NormalizePhone(benchmark::State& state) {
    for (auto _ : state)
        for (const auto& s : numbers(state)) benchmark::DoNotOptimize(plumet::normalize_phone(s));
    set_items(state);
}

// The list form as its callers use it.
void BM_NormalizePhones(benchmark::State& state) {
    const AllCpu cpu;
    for (auto _ : state) benchmark::DoNotOptimize(plumet::normalize_phones(numbers(state)));
    cpu.report(state);
    set_items(state);
}

// The list split between as many workers as there are cores (32 at most), whatever its length: where starting
// them begins to pay, against the serial loop at each size.
void BM_WorkersOnEveryCore(benchmark::State& state) {
    const AllCpu cpu;
    const std::size_t workers = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), 32);
    for (auto _ : state) benchmark::DoNotOptimize(plumet::normalize_phones_by_workers(numbers(state), workers));
    cpu.report(state);
    set_items(state);
}

// One worker process started, given `count` numbers in the workers' request form, and waited for.
bool run_one_worker(std::uint32_t count) {
    std::string request;
    const auto put_u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) request.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
    };
    put_u32(count);
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::string& text = all_numbers().empty() ? std::string("06 12 34 56 78") : all_numbers()[k % all_numbers().size()];
        put_u32(static_cast<std::uint32_t>(text.size()));
        request += text;
    }
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> env_texts;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "PLUMET_PHONE_WORKER=", 20) != 0) env_texts.emplace_back(*e);
    env_texts.emplace_back("PLUMET_PHONE_WORKER=1");
    std::vector<char*> envp;
    for (std::string& e : env_texts) envp.push_back(e.data());
    envp.push_back(nullptr);
    char name[] = "plumet-phones";
    char* argv[] = {name, nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, g_worker_exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    bool ok = rc == 0;
    for (std::size_t at = 0; ok && at < request.size();) {
        const ssize_t n = ::write(in[1], request.data() + at, request.size() - at);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) at += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
    std::size_t answered = 0;
    char buffer[1 << 16];
    for (ssize_t n; ok && (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) answered += static_cast<std::size_t>(n);
    }
    ::close(out[0]);
    int status = 0;
    if (rc == 0)
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0 && (answered > 0) == (count > 0);
}

void BM_WorkerStart(benchmark::State& state) {
    const AllCpu cpu;
    for (auto _ : state)
        if (!run_one_worker(static_cast<std::uint32_t>(state.range(0)))) {
            state.SkipWithError("the worker process failed");
            return;
        }
    cpu.report(state);
}

// `range(0)` workers started at once and given no number: what starting several costs when they slow each other
// down (the loader of each maps and links the same libraries).
void BM_WorkersStartTogether(benchmark::State& state) {
    const AllCpu cpu;
    for (auto _ : state) {
        std::vector<char> ok(static_cast<std::size_t>(state.range(0)), 0);
        std::vector<std::thread> starters;
        for (std::size_t w = 0; w < ok.size(); ++w) starters.emplace_back([&ok, w] { ok[w] = run_one_worker(0); });
        for (auto& t : starters) t.join();
        if (std::find(ok.begin(), ok.end(), 0) != ok.end()) {
            state.SkipWithError("a worker process failed");
            return;
        }
    }
    cpu.report(state);
}

// Keeps the time per iteration of each benchmark, the median of its repetitions when there are several, and
// prints the ratios once all have run: the serial loop against the bare parse on CPU time (one core), the list
// form against the serial loop on wall-clock time.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (r.error_occurred || (r.run_type != Run::RT_Iteration && !median)) continue;
            Best& b = best_[r.run_name.str()];
            if (b.median && !median) continue;
            b.median = median;
            b.cpu = r.GetAdjustedCPUTime();
            b.real = r.GetAdjustedRealTime();
            if (auto c = r.counters.find("cpu_all"); c != r.counters.end()) b.cpu_all = c->second.value;
        }
    }
    void print_ratios() {
        std::printf("\n%u cores\n", std::thread::hardware_concurrency());
        for (const std::size_t n : g_sizes) {
            std::string arg = std::to_string(n);
            arg.insert(arg.begin(), '/');
            arg += "/real_time";
            const Best base = best_["BM_Baseline_ParseFormat" + arg];
            const Best serial = best_["BM_NormalizePhone" + arg];
            const Best list = best_["BM_NormalizePhones" + arg];
            if (base.cpu > 0 && serial.cpu > 0)
                std::printf("ratio BM_NormalizePhone/%zu / BM_Baseline_ParseFormat/%zu = %.2f (cpu, one core)\n", n, n,
                            serial.cpu / base.cpu);
            const Best every_core = best_["BM_WorkersOnEveryCore" + arg];
            for (const auto& [name, b] : {std::pair{"BM_NormalizePhones", list}, {"BM_WorkersOnEveryCore", every_core}})
                if (serial.real > 0 && b.real > 0)
                    std::printf("ratio %s/%zu / BM_NormalizePhone/%zu = %.2f (wall; speed-up %.2fx; cpu of all "
                                "processes %.2f)\n",
                                name, n, n, b.real / serial.real, serial.real / b.real,
                                serial.cpu > 0 ? b.cpu_all * 1e3 / serial.cpu : 0.0);
        }
    }

private:
    struct Best {
        double cpu = 0, real = 0, cpu_all = 0;
        bool median = false;
    };
    std::map<std::string, Best> best_;
};

std::vector<std::size_t> parse_sizes(const char* text) {
    std::vector<std::size_t> out;
    for (const char* p = text; *p;) {
        char* end = nullptr;
        out.push_back(std::strtoull(p, &end, 10));
        p = *end == ',' ? end + 1 : end;
        if (end == p && *p) break;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--phones=", 9) == 0) {
            g_sizes = parse_sizes(argv[i] + 9);
        } else if (std::strncmp(argv[i], "--worker-exe=", 13) == 0) {
            g_worker_exe = argv[i] + 13;
        } else {
            args.push_back(argv[i]);
        }
    }
    if (g_sizes.empty()) {
        g_sizes = {10'000, 100'000};
        if (const char* large = std::getenv("PLUMET_BENCH_LARGE"); large && std::string(large) == "1")
            g_sizes.push_back(1'000'000);
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
    all_numbers();  // the seeded set is made before any timing
    using Fn = void (*)(benchmark::State&);
    const std::pair<const char*, Fn> sized[] = {
        {"BM_Baseline_ParseFormat", BM_Baseline_ParseFormat},
        {"BM_NormalizePhone", BM_NormalizePhone},
        {"BM_NormalizePhones", BM_NormalizePhones},
        {"BM_WorkersOnEveryCore", BM_WorkersOnEveryCore},
    };
    for (const std::size_t size : g_sizes)
        for (const auto& [name, fn] : sized)
            benchmark::RegisterBenchmark(name, fn)->Arg(static_cast<std::int64_t>(size))->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("BM_WorkerStart", BM_WorkerStart)->Arg(0)->Arg(1)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("BM_WorkersStartTogether", BM_WorkersStartTogether)
        ->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
