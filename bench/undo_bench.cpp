// Undo and redo of large steps through the store's replay, each against the bare SQL that makes the same change
// on the same tables with their indexes, in the same run: an import of N rows into an empty campaign, a
// replacement in every cell, the deletion of every row, a column's cells emptied, every row marked sent.
// The bare change of a direction deletes the rows that the step added (or took back), inserts those that it
// removed and updates those that it changed, each in one statement from a copy of the rows made before the run
// (out of the timing), the update setting only the columns that the step changed, and commits, on a connection
// without the temporary triggers (no undo log, no kept states). Both sides start from the state after the step
// and come back to it between iterations. "Column deletion" is no undoable step (it empties the history): the
// nearest undoable one, every cell of a column emptied, is measured instead.
// 100,000 rows; with PLUMET_BENCH_LARGE=1 also 1,000,000.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "campaign/store/columns.h"
#include "campaign/store/edits.h"
#include "campaign/store/marks.h"
#include "campaign/store/replace.h"
#include "campaign/store/rows.h"
#include "campaign/store/store.h"
#include "campaign/store/undo.h"
#include "campaign_generator.h"
#include "ratio_main.h"

namespace {

namespace fs = std::filesystem;
using plumet::Store;

const std::vector<std::string> kLabels = {"Nom", "Prénom", "Ville", "Code postal", "E-mail", "Adhésion"};

enum class Step { import, replace, delete_rows, clear_column, mark_sent };

const char* step_name(Step step) {
    switch (step) {
        case Step::import: return "Import";
        case Step::replace: return "ReplaceAll";
        case Step::delete_rows: return "DeleteAll";
        case Step::clear_column: return "ClearColumn";
        case Step::mark_sent: return "MarkSent";
    }
    return "";
}

fs::path temp_file(const std::string& name) { return fs::temp_directory_path() / name; }

void remove_campaign(const fs::path& p) {
    for (const char* ext : {"", "-wal", "-shm", "-journal"}) fs::remove(p.string() + ext);
}

void check(const plumet::sql::Result<>& r) {
    if (!r) throw std::runtime_error(r.error().message);
}

template <class T>
void check(const std::expected<T, std::string>& r) {
    if (!r) throw std::runtime_error(r.error());
}

// N rows as an import brings them: phones written in several ways, six cells.
std::vector<plumet::RowIn> import_rows(std::int64_t n) {
    std::mt19937_64 rng(7);
    static const char* const kTowns[] = {"Lyon", "Nantes", "Besançon", "Saint-Étienne", "Brest", "Nîmes"};
    std::vector<plumet::RowIn> rows;
    rows.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        const std::string digits = std::to_string(10000000 + rng() % 89999999);
        std::string phone = rng() % 2 ? "06" + digits : "+33 6" + digits;
        rows.push_back(plumet::RowIn{std::move(phone),
                                     {{1, std::string("Nom ").append(std::to_string(i))},
                                      {2, "Prénom"},
                                      {3, kTowns[rng() % 6]},
                                      {4, std::to_string(10000 + rng() % 89999)},
                                      {5, std::string("p").append(std::to_string(i)).append("@example.org")},
                                      {6, rng() % 2 ? "oui" : "non"}}});
    }
    return rows;
}

// The generated campaign of each size, made once for the whole run.
const fs::path& generated_file(std::int64_t n) {
    static std::map<std::int64_t, fs::path> files;
    auto [it, added] = files.try_emplace(n, temp_file("plumet_bench_undo_" + std::to_string(n) + ".plumet"));
    if (added) plumet_bench::generate_campaign(it->second, n, 3);
    return it->second;
}

void undoable(Store& store, const char* label, const auto& operation) {
    check(plumet::record_undo_step(store));
    plumet::set_pending_undo_label(store, label);
    operation();
    check(plumet::record_undo_step(store));
}

void apply_step(Store& store, Step step, std::int64_t n) {
    switch (step) {
        case Step::import: {
            const auto rows = import_rows(n);
            undoable(store, "l'import", [&] {
                auto ids = plumet::insert_recipients(store, rows, std::string("import.csv"));
                check(ids);
                if (static_cast<std::int64_t>(ids->size()) != n) throw std::runtime_error("rows not imported");
            });
            return;
        }
        case Step::replace:
            undoable(store, "le remplacement", [&] {
                auto r = plumet::replace_in_cells(store, plumet::TargetAll{},
                                                  plumet::Replace{std::nullopt, "an", "AN", false, false}, true);
                if (!r || r->cells == 0) throw std::runtime_error("nothing replaced");
            });
            return;
        case Step::delete_rows:
            undoable(store, "la suppression", [&] {
                auto r = plumet::delete_recipients(store, plumet::TargetAll{});
                if (!r || *r != n) throw std::runtime_error("rows not deleted");
            });
            return;
        case Step::clear_column:
            undoable(store, "la modification", [&] {
                auto r = plumet::set_cell_values(store, plumet::TargetAll{}, 3, "");
                if (!r || *r == 0) throw std::runtime_error("no cell emptied");
            });
            return;
        case Step::mark_sent:
            undoable(store, "le marquage", [&] {
                auto r = plumet::set_recipients_sent(store, plumet::TargetAll{}, true);
                if (!r || *r == 0) throw std::runtime_error("no row marked");
            });
            return;
    }
}

// A campaign with the step made in it: opened as a store (kept states made, as once the page has counted them),
// and for the bare side the copies of the rows that each direction changes.
struct Fixture {
    Fixture(Step step, std::int64_t n, bool bare) : path(temp_file("plumet_bench_undo_fixture.plumet")) {
        remove_campaign(path);
        if (step == Step::import) {
            auto created = plumet::create_store(path, kLabels);
            check(created);
            store = std::move(*created);
        } else {
            fs::copy_file(generated_file(n), path);
            auto opened = plumet::open_store(path);
            check(opened);
            store = std::move(*opened);
        }
        check(plumet::count_recipients_by_state(store));
        if (bare) check(store.conn.exec("CREATE TEMP TABLE bench_before AS SELECT * FROM main.recipients"));
        apply_step(store, step, n);
        if (!bare) return;
        check(store.conn.exec("CREATE TEMP TABLE bench_after AS SELECT * FROM main.recipients"));
        plumet_bench::drop_temp_triggers(store.conn);
        std::vector<std::string> names;
        {
            auto stmt = store.conn.prepare("SELECT name FROM pragma_table_info('recipients') ORDER BY cid");
            if (!stmt) throw std::runtime_error(stmt.error().message);
            while (stmt->step().value_or(false)) names.push_back(stmt->text(0));
        }
        // The update sets only the columns that the step changed in some row, as the undo entries do.
        std::string cols, set;
        for (const auto& c : names) {
            cols += (cols.empty() ? "" : ",") + c;
            if (c == "id") continue;
            auto changed = store.conn.prepare("SELECT EXISTS (SELECT 1 FROM bench_before b JOIN bench_after a USING "
                                              "(id) WHERE b." + c + " IS NOT a." + c + ")");
            if (!changed) throw std::runtime_error(changed.error().message);
            if (changed->step().value_or(false) && changed->int64(0)) set += (set.empty() ? "" : ", ") + c + " = u." + c;
        }
        if (set.empty()) set = "id = u.id";
        for (const auto& [dir, to, from] : {std::tuple{"undo", "bench_before", "bench_after"},
                                            std::tuple{"redo", "bench_after", "bench_before"}}) {
            const std::string d = dir, t = to, f = from;
            check(store.conn.exec("CREATE TEMP TABLE " + d + "_del AS SELECT id FROM " + f +
                                  " WHERE id NOT IN (SELECT id FROM " + t + ");"
                                  "CREATE TEMP TABLE " + d + "_ins AS SELECT * FROM " + t +
                                  " WHERE id NOT IN (SELECT id FROM " + f + ");"
                                  "CREATE TEMP TABLE " + d + "_upd AS SELECT * FROM (SELECT * FROM " + t +
                                  " EXCEPT SELECT * FROM " + f + ") WHERE id IN (SELECT id FROM " + f + ");"));
            changes[d] = "BEGIN; DELETE FROM main.recipients WHERE id IN (SELECT id FROM temp." + d +
                         "_del); INSERT INTO main.recipients (" + cols + ") SELECT " + cols + " FROM temp." + d +
                         "_ins; UPDATE main.recipients SET " + set + " FROM temp." + d +
                         "_upd AS u WHERE u.id = recipients.id; COMMIT;";
        }
    }
    ~Fixture() {
        store = Store{};
        remove_campaign(path);
    }
    fs::path path;
    Store store;
    std::map<std::string, std::string> changes;  // the bare change of "undo" and of "redo"
};

// The fixture of the benchmark running, made again when another one asks for a different one.
Fixture& fixture(Step step, std::int64_t n, bool bare) {
    static std::unique_ptr<Fixture> current;
    static std::tuple<Step, std::int64_t, bool> key;
    if (!current || key != std::tuple{step, n, bare}) {
        current.reset();
        current = std::make_unique<Fixture>(step, n, bare);
        key = {step, n, bare};
    }
    return *current;
}

void replay(benchmark::State& state, Store& store, bool redo) {
    auto r = plumet::replay_undo_log(store, redo);
    if (!r || !*r) state.SkipWithError(redo ? "the step was not redone" : "the step was not undone");
}

// The undo (redo false) or the redo of the step, timed; the other direction between iterations.
void BM_Replay(benchmark::State& state, Step step, bool redo) {
    Fixture& f = fixture(step, state.range(0), false);
    for (auto _ : state) {
        if (redo) {
            state.PauseTiming();
            replay(state, f.store, false);
            state.ResumeTiming();
            replay(state, f.store, true);
        } else {
            replay(state, f.store, false);
            state.PauseTiming();
            replay(state, f.store, true);
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void bare_change(benchmark::State& state, Fixture& f, const char* dir) {
    if (auto r = f.store.conn.exec(f.changes.at(dir)); !r) {
        (void)f.store.conn.exec("ROLLBACK");
        state.SkipWithError(r.error().message.c_str());
    }
}

void BM_Bare(benchmark::State& state, Step step, bool redo) {
    Fixture& f = fixture(step, state.range(0), true);
    for (auto _ : state) {
        if (redo) {
            state.PauseTiming();
            bare_change(state, f, "undo");
            state.ResumeTiming();
            bare_change(state, f, "redo");
        } else {
            bare_change(state, f, "undo");
            state.PauseTiming();
            bare_change(state, f, "redo");
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::int64_t> sizes = {100'000};
    if (const char* large = std::getenv("PLUMET_BENCH_LARGE"); large && std::string(large) == "1")
        sizes.push_back(1'000'000);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::int64_t n : sizes)
        for (Step step : {Step::import, Step::replace, Step::delete_rows, Step::clear_column, Step::mark_sent})
            // The store's undo and redo first, then the bare changes: one fixture for each side.
            for (bool bare : {false, true})
                for (bool redo : {false, true}) {
                    const std::string what = std::string(redo ? "Redo_" : "Undo_") + step_name(step);
                    const std::string name = (bare ? "BM_Baseline_Bare" : "BM_") + what;
                    benchmark::RegisterBenchmark(name.c_str(), bare ? BM_Bare : BM_Replay, step, redo)
                        ->Arg(n)
                        ->Unit(benchmark::kMillisecond);
                    if (bare) {
                        const std::string s = "/" + std::to_string(n);
                        pairs.push_back({"BM_" + what + s, "BM_Baseline_Bare" + what + s});
                    }
                }
    const int status = plumet_bench::run(argc, argv, pairs);
    for (std::int64_t n : sizes) remove_campaign(generated_file(n));
    return status;
}
