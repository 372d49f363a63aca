// The local cost estimate of 100,000 selected recipients (a commercial message under a sender, priced against
// 180 rates), with a text citing three columns and with a text without merge fields, each against the bare
// render of the same messages in the same run: for every recipient the text copied, its three fields put in with
// std::string::replace (none for the plain text), the opt-out mention appended and the result counted.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "campaign/message/sms_text.h"
#include "campaign/sending/cost_estimate.h"
#include "campaign/sending/send_selection.h"
#include "campaign/store/document_data.h"
#include "campaign/store/store.h"
#include "campaign_generator.h"
#include "ratio_main.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kRecipients = 100'000;

// The fields must match the labels the generator gives its columns, and the baseline replaces
// these same three.
const std::string kMergeText =
    "Bonjour {{Prénom}} {{Nom}}, rendez-vous samedi à la salle des fêtes de {{Ville}} dès 14h avec vos amis et "
    "votre famille. Places limitées, à bientôt !";
const std::string kPlainText =
    "Bonjour, rendez-vous samedi à la salle des fêtes dès 14h avec vos amis et votre famille. Places limitées, "
    "inscrivez-vous vite, à bientôt !";
// Appended by the baselines themselves, since they render without the store's message.
const std::string kFrenchMention = "\nSTOP au 36111";

// State shared by the benchmarks of the run. The rows and rates stay as loaded; only the message
// saved in the store changes from one estimate to the next.
struct Campaign {
    std::unique_ptr<plumet::Store> store;
    std::vector<plumet::SendRow> rows;
    std::vector<plumet::Rate> rates;
};

// Every 2-digit prefix from 20 to 99 and every 3-digit one from 200 to 299.
std::vector<plumet::Rate> many_rates() {
    plumet::json::Value list = plumet::json::Value::array();
    // These 80 rates give the code and the cost as numbers; the 100 below give them as strings,
    // with a decimal comma and no country name, so the parser meets both forms.
    for (int p = 20; p < 100; ++p) list.push_back({{"CountryCode", p}, {"Country", std::to_string(p)}, {"Cost", 0.05}});
    for (int p = 200; p < 300; ++p) list.push_back({{"CountryCode", std::to_string(p)}, {"Cost", "0,09"}});
    return plumet::parse_rates(plumet::json::Value{{"Rates", list}});
}

// A generated campaign and the recipients its sending selects, read once for every benchmark of the run.
Campaign& campaign() {
    // Generation, opening and selection happen in whichever benchmark calls first, before its
    // timed loop. A failure throws and leaves the static unset, so a later call would start again.
    static Campaign loaded = [] {
        const fs::path path = fs::temp_directory_path() / "plumet_bench_cost.plumet";
        plumet_bench::generate_campaign(path, kRecipients, 17);
        auto store = plumet::open_store(path);
        if (!store) throw std::runtime_error(store.error());
        Campaign out;
        out.store = std::make_unique<plumet::Store>(std::move(*store));
        auto selection = plumet::select_send_rows(*out.store, plumet::Filters{});
        if (!selection) throw std::runtime_error(selection.error());
        out.rows = std::move(selection->rows);
        out.rates = many_rates();
        return out;
    }();
    return loaded;
}

// The estimate is handed the store, the rows and the rates but no text, so the message has to be
// saved before it runs. Each estimate benchmark saves its own, which makes their order irrelevant.
void store_text(Campaign& c, const std::string& text) {
    if (!plumet::save_message(*c.store, plumet::Message{"ATELIER", text, "auto", "commercial", false, false}))
        throw std::runtime_error("message");
}

void estimate(benchmark::State& state, const std::string& text) {
    Campaign& c = campaign();
    store_text(c, text);
    for (auto _ : state) {
        auto e = plumet::estimate_cost(*c.store, c.rows, c.rates);
        // An estimate that did not count every selected row would have done less work than its
        // baseline, so it stops the run instead of giving a time.
        if (!e || e->recipients != static_cast<std::int64_t>(c.rows.size())) throw std::runtime_error("estimate");
        benchmark::DoNotOptimize(e->cost);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(c.rows.size()));
}

void BM_EstimateWithMergeFields(benchmark::State& state) { estimate(state, kMergeText); }
BENCHMARK(BM_EstimateWithMergeFields)->Unit(benchmark::kMillisecond);

void BM_EstimateWithoutMergeFields(benchmark::State& state) { estimate(state, kPlainText); }
BENCHMARK(BM_EstimateWithoutMergeFields)->Unit(benchmark::kMillisecond);

// Replaces the first occurrence only, which is enough because the text cites each field once; an
// absent field leaves the text as it is.
void replace_field(std::string& text, std::string_view field, const std::string& value) {
    const std::size_t at = text.find(field);
    if (at != std::string::npos) text.replace(at, field.size(), value);
}

// The value indexes follow the generator's column order: 0 is Nom, 1 is Prénom, 2 is Ville. The
// text cites Prénom first, hence the order 1, 0, 2.
void BM_Baseline_RenderWithMergeFields(benchmark::State& state) {
    const Campaign& c = campaign();
    // Summed over all iterations and handed to DoNotOptimize after the loop, so that the compiler
    // cannot drop the counting as unused.
    std::uint64_t parts = 0;
    for (auto _ : state) {
        for (const plumet::SendRow& row : c.rows) {
            // A fresh copy for each recipient, because the replacements change the string in
            // place.
            std::string out = kMergeText;
            replace_field(out, "{{Prénom}}", row.values[1]);
            replace_field(out, "{{Nom}}", row.values[0]);
            replace_field(out, "{{Ville}}", row.values[2]);
            out += kFrenchMention;
            parts += plumet::analyze_sms(out, plumet::SmsEncoding::Auto).parts;
        }
    }
    benchmark::DoNotOptimize(parts);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(c.rows.size()));
}
BENCHMARK(BM_Baseline_RenderWithMergeFields)->Unit(benchmark::kMillisecond);

void BM_Baseline_RenderWithoutMergeFields(benchmark::State& state) {
    const Campaign& c = campaign();
    std::uint64_t parts = 0;
    for (auto _ : state) {
        // The rows set only the number of turns here, since the text is the same for all of them;
        // it is still copied and counted each time to match the work per recipient.
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            std::string out = kPlainText;
            out += kFrenchMention;
            parts += plumet::analyze_sms(out, plumet::SmsEncoding::Auto).parts;
        }
    }
    benchmark::DoNotOptimize(parts);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(c.rows.size()));
}
BENCHMARK(BM_Baseline_RenderWithoutMergeFields)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Each pair sets an estimate beside the render of the same text. The strings repeat the
    // registered function names, so renaming a benchmark means changing its name here too.
    return plumet_bench::run(argc, argv, {{"BM_EstimateWithMergeFields", "BM_Baseline_RenderWithMergeFields"},
                                          {"BM_EstimateWithoutMergeFields", "BM_Baseline_RenderWithoutMergeFields"}});
}
