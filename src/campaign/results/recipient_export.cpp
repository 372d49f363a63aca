/*
 * Resolves a target to recipient ids, checks their number against the file format, then streams
 * the rows through a table writer into a part file that takes the final path only once it is
 * complete. Header, widths and rows are built in separate places and agree only by position:
 * phone, list columns, then the optional cells. Every step that can fail returns its text at once,
 * and the checks that need no file run before one is opened.
 */
#include "campaign/results/recipient_export.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "campaign/store/columns.h"
#include "campaign/store/rows.h"
#include "campaign/store/view.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

constexpr std::size_t kChunk = 1000;
constexpr std::int64_t kPhoneWidth = 240;

// What the optional columns write, worked out once for the export.
struct OptionalCells {
    // Held by reference, so the spec must outlive this object; export_recipients keeps both for
    // the whole call.
    const ExportSpec& spec;
    std::string yes = build_message("Oui");
    std::string no = build_message("Non");

    std::string highlight(const std::optional<std::int64_t>& code) const {
        // A recipient without a highlight gets an empty cell. A code with a name in the spec gets
        // that name, and any other code its number: code 7 without a name goes through the pattern
        // "Couleur {h}" with h = 7.
        if (!code) return {};
        if (auto named = spec.highlight_names.find(*code); named != spec.highlight_names.end()) return named->second;
        return build_message("Couleur {h}", {{"h", std::to_string(*code)}});
    }

    // The order of these tests must stay that of export_header, otherwise values land under the
    // wrong header.
    void append(const ListedRecipient& row, std::vector<std::string>& cells) const {
        if (spec.country) cells.push_back(row.country);
        if (spec.state) cells.push_back(state_label(row.state));
        if (spec.highlight) cells.push_back(highlight(row.highlight));
        if (spec.sent) cells.push_back(row.sent ? yes : no);
    }
};

std::vector<std::string> export_header(const std::vector<Column>& columns, const ExportSpec& spec) {
    std::vector<std::string> header;
    // Room for the phone and the four optional columns besides the list's own.
    header.reserve(columns.size() + 5);
    header.push_back(build_message("Téléphone"));
    for (const Column& c : columns) header.push_back(c.label);
    if (spec.country) header.push_back(build_message("Pays"));
    if (spec.state) header.push_back(build_message("État"));
    if (spec.highlight) header.push_back(build_message("Surlignage"));
    if (spec.sent) header.push_back(build_message("Envoyé"));
    return header;
}

// The rows of the ids, chunk by chunk, through the open writer.
std::expected<void, std::string> write_rows(Store& store, const std::vector<Column>& columns,
                                            const std::vector<std::int64_t>& ids, TableWriter& writer,
                                            const OptionalCells& optional) {
    std::vector<std::string> cells;
    for (std::size_t at = 0; at < ids.size(); at += kChunk) {
        // The length is cut to what remains because a span may not reach past its end: 2,500 ids
        // are read as 1,000, 1,000 and 500.
        auto rows = read_listed_recipients(store, columns, std::span(ids).subspan(at, std::min(kChunk, ids.size() - at)));
        if (!rows) return std::unexpected(std::move(rows.error()));
        for (ListedRecipient& row : *rows) {
            // One vector serves all rows, so it must be emptied before each, or a row would also
            // carry the cells of those before it.
            cells.clear();
            cells.push_back(std::move(row.phone));
            for (std::string& value : row.values) cells.push_back(std::move(value));
            optional.append(row, cells);
            if (auto written = write_xlsx_row(writer, cells); !written) return written;
        }
    }
    return {};
}

}  // namespace

TableFileSpec table_file_spec(const ExportSpec& spec) {
    TableFileSpec file;
    file.path = spec.path;
    // Any format other than Xlsx is written as CSV.
    file.format = spec.format == Format::Xlsx ? TableFormat::Xlsx : TableFormat::Csv;
    file.separator = spec.separator;
    switch (spec.encoding) {
        case Encoding::Utf8Bom: file.encoding = TableEncoding::Utf8Bom; break;
        case Encoding::Utf8: file.encoding = TableEncoding::Utf8; break;
        case Encoding::Windows1252: file.encoding = TableEncoding::Windows1252; break;
    }
    return file;
}

std::expected<ExportResult, std::string> export_recipients(Store& store, const Target& target, const ExportSpec& spec) {
    if (auto name = export_target_name(spec.path); !name) return std::unexpected(std::move(name.error()));
    const TableFileSpec file = table_file_spec(spec);

    auto ids = resolve_target_ids(store, target);
    if (!ids) return std::unexpected(std::move(ids.error()));
    // Done on the id count alone, before the columns are loaded and the part file is created, so a
    // refusal has nothing to clean up.
    if (auto fits = check_table_size(file.format, ids->size()); !fits) return std::unexpected(std::move(fits.error()));
    auto columns = load_columns(store);
    if (!columns) return std::unexpected(std::move(columns.error()));
    const OptionalCells optional{.spec = spec};

    const std::vector<std::string> header = export_header(*columns, spec);
    // Widths are given for the phone and the list's columns only; the optional columns at the end
    // of the header have none.
    std::vector<ColumnWidth> widths{kPhoneWidth};
    for (const Column& c : *columns) widths.push_back(c.width);

    auto part = open_part_file(file.path);
    if (!part) return std::unexpected(std::move(part.error()));
    // Gathers the steps that can fail while the part file is being filled, so that one place below
    // discards it. The writer is local to the lambda and is therefore destroyed before
    // discard_part_file runs.
    auto written = [&]() -> std::expected<TableLosses, std::string> {
        auto writer = write_xlsx(file, std::move(part->file), header, widths);
        if (!writer) return std::unexpected(std::move(writer.error()));
        if (auto rows = write_rows(store, *columns, *ids, *writer, optional); !rows)
            return std::unexpected(std::move(rows.error()));
        return finish_export_file(std::move(*writer));
    }();
    if (!written) {
        discard_part_file(part->path);
        return std::unexpected(std::move(written.error()));
    }
    if (auto published = publish_export(part->path, file.path); !published)
        return std::unexpected(std::move(published.error()));
    return ExportResult{ids->size(), spec.path, written->replaced_chars, written->cut_cells};
}

}  // namespace plumet
