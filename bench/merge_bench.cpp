// Rendering the message of 100,000 recipients (a 160-character text citing three columns and one merge function)
// as the cost measure and the checklist do it: the function prepared once, then for each recipient its row
// values, its computed values and the filled text. Against a bare loop that puts the same three values into
// the text with std::string::replace.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "campaign/message/merge_evaluation.h"
#include "campaign/store/columns.h"
#include "campaign/store/document_data.h"
#include "campaign/store/merge_document.h"
#include "campaign/store/store.h"
#include "campaign_generator.h"
#include "ratio_main.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kRecipients = 100'000;

// About 160 characters once filled with typical values.
const std::string kText =
    "Bonjour {{Prénom}} {{Nom}}, {{Relance}} Rendez-vous samedi à la salle des fêtes de {{Ville}} dès 14h "
    "avec vos amis et votre famille. Places limitées, à bientôt !";

struct Rows {
    std::vector<std::string> labels;
    std::vector<std::int64_t> ids;
    std::vector<std::string> msisdns;
    std::vector<std::vector<std::string>> cells;
    plumet::PreparedFunctions prepared;
};

// A generated campaign with the function stored, read once for every benchmark of the run.
const Rows& rows() {
    static const std::unique_ptr<Rows> loaded = [] {
        const fs::path path = fs::temp_directory_path() / "plumet_bench_merge.plumet";
        plumet_bench::generate_campaign(path, kRecipients, 17);
        auto store = plumet::open_store(path);
        if (!store) throw std::runtime_error(store.error());
        auto out = std::make_unique<Rows>();
        const std::vector<plumet::Column> columns = plumet::load_columns(*store).value();
        for (const plumet::Column& c : columns) out->labels.push_back(c.label);
        const auto functions = plumet::json::Value::parse(R"([{"name": "Relance", "rules": [{"field": "c6",
            "op": "equals", "value": "oui"}], "ifTrue": "merci {{Prénom}} !", "ifFalse": "rejoignez-nous !"}])");
        if (!plumet::set_setting(*store, "functions", functions)) throw std::runtime_error("setting");
        auto stmt = store->conn.prepare("SELECT id, msisdn, c1, c2, c3, c4, c5, c6 FROM recipients ORDER BY id");
        if (!stmt) throw std::runtime_error(stmt.error().message);
        while (stmt->step().value_or(false)) {
            out->ids.push_back(stmt->int64(0));
            out->msisdns.push_back(stmt->text(1));
            std::vector<std::string> cells;
            for (int c = 2; c < 8; ++c) cells.push_back(stmt->text(c));
            out->cells.push_back(std::move(cells));
        }
        stmt = {};
        plumet::StoreMergeDocument document(*store);
        auto prepared = plumet::evaluate_functions(document, kText, std::nullopt);
        if (!prepared || prepared->functions.size() != 1) throw std::runtime_error("prepare");
        out->prepared = std::move(*prepared);
        return out;
    }();
    return *loaded;
}

void BM_Baseline_ReplaceThreeValues(benchmark::State& state) {
    const Rows& r = rows();
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < r.ids.size(); ++i) {
            std::string out = kText;
            const std::vector<std::string>& cells = r.cells[i];
            std::size_t at = out.find("{{Prénom}}");
            out.replace(at, sizeof("{{Prénom}}") - 1, cells[1]);
            at = out.find("{{Nom}}");
            out.replace(at, sizeof("{{Nom}}") - 1, cells[0]);
            at = out.find("{{Ville}}");
            out.replace(at, sizeof("{{Ville}}") - 1, cells[2]);
            bytes += out.size();
            benchmark::DoNotOptimize(out.data());
        }
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * kRecipients);
}
BENCHMARK(BM_Baseline_ReplaceThreeValues)->Unit(benchmark::kMillisecond);

void BM_RenderRecipients(benchmark::State& state) {
    const Rows& r = rows();
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Once per operation: the text's fields, the keys of the columns it reads, the send-date texts of the
        // moment.
        const plumet::MergeText text(kText);
        const plumet::MergeColumns columns(r.labels, plumet::keys_read(text, r.prepared));
        const plumet::SendDateValues dates = plumet::send_date_values(plumet::send_moment_now());
        plumet::MergeValues values;  // filled again for each recipient
        for (std::size_t i = 0; i < r.ids.size(); ++i) {
            columns.fill_row_values(values, r.cells[i], r.msisdns[i]);
            plumet::add_computed_merge_values(r.prepared, r.ids[i], values, dates);
            const std::string out = text.expand(values);
            bytes += out.size();
            benchmark::DoNotOptimize(out.data());
        }
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * kRecipients);
}
BENCHMARK(BM_RenderRecipients)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return plumet_bench::run(argc, argv, {{"BM_RenderRecipients", "BM_Baseline_ReplaceThreeValues"}});
}
