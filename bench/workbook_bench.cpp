// Reading a seeded .xlsx of ten columns into an import table, against unzipping the sheet's XML and parsing
// it with expat alone (no handler work) in the same run, with the peak memory of the read; and an .ods whose
// sheet ends in 1,048,576 repeated empty rows, against expat alone over its content.
//   workbook_bench                      100,000 rows (the smoke run of ctest)
//   workbook_bench --rows=1000000       the import-sized run
#include <benchmark/benchmark.h>
#include <expat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "campaign/import/workbook_source.h"
#include "process_memory.h"
#include "ratio_main.h"

namespace {

namespace fs = std::filesystem;

// Read when xlsx_file() first builds the workbook, so main sets it from the command line before a
// benchmark runs; a later change would leave the file and the row check in disagreement.
std::size_t g_rows = 100'000;
// Overwritten by each pass of BM_XlsxImportTable, so the last measured pass is what main prints;
// it stays 0 when that benchmark is filtered out.
double g_peak_mib = 0;

// Made on the first call and kept for the whole process. The process id in the name keeps two
// simultaneous runs out of each other's files.
fs::path bench_folder() {
    static const fs::path folder = [] {
        fs::path f = fs::temp_directory_path() / ("plumet_workbook_bench_" + std::to_string(::getpid()));
        fs::create_directories(f);
        return f;
    }();
    return folder;
}

// The members hold pointers, and the last argument 0 of zip_source_buffer leaves the bytes owned
// by the caller. libzip reads them only in zip_close, so the strings must stay alive and unchanged
// until this returns. Members are added in the order given.
void write_zip(const fs::path& path, const std::vector<std::pair<std::string, const std::string*>>& members) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    for (const auto& [name, bytes] : members)
        zip_file_add(archive, name.c_str(), zip_source_buffer(archive, bytes->data(), bytes->size(), 0), 0);
    zip_close(archive);
}

// The default namespace and the r prefix, pasted into the root element of each spreadsheet part;
// the relationships part declares its own.
const char* kNs = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";

// One letter only: 0 gives A and 9 gives J, so c must stay below 26.
std::string column_name(std::size_t c) { return std::string(1, static_cast<char>('A' + c)); }

// Ten columns as an exported contact list holds them: a phone number, names and a city from the shared
// strings, an inline e-mail, a postcode, a date, an amount, a boolean and a formula's text.
const fs::path& xlsx_file() {
    static const fs::path file = [] {
        const fs::path f = bench_folder() / "contacts.xlsx";
        // The seed is fixed and the standard defines this generator's output, so the same row
        // count gives the same cells on each run.
        std::mt19937_64 rng(20240501);
        const char* names[] = {"Dupont", "Martin", "Lefèvre", "Bernard", "Moreau", "Girard", "Roux", "Faure",
                               "Élodie", "François", "Anne", "Jean", "Zoé", "Mathis", "Léa", "Noël"};
        const char* cities[] = {"Paris", "Lyon", "Besançon", "Orléans", "Nîmes", "Brest", "Lille", "Annecy"};
        // Cells refer to these strings by position: the sixteen names take 0 to 15 (surnames 0 to
        // 7, first names 8 to 15) and the cities 16 to 23. Reordering or adding a name shifts what
        // the offsets below point at.
        std::string strings = std::string("<sst ") + kNs + ">";
        for (const char* n : names) strings += std::string("<si><t>") + n + "</t></si>";
        for (const char* c : cities) strings += std::string("<si><t>") + c + "</t></si>";
        strings += "</sst>";
        std::string sheet = std::string("<worksheet ") + kNs + "><sheetData>";
        // Reserved from an estimate of 420 bytes a row, about 42 MB for 100,000 rows, to spare
        // repeated copying as the text grows.
        sheet.reserve(g_rows * 420);
        for (std::size_t r = 1; r <= g_rows; ++r) {
            // One draw supplies the varying cells of the row, each taking its own shift or
            // remainder of it; the e-mail uses the row number instead.
            const auto x = rng();
            const std::string row = std::to_string(r);
            const auto ref = [&](std::size_t c) { return column_name(c) + row; };
            sheet += "<row r=\"" + row + "\">";
            // From 600000000 to 799999998: nine digits, as a number cell keeps a phone number once
            // its leading zero is lost.
            sheet += "<c r=\"" + ref(0) + "\"><v>" + std::to_string(600000000 + x % 199999999) + "</v></c>";
            sheet += "<c r=\"" + ref(1) + "\" t=\"s\"><v>" + std::to_string(x >> 8 & 7) + "</v></c>";
            // The shift and mask give 0 to 7, and the 8 moves that to the first names. The
            // parentheses are needed, since + binds tighter than >> and &.
            sheet += "<c r=\"" + ref(2) + "\" t=\"s\"><v>" + std::to_string(8 + (x >> 12 & 7)) + "</v></c>";
            sheet += "<c r=\"" + ref(3) + "\" t=\"inlineStr\"><is><t>contact" + std::to_string(r) + "@example.org</t></is></c>";
            sheet += "<c r=\"" + ref(4) + "\"><v>" + std::to_string(10000 + (x >> 20) % 89999) + "</v></c>";
            sheet += "<c r=\"" + ref(5) + "\" t=\"s\"><v>" + std::to_string(16 + (x >> 40 & 7)) + "</v></c>";
            // Style 1 is the second cellXfs entry below, whose format 14 is a date. The serials
            // run from 40000 (6 July 2009) to 44999 (14 March 2023).
            sheet += "<c r=\"" + ref(6) + "\" s=\"1\"><v>" + std::to_string(40000 + (x >> 24) % 5000) + "</v></c>";
            sheet += "<c r=\"" + ref(7) + "\"><v>" + std::to_string((x >> 30) % 10000) + "." + std::to_string(x % 100) + "</v></c>";
            sheet += "<c r=\"" + ref(8) + "\" t=\"b\"><v>" + std::to_string(x >> 50 & 1) + "</v></c>";
            // The ampersand of the formula must be escaped in XML: row 2 holds B2&C2. The stored
            // value is a separate text, not the result of that formula.
            sheet += "<c r=\"" + ref(9) + "\" t=\"str\"><f>B" + row + "&amp;C" + row + "</f><v>client " + std::to_string(x % 977) + "</v></c>";
            sheet += "</row>";
        }
        sheet += "</sheetData></worksheet>";
        const std::string workbook = std::string("<workbook ") + kNs +
                                     R"(><sheets><sheet name="Contacts" sheetId="1" r:id="rId1"/></sheets></workbook>)";
        // rId1 is the id the workbook's sheet entry names, which leads to the sheet part; the
        // targets are relative to the xl folder.
        const std::string rels =
            R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
            R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
            R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)"
            R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
            R"(</Relationships>)";
        const std::string styles = std::string("<styleSheet ") + kNs +
                                   R"(><cellXfs><xf numFmtId="0"/><xf numFmtId="14"/></cellXfs></styleSheet>)";
        write_zip(f, {{"xl/workbook.xml", &workbook}, {"xl/_rels/workbook.xml.rels", &rels},
                      {"xl/sharedStrings.xml", &strings}, {"xl/styles.xml", &styles}, {"xl/worksheets/sheet1.xml", &sheet}});
        return f;
    }();
    return file;
}

// Two used rows, then a single row element standing for 1,048,576 rows of 16,384 cells. The file
// stays tiny, while expanding it would mean over 17 billion cells.
const fs::path& ods_file() {
    static const fs::path file = [] {
        const fs::path f = bench_folder() / "long.ods";
        const std::string content =
            R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:spreadsheet>)"
            R"(<table:table table:name="Feuille1"><table:table-column table:number-columns-repeated="16384"/>)"
            R"(<table:table-row><table:table-cell office:value-type="string"><text:p>Téléphone</text:p></table:table-cell><table:table-cell table:number-columns-repeated="16383"/></table:table-row>)"
            R"(<table:table-row><table:table-cell office:value-type="float" office:value="612345678"/><table:table-cell table:number-columns-repeated="16383"/></table:table-row>)"
            R"(<table:table-row table:number-rows-repeated="1048576"><table:table-cell table:number-columns-repeated="16384"/></table:table-row>)"
            R"(</table:table></office:spreadsheet></office:body></office:document-content>)";
        const std::string mimetype = "application/vnd.oasis.opendocument.spreadsheet";
        write_zip(f, {{"mimetype", &mimetype}, {"content.xml", &content}});
        return f;
    }();
    return file;
}

using plumet_bench::reset_peak_rss;
using plumet_bench::status_kib;

// The user data is the element counter that unzip_and_parse hands to the parser.
void XMLCALL count_start(void* data, const XML_Char*, const XML_Char**) { ++*static_cast<std::size_t*>(data); }
// The empty handlers are still registered, so the baseline includes the cost of expat's calls for
// end tags and text.
void XMLCALL no_end(void*, const XML_Char*) {}
void XMLCALL no_text(void*, const XML_Char*, int) {}

// Baseline: the member decompressed by libzip and parsed by expat, whose handlers only count elements.
std::size_t unzip_and_parse(const fs::path& path, const char* member) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    zip_file_t* file = zip_fopen(archive, member, 0);
    XML_Parser parser = XML_ParserCreate("UTF-8");
    std::size_t elements = 0;
    XML_SetUserData(parser, &elements);
    XML_SetElementHandler(parser, count_start, no_end);
    XML_SetCharacterDataHandler(parser, no_text);
    // The member passes through in pieces of at most 64 KiB, so it is never held whole in memory
    // and each length fits the int expat takes.
    std::vector<char> buffer(1 << 16);
    for (zip_int64_t n; (n = zip_fread(file, buffer.data(), buffer.size())) > 0;)
        XML_Parse(parser, buffer.data(), static_cast<int>(n), XML_FALSE);
    // The pieces above are all marked as not final; this empty last call tells expat that the
    // document is complete.
    XML_Parse(parser, nullptr, 0, XML_TRUE);
    XML_ParserFree(parser);
    zip_fclose(file);
    zip_discard(archive);
    return elements;
}

void BM_Baseline_UnzipExpat(benchmark::State& state) {
    // Fetched before the loop so that generating the workbook is not timed.
    const fs::path& path = xlsx_file();
    for (auto _ : state) benchmark::DoNotOptimize(unzip_and_parse(path, "xl/worksheets/sheet1.xml"));
    state.counters["rows"] = static_cast<double>(g_rows);
}
// The fixed iterations and real time become part of the reported name, which the pairs in main
// must spell out exactly.
BENCHMARK(BM_Baseline_UnzipExpat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The import table of the sheet: shared strings and formats read, the sheet streamed, every cell formatted.
void BM_XlsxImportTable(benchmark::State& state) {
    const fs::path& path = xlsx_file();
    for (auto _ : state) {
        state.PauseTiming();
        // The peak is reset and the resident size noted with the clock stopped, so that the peak
        // read afterwards belongs to this load.
        reset_peak_rss();
        const long before = status_kib("VmRSS:");
        state.ResumeTiming();
        auto table = plumet::load_workbook_source(plumet::SourceExcel{path.string(), std::nullopt, std::nullopt});
        state.PauseTiming();
        // Each generated row must come back as data, none taken as a header; otherwise a short
        // read would pass for a fast one.
        if (!table || table->rows.size() != g_rows || table->width() != 10) {
            state.SkipWithError(table ? "rows missing" : table.error().c_str());
            break;
        }
        // Growth over the size before the load, from KiB to MiB: 307,200 KiB more gives 300.
        g_peak_mib = static_cast<double>(status_kib("VmHWM:") - before) / 1024.0;
        // Freed while the clock is stopped; left to the end of the loop body, the destruction
        // would be timed.
        table = {};
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(g_rows);
    state.counters["peak_MiB"] = g_peak_mib;
}
BENCHMARK(BM_XlsxImportTable)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Baseline_OdsExpat(benchmark::State& state) {
    const fs::path& path = ods_file();
    for (auto _ : state) benchmark::DoNotOptimize(unzip_and_parse(path, "content.xml"));
}
BENCHMARK(BM_Baseline_OdsExpat)->Unit(benchmark::kMillisecond)->UseRealTime();

// 1,048,576 repeated empty rows after two used ones: the repeat count is never expanded.
void BM_OdsRepeatedEmptyRows(benchmark::State& state) {
    const fs::path& path = ods_file();
    for (auto _ : state) {
        auto table = plumet::load_workbook_source(plumet::SourceExcel{path.string(), std::nullopt, std::nullopt});
        // The two used rows must yield one data row, and the repeated empty ones none.
        if (!table || table->rows.size() != 1) {
            state.SkipWithError(table ? "rows differ" : table.error().c_str());
            break;
        }
    }
}
BENCHMARK(BM_OdsRepeatedEmptyRows)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        // Taken out of the arguments here, so the benchmark library sees only its own options.
        if (std::strncmp(argv[i], "--rows=", 7) == 0) g_rows = std::strtoull(argv[i] + 7, nullptr, 10);
        else args.push_back(argv[i]);
    }
    int n = static_cast<int>(args.size());
    const int rc = plumet_bench::run(n, args.data(),
                                     {{"BM_XlsxImportTable/iterations:3/real_time", "BM_Baseline_UnzipExpat/iterations:3/real_time"},
                                      {"BM_OdsRepeatedEmptyRows/real_time", "BM_Baseline_OdsExpat/real_time"}});
    // Must come before the folder is removed, as it reads the file's size; if no benchmark asked
    // for the workbook, this call builds it.
    std::printf("%zu rows x 10 columns, file %.1f MiB: peak memory of the read %.1f MiB (goal <= 300)\n", g_rows,
                static_cast<double>(fs::file_size(xlsx_file())) / (1024.0 * 1024.0), g_peak_mib);
    // With an error code, a failed removal does not throw and the run's status is still returned.
    std::error_code ignored;
    fs::remove_all(bench_folder(), ignored);
    return rc;
}
