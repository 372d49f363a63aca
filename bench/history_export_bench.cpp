// The account's history of 1,000 sendings of 100 messages (100,000 statuses, a reply for one message in ten) made
// into its sheet rows, against the bare copy of the same texts into rows of nine cells in the same run (no phone
// number read, no date converted, no reply matched); and the status pages of the web API grouped by sending,
// against the bare copy of each element's texts. Also prints the heap that the grouped statuses hold against the
// heap of the same elements kept as parsed JSON.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "auth/session_store.h"
#include "campaign/results/history_export.h"
#include "ratio_main.h"

namespace {

constexpr int kSendings = 1000;
constexpr int kPerSending = 100;
constexpr int kPageSize = 1000;

std::string two(int v) { return std::string(1, static_cast<char>('0' + v / 10 % 10)) + static_cast<char>('0' + v % 10); }

// When sending s went: its sendings spread over the months, days and hours.
std::string sent_on(int s) { return "2026-" + two(1 + s % 12) + "-" + two(1 + s % 28) + "T" + two(s % 24) + ":15:00Z"; }

// The status pages as the web API sends them: each element with the keys the sheet reads and a few it does not.
const std::vector<plumet::json::Value>& status_pages() {
    static const std::vector<plumet::json::Value> pages = [] {
        std::vector<plumet::json::Value> out;
        plumet::json::Value page = plumet::json::Value::array();
        for (int s = 0; s < kSendings; ++s) {
            const std::string sent = sent_on(s);
            for (int m = 0; m < kPerSending; ++m) {
                const int n = s * kPerSending + m;
                page.push_back({{"SendingId", 100000 + s},
                                {"Token", "tok" + std::to_string(n)},
                                {"Recipient", "+336" + std::to_string(10000000 + n)},
                                {"Message", "Bonjour, les soldes commencent samedi dans votre magasin. STOP au 36111"},
                                {"StatusCode", 10},
                                {"StatusState", "delivered"},
                                {"StatusDescFr", "Remis"},
                                {"StatusDesc", "Delivered"},
                                {"StatusUpdatedOn", sent},
                                {"SentOn", sent},
                                {"Sender", "Pizza75"},
                                {"Price", 0.05}});
                if (page.size() == kPageSize) out.push_back(std::exchange(page, plumet::json::Value::array()));
            }
        }
        if (!page.empty()) out.push_back(std::move(page));
        return out;
    }();
    return pages;
}

plumet::HistoryReading reading() {
    plumet::HistoryReading out;
    plumet::json::Value replies = plumet::json::Value::array();
    for (int s = 0; s < kSendings; ++s) {
        const std::string id = std::to_string(100000 + s);
        out.sendings.push_back(plumet::history_sending_of(plumet::json::Value{
            {"SendingId", id}, {"SentOn", sent_on(s)},
            {"Campaign", "Soldes " + id}, {"Source", "APP"}, {"Sender", "Pizza75"}}));
        for (int m = 0; m < kPerSending; m += 10)
            replies.push_back({{"SendingId", id}, {"Token", "tok" + std::to_string(s * kPerSending + m)},
                               {"From", "+336" + std::to_string(10000000 + s * kPerSending + m)},
                               {"Message", "Oui"}, {"ReceivedOn", "2026-03-02T10:00:00Z"}});
    }
    for (const plumet::json::Value& page : status_pages()) plumet::group_records_by_sending(out.statuses, page);
    plumet::group_records_by_sending(out.replies, replies);
    return out;
}

void BM_HistorySheet(benchmark::State& state) {
    plumet::set_account_timezone("Europe/Paris");
    const plumet::HistorySheetTexts texts = plumet::history_sheet_texts();
    const plumet::HistoryReading source = reading();
    for (auto _ : state) {
        state.PauseTiming();
        plumet::HistoryReading copy = source;
        state.ResumeTiming();
        plumet::HistorySheet sheet = plumet::history_sheet(std::move(copy), texts);
        benchmark::DoNotOptimize(sheet.rows.data());
        state.PauseTiming();
        sheet = {};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kSendings * kPerSending);
}

// The same statuses put into rows of nine cells as they stand, sending after sending.
void BM_BareRows(benchmark::State& state) {
    const plumet::HistoryReading source = reading();
    for (auto _ : state) {
        state.PauseTiming();
        plumet::HistoryReading copy = source;
        state.ResumeTiming();
        std::vector<std::vector<std::string>> rows;
        for (const plumet::HistorySending& sending : copy.sendings) {
            auto it = copy.statuses.find(sending.id);
            if (it == copy.statuses.end()) continue;
            for (plumet::HistoryStatus& status : it->second.records)
                rows.push_back({*sending.sent_on, sending.campaign, sending.source, sending.sender,
                                std::move(status.recipient), std::move(status.message), std::move(status.status_fr),
                                std::move(status.updated_on), std::string()});
        }
        benchmark::DoNotOptimize(rows.data());
        state.PauseTiming();
        rows = {};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kSendings * kPerSending);
}

void BM_GroupStatusPages(benchmark::State& state) {
    for (auto _ : state) {
        plumet::StatusesBySending statuses;
        for (const plumet::json::Value& page : status_pages()) plumet::group_records_by_sending(statuses, page);
        benchmark::DoNotOptimize(statuses.size());
    }
    state.SetItemsProcessed(state.iterations() * kSendings * kPerSending);
}

// The six texts of every element copied, in a list of their own.
void BM_BareCopyOfPages(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<plumet::HistoryStatus> all;
        for (const plumet::json::Value& page : status_pages())
            for (const plumet::json::Value& e : page)
                all.push_back({e["Token"].get<std::string>(), e["Recipient"].get<std::string>(),
                               e["Message"].get<std::string>(), e["StatusDescFr"].get<std::string>(),
                               e["StatusDesc"].get<std::string>(), e["StatusUpdatedOn"].get<std::string>()});
        benchmark::DoNotOptimize(all.data());
    }
    state.SetItemsProcessed(state.iterations() * kSendings * kPerSending);
}

BENCHMARK(BM_HistorySheet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupStatusPages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareCopyOfPages)->Unit(benchmark::kMillisecond);

// The heap in use, in bytes.
std::size_t heap_in_use() { return mallinfo2().uordblks; }

void print_heap_held() {
    const std::vector<plumet::json::Value>& pages = status_pages();
    const std::size_t start = heap_in_use();
    {
        plumet::StatusesBySending statuses;
        for (const plumet::json::Value& page : pages) plumet::group_records_by_sending(statuses, page);
        const std::size_t grouped = heap_in_use() - start;
        std::vector<plumet::json::Value> kept;
        for (const plumet::json::Value& page : pages)
            for (const plumet::json::Value& e : page) kept.push_back(e);
        const std::size_t as_json = heap_in_use() - start - grouped;
        std::printf("heap held by %d statuses: grouped %.1f MB (%zu bytes a status), as parsed JSON %.1f MB (%zu bytes "
                    "a status)\n",
                    kSendings * kPerSending, grouped / 1e6, grouped / (kSendings * kPerSending), as_json / 1e6,
                    as_json / (kSendings * kPerSending));
    }
}

}  // namespace

int main(int argc, char** argv) {
    print_heap_held();
    return plumet_bench::run(argc, argv, {{"BM_HistorySheet", "BM_BareRows"}, {"BM_GroupStatusPages", "BM_BareCopyOfPages"}});
}
