// Writing a table of seeded recipient rows (a phone and five texts with accents) to XLSX with the table
// writer, against libxlsxwriter's constant-memory mode writing the same rows in the same run, and to CSV,
// against a bare buffered write of the same bytes; then the export of a generated campaign's recipients (with
// their states and sent marks) to both formats, against a bare read of the same cells and, for XLSX, against
// libxlsxwriter writing the cells of that read. Each prints its peak memory (the growth of the process's
// high-water mark during the run).
//   export_bench                      100,000 rows (the smoke run of ctest)
//   export_bench --rows=1000000       the figures of a million rows
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "campaign/results/recipient_export.h"
#include "campaign/store/rows.h"
#include "campaign/store/store.h"
#include "campaign_generator.h"
#include "formats/table_writer.h"
#include "process_memory.h"
#include "ratio_main.h"

namespace {

namespace fs = std::filesystem;

// Set by main from --rows= before the benchmarks run and then left alone: campaign() builds its
// store once with this count, and the exports compare their row counts with it.
std::size_t g_rows = 100'000;
// Peak growth in MiB under each run's key, filled by ~PeakMemory and read by main through the same
// literal keys. A key that no run has written reads as 0.0, so a filtered run still prints.
std::map<std::string, double> g_peaks;
// Set on the first call of campaign(), before it generates anything. It stays 0 when a filter
// leaves out every benchmark that uses the campaign.
double g_peak_before_campaign_mib = 0;  // the process's peak after the table writers' runs alone

// The folder is made on the first call and shared by all later ones; the process id in its name
// keeps two benchmarks running at once from writing over each other's files. main removes it at
// the end.
fs::path bench_folder() {
    static const fs::path folder = [] {
        fs::path f = fs::temp_directory_path() / ("plumet_export_bench_" + std::to_string(::getpid()));
        fs::create_directories(f);
        return f;
    }();
    return folder;
}

using plumet_bench::reset_peak_rss;
using plumet_bench::status_kib;

// Measures the peak memory of each timed run of the benchmark.
class PeakMemory {
public:
    // The high-water mark is reset before the resident size is read, so that earlier runs do not
    // count. Both happen with the clock paused. Declare the object first in the loop body: it is
    // then destroyed last, after the writer and the other locals of that iteration.
    PeakMemory(benchmark::State& state, std::string key) : state_(state), key_(std::move(key)) {
        state_.PauseTiming();
        reset_peak_rss();
        before_ = status_kib("VmRSS:");
        state_.ResumeTiming();
    }
    ~PeakMemory() {
        state_.PauseTiming();
        // Both readings are in KiB: a resident size of 51,200 before and a high-water mark of
        // 71,680 after give 20.0 MiB. As peak_ starts at 0, the result is never negative.
        peak_ = std::max(peak_, static_cast<double>(status_kib("VmHWM:") - before_) / 1024.0);
        // The object lives for one iteration only, so the highest value over the iterations is
        // kept in the map, and the counter shows that one.
        g_peaks[key_] = std::max(g_peaks[key_], peak_);
        state_.counters["peak_MiB"] = g_peaks[key_];
        state_.ResumeTiming();
    }

private:
    benchmark::State& state_;
    std::string key_;
    long before_ = 0;
    double peak_ = 0;
};

const std::vector<std::string> kHeader = {"Téléphone", "Nom", "Prénom", "Ville", "E-mail", "Code"};

// The cells of row r, the same for every writer: made as they are written, so that no writer holds them.
class RowMaker {
public:
    // Returns a reference to cells_, which the next call overwrites: use the cells before asking
    // for another row. Only the e-mail depends on r; the rest comes from the generator, so writers
    // get equal rows only by starting a new RowMaker and calling it for 0, 1, 2 and so on.
    const std::vector<std::string>& row(std::size_t r) {
        static const char* names[] = {"Dupont", "Martin", "Lefèvre", "Bernard", "Moreau", "Girard", "Roux", "Faure"};
        static const char* first[] = {"Élodie", "François", "Anne", "Jean", "Zoé", "Mathis", "Léa", "Noël"};
        static const char* cities[] = {"Paris", "Lyon", "Besançon", "Orléans", "Nîmes", "Brest", "Lille", "Annecy"};
        const auto x = rng_();
        cells_.resize(6);
        // The sum lies between 10,000,000 and 99,999,998, always eight digits, so the phone always
        // has ten.
        cells_[0] = "06" + std::to_string(10'000'000 + x % 89'999'999);
        // The shift binds tighter than the &, so three bits pick one of eight names. With x =
        // 0x1234, x >> 8 is 18 and 18 & 7 is 2, "Lefèvre"; the next line gets 1, "François".
        cells_[1] = names[x >> 8 & 7];
        cells_[2] = first[x >> 12 & 7];
        cells_[3] = cities[x >> 16 & 7];
        cells_[4] = "contact" + std::to_string(r) + "@example.org";
        cells_[5] = std::to_string(10'000 + (x >> 20) % 89'999);
        return cells_;
    }

private:
    std::mt19937_64 rng_{20240501};
    std::vector<std::string> cells_;
};

void BM_Baseline_XlsxwriterConstantMemory(benchmark::State& state) {
    const fs::path path = bench_folder() / "xlsxwriter.xlsx";
    for (auto _ : state) {
        PeakMemory peak(state, "libxlsxwriter");
        lxw_workbook_options options{};
        // In this mode the library keeps only the current row in memory and flushes it when a
        // later one begins, so the cells must be written in row order, as the loops below do.
        options.constant_memory = LXW_TRUE;
        lxw_workbook* workbook = workbook_new_opt(path.c_str(), &options);
        lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Destinataires");
        lxw_format* bold = workbook_add_format(workbook);
        format_set_bold(bold);
        for (lxw_col_t c = 0; c < kHeader.size(); ++c) worksheet_write_string(sheet, 0, c, kHeader[c].c_str(), bold);
        RowMaker maker;
        for (std::size_t r = 0; r < g_rows; ++r) {
            // Row 0 of the sheet holds the header, so data row r goes to r + 1.
            const auto& cells = maker.row(r);
            for (lxw_col_t c = 0; c < cells.size(); ++c)
                worksheet_write_string(sheet, static_cast<lxw_row_t>(r + 1), c, cells[c].c_str(), nullptr);
        }
        // Closing assembles the file and frees the workbook, so it belongs to the timed work, and
        // the pointer must not be used afterwards.
        if (workbook_close(workbook) != LXW_NO_ERROR) {
            state.SkipWithError("libxlsxwriter failed");
            break;
        }
    }
    state.counters["rows"] = static_cast<double>(g_rows);
}
// Real time counts the waits for the disk, which CPU time would miss. Iterations and UseRealTime
// also become part of the benchmark's name: main adds the same suffix to find the pairs, so change
// both together.
BENCHMARK(BM_Baseline_XlsxwriterConstantMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Both formats go through the same calls, and only spec tells them apart. The name serves as the
// file's name and as the key in g_peaks that main reads.
void write_with_table_writer(benchmark::State& state, plumet::TableFormat format, const char* name) {
    const plumet::TableFileSpec spec{bench_folder() / name, format};
    for (auto _ : state) {
        PeakMemory peak(state, name);
        auto part = plumet::open_part_file(spec.path);
        // A failure to open the part file is passed on as the writer's error, so the one check
        // below covers both steps. The file is moved into the writer, while part keeps the path
        // needed for publishing.
        auto writer = part ? plumet::write_xlsx(spec, std::move(part->file), kHeader)
                           : std::expected<plumet::TableWriter, std::string>(std::unexpected(part.error()));
        if (!writer) {
            state.SkipWithError(writer.error().c_str());
            break;
        }
        RowMaker maker;
        for (std::size_t r = 0; r < g_rows; ++r) (void)plumet::write_xlsx_row(*writer, maker.row(r));
        // The writer is finished before its part file is published under the final path; if
        // finishing fails, nothing is published and its error is the one reported.
        auto finished = plumet::finish_export_file(std::move(*writer));
        auto published = finished ? plumet::publish_export(part->path, spec.path)
                                  : std::expected<void, std::string>(std::unexpected(finished.error()));
        if (!published) {
            state.SkipWithError(published.error().c_str());
            break;
        }
    }
    state.counters["rows"] = static_cast<double>(g_rows);
}

void BM_XlsxTableWriter(benchmark::State& state) { write_with_table_writer(state, plumet::TableFormat::Xlsx, "ours.xlsx"); }
BENCHMARK(BM_XlsxTableWriter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CsvTableWriter(benchmark::State& state) { write_with_table_writer(state, plumet::TableFormat::Csv, "ours.csv"); }
BENCHMARK(BM_CsvTableWriter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same CSV bytes (no cell needs quoting) through a 64 KiB stdio buffer, and fsync.
void BM_Baseline_CsvWrite(benchmark::State& state) {
    const fs::path path = bench_folder() / "bare.csv";
    for (auto _ : state) {
        PeakMemory peak(state, "bare csv");
        std::FILE* f = std::fopen(path.c_str(), "wb");
        // The buffer must be set before the first write to the stream; with a null pointer stdio
        // allocates it itself.
        std::setvbuf(f, nullptr, _IOFBF, 64 * 1024);
        // The UTF-8 byte order mark.
        std::fputs("\xEF\xBB\xBF", f);
        RowMaker maker;
        std::string line;
        // One pass more than there are rows, as pass 0 writes the header: with g_rows = 2 the
        // passes give the header, row 0 and row 1. Both branches of the choice below are lvalues
        // of the same type, so no cells are copied.
        for (std::size_t r = 0; r <= g_rows; ++r) {
            const auto& cells = r == 0 ? kHeader : maker.row(r - 1);
            line.clear();
            // The separator goes before each cell except the first, so the line does not end with
            // one.
            for (std::size_t c = 0; c < cells.size(); ++c) (line += c ? ";" : "") += cells[c];
            line += "\r\n";
            std::fwrite(line.data(), 1, line.size(), f);
        }
        // fsync only reaches what the kernel already has, so the stdio buffer is flushed first.
        std::fflush(f);
        ::fsync(::fileno(f));
        std::fclose(f);
    }
    state.counters["rows"] = static_cast<double>(g_rows);
}
BENCHMARK(BM_Baseline_CsvWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The generated campaign of g_rows recipients, opened once, its states made as the page's first snapshot does.
plumet::Store& campaign() {
    // The first caller pays for the generation; the benchmarks call this before their loops, so it
    // is not timed. If a step throws, the static stays unset and the next call starts again.
    static plumet::Store store = [] {
        g_peak_before_campaign_mib = static_cast<double>(status_kib("VmHWM:")) / 1024.0;
        const fs::path path = bench_folder() / "campaign.plumet";
        plumet_bench::generate_campaign(path, static_cast<std::int64_t>(g_rows), 7);
        auto opened = plumet::open_store(path);
        if (!opened) throw std::runtime_error(opened.error());
        // The counts are dropped: the call is made for the temp.recipient_states table that the
        // libxlsxwriter baseline joins. SQLite shows a temporary table only to the connection that
        // made it, so that baseline must read through this same store.
        if (auto counts = plumet::count_recipients_by_state(*opened); !counts) throw std::runtime_error(counts.error());
        return std::move(*opened);
    }();
    return store;
}

// Baseline: the phone and the six cells of every recipient read by one bare statement, in id order.
void BM_Baseline_SelectCells(benchmark::State& state) {
    plumet::Store& store = campaign();
    for (auto _ : state) {
        auto stmt = store.conn.prepare("SELECT phone, c1, c2, c3, c4, c5, c6 FROM recipients ORDER BY id");
        // The summed sizes, handed to DoNotOptimize, keep the compiler from dropping the reads.
        std::size_t bytes = 0;
        while (stmt && stmt->step().value_or(false))
            for (int c = 0; c < 7; ++c) bytes += stmt->text(c).size();
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_Baseline_SelectCells)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Baseline: the same cells of the campaign, read by one bare statement in id order and written by libxlsxwriter
// in its constant-memory mode, under the export's header.
void BM_Baseline_XlsxwriterCampaign(benchmark::State& state) {
    plumet::Store& store = campaign();
    const fs::path path = bench_folder() / "campaign_xlsxwriter.xlsx";
    // In the order of the columns selected below: the phone, the six cells, the state and the sent
    // mark.
    const char* header[] = {"Téléphone", "Nom", "Prénom", "Ville", "Code postal", "E-mail", "Adhésion", "État", "Envoyé"};
    for (auto _ : state) {
        PeakMemory peak(state, "libxlsxwriter campaign");
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        lxw_workbook* workbook = workbook_new_opt(path.c_str(), &options);
        lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Destinataires");
        lxw_format* bold = workbook_add_format(workbook);
        format_set_bold(bold);
        for (lxw_col_t c = 0; c < 9; ++c) worksheet_write_string(sheet, 0, c, header[c], bold);
        // The last column is 1 for a recipient marked by hand or accepted after the reset: marked
        // 0, accepted 5 and reset 3 give "Oui", while accepted 3 and reset 3 give "Non".
        auto stmt = store.conn.prepare(
            "SELECT r.phone, r.c1, r.c2, r.c3, r.c4, r.c5, r.c6, s.state, s.marked OR s.accepted > s.reset FROM "
            "recipients r JOIN temp.recipient_states s ON s.id = r.id ORDER BY r.id");
        lxw_row_t row = 0;
        while (stmt && stmt->step().value_or(false)) {
            // Counted before writing, so the data starts under the header and, after the loop, row
            // equals the number of recipients written.
            ++row;
            for (int c = 0; c < 8; ++c) {
                // Column 7 holds the stored state, which is turned into its label; the other texts
                // go out as read. Empty ones get no cell at all.
                const std::string text = c == 7 ? plumet::state_label(stmt->text(c)) : stmt->text(c);
                if (!text.empty()) worksheet_write_string(sheet, row, static_cast<lxw_col_t>(c), text.c_str(), nullptr);
            }
            worksheet_write_string(sheet, row, 8, stmt->int64(8) ? "Oui" : "Non", nullptr);
        }
        // A statement that fails to prepare or stops early just ends the loop, so the row count is
        // what reveals it.
        if (workbook_close(workbook) != LXW_NO_ERROR || row != g_rows) {
            state.SkipWithError("libxlsxwriter failed");
            break;
        }
    }
}
BENCHMARK(BM_Baseline_XlsxwriterCampaign)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void export_campaign(benchmark::State& state, plumet::Format format, const char* name) {
    plumet::Store& store = campaign();
    plumet::ExportSpec spec;
    spec.path = (bench_folder() / name).string();
    spec.format = format;
    // Adds the state and sent columns, so that the export carries the same nine columns as the
    // libxlsxwriter baseline.
    spec.state = spec.sent = true;
    for (auto _ : state) {
        PeakMemory peak(state, name);
        auto exported = plumet::export_recipients(store, plumet::TargetAll{}, spec);
        // The target is every recipient, so any count other than g_rows means that the export is
        // incomplete.
        if (!exported || exported->rows != g_rows) {
            state.SkipWithError(exported ? "rows missing" : exported.error().c_str());
            break;
        }
    }
    state.counters["rows"] = static_cast<double>(g_rows);
}

void BM_ExportRecipientsCsv(benchmark::State& state) { export_campaign(state, plumet::Format::Csv, "campaign.csv"); }
BENCHMARK(BM_ExportRecipientsCsv)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
void BM_ExportRecipientsXlsx(benchmark::State& state) { export_campaign(state, plumet::Format::Xlsx, "campaign.xlsx"); }
BENCHMARK(BM_ExportRecipientsXlsx)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The file's size; 0 when a filter left it unwritten.
double file_mib(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0.0 : static_cast<double>(size) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        // The seven characters of "--rows=" are skipped and the rest read as a decimal number:
        // --rows=250000 gives 250,000. The option is kept out of args, as the benchmark library
        // does not know it.
        if (std::strncmp(argv[i], "--rows=", 7) == 0) g_rows = std::strtoull(argv[i] + 7, nullptr, 10);
        else args.push_back(argv[i]);
    }
    int n = static_cast<int>(args.size());
    const std::string it = "/iterations:3/real_time";
    // Each pair names a measured benchmark and then its baseline. The XLSX export appears twice,
    // against the bare read and against libxlsxwriter writing the same cells.
    const int rc = plumet_bench::run(n, args.data(),
                                     {{"BM_XlsxTableWriter" + it, "BM_Baseline_XlsxwriterConstantMemory" + it},
                                      {"BM_CsvTableWriter" + it, "BM_Baseline_CsvWrite" + it},
                                      {"BM_ExportRecipientsCsv" + it, "BM_Baseline_SelectCells" + it},
                                      {"BM_ExportRecipientsXlsx" + it, "BM_Baseline_SelectCells" + it},
                                      {"BM_ExportRecipientsXlsx" + it, "BM_Baseline_XlsxwriterCampaign" + it}});
    // Printed before the folder is removed, as the sizes are read from the files still in it.
    std::printf("%zu rows: peak memory growth (MiB, goal <= 200): xlsx %.1f, libxlsxwriter %.1f, csv %.1f, export "
                "csv %.1f, export xlsx %.1f; the process's peak %.1f MiB after the table writers' runs, %.1f MiB "
                "at the end (the generation and cache of the campaign included); files: ours %.1f MiB, "
                "libxlsxwriter %.1f MiB\n",
                g_rows, g_peaks["ours.xlsx"], g_peaks["libxlsxwriter"], g_peaks["ours.csv"], g_peaks["campaign.csv"],
                g_peaks["campaign.xlsx"], g_peak_before_campaign_mib, static_cast<double>(status_kib("VmHWM:")) / 1024.0,
                file_mib(bench_folder() / "ours.xlsx"), file_mib(bench_folder() / "xlsxwriter.xlsx"));
    std::error_code ignored;
    // The error code overload does not throw, so a failed cleanup leaves the result of the run
    // unchanged.
    fs::remove_all(bench_folder(), ignored);
    return rc;
}
