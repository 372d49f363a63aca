// The account's block lists at scale, each against a bare baseline in the same run:
// - a full synchronisation of a 500,000-entry STOP list from a loopback web API (served by a child process,
//   so that the peak memory counted is the synchronisation's own), against a bare download of the same answer
//   followed by a bare prepared insert of the same rows, already normalised, in one transaction, into a fresh
//   file of the same tables, the page index and the list's count made at the end; the counter
//   peak_MiB is the process's peak resident memory during one synchronisation, growth_MiB that peak less what
//   was resident as the synchronisation began;
// - blocks_refresh's marking of 1,000,000 recipients against a bare UPDATE of the same rows from a temporary
//   table of the numbers (each iteration moves the marks from one half of the blocked numbers to the other);
// - one page of 200 entries of a 500,000-entry list (first, middle, last page) against a bare prepared SELECT
//   of the same page on an open connection, and against the same SELECT on a connection opened for the page.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sqlite3.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "campaign/blocklists/lists_db.h"
#include "campaign/blocklists/reading.h"
#include "campaign/blocklists/sync.h"
#include "campaign/store/block_reasons.h"
#include "campaign/store/store.h"
#include "campaign_generator.h"
#include "loopback_child.h"
#include "ratio_main.h"
#include "system/http.h"
#include "system/options.h"
#include "webapi/webapi.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kListSize = 500'000;
constexpr std::int64_t kRecipients = 1'000'000;

int g_port = 0;

std::string entry_phone(std::int64_t i) {
    char phone[24];
    std::snprintf(phone, sizeof phone, "+336%08lld", static_cast<long long>(10'000'000 + i));
    return phone;
}

std::string list_body() {
    std::string body = "[";
    body.reserve(static_cast<std::size_t>(kListSize) * 96);
    for (std::int64_t i = 0; i < kListSize; ++i) {
        if (i) body += ',';
        body += "{\"Id\":" + std::to_string(i + 1) + ",\"PhoneNumber\":\"" + entry_phone(i) +
                "\",\"DateAdded\":\"2024-05-01 10:00:00\",\"Source\":\"sms\"}";
    }
    body += ']';
    return body;
}

// The loopback web API in a child process: the 500,000-entry STOP list and an empty NPAI list.
pid_t start_server() {
    const plumet_bench::LoopbackChild child = plumet_bench::serve_in_child([](httplib::Server& server) {
        static const std::string body = list_body();
        server.Get("/blacklist", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("x-plumet-details", "1");
            res.set_content(body, "application/json");
        });
        server.Get("/bouncelist", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("[]", "application/json");
        });
    });
    g_port = child.port;
    return child.pid;
}

plumet::ApiAccess access() { return plumet::ApiAccess{"http://127.0.0.1:" + std::to_string(g_port), "token"}; }

fs::path temp_file(const std::string& name) { return fs::temp_directory_path() / name; }

void remove_db(const fs::path& p) {
    for (const char* ext : {"", "-wal", "-shm"}) fs::remove(p.string() + ext);
}

// The peak resident memory (VmHWM) since the last reset, in KiB; the reset brings it down to what is resident
// now, after the heap gave back what it could.
void reset_peak_memory() {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}
double status_mib(std::string_view field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(field)) return std::stod(line.substr(field.size())) / 1024.0;
    return 0;
}
double peak_memory_mib() { return status_mib("VmHWM:"); }
double resident_memory_mib() { return status_mib("VmRSS:"); }

void BM_Baseline_BareDownloadAndInsert(benchmark::State& state) {
    const fs::path p = temp_file("plumet_bench_bare_lists.db");
    std::vector<std::string> numbers;
    for (std::int64_t i = 0; i < kListSize; ++i) numbers.push_back(entry_phone(i).substr(1));
    auto client = plumet::HttpClientBuilder().no_proxy().timeout(std::chrono::seconds(120)).build();
    if (!client) return state.SkipWithError(client.error().c_str());
    for (auto _ : state) {
        plumet::HttpRequest request;
        request.url = access().base + "/blacklist?lastid=0&details=1";
        auto answer = client->send(request);
        if (!answer || answer->body.size() < 1000) return state.SkipWithError("download");
        answer->body = {};
        remove_db(p);
        sqlite3* db = nullptr;
        sqlite3_open(p.c_str(), &db);
        sqlite3_exec(db,
                     "PRAGMA journal_mode = WAL; CREATE TABLE entries (kind TEXT NOT NULL, msisdn TEXT NOT NULL, id "
                     "INTEGER, added_at INTEGER, source TEXT, PRIMARY KEY (kind, msisdn)) WITHOUT ROWID; CREATE TABLE "
                     "list_counts (kind TEXT PRIMARY KEY, n INTEGER NOT NULL) WITHOUT ROWID; BEGIN",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO entries VALUES ('blacklist', ?1, ?2, 1714550400, 'sms')", -1,
                           &stmt, nullptr);
        for (std::int64_t i = 0; i < kListSize; ++i) {
            sqlite3_bind_text(stmt, 1, numbers[static_cast<std::size_t>(i)].c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int64(stmt, 2, i + 1);
            sqlite3_step(stmt);
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        // The same schema at the end: the page index and the list's count.
        sqlite3_exec(db,
                     "CREATE INDEX entries_newest ON entries (kind, COALESCE(id, 0) DESC, msisdn); INSERT INTO "
                     "list_counts VALUES ('blacklist', (SELECT COUNT(*) FROM entries WHERE kind = 'blacklist')); COMMIT",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    remove_db(p);
    state.SetItemsProcessed(state.iterations() * kListSize);
}
BENCHMARK(BM_Baseline_BareDownloadAndInsert)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FullSync(benchmark::State& state) {
    const fs::path p = temp_file("plumet_bench_lists.db");
    remove_db(p);
    double peak = 0, growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        reset_peak_memory();
        const double before = resident_memory_mib();
        state.ResumeTiming();
        plumet::ListsProgressHandle progress("sync");
        auto done = plumet::sync_blocklist(access(), p, true, progress);
        if (!done || !*done) return state.SkipWithError(done ? "not run" : done.error().message().c_str());
        state.PauseTiming();
        peak = std::max(peak, peak_memory_mib());
        growth = std::max(growth, peak_memory_mib() - before);
        state.ResumeTiming();
    }
    state.counters["peak_MiB"] = peak;
    state.counters["growth_MiB"] = growth;
    state.SetItemsProcessed(state.iterations() * kListSize);
}
BENCHMARK(BM_FullSync)->Unit(benchmark::kMillisecond)->Iterations(3);

// One page, through page_blocklist (its own connection, the count, the page and the display forms), and
// bare: the same page's rows read by a prepared statement on an open connection.
void BM_Page200(benchmark::State& state) {
    const fs::path p = temp_file("plumet_bench_lists.db");
    for (auto _ : state) {
        auto page = plumet::page_blocklist(p, plumet::Kind::Blacklist, "", state.range(0), 200);
        if (!page || page->entries.size() != 200) return state.SkipWithError("page");
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_Page200)->Arg(0)->Arg(kListSize / 2)->Arg(kListSize - 200)->Unit(benchmark::kMillisecond);

void BM_Baseline_BarePage200(benchmark::State& state) {
    const fs::path p = temp_file("plumet_bench_lists.db");
    sqlite3* db = nullptr;
    sqlite3_open(p.c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT msisdn, added_at, source FROM entries WHERE kind = 'blacklist' ORDER BY COALESCE(id, "
                       "0) DESC, msisdn LIMIT 200 OFFSET ?1",
                       -1, &stmt, nullptr);
    for (auto _ : state) {
        sqlite3_bind_int64(stmt, 1, state.range(0));
        int rows = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_blob(stmt, 0));
            ++rows;
        }
        sqlite3_reset(stmt);
        if (rows != 200) return state.SkipWithError("page");
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}
BENCHMARK(BM_Baseline_BarePage200)->Arg(0)->Arg(kListSize / 2)->Arg(kListSize - 200)->Unit(benchmark::kMillisecond);

// The same page read bare on a connection of its own, opened and closed for the page as every reading of the
// lists opens its own: the open, the schema read by the first statement, the page's rows, the close.
void BM_Baseline_BareOpenAndPage200(benchmark::State& state) {
    const fs::path p = temp_file("plumet_bench_lists.db");
    for (auto _ : state) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(p.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT msisdn, added_at, source FROM entries WHERE kind = 'blacklist' ORDER BY "
                           "COALESCE(id, 0) DESC, msisdn LIMIT 200 OFFSET ?1",
                           -1, &stmt, nullptr);
        sqlite3_bind_int64(stmt, 1, state.range(0));
        int rows = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_blob(stmt, 0));
            ++rows;
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        if (rows != 200) return state.SkipWithError("page");
    }
}
BENCHMARK(BM_Baseline_BareOpenAndPage200)->Arg(0)->Arg(kListSize / 2)->Arg(kListSize - 200)->Unit(benchmark::kMillisecond);

// A campaign of 1,000,000 recipients and two block maps, each marking a different 5 % of them (and holding
// numbers outside the campaign), with the same numbers in two temporary tables for the bare UPDATE.
struct Marking {
    fs::path path = temp_file("plumet_bench_marks.plumet");
    plumet::Store store;
    plumet::BlocklistCache maps[2];
};

Marking& marking() {
    static Marking m = [] {
        Marking out;
        plumet_bench::generate_campaign(out.path, kRecipients, 11);
        auto store = plumet::open_store(out.path);
        if (!store) throw std::runtime_error(store.error());
        out.store = std::move(*store);
        auto& conn = out.store.conn;
        if (!conn.exec("UPDATE recipients SET block_reason = NULL, block_seen_at = NULL; "
                       "CREATE TEMP TABLE nums0 (msisdn TEXT PRIMARY KEY, kind TEXT) WITHOUT ROWID; "
                       "CREATE TEMP TABLE nums1 (msisdn TEXT PRIMARY KEY, kind TEXT) WITHOUT ROWID;"))
            throw std::runtime_error("setup");
        auto rows = conn.prepare("SELECT msisdn FROM recipients WHERE msisdn <> '' ORDER BY id");
        std::vector<std::string> msisdns;
        while (rows && rows->step().value_or(false)) msisdns.push_back(rows->text(0));
        rows = {};
        std::mt19937_64 rng(3);
        for (int half = 0; half < 2; ++half) {
            auto ins = conn.prepare("INSERT OR REPLACE INTO temp.nums" + std::to_string(half) + " VALUES (?1, ?2)");
            const auto add = [&](const std::string& number, bool bounce) {
                out.maps[half][number] = bounce;
                (void)ins->bind_all(number, bounce ? "bouncelist" : "blacklist").run();
                ins->reset();
            };
            for (std::size_t i = static_cast<std::size_t>(half); i < msisdns.size(); i += 40)
                add(msisdns[i], rng() % 4 == 0);
            for (int i = 0; i < 200'000; ++i) add("3379" + std::to_string(10'000'000 + half * 1'000'000 + i), false);
        }
        return out;
    }();
    return m;
}

void BM_BlocksRefresh1M(benchmark::State& state) {
    Marking& m = marking();
    int turn = 0;
    std::int64_t changed = 0;
    for (auto _ : state) {
        auto r = plumet::refresh_block_reasons(m.store, m.maps[turn]);
        if (!r) return state.SkipWithError(r.error().c_str());
        changed = *r;
        turn ^= 1;
    }
    state.counters["changed"] = static_cast<double>(changed);
}
BENCHMARK(BM_BlocksRefresh1M)->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_Baseline_BareUpdate1M(benchmark::State& state) {
    Marking& m = marking();
    int turn = 0;
    std::int64_t changed = 0;
    for (auto _ : state) {
        const std::string t = "temp.nums" + std::to_string(turn);
        const std::int64_t before = m.store.conn.total_changes();
        if (!m.store.conn.exec("UPDATE recipients SET block_reason = (SELECT kind FROM " + t +
                               " n WHERE n.msisdn = recipients.msisdn), block_seen_at = strftime('%Y-%m-%dT%H:%M:%fZ', "
                               "'now') WHERE block_reason IS NOT (SELECT kind FROM " + t +
                               " n WHERE n.msisdn = recipients.msisdn)"))
            return state.SkipWithError("update");
        changed = m.store.conn.total_changes() - before;
        turn ^= 1;
    }
    state.counters["changed"] = static_cast<double>(changed);
}
BENCHMARK(BM_Baseline_BareUpdate1M)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace

int main(int argc, char** argv) {
    plumet::AppOptions options;
    options.proxy.mode = "direct";
    plumet::replace_options(options);
    const pid_t server = start_server();
    const int rc = plumet_bench::run(argc, argv,
                                     {{"BM_FullSync/iterations:3", "BM_Baseline_BareDownloadAndInsert/iterations:3"},
                                      {"BM_Page200/0", "BM_Baseline_BarePage200/0"},
                                      {"BM_Page200/0", "BM_Baseline_BareOpenAndPage200/0"},
                                      {"BM_Page200/499800", "BM_Baseline_BareOpenAndPage200/499800"},
                                      {"BM_Page200/250000", "BM_Baseline_BarePage200/250000"},
                                      {"BM_Page200/499800", "BM_Baseline_BarePage200/499800"},
                                      {"BM_BlocksRefresh1M/iterations:4", "BM_Baseline_BareUpdate1M/iterations:4"}});
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    for (const char* name : {"plumet_bench_lists.db", "plumet_bench_marks.plumet"}) remove_db(temp_file(name));
    return rc;
}
