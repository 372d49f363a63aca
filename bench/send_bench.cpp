// A real sending of a generated campaign of 100,000 recipients to a loopback web API that accepts every request
// at once (served by a child process, plain HTTP on 127.0.0.1), against the bare exchanges of the same sending:
// the same request bodies posted one after the other through the same client, nothing else. The difference is
// the time the sending spends outside the web API (selection, bodies, records, holds, the block lists brought
// up to date first), printed as "outside the web API".
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "campaign/files/documents.h"
#include "campaign/message/merge_evaluation.h"
#include "campaign/operations/send_campaign.h"
#include "campaign/sending/send_request.h"
#include "campaign/sending/send_selection.h"
#include "campaign/store/document_data.h"
#include "campaign/store/merge_document.h"
#include "campaign/store/state_table.h"
#include "campaign_generator.h"
#include "loopback_child.h"
#include "model/json/record.h"
#include "ratio_main.h"
#include "system/options.h"
#include "webapi/webapi.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kRecipients = 100'000;
int g_port = 0;

// Accepts every recipient of a request, naming each by its token.
void answer_send(const httplib::Request& req, httplib::Response& res) {
    const auto body = nlohmann::json::parse(req.body, nullptr, false);
    std::string ok = "[";
    bool first = true;
    if (body.is_object() && body.contains("Recipients"))
        for (const auto& r : body["Recipients"]) {
            ok += first ? "" : ",";
            first = false;
            ok += "{\"Token\":\"" + r["Token"].get<std::string>() + "\"}";
        }
    ok += "]";
    res.set_content("{\"SendingId\":\"s\",\"TotalCost\":1,\"OK\":" + ok + "}", "application/json");
}

pid_t start_server() {
    const plumet_bench::LoopbackChild child = plumet_bench::serve_in_child([](httplib::Server& server) {
        server.Post("/send", answer_send);
        for (const char* list : {"/blacklist", "/bouncelist"})
            server.Get(list, [](const httplib::Request&, httplib::Response& res) { res.set_content("[]", "application/json"); });
    });
    g_port = child.port;
    return child.pid;
}

plumet::ApiAccess access() { return plumet::ApiAccess{"http://127.0.0.1:" + std::to_string(g_port), "token"}; }

fs::path folder() { return fs::temp_directory_path() / "plumet_bench_send"; }
fs::path generated() { return folder() / "generated.plumet"; }

void prepare_campaign() {
    fs::create_directories(folder());
    if (fs::exists(generated())) return;
    plumet_bench::generate_campaign(generated(), kRecipients, 23);
    auto store = plumet::open_store(generated());
    if (!store) throw std::runtime_error(store.error());
    // A message with a merge field, as most campaigns have; the generator's earlier sendings are cleared so
    // that every run sends to everyone the filters retain.
    plumet::Message message{"", "Bonjour {{Nom}}, -20 % ce week-end.", "auto", "notification", false, false};
    if (auto saved = plumet::save_message(*store, message); !saved) throw std::runtime_error(saved.error());
    if (auto r = store->conn.exec("DELETE FROM sendings; UPDATE recipients SET sent_marked_at = NULL"); !r)
        throw std::runtime_error(r.error().message);
}

// A fresh working copy of the generated campaign, its states made as the page's first snapshot makes them.
plumet::DocState open_copy() {
    auto document = plumet::open_document(folder() / "work", generated());
    if (!document) throw std::runtime_error(document.error());
    if (auto made = plumet::ensure_state_table(document->store); !made) throw std::runtime_error(made.error());
    plumet::DocState doc;
    doc.lock().document() = std::move(*document);
    return doc;
}

void close_copy(plumet::DocState& doc) {
    auto guard = doc.lock();
    if (guard.has_document()) plumet::close_document(std::move(*guard.document()));
    guard.document().reset();
}

void BM_Baseline_BareExchanges(benchmark::State& state) {
    prepare_campaign();
    plumet::DocState doc = open_copy();
    std::vector<plumet::json::Value> bodies;
    {
        auto guard = doc.lock();
        plumet::Store& store = guard.document()->store;
        auto selection = plumet::select_send_rows(store, plumet::Filters{});
        auto message = plumet::load_message(store);
        plumet::StoreMergeDocument merge(store);
        auto prepared = plumet::evaluate_functions(merge, message->text, std::nullopt);
        if (!selection || !prepared) return state.SkipWithError("preparation");
        const std::vector<plumet::SendRow>& rows = selection->rows;
        for (std::size_t i = 0; i < rows.size(); i += plumet::kMaxRecipientsPerRequest) {
            const std::size_t n = std::min(plumet::kMaxRecipientsPerRequest, rows.size() - i);
            auto body = plumet::build_send_request(store, std::span(rows).subspan(i, n), "Campagne", false,
                                                   std::nullopt, *prepared);
            if (!body) return state.SkipWithError(body.error().c_str());
            bodies.push_back(std::move(*body));
        }
    }
    for (auto _ : state)
        for (const plumet::json::Value& body : bodies)
            if (!plumet::api_post_send(access(), "/send", body)) return state.SkipWithError("post");
    close_copy(doc);
    state.counters["requests"] = static_cast<double>(bodies.size());
}

void BM_RealSending(benchmark::State& state) {
    prepare_campaign();
    std::int64_t ok = 0;
    for (auto _ : state) {
        state.PauseTiming();
        plumet::DocState doc = open_copy();
        state.ResumeTiming();
        plumet::OperationContext context{folder() / "work", folder() / "recents.json", access(), doc};
        auto answer = plumet::send_campaign(
            context, plumet::SendArg{.mode = plumet::SendMode::Real, .scheduled_at = std::nullopt, .account = std::string("bench")});
        state.PauseTiming();
        if (!answer) return state.SkipWithError(answer.error().message().c_str());
        ok = (*answer)["result"]["ok"].get<std::int64_t>();
        close_copy(doc);
        state.ResumeTiming();
    }
    state.counters["accepted"] = static_cast<double>(ok);
}

}  // namespace

int main(int argc, char** argv) {
    plumet::AppOptions options;
    options.auto_save_on_send = false;
    plumet::replace_options(options);
    const pid_t server = start_server();
    benchmark::RegisterBenchmark("BM_Baseline_BareExchanges", BM_Baseline_BareExchanges)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_RealSending", BM_RealSending)->Unit(benchmark::kMillisecond);
    plumet_bench::RatioReporter reporter;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios({{"BM_RealSending", "BM_Baseline_BareExchanges"}});
    if (auto m = reporter.time_of("BM_RealSending"), b = reporter.time_of("BM_Baseline_BareExchanges"); m && b)
        std::printf("outside the web API: %.0f ms for %lld recipients\n", *m - *b, static_cast<long long>(kRecipients));
    benchmark::Shutdown();
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    std::error_code ec;
    fs::remove_all(folder(), ec);
    return 0;
}
