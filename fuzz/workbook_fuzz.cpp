// The workbook readers on any input, one executable a format (WORKBOOK_FORMAT names it): the input is split
// at "\n--part--\n" into the format's parts, written as a zip archive with the relationships a reader needs
// (an .xls input is the file itself), then every sheet is opened and read. Only crashes, leaks and undefined
// behaviour are findings; a refusal is a normal end.
#include <unistd.h>
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "formats/workbook.h"

namespace {

struct Discard : plumet::SheetSink {
    std::size_t bytes = 0;
    bool cell(std::uint32_t, std::uint32_t, std::string_view text) override {
        bytes += text.size();
        return true;
    }
};

// An input without a separator gives one part holding all of it, and an empty input gives one
// empty part, so the result has at least one element. "a\n--part--\nb" gives "a" and "b"; a
// separator at the very end adds an empty last part.
std::vector<std::string> split(std::string_view input) {
    constexpr std::string_view separator = "\n--part--\n";
    std::vector<std::string> parts;
    for (;;) {
        const std::size_t at = input.find(separator);
        // When no separator is left, `at` is npos and substr takes the whole rest, so the last
        // part is stored before the return.
        parts.emplace_back(input.substr(0, at));
        if (at == std::string_view::npos) return parts;
        input.remove_prefix(at + separator.size());
    }
}

const char* kRels =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.%s"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.%s"/>)"
    R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.%s"/>)"
    R"(</Relationships>)";

// Each pass replaces the first "%s" left, searching again from the start. The loop ends because
// the extension put in holds no "%s" itself: "xml" turns the first target into
// worksheets/sheet1.xml.
std::string rels(const char* extension) {
    std::string out = kRels;
    for (std::size_t at; (at = out.find("%s")) != std::string::npos;) out.replace(at, 2, extension);
    return out;
}

void write_zip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) return;
    for (const auto& [name, bytes] : members) {
        // The last argument 0 leaves the buffer with the caller: libzip does not copy it and reads
        // it only in zip_close. `members` must therefore stay alive and unchanged until then.
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        // A successful zip_file_add takes over the source; after a failed one it still belongs to
        // this function and must be freed here.
        if (source && zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE) < 0) zip_source_free(source);
    }
    zip_close(archive);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One path serves the whole process and is overwritten for each input; the process id keeps
    // fuzzers running side by side apart.
    static const std::string path = "/dev/shm/plumet_workbook_fuzz_" + std::to_string(::getpid());
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto format = static_cast<plumet::WorkbookFormat>(WORKBOOK_FORMAT);
    std::vector<std::string> p = split(input);
    // Parts the input lacks become empty strings and those past the fourth are dropped, so p[0] to
    // p[3] can be read below without a check.
    p.resize(4);
    switch (format) {
        // The raw input is written, not p[0]. The temporary stream closes at the end of the
        // statement, so the file is complete before it is opened.
        case plumet::WorkbookFormat::xls: std::ofstream(path, std::ios::binary | std::ios::trunc) << input; break;
        case plumet::WorkbookFormat::xlsx:
            // An empty fourth part gets a small workbook whose only sheet points at rId1, the
            // worksheet entry of kRels, so an input that is just a sheet can still lead to one.
            write_zip(path, {{"xl/worksheets/sheet1.xml", p[0]}, {"xl/sharedStrings.xml", p[1]}, {"xl/styles.xml", p[2]},
                             {"xl/workbook.xml", p[3].empty() ? R"(<workbook><sheets><sheet name="A" r:id="rId1"/></sheets></workbook>)" : p[3]},
                             {"xl/_rels/workbook.xml.rels", rels("xml")}});
            break;
        case plumet::WorkbookFormat::xlsb:
            write_zip(path, {{"xl/worksheets/sheet1.bin", p[0]}, {"xl/sharedStrings.bin", p[1]}, {"xl/styles.bin", p[2]},
                             {"xl/workbook.bin", p[3]}, {"xl/_rels/workbook.bin.rels", rels("bin")}});
            break;
        case plumet::WorkbookFormat::ods:
            write_zip(path, {{"content.xml", p[0]}, {"META-INF/manifest.xml", p[1]}});
            break;
    }
    const plumet::ZipLimits limits{.max_member_bytes = 64 << 20, .max_ratio = 250, .ratio_floor = 1 << 20};
    auto book = plumet::open_workbook(path, format, limits);
    if (book) {
        // Four sheets at most are read, which bounds the work when an input declares a great many.
        for (std::size_t i = 0; i < (*book)->sheet_names().size() && i < 4; ++i) {
            Discard sink;
            (void)(*book)->read_sheet(i, sink);
        }
    }
    return 0;
}
