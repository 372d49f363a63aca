/*
 * Writes a table to disk as CSV or as a one-sheet XLSX package, one row at a time. Both formats go
 * through the same calls: open a part file, open a writer on it (which also writes the header
 * row), add rows, finish, then rename the part file over the target. The writer holds one of two
 * forms, and that form carries the row counts and the losses reported at the end. Finishing must
 * come before publishing, since it writes out what is still pending. The remaining functions build
 * error messages and encode single fields, cells and widths.
 */
#include "formats/table_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <utility>

#include "common/text.h"
#include "formats/encoding_tables.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDecl = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

// The part names here must match the entry names in package_entries and the sheet entry opened in
// write_xlsx, apart from the leading slash.
constexpr std::string_view kContentTypes =
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
    R"(<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
    R"(<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)"
    R"(</Types>)";

constexpr std::string_view kPackageRels =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
    R"(</Relationships>)";

// The sheet name goes between these two halves. The r:id in the second half must equal the
// worksheet's Id in kWorkbookRels, as that is how the sheet part is found.
constexpr std::string_view kWorkbookBefore =
    R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name=")";
constexpr std::string_view kWorkbookAfter = R"(" sheetId="1" r:id="rId1"/></sheets></workbook>)";

constexpr std::string_view kWorkbookRels =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
    R"(</Relationships>)";

// Cells refer to cellXfs by index: 0 is the plain style and 1 uses font 1, the bold one, which
// write_sheet_row asks for with s="1". Reordering the fonts or the xf elements would change how
// the header looks. The count attributes must follow the number of children.
constexpr std::string_view kStyles =
    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
    R"(<fonts count="2"><font><sz val="11"/><name val="Calibri"/></font>)"
    R"(<font><b/><sz val="11"/><name val="Calibri"/></font></fonts>)"
    R"(<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>)"
    R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)"
    R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)"
    R"(<cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>)"
    R"(<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/></cellXfs>)"
    R"(<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>)"
    R"(</styleSheet>)";

// Freezes the first row so that the header stays visible. The text stops inside an open cols
// element, which package_entries fills and closes before it opens sheetData; kSheetEnd closes the
// rest.
constexpr std::string_view kSheetBegin =
    R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
    R"(<sheetViews><sheetView workbookViewId="0"><pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/></sheetView></sheetViews>)"
    R"(<cols>)";
constexpr std::string_view kSheetEnd = "</sheetData></worksheet>";


// In pixels, for a column without a width of its own; xlsx_column_width turns it into 140 / 7 =
// 20.0.
constexpr std::int64_t kDefaultWidth = 140;

// The buffer cannot overflow: the largest 64-bit value has 20 digits.
void append_number(std::uint64_t n, std::string& out) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, end);
}

std::string with_decl(std::string_view body) {
    std::string text(kDecl);
    text += body;
    return text;
}

// The six entries' texts before the rows: the five whole ones and the sheet up to <sheetData>.
std::vector<ZipWholeEntry> package_entries(std::size_t columns, std::span<const ColumnWidth> widths,
                                           std::string& sheet_begin) {
    std::string workbook(kWorkbookBefore);
    workbook += fix_typography(translate("Destinataires")).view();
    workbook += kWorkbookAfter;
    sheet_begin = with_decl(kSheetBegin);
    // Column numbers in cols start at 1, whereas widths is indexed from 0. A column past the end
    // of widths gets the default width, so a shorter or empty span is accepted.
    for (std::size_t n = 1; n <= columns; ++n) {
        sheet_begin += "<col min=\"";
        append_number(n, sheet_begin);
        sheet_begin += "\" max=\"";
        append_number(n, sheet_begin);
        sheet_begin += "\" width=\"";
        sheet_begin += xlsx_column_width(n <= widths.size() ? widths[n - 1] : std::nullopt);
        sheet_begin += "\" customWidth=\"1\"/>";
    }
    sheet_begin += "</cols><sheetData>";
    std::vector<ZipWholeEntry> entries;
    entries.push_back({"[Content_Types].xml", with_decl(kContentTypes)});
    entries.push_back({"_rels/.rels", with_decl(kPackageRels)});
    entries.push_back({"xl/workbook.xml", with_decl(workbook)});
    entries.push_back({"xl/_rels/workbook.xml.rels", with_decl(kWorkbookRels)});
    entries.push_back({"xl/styles.xml", with_decl(kStyles)});
    return entries;
}

std::expected<void, std::string> write_csv_row(TableWriter::Csv& csv, std::span<const std::string> cells) {
    if (!csv.fields) csv.fields = cells.size();
    ++csv.records;
    if (cells.size() != *csv.fields) {
        const std::string line = std::to_string(csv.records), found = std::to_string(cells.size()),
                          wanted = std::to_string(*csv.fields);
        return std::unexpected(export_error(build_message("la ligne {n} compte {k} champs au lieu de {m}",
                                                          {{"n", line}, {"k", found}, {"m", wanted}})));
    }
    if (cells.size() == 1 && cells[0].empty()) {
        // A record of one empty field would read as a blank line.
        csv.out.put("\"\"");
    } else {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i) csv.out.put(csv.separator);
            if (csv.windows1252) {
                // Encoding comes before quoting, and unmappable characters add to the writer's
                // running count. The scratch string holds the encoded bytes while the field is
                // written.
                csv.scratch = encode_windows1252(cells[i], csv.replaced);
                write_csv_field(csv.out, csv.scratch, csv.separator);
            } else {
                write_csv_field(csv.out, cells[i], csv.separator);
            }
        }
    }
    csv.out.put("\r\n");
    // The puts above are not checked one by one; the output's failure state is looked at once per
    // record.
    if (csv.out.failed()) return std::unexpected(export_error(csv.out.error().message()));
    return {};
}

// Builds the row's XML in a string kept by the writer and cleared for each row, then appends it to
// the sheet entry. The row limit is tested before the counter moves, so a refused row leaves the
// count as it was.
std::expected<void, std::string> write_sheet_row(TableWriter::Xlsx& xlsx, std::span<const std::string> cells) {
    if (xlsx.rows >= kXlsxMaxRows)
        return std::unexpected(export_error(
            build_message("une feuille XLSX contient au plus {max} lignes", {{"max", group_digits(kXlsxMaxRows)}})));
    const std::uint64_t r = ++xlsx.rows;
    char number[24];
    const std::string_view row_number(number, std::to_chars(number, number + sizeof number, r).ptr);
    std::string& out = xlsx.row;
    out.clear();
    out += "<row r=\"";
    out += row_number;
    out += "\">";
    for (std::size_t p = 0; p < cells.size(); ++p) {
        // Empty cells are left out. The others keep their place because each carries its own
        // reference: the third cell of row 2 is "C2" even when the first two are empty.
        if (cells[p].empty()) continue;
        out += "<c r=\"";
        out += column_letters(p);
        out += row_number;
        // Row 1 is the header and takes the bold style. Text is stored inline in the cell, so no
        // shared-string part is needed, and xml:space keeps leading and trailing spaces.
        out += r == 1 ? R"(" t="inlineStr" s="1"><is><t xml:space="preserve">)"
                      : R"(" t="inlineStr"><is><t xml:space="preserve">)";
        if (append_xlsx_text(cells[p], out)) ++xlsx.cut_cells;
        out += "</t></is></c>";
    }
    out += "</row>";
    if (auto appended = xlsx.zip.append(out); !appended) return std::unexpected(export_error(appended.error()));
    return {};
}

// Reverse of the single-byte decoding table: indexed by code point, it gives the windows-1252
// byte, or 0 where there is none. It is built once, on first use. Only bytes from 0x80 up are
// entered, so ASCII must be handled by the caller. The euro sign, U+20AC, is byte 0x80 in that
// encoding, so entry 0x20AC holds 0x80.
const std::array<std::uint8_t, 0x10000>& windows1252_bytes() {
    static const auto table = [] {
        std::array<std::uint8_t, 0x10000> bytes{};
        for (const auto& single : encoding_tables::kSingleByte) {
            if (single.name != "windows-1252") continue;
            for (std::size_t i = 0; i < single.upper.size(); ++i)
                if (single.upper[i] != 0) bytes[single.upper[i]] = static_cast<std::uint8_t>(0x80 + i);
        }
        return bytes;
    }();
    return table;
}

}  // namespace

std::expected<std::string, std::string> export_target_name(const fs::path& target) {
    auto name = target_file_name(target);
    if (!name) return std::unexpected(build_message("Indiquez le nom du fichier d'export."));
    return std::move(*name);
}

// The header takes one of the sheet's rows, so the data rows must number strictly fewer than
// kXlsxMaxRows. CSV has no limit here.
std::expected<void, std::string> check_table_size(TableFormat format, std::uint64_t data_rows) {
    if (format != TableFormat::Xlsx || data_rows < kXlsxMaxRows) return {};
    return std::unexpected(build_message(
        "Une feuille XLSX contient au plus {max} lignes sous son en-tête : cet export en compte {n}. Choisissez "
        "le format CSV ou exportez moins de lignes.",
        {{"max", group_digits(static_cast<std::int64_t>(kXlsxMaxRows - 1))},
         {"n", group_digits(static_cast<std::int64_t>(data_rows))}}));
}

// The part file's path is derived from the same target_file_path result that publish_export
// renames to; the two must stay in step.
std::expected<PartFile, std::string> open_part_file(const fs::path& target) {
    const fs::path part = part_file_path(target_file_path(target));
    auto file = create_part_file(part);
    if (!file) return std::unexpected(export_write_error(target, file.error()));
    return PartFile{std::move(file->path), std::move(file->handle)};
}

// Opens the writer for either format, as spec.format says, and writes the header as the first row.
// That fixes the CSV field count and gives the XLSX header its bold row 1, so callers pass data
// rows only. The part handle is taken over even when the call fails.
std::expected<TableWriter, std::string> write_xlsx(const TableFileSpec& spec, FileHandle part,
                                                   std::span<const std::string> header,
                                                   std::span<const ColumnWidth> widths) {
    auto opened = [&]() -> std::expected<TableWriter, std::string> {
        if (spec.format == TableFormat::Csv) {
            // The descriptor number is read before the handle is moved into the form; the output
            // writes through that number while the form keeps the handle.
            const int fd = part.fd();
            TableWriter::Csv csv{.file = std::move(part), .out = FileOutput(fd)};
            csv.separator = table_separator(spec.separator);
            // The byte order mark has to precede the header, so it is put out while the writer is
            // being opened.
            if (spec.encoding == TableEncoding::Utf8Bom) csv.out.put("\xEF\xBB\xBF");
            csv.windows1252 = spec.encoding == TableEncoding::Windows1252;
            return TableWriter{std::move(csv)};
        }
        std::string sheet_begin;
        std::vector<ZipWholeEntry> entries = package_entries(header.size(), widths, sheet_begin);
        auto zip = ZipStreamWriter::open(std::move(part), std::move(entries), "xl/worksheets/sheet1.xml");
        if (!zip) return std::unexpected(export_error(zip.error()));
        // The sheet's opening text must be the first thing in its entry; rows are appended
        // straight after sheetData opens.
        if (auto begun = zip->append(sheet_begin); !begun) return std::unexpected(export_error(begun.error()));
        return TableWriter{TableWriter::Xlsx{.zip = std::move(*zip)}};
    }();
    if (!opened) return opened;
    TableWriter& writer = *opened;
    if (auto written = write_xlsx_row(writer, header); !written) return std::unexpected(std::move(written.error()));
    return opened;
}

std::expected<void, std::string> write_xlsx_row(TableWriter& writer, std::span<const std::string> cells) {
    if (auto* csv = std::get_if<TableWriter::Csv>(&writer.form)) return write_csv_row(*csv, cells);
    return write_sheet_row(std::get<TableWriter::Xlsx>(writer.form), cells);
}

// Completes the file in a fixed order. For CSV, buffered bytes are flushed before the sync, which
// can only cover what has reached the system, and the close is checked too, as it may report a
// late write error. For XLSX, the closing tags must be appended before the archive is finished.
// The result carries only the loss that the format can have: replaced characters for CSV, cut
// cells for XLSX.
std::expected<TableLosses, std::string> finish_export_file(TableWriter&& writer) {
    if (auto* csv = std::get_if<TableWriter::Csv>(&writer.form)) {
        if (!csv->out.flush()) return std::unexpected(export_error(csv->out.error().message()));
        if (auto synced = sync_file(csv->file.fd()); !synced)
            return std::unexpected(export_error(synced.error().message()));
        if (auto closed = csv->file.close(); !closed) return std::unexpected(export_error(closed.error().message()));
        return TableLosses{.replaced_chars = csv->replaced};
    }
    auto& xlsx = std::get<TableWriter::Xlsx>(writer.form);
    if (auto ended = xlsx.zip.append(kSheetEnd); !ended) return std::unexpected(export_error(ended.error()));
    if (auto finished = xlsx.zip.finish(); !finished) return std::unexpected(export_error(finished.error()));
    return TableLosses{.cut_cells = xlsx.cut_cells};
}

// On POSIX systems the rename replaces an existing target in one step, so a reader sees either the
// old file or the finished one. The system error is fetched as an argument, before
// remove_partial_export deletes the part file and could change it.
std::expected<void, std::string> publish_export(const fs::path& part, const fs::path& target) {
    if (std::rename(part.c_str(), target_file_path(target).c_str()) != 0)
        return std::unexpected(remove_partial_export(part, target, last_system_error()));
    return {};
}

std::expected<TableFileResult, std::string> write_table_file(const TableFileSpec& spec,
                                                             const std::vector<std::string>& header,
                                                             const std::vector<std::vector<std::string>>& rows) {
    // The name and size checks come before the part file is created, so a refusal here leaves
    // nothing on disk.
    if (auto name = export_target_name(spec.path); !name) return std::unexpected(std::move(name.error()));
    if (auto fits = check_table_size(spec.format, rows.size()); !fits) return std::unexpected(std::move(fits.error()));
    auto part = open_part_file(spec.path);
    if (!part) return std::unexpected(std::move(part.error()));
    // Gathers every failure between opening the writer and finishing it into one result, so the
    // part file is discarded in one place. The writer is local to the lambda and is gone by the
    // time that happens. Only the handle is moved out of part; its path is still needed below.
    auto written = [&]() -> std::expected<TableLosses, std::string> {
        auto writer = write_xlsx(spec, std::move(part->file), header);
        if (!writer) return std::unexpected(std::move(writer.error()));
        for (const auto& row : rows)
            if (auto one = write_xlsx_row(*writer, row); !one) return std::unexpected(std::move(one.error()));
        return finish_export_file(std::move(*writer));
    }();
    if (!written) {
        discard_part_file(part->path);
        return std::unexpected(std::move(written.error()));
    }
    if (auto published = publish_export(part->path, spec.path); !published)
        return std::unexpected(std::move(published.error()));
    return TableFileResult{spec.path.string(), rows.size(), written->replaced_chars, written->cut_cells};
}

// Permission failures get a hint about an open file or a protected folder; other errors show the
// system's text. A target without a usable file name gives an empty name in the message rather
// than a second error.
std::string export_write_error(const fs::path& target, std::error_code failure) {
    const std::string name = target_file_name(target).value_or("");
    if (failure == std::errc::permission_denied || failure == std::errc::operation_not_permitted)
        return build_message(
            "Impossible d'écrire « {name} » : le fichier est peut-être ouvert dans un autre logiciel (Excel ?), ou "
            "le dossier est protégé.",
            {{"name", name}});
    const std::string e = failure.message();
    return build_message("Impossible d'écrire « {name} » : {e}", {{"name", name}, {"e", e}});
}

// A failed removal is ignored, so that the caller can still report the error that led to it.
void discard_part_file(const fs::path& part) {
    std::error_code ignored;
    fs::remove(part, ignored);
}

std::string remove_partial_export(const fs::path& part, const fs::path& target, std::error_code failure) {
    discard_part_file(part);
    return export_write_error(target, failure);
}

std::string export_error(std::string_view failure) {
    return build_message("Erreur pendant l'export : {e}", {{"e", failure}});
}

// Text other than a comma, a tab or the word "tab" falls back to the semicolon.
char table_separator(std::string_view text) {
    if (text == ",") return ',';
    if (text == "\t" || text == "tab") return '\t';
    return ';';
}

// A field is quoted only if it contains the separator, a quote or a line break; the separator
// passed must therefore be the one put between fields.
void write_csv_field(FileOutput& out, std::string_view field, char separator) {
    const bool quoted = std::any_of(field.begin(), field.end(), [separator](char c) {
        return c == separator || c == '"' || c == '\r' || c == '\n';
    });
    if (!quoted) {
        out.put(field);
        return;
    }
    out.put('"');
    for (std::size_t at = 0;;) {
        const std::size_t quote = field.find('"', at);
        // Each piece runs up to and including the next quote, and a second quote follows it. For
        // a"b the pieces are a" and b, which gives "a""b" with the outer quotes. Once no quote is
        // left, the rest of the field is written and the loop ends.
        out.put(field.substr(at, quote == std::string_view::npos ? quote : quote + 1 - at));
        if (quote == std::string_view::npos) break;
        out.put('"');
        at = quote + 1;
    }
    out.put('"');
}

std::string encode_windows1252(std::string_view text, std::uint64_t& replaced) {
    const auto& bytes = windows1252_bytes();
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        const char32_t c = next_code_point(text, i);
        // The table covers code points below 0x10000 only, so higher ones must not index it. Zero
        // means there is no byte, and the character becomes one counted question mark.
        const std::uint8_t byte = c < 0x10000 ? bytes[c] : 0;
        if (byte != 0) {
            out.push_back(static_cast<char>(byte));
        } else {
            out.push_back('?');
            ++replaced;
        }
    }
    return out;
}

// Turns a 0-based position into a column name by taking letters from the right. There is no zero
// digit, hence the minus one at each step: 25 is Z; 26 gives A, then 26 / 26 - 1 = 0 gives another
// A, so AA; 701 is ZZ and 702 is AAA.
std::string column_letters(std::size_t position) {
    std::string letters;
    for (;;) {
        letters.insert(letters.begin(), static_cast<char>('A' + position % 26));
        if (position < 26) return letters;
        position = position / 26 - 1;
    }
}

std::string xlsx_column_width(ColumnWidth pixels) {
    // Takes 7 pixels per width unit and keeps the result between 8 and 80: 140 pixels give 20.0,
    // 30 give 8.0 and 700 give 80.0. to_chars writes a decimal point whatever the locale, as the
    // XML needs.
    const double width = std::clamp(static_cast<double>(pixels.value_or(kDefaultWidth)) / 7.0, 8.0, 80.0);
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, width, std::chars_format::fixed, 1).ptr;
    return std::string(text, end);
}

// Appends the text escaped for XML and returns true when it had to be cut at kXlsxMaxCellUnits.
// What was appended before the cut stays in out, so the caller still closes the cell normally.
bool append_xlsx_text(std::string_view text, std::string& out) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if (++units > kXlsxMaxCellUnits) return true;
            ++i;
            switch (b) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                case '\t':
                case '\n':
                case '\r': out.push_back(static_cast<char>(b)); break;
                default:
                    // XML 1.0 allows no control characters below 0x20 except tab, line feed and
                    // carriage return, so the others are dropped. They still count towards the
                    // limit.
                    if (b >= 0x20) out.push_back(static_cast<char>(b));
            }
            continue;
        }
        const std::size_t start = i;
        const char32_t c = next_code_point(text, i);
        // The limit counts UTF-16 units, so a code point from 0x10000 up costs two. If only one
        // unit is left, the character is dropped whole and not split.
        units += c >= 0x10000 ? 2 : 1;
        if (units > kXlsxMaxCellUnits) return true;
        // XML 1.0 excludes these two code points, so they are left out.
        if (c == 0xFFFE || c == 0xFFFF) continue;
        if (c == 0xFFFD && i - start == 1) append_utf8(c, out);  // an ill-formed byte
        else out.append(text.substr(start, i - start));
    }
    return false;
}

}  // namespace plumet
