// Writing an old campaign's conversion model into a new document (columns, recipients with their highlights
// and block reasons, the sending history, the settings), at 100,000 and 1,000,000 recipients, against a bare
// insertion of the same final rows (recipients, sendings and their rows, phones already normalised) into the
// same schema with the same indexes, on the same kind of new document with its temporary triggers dropped: one
// transaction, one prepared statement a table, the page cache that the conversion's bulk insertion takes.
// The memory the writing takes on top of the model is measured in a child process (its peak resident size
// above its size once the model is built and the allocator trimmed) and compared with what the model's rows
// took to build.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "campaign/files/documents.h"
#include "campaign/legacy/legacy.h"
#include "campaign/message/phone_numbers.h"
#include "campaign/store/columns.h"
#include "common/sqlite.h"
#include "process_memory.h"
#include "ratio_main.h"

namespace {

namespace fs = std::filesystem;

fs::path bench_folder() {
    static const fs::path folder = [] {
        fs::path f = fs::temp_directory_path() / ("plumet_legacy_write_bench_" + std::to_string(::getpid()));
        fs::create_directories(f);
        return f;
    }();
    return folder;
}

const std::vector<std::string> kColumns = {"Nom", "Prénom", "Ville", "Code"};
const std::array<const char*, 5> kCities = {"Paris", "Lyon", "Brest", "Saint-Étienne", "Aix-en-Provence"};

// An old campaign of n recipients: one in ten highlighted (one in 97 with a colour outside the table), some
// blocked, a third marked sent, a fifth with a logged message in one of four lots.
plumet::LegacyCampaign legacy_model(std::size_t n) {
    plumet::LegacyCampaign campaign;
    campaign.columns = kColumns;
    campaign.recipients.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        plumet::LegacyRecipient r;
        r.recipient_id = static_cast<std::int64_t>(i + 1);
        const std::string digits = std::to_string(i * 7919 % 100'000'000);
        r.phone = i % 150 == 149 ? "12345" : "06" + std::string(8 - digits.size(), '0') + digits;
        if (i % 100 == 99) r.phone = campaign.recipients.back().phone;  // a duplicate of the row before
        r.values = {"Nom " + std::to_string(i), "Prénom " + std::to_string(i % 1000), kCities[i % kCities.size()],
                    i % 3 == 0 ? std::string() : "C" + std::to_string(i % 10'000)};
        if (i % 10 == 0) r.highlight = 16241537;
        if (i % 97 == 0) r.highlight = 255;
        r.blacklist = i % 50 == 0;
        r.npai = i % 101 == 0;
        r.sent_state = i % 200 == 0 ? 4 : i % 3 == 0 ? 1 : 0;
        campaign.recipients.push_back(std::move(r));
    }
    for (std::size_t i = 0; i < n; i += 5) {
        plumet::LegacyLog log;
        log.recipient_id = static_cast<std::int64_t>(i + 1);
        log.lot = "L" + std::to_string(i % 4);
        log.to = campaign.recipients[i].phone;
        log.sent_at = "2021-06-0" + std::to_string(1 + i % 4) + "T08:00:00";
        log.status = i % 7 == 0 ? 2 : 0;
        campaign.logs.push_back(std::move(log));
    }
    campaign.message = "Bonjour ((Prénom))";
    campaign.test_numbers = {"0639980001"};
    return campaign;
}

const plumet::LegacyCampaign& model(std::size_t n) {
    static std::map<std::size_t, plumet::LegacyCampaign> models;
    auto it = models.find(n);
    if (it == models.end()) it = models.emplace(n, legacy_model(n)).first;
    return it->second;
}

void BM_LegacyWrite(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const plumet::LegacyCampaign& campaign = model(n);
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(bench_folder() / "work");
        auto doc = plumet::new_document(bench_folder() / "work");
        if (!doc) {
            state.SkipWithError(doc.error().c_str());
            break;
        }
        state.ResumeTiming();
        auto report = plumet::write_converted_campaign(*doc, campaign, "bench.sms");
        state.PauseTiming();
        const bool ok = report && report->rows == n;
        if (!ok) state.SkipWithError(report ? "rows missing" : report.error().c_str());
        plumet::close_document(std::move(*doc));
        state.ResumeTiming();
        if (!ok) break;
    }
    state.counters["rows"] = static_cast<double>(n);
}
BENCHMARK(BM_LegacyWrite)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The rows as the conversion leaves them, computed before the timing.
struct FinalRows {
    struct Recipient {
        std::string token, phone;
        plumet::PhoneInfo info;
        std::optional<std::int64_t> highlight;
        std::optional<std::string> block;
        std::array<std::optional<std::string>, 4> cells;
    };
    struct SendingRow {
        std::int64_t sending = 0;
        std::string token, phone, result;
        std::optional<std::string> reason;
    };
    std::vector<Recipient> recipients;
    std::vector<SendingRow> sending_rows;
    std::size_t sendings = 0;
};

FinalRows final_rows(const plumet::LegacyCampaign& campaign) {
    FinalRows out;
    std::vector<std::string> phones;
    for (const auto& r : campaign.recipients) phones.push_back(r.phone);
    const std::vector<plumet::PhoneInfo> infos = plumet::normalize_phones(phones);
    // The tokens in ascending order: the token indexes then take them in order, the most favourable case for
    // the baseline.
    std::vector<std::string> tokens(campaign.recipients.size());
    for (std::string& token : tokens) token = plumet::random_token();
    std::sort(tokens.begin(), tokens.end());
    std::vector<bool> ok_logged(campaign.recipients.size());
    for (std::size_t i = 0; i < campaign.recipients.size(); ++i) {
        const auto& r = campaign.recipients[i];
        FinalRows::Recipient row{std::move(tokens[i]), r.phone, infos[i], std::nullopt, std::nullopt, {}};
        if (r.highlight == 16241537) row.highlight = 1;
        if (r.blacklist || r.sent_state == 2) row.block = "blacklist";
        else if (r.sent_state == 4 || r.npai) row.block = "bouncelist";
        for (std::size_t k = 0; k < r.values.size(); ++k)
            if (!r.values[k].empty()) row.cells[k] = r.values[k];
        out.recipients.push_back(std::move(row));
    }
    std::map<std::string, std::int64_t> lots;
    for (const auto& log : campaign.logs) {
        const auto [at, added] = lots.try_emplace(log.lot, static_cast<std::int64_t>(lots.size() + 1));
        const std::size_t i = static_cast<std::size_t>(*log.recipient_id - 1);
        out.sending_rows.push_back({at->second, out.recipients[i].token, log.to, log.status == 0 ? "ok" : "filtered",
                                    log.status == 0 ? std::nullopt : std::optional<std::string>("Blacklist")});
        if (log.status == 0) ok_logged[i] = true;
    }
    const auto catch_all = static_cast<std::int64_t>(lots.size() + 1);
    for (std::size_t i = 0; i < campaign.recipients.size(); ++i)
        if (campaign.recipients[i].sent_state == 1 && !ok_logged[i])
            out.sending_rows.push_back({catch_all, out.recipients[i].token, campaign.recipients[i].phone, "ok", {}});
    out.sendings = lots.size() + 1;
    return out;
}

// Baseline: the same final rows inserted into a new document's tables (with their indexes, without the
// connection's temporary triggers), in one transaction.
void BM_Baseline_BareInsert(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const FinalRows rows = final_rows(model(n));
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(bench_folder() / "work");
        auto doc = plumet::new_document(bench_folder() / "work");
        if (!doc) {
            state.SkipWithError(doc.error().c_str());
            break;
        }
        auto& conn = doc->store.conn;
        bool ready = true;
        if (auto existing = plumet::load_columns(doc->store))
            for (const auto& c : *existing) ready = ready && plumet::delete_column(doc->store, c.id).has_value();
        auto added = plumet::add_columns(doc->store, kColumns);
        ready = ready && added.has_value();
        std::vector<std::string> triggers;
        if (auto list = conn.prepare("SELECT name FROM sqlite_temp_master WHERE type = 'trigger'"))
            while (auto row = list->step()) {
                if (!*row) break;
                triggers.push_back(list->text(0));
            }
        for (const auto& t : triggers) ready = ready && conn.exec("DROP TRIGGER temp." + t).has_value();
        if (!ready) {
            state.SkipWithError("bare document");
            plumet::close_document(std::move(*doc));
            break;
        }
        // The page cache the conversion's own bulk insertion takes.
        ready = ready && conn.exec("PRAGMA cache_size = -65536").has_value();
        std::string cells, slots;
        for (const auto& c : *added) {
            cells += ", " + plumet::cell_column_name(c.id);
            slots += ", ?" + std::to_string(11 + (&c - added->data()));
        }
        state.ResumeTiming();
        bool ok = conn.exec("BEGIN").has_value();
        {
            auto insert = conn.prepare(
                "INSERT INTO recipients (token, phone, msisdn, country, number_ok, mobile, highlight, block_reason, "
                "block_seen_at, source, created_at, updated_at" +
                cells + ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, '2026-01-01T00:00:00Z', "
                        "'2026-01-01T00:00:00Z'" +
                slots + ")");
            ok = ok && insert.has_value();
            for (std::size_t i = 0; ok && i < rows.recipients.size(); ++i) {
                const auto& r = rows.recipients[i];
                insert->bind_all(r.token, r.phone, r.info.msisdn, r.info.country, r.info.valid, r.info.mobile,
                                 r.highlight, r.block,
                                 r.block ? std::optional<std::string>("2026-01-01T00:00:00Z") : std::nullopt,
                                 "bench.sms", r.cells[0], r.cells[1], r.cells[2], r.cells[3]);
                ok = insert->run().has_value();
            }
        }
        {
            auto insert = conn.prepare(
                "INSERT INTO sendings (id, kind, campaign_name, status, requested_at, batch_index, batch_count, "
                "nb_requested, nb_ok, nb_invalid, nb_filtered) VALUES (?1, 'legacy', 'Envoi', 'sent', '', 1, 1, 0, "
                "0, 0, 0)");
            ok = ok && insert.has_value();
            for (std::size_t s = 1; ok && s <= rows.sendings; ++s)
                ok = insert->bind_all(static_cast<std::int64_t>(s)).run().has_value();
        }
        {
            auto insert = conn.prepare(
                "INSERT INTO sending_recipients (sending_id, token, phone, result, reason) VALUES (?1, ?2, ?3, ?4, ?5)");
            ok = ok && insert.has_value();
            for (std::size_t i = 0; ok && i < rows.sending_rows.size(); ++i) {
                const auto& r = rows.sending_rows[i];
                ok = insert->bind_all(r.sending, r.token, r.phone, r.result, r.reason).run().has_value();
            }
        }
        ok = ok && conn.exec("COMMIT").has_value();
        state.PauseTiming();
        if (!ok) state.SkipWithError("bare insert");
        plumet::close_document(std::move(*doc));
        state.ResumeTiming();
        if (!ok) break;
    }
    state.counters["rows"] = static_cast<double>(n);
}
BENCHMARK(BM_Baseline_BareInsert)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// In a child: the model's rows built (their cost in resident memory), then written (the peak above that).
void print_memory(std::size_t n) {
    const fs::path folder = bench_folder();  // named after this process, removed by it at the end
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        ::malloc_trim(0);
        const long before = plumet_bench::status_kib("VmRSS:");
        const plumet::LegacyCampaign campaign = legacy_model(n);
        ::malloc_trim(0);
        const long built = plumet_bench::status_kib("VmRSS:");
        plumet_bench::reset_peak_rss();
        long peak = -1;
        if (auto doc = plumet::new_document(folder / ("memory" + std::to_string(n)))) {
            auto report = plumet::write_converted_campaign(*doc, campaign, "bench.sms");
            if (report && report->rows == n) peak = plumet_bench::status_kib("VmHWM:");
            plumet::close_document(std::move(*doc));
        }
        const std::array<long, 2> figures{built - before, peak < 0 ? -1 : peak - built};
        (void)!::write(pipe_fds[1], figures.data(), sizeof figures);
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::array<long, 2> figures{0, -1};
    const bool read = child > 0 && ::read(pipe_fds[0], figures.data(), sizeof figures) == sizeof figures;
    ::close(pipe_fds[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    if (!read || figures[1] < 0 || figures[0] <= 0) {
        std::printf("memory at %zu rows: not measured\n", n);
        return;
    }
    std::printf("memory at %zu rows: model rows %.1f MiB, writing +%.1f MiB\n", n, figures[0] / 1024.0,
                figures[1] / 1024.0);
    std::printf("ratio memory BM_LegacyWrite/%zu / model rows = %.2f\n", n,
                static_cast<double>(figures[1]) / static_cast<double>(figures[0]));
}

}  // namespace

int main(int argc, char** argv) {
    // First, while this process holds nothing that a child could reuse.
    for (const std::size_t n : {std::size_t{100'000}, std::size_t{1'000'000}}) print_memory(n);
    const int status = plumet_bench::run(argc, argv,
                                         {{"BM_LegacyWrite/100000/iterations:3/real_time",
                                           "BM_Baseline_BareInsert/100000/iterations:3/real_time"},
                                          {"BM_LegacyWrite/1000000/iterations:3/real_time",
                                           "BM_Baseline_BareInsert/1000000/iterations:3/real_time"}});
    std::error_code ec;
    fs::remove_all(bench_folder(), ec);
    return status;
}
