#include "campaign/import/workbook_source.h"

#include <algorithm>
#include <limits>

#include "campaign/store/columns.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

// Builds the used area of a sheet into a CellTable: rows from the first one holding a value, cells from
// column 0 while reading (an empty cell costs four bytes), the empty leading columns dropped at the end.
class TableSink : public SheetSink {
public:
    TableSink(CellTable& table, std::string_view label) : table_(table), label_(label) {}

    bool cell(std::uint32_t row, std::uint32_t column, std::string_view text) override {
        if (!started_) {
            started_ = true;
            row_ = row;
        } else if (row != row_) {
            if (row < row_) return fail(out_of_order());
            if (!flush_row()) return false;
            for (std::uint32_t r = row_ + 1; r < row; ++r)
                if (!add({})) return false;
            row_ = row;
        } else if (column < next_column_) {
            return fail(out_of_order());
        }
        // A row wider than a campaign can be refuses the sheet at once, the rest of it unread.
        first_column_ = std::min(first_column_, column);
        if (std::size_t{column - first_column_} + 1 > kMaxColumns) {
            too_wide_ = true;
            return fail(too_wide_message(label_));
        }
        cells_ += std::size_t{column - next_column_} + 1;
        if (cells_ > kMaxWorkbookCells)
            return fail(build_message("la feuille compte plus de {n} millions de cellules",
                                      {{"n", std::to_string(kMaxWorkbookCells / 1'000'000)}}));
        for (; next_column_ < column; ++next_column_) ends_.push_back(static_cast<std::uint32_t>(text_.size()));
        text_.append(text);
        ends_.push_back(static_cast<std::uint32_t>(text_.size()));
        next_column_ = column + 1;
        return true;
    }

    // The last row in, the leading empty columns dropped.
    bool finish() {
        if (!started_) return true;
        if (!flush_row()) return false;
        table_.drop_leading_empty_cells(first_column_);
        return true;
    }

    const std::string& error() const { return error_; }
    // Whether the read stopped at a row wider than a campaign can be (the error is then the import's sentence).
    bool too_wide() const { return too_wide_; }

private:
    std::string out_of_order() const { return build_message("les cellules de la feuille ne sont pas dans l'ordre"); }

    bool fail(std::string error) {
        error_ = std::move(error);
        return false;
    }

    bool add(std::span<const std::string_view> cells) {
        if (!table_.add_row(cells)) return fail(too_large_message(label_));
        return true;
    }

    bool flush_row() {
        views_.clear();
        std::size_t begin = 0;
        for (const std::uint32_t end : ends_) {
            views_.emplace_back(std::string_view(text_).substr(begin, end - begin));
            begin = end;
        }
        const bool added = add(views_);
        text_.clear();
        ends_.clear();
        next_column_ = 0;
        return added;
    }

    CellTable& table_;
    std::string_view label_;
    std::string error_;
    bool started_ = false;
    bool too_wide_ = false;
    std::uint32_t row_ = 0, next_column_ = 0;
    std::uint32_t first_column_ = std::numeric_limits<std::uint32_t>::max();
    std::size_t cells_ = 0;
    std::string text_;
    std::vector<std::uint32_t> ends_;
    std::vector<std::string_view> views_;
};

}  // namespace

std::expected<SourceTable, std::string> load_workbook_source(const SourceExcel& source, const ZipLimits& limits) {
    SourceTable table;
    table.label = file_label(source.path);
    const auto failed = [&](std::string_view error) {
        return std::unexpected(
            build_message("Lecture de « {label} » impossible : {e}", {{"label", table.label}, {"e", error}}));
    };
    // A file that cannot be read at all gives the system's reason rather than an unknown format.
    if (auto head = read_import_file_head(source.path, table.label, 8); !head) return std::unexpected(head.error());

    auto book = open_workbook(source.path, workbook_format_for(source.path), limits);
    if (!book) return failed(book.error());
    table.sheets = (*book)->sheet_names();

    std::size_t index = 0;
    if (source.sheet) {
        const auto found = std::find(table.sheets.begin(), table.sheets.end(), *source.sheet);
        if (found == table.sheets.end())
            return std::unexpected(build_message("La feuille « {s} » n'existe pas dans ce classeur.", {{"s", *source.sheet}}));
        index = static_cast<std::size_t>(found - table.sheets.begin());
    } else if (table.sheets.empty()) {
        return std::unexpected(build_message("Ce classeur ne contient aucune feuille."));
    }
    const std::string& name = table.sheets[index];

    CellTable records;
    TableSink sink(records, table.label);
    auto read = (*book)->read_sheet(index, sink);
    if (read && sink.error().empty()) sink.finish();  // a failure leaves its error in the sink
    if (sink.too_wide()) return std::unexpected(sink.error());
    if (!read || !sink.error().empty())
        return std::unexpected(build_message("Lecture de la feuille « {name} » impossible : {e}",
                                             {{"name", name}, {"e", read ? sink.error() : read.error()}}));
    table_from_records(std::move(records), source.header, table);
    table.sheet = name;
    return table;
}

}  // namespace plumet
