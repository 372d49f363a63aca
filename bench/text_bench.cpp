// Folding and message building against bare baselines over the same inputs.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "i18n/i18n.h"
#include "ratio_main.h"
#include "common/text.h"

namespace {

// Built on the first call and then shared, so the baseline and the folding read the same 1,000
// strings. The ten bases repeat with the index appended: i = 13 gives "E-mail13".
const std::vector<std::string>& labels() {
    static const std::vector<std::string> v = [] {
        std::vector<std::string> out;
        const char* base[] = {"  Prénom ", "Date d'envoi", "N° de téléphone", "E-mail", "Société",
                              "Code postal", "ŒUVRE", "Straße", "Ville", "Commentaire libre"};
        for (int i = 0; i < 1000; ++i) out.push_back(std::string(base[i % 10]) + std::to_string(i));
        return out;
    }();
    return v;
}

// Baseline: an ASCII lower-case copy of each label, the least a key function has to do.
void BM_Baseline_LowerCopy(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& s : labels()) {
            std::string out(s);
            for (char& c : out)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
            benchmark::DoNotOptimize(out);
        }
    }
    // One iteration goes through the whole list, so the reported rate is in labels, not in passes.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(labels().size()));
}
BENCHMARK(BM_Baseline_LowerCopy);

void BM_FoldAccents(benchmark::State& state) {
    for (auto _ : state)
        for (const auto& s : labels()) benchmark::DoNotOptimize(plumet::fold_accents(s));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(labels().size()));
}
BENCHMARK(BM_FoldAccents);

// Baseline: concatenating the same pieces by hand.
void BM_Baseline_Concat(benchmark::State& state) {
    // Made before the loop, so that only the joining is timed, as in the message benchmark below.
    const std::string value = "le disque est plein";
    for (auto _ : state) {
        std::string out = "Erreur interne : ";
        out += value;
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_Baseline_Concat);

// The language is set outside the loop, and put back to French afterwards so that the English
// setting does not outlast this benchmark.
void BM_BuildMessageEnglish(benchmark::State& state) {
    plumet::set_interface_language(plumet::Language::English);
    const std::string value = "le disque est plein";
    for (auto _ : state) benchmark::DoNotOptimize(plumet::build_message("Erreur interne : {e}", {{"e", value}}));
    plumet::set_interface_language(plumet::Language::French);
}
BENCHMARK(BM_BuildMessageEnglish);

}  // namespace

// Each pair names the measured benchmark first and its baseline second; the strings must match the
// function names that BENCHMARK registers.
int main(int argc, char** argv) {
    return plumet_bench::run(argc, argv, {{"BM_FoldAccents", "BM_Baseline_LowerCopy"},
                                          {"BM_BuildMessageEnglish", "BM_Baseline_Concat"}});
}
