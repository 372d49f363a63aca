// The OpenDocument spreadsheet (.ods): content.xml streamed once for the sheet names, then again for the
// chosen sheet's cells. Repeated rows and cells are never expanded when they hold no value; a repeated
// value is given once per cell it stands for.
#include <charconv>
#include <cstring>

#include "formats/workbook.h"
#include "formats/xml_stream.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

constexpr std::string_view kContent = "content.xml";

// An absent attribute means one occurrence, and a count that is 0 or not a number is also taken as
// one, so a row or cell is never lost through its repeat count.
std::uint64_t repeat_count(const char** attributes, std::string_view name) {
    const char* r = attribute(attributes, name);
    if (!r) return 1;
    const std::uint64_t n = std::strtoull(r, nullptr, 10);
    return n == 0 ? 1 : n;
}

// Collects the names of the outermost tables, in file order. Depth is tracked because a cell may
// hold a table of its own, which is not a sheet. A table without a name still gets an empty entry,
// so positions here match the index by which OdsSheetHandler counts.
class NamesHandler : public XmlHandler {
public:
    std::vector<std::string> names;
    void start(std::string_view name, const char** attributes) override {
        if (name == "table" && depth_++ == 0) {
            const char* n = attribute(attributes, "table:name");
            names.emplace_back(n ? n : "");
        }
    }
    void end(std::string_view name) override {
        if (name == "table") --depth_;
    }

private:
    int depth_ = 0;
};

// Walks content.xml and gives the sink the values of one sheet. begin_cell notes a cell's type and
// value, text events gather what it displays, end_cell turns that into entries for the row, and
// end_row sends the row to the sink. The table, row and column counters only run forward, so each
// read needs a new handler.
class OdsSheetHandler : public XmlHandler {
public:
    OdsSheetHandler(std::size_t index, SheetSink& sink) : index_(index), sink_(sink) {}

    void start(std::string_view name, const char** attributes) override {
        if (name == "table") {
            // tables_ counts the sheets begun, including this one, which is why found() tests
            // tables_ > index_. For index 1, the second outermost table compares 1 == 1 and is the
            // one read.
            if (depth_++ == 0) in_sheet_ = tables_++ == index_;
            return;
        }
        if (!in_sheet_ || depth_ != 1) return;
        if (name == "table-row") {
            row_repeat_ = repeat_count(attributes, "table:number-rows-repeated");
            column_ = 0;
            row_cells_.clear();
            row_text_.clear();
        } else if (name == "table-cell" || name == "covered-table-cell") {
            // A covered cell, one hidden under a merged neighbour, takes up columns like any
            // other, so skipping it would shift the cells after it to the left.
            begin_cell(attributes);
        } else if (in_cell_ && annotation_ == 0) {
            // A comment attached to a cell has paragraphs of its own. While annotation_ is above 0
            // they are kept out of the cell's text.
            if (name == "annotation") {
                ++annotation_;
            } else if (name == "p" || name == "h") {
                // Only paragraphs after the first add a line break, so the text has none at its
                // start or end from this rule.
                if (paragraphs_++ > 0) text_.push_back('\n');
            } else if (name == "s") {
                // The file writes a run of spaces as one element with a count. The cap of 1024
                // keeps a huge count from filling memory.
                text_.append(std::min<std::uint64_t>(repeat_count(attributes, "text:c"), 1024), ' ');
            } else if (name == "tab") {
                text_.push_back('\t');
            } else if (name == "line-break") {
                text_.push_back('\n');
            }
        } else if (name == "annotation") {
            ++annotation_;
        }
    }

    void end(std::string_view name) override {
        if (name == "table") {
            if (--depth_ == 0 && in_sheet_) {
                in_sheet_ = false;
                stop({});  // the chosen sheet is read: the rest of the file is not needed
            }
            return;
        }
        if (!in_sheet_ || depth_ != 1) return;
        if (name == "annotation") {
            --annotation_;
        } else if (name == "table-cell" || name == "covered-table-cell") {
            end_cell();
        } else if (name == "table-row") {
            end_row();
        }
    }

    void text(std::string_view piece) override {
        // Text before the first paragraph is only the white space or markup layout between
        // elements, not cell content.
        if (in_cell_ && annotation_ == 0 && paragraphs_ > 0) text_.append(piece);
    }

    bool found() const { return tables_ > index_; }

private:
    enum class Type { none, number, date, time, boolean, text, error };

    void begin_cell(const char** attributes) {
        in_cell_ = true;
        paragraphs_ = 0;
        text_.clear();
        cell_repeat_ = repeat_count(attributes, "table:number-columns-repeated");
        type_ = Type::none;
        value_.clear();
        has_value_attribute_ = false;
        const char* calc = attribute(attributes, "calcext:value-type");
        const char* type = attribute(attributes, "office:value-type");
        // Tested first so that an error wins over whatever office:value-type says about the same
        // cell.
        if (calc && std::strcmp(calc, "error") == 0) {
            type_ = Type::error;
            return;
        }
        if (!type) return;
        const std::string_view t = type;
        // Records the type together with its raw attribute. has_value_attribute_ keeps an
        // attribute that is present but empty apart from one that is absent, which end_cell needs
        // for text.
        const auto take = [&](Type kind, const char* key) {
            type_ = kind;
            const char* v = attribute(attributes, key);
            value_ = v ? v : "";
            has_value_attribute_ = v != nullptr;
        };
        if (t == "float" || t == "percentage" || t == "currency") take(Type::number, "office:value");
        else if (t == "date") take(Type::date, "office:date-value");
        else if (t == "time") take(Type::time, "office:time-value");
        else if (t == "boolean") take(Type::boolean, "office:boolean-value");
        else take(Type::text, "office:string-value");
    }

    void end_cell() {
        in_cell_ = false;
        SheetValue v;
        switch (type_) {
            case Type::none:
                if (paragraphs_ == 0 || text_.empty()) {
                    // A blank cell only moves the column on. Long runs of blank filler cells
                    // therefore cost nothing and never reach the limit check below.
                    column_ += cell_repeat_;
                    return;
                }
                v.kind = SheetValue::Kind::text;
                v.text = text_;
                break;
            case Type::error: v.kind = SheetValue::Kind::error; break;
            case Type::number: {
                // from_chars ignores the locale, so the point is the decimal sign on every system.
                // When no number can be read, the displayed text is given instead.
                const auto parsed = std::from_chars(value_.data(), value_.data() + value_.size(), v.number);
                if (parsed.ec != std::errc{}) {
                    v.kind = SheetValue::Kind::text;
                    v.text = text_;
                } else {
                    v.kind = SheetValue::Kind::number;
                }
                break;
            }
            case Type::date:
                // A date that cannot be turned into a serial number is passed on as its written
                // value, so it is not lost.
                if (auto serial = iso_date_serial(value_)) {
                    v.kind = SheetValue::Kind::date_time;
                    v.dates = SheetValue::Dates::plain;
                    v.number = *serial;
                } else {
                    v.kind = SheetValue::Kind::text;
                    v.text = value_;
                }
                break;
            case Type::time:
                v.kind = SheetValue::Kind::text;
                v.text = value_;
                break;
            case Type::boolean:
                v.kind = SheetValue::Kind::boolean;
                v.truth = value_ == "true" || value_ == "1";
                break;
            case Type::text:
                v.kind = SheetValue::Kind::text;
                // The attribute holds the exact string and wins over the displayed paragraphs,
                // even when it is empty.
                v.text = has_value_attribute_ ? std::string_view(value_) : std::string_view(text_);
                break;
        }
        has_value_attribute_ = false;
        if (column_ + cell_repeat_ > kMaxSheetColumns) return stop(damaged_workbook("table-cell"));
        // The value is formatted once and its copies share the same stretch of row_text_. Repeated
        // 3 times from column 2, it gives entries for columns 2, 3 and 4 with equal at and length,
        // and column_ becomes 5.
        const std::size_t at = row_text_.size();
        append_cell_value(row_text_, v);
        for (std::uint64_t i = 0; i < cell_repeat_; ++i)
            row_cells_.push_back({static_cast<std::uint32_t>(column_ + i), at, row_text_.size() - at});
        column_ += cell_repeat_;
    }

    void end_row() {
        // A row without entries only moves the row number on, however often it is repeated, so
        // blank rows at the end of a sheet do not count against the limit.
        if (row_cells_.empty()) {
            row_ += row_repeat_;
            return;
        }
        if (row_ + row_repeat_ > kMaxSheetRows) return stop(damaged_workbook("table-row"));
        // The whole row is sent once per repetition: repeated 3 times at row 4, its cells go out
        // for rows 4, 5 and 6, in that order. A sink that answers false ends the reading at once.
        for (std::uint64_t i = 0; i < row_repeat_; ++i)
            for (const Cell& c : row_cells_)
                if (!sink_.cell(static_cast<std::uint32_t>(row_ + i), c.column,
                                std::string_view(row_text_).substr(c.at, c.length)))
                    return stop({});
        row_ += row_repeat_;
    }

    // A position in row_text_ rather than a view, because row_text_ may move as later cells of the
    // row are appended.
    struct Cell {
        std::uint32_t column;
        std::size_t at, length;
    };

    std::size_t index_;
    SheetSink& sink_;
    int depth_ = 0;
    std::size_t tables_ = 0;
    bool in_sheet_ = false, in_cell_ = false, has_value_attribute_ = false;
    int annotation_ = 0, paragraphs_ = 0;
    std::uint64_t row_ = 0, row_repeat_ = 1, column_ = 0, cell_repeat_ = 1;
    Type type_ = Type::none;
    std::string value_, text_, row_text_;
    std::vector<Cell> row_cells_;
};

class OdsWorkbook : public Workbook {
public:
    OdsWorkbook(ZipArchive archive, ZipLimits limits) : archive_(std::move(archive)), limits_(limits) {}

    // Has to run before sheet_names() is of use, as it fills names_; open_ods_workbook calls it
    // before handing the book out.
    std::expected<void, std::string> load() {
        if (archive_.contains("META-INF/manifest.xml")) {
            auto manifest = archive_.read("META-INF/manifest.xml", limits_);
            if (!manifest) return std::unexpected(manifest.error());
            // Encryption is declared in the manifest, so it is looked for before content.xml is
            // parsed; otherwise an encrypted file would be reported as damaged XML. A file without
            // a manifest is simply read on.
            if (manifest->find("encryption-data") != std::string::npos) return std::unexpected(encrypted_workbook());
        }
        NamesHandler handler;
        if (auto parsed = parse_xml_member(archive_, kContent, limits_, handler); !parsed) return parsed;
        names_ = std::move(handler.names);
        return {};
    }

    const std::vector<std::string>& sheet_names() const override { return names_; }

    std::expected<void, std::string> read_sheet(std::size_t index, SheetSink& sink) override {
        OdsSheetHandler handler(index, sink);
        if (auto parsed = parse_xml_member(archive_, kContent, limits_, handler); !parsed) return parsed;
        // The parse succeeded but the file has no outermost table at this index.
        if (!handler.found()) return std::unexpected(damaged_workbook(kContent));
        return {};
    }

private:
    ZipArchive archive_;
    ZipLimits limits_;
    std::vector<std::string> names_;
};

}  // namespace

// The archive moves into the book, which keeps it open because every read_sheet call streams
// content.xml again. A book whose load fails is destroyed here and only its error is returned.
std::expected<std::unique_ptr<Workbook>, std::string> open_ods_workbook(const std::filesystem::path& path,
                                                                        const ZipLimits& limits) {
    auto archive = ZipArchive::open(path);
    if (!archive) return std::unexpected(archive.error());
    auto book = std::make_unique<OdsWorkbook>(std::move(*archive), limits);
    if (auto loaded = book->load(); !loaded) return std::unexpected(loaded.error());
    return book;
}

}  // namespace plumet
