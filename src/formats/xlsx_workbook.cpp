// The Office Open XML workbook (.xlsx, .xlsm): the workbook part for the sheet names and the date system,
// the shared strings and the cell formats read once, then the chosen sheet streamed cell by cell.
#include <charconv>
#include <cstring>
#include <map>

#include "formats/ooxml_parts.h"
#include "formats/workbook.h"
#include "formats/xml_stream.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

// Texts of the shared-string table in one arena.
struct SharedStrings {
    // The texts stand end to end without separators; only `ends` tells them apart. After "ab" and
    // "c" the arena is "abc" and the ends are 2 and 3.
    std::string arena;
    std::vector<std::uint32_t> ends;
    // The index must be below ends.size(), which the caller checks. The view holds as long as the
    // arena is not changed.
    std::string_view at(std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : ends[i - 1];
        return std::string_view(arena).substr(begin, ends[i] - begin);
    }
};

class WorkbookHandler : public XmlHandler {
public:
    std::vector<std::string> names;
    std::vector<std::string> ids;
    bool date_1904 = false;
    void start(std::string_view name, const char** attributes) override {
        if (name == "sheet") {
            const char* n = attribute(attributes, "name");
            // The relationship id is written with a namespace prefix, usually as r:id, so it is
            // looked up by its local name. A missing attribute adds an empty text, which keeps
            // names and ids aligned.
            const char* id = local_attribute(attributes, "id");
            names.emplace_back(n ? n : "");
            ids.emplace_back(id ? id : "");
        } else if (name == "workbookPr") {
            const char* d = attribute(attributes, "date1904");
            date_1904 = d && (std::strcmp(d, "1") == 0 || std::strcmp(d, "true") == 0);
        }
    }
    void end(std::string_view) override {}
};

// Gathers each item's text from all its runs: <r><t>ab</t></r><r><t>c</t></r> inside one <si>
// becomes the single string "abc". Text under rPh, the phonetic guide, is left out, as it would
// repeat the base text in another script.
class SharedStringsHandler : public XmlHandler {
public:
    explicit SharedStringsHandler(SharedStrings& out) : out_(out) {}
    void start(std::string_view name, const char**) override {
        if (name == "t" && phonetic_ == 0) in_text_ = true;
        else if (name == "rPh") ++phonetic_;
    }
    void end(std::string_view name) override {
        if (name == "t") in_text_ = false;
        else if (name == "rPh") --phonetic_;
        else if (name == "si") {
            // The end is recorded when the item closes, so an empty item still takes its index. An
            // arena too large for 32-bit ends stops the parse rather than store a truncated
            // position.
            if (out_.arena.size() > UINT32_MAX) return stop(damaged_workbook("sharedStrings"));
            out_.ends.push_back(static_cast<std::uint32_t>(out_.arena.size()));
        }
    }
    void text(std::string_view piece) override {
        if (in_text_) out_.arena.append(piece);
    }

private:
    SharedStrings& out_;
    bool in_text_ = false;
    int phonetic_ = 0;
};

// Turns the cell formats into one flag each, date or not, in file order, so that a cell's s
// attribute indexes date_styles directly.
class StylesHandler : public XmlHandler {
public:
    std::vector<bool> date_styles;
    void start(std::string_view name, const char** attributes) override {
        if (name == "numFmt") {
            const char* id = attribute(attributes, "numFmtId");
            const char* code = attribute(attributes, "formatCode");
            // Custom codes have to be known before the xf elements that use them, since each xf is
            // judged when it starts.
            if (id && code) codes_[static_cast<std::uint32_t>(std::strtoul(id, nullptr, 10))] = code;
        } else if (name == "cellXfs") {
            // xf elements also occur outside cellXfs, for the named styles; taking them in would
            // shift every index after them.
            in_cell_xfs_ = true;
        } else if (name == "xf" && in_cell_xfs_) {
            const char* id = attribute(attributes, "numFmtId");
            const auto n = static_cast<std::uint32_t>(id ? std::strtoul(id, nullptr, 10) : 0);
            const auto code = codes_.find(n);
            // A number with no custom code is judged on the number alone, with an empty code.
            date_styles.push_back(is_date_number_format(n, code == codes_.end() ? "" : code->second));
        }
    }
    void end(std::string_view name) override {
        if (name == "cellXfs") in_cell_xfs_ = false;
    }

private:
    std::map<std::uint32_t, std::string> codes_;
    bool in_cell_xfs_ = false;
};

// "B12" into a 0-based column and row; false when it is no cell reference.
bool parse_reference(const char* ref, std::uint32_t& column, std::uint32_t& row) {
    // Letters count in base 26 with A as 1: "AB12" gives 1 * 26 + 2 = 28, so column 27, and row
    // 11. Both totals are held at UINT32_MAX, so an overlong reference cannot wrap round to a
    // small, plausible position.
    std::uint64_t c = 0, r = 0;
    const char* p = ref;
    for (; *p >= 'A' && *p <= 'Z'; ++p) c = std::min<std::uint64_t>(c * 26 + static_cast<std::uint64_t>(*p - 'A' + 1), UINT32_MAX);
    if (p == ref) return false;
    const char* digits = p;
    for (; *p >= '0' && *p <= '9'; ++p) r = std::min<std::uint64_t>(r * 10 + static_cast<std::uint64_t>(*p - '0'), UINT32_MAX);
    // Row 0 is refused because subtracting one would wrap. On any refusal column and row keep the
    // values the caller gave them.
    if (p == digits || *p || r == 0) return false;
    column = static_cast<std::uint32_t>(c - 1);
    row = static_cast<std::uint32_t>(r - 1);
    return true;
}

// Start tags set up the state of a cell, text pieces gather in value_, and the closing c decodes
// and sends it. One handler serves the whole sheet, so each cell must reset what the one before it
// left.
class SheetHandler : public XmlHandler {
public:
    SheetHandler(const SharedStrings& strings, const std::vector<bool>& date_styles, bool date_1904, SheetSink& sink)
        : strings_(strings), date_styles_(date_styles), date_1904_(date_1904), sink_(sink) {}

    void start(std::string_view name, const char** attributes) override {
        if (name == "c") {
            type_ = Type::number;
            style_ = 0;
            has_value_ = false;
            value_.clear();
            // The position is optional in the file: without r the cell stands just after the
            // previous one in the current row. After C3 the next such cell is D3.
            std::uint32_t column = next_column_, row = row_;
            for (const char** a = attributes; *a; a += 2) {
                const std::string_view key = a[0];
                if (key == "r") {
                    if (!parse_reference(a[1], column, row)) return stop(damaged_workbook(a[1]));
                } else if (key == "t") {
                    type_ = type_of(a[1]);
                } else if (key == "s") {
                    style_ = static_cast<std::uint32_t>(std::strtoul(a[1], nullptr, 10));
                }
            }
            // A reference must name the row that encloses the cell, and columns may skip forward
            // but not repeat or go back, so the sink receives the cells in order.
            if (row != row_ || column < next_column_ || column >= kMaxSheetColumns) return stop(damaged_workbook("c"));
            column_ = column;
            next_column_ = column + 1;
        } else if (name == "v") {
            // Text is kept only inside v, or inside t of an inline string; a formula's text in f
            // is thus ignored.
            capture_ = true;
            has_value_ = true;
        } else if (name == "t") {
            if (in_inline_ && phonetic_ == 0) {
                capture_ = true;
                has_value_ = true;
            }
        } else if (name == "is") {
            in_inline_ = true;
        } else if (name == "rPh") {
            ++phonetic_;
        } else if (name == "row") {
            const char* r = attribute(attributes, "r");
            const std::uint64_t row = r ? std::strtoull(r, nullptr, 10) : next_row_;
            // Rows may skip but not go back. After row 5 a row without r is row 6. Since next_row_
            // is at least 1, this also refuses 0, which is what an unreadable number gives, and
            // keeps the subtraction below from wrapping.
            if (row < next_row_ || row > kMaxSheetRows) return stop(damaged_workbook("row"));
            row_ = static_cast<std::uint32_t>(row - 1);
            next_row_ = row + 1;
            next_column_ = 0;
        }
    }

    void end(std::string_view name) override {
        if (name == "v" || name == "t") {
            capture_ = false;
        } else if (name == "is") {
            in_inline_ = false;
        } else if (name == "rPh") {
            --phonetic_;
        } else if (name == "c") {
            // The cell is sent only here because its text may arrive in several pieces. A cell
            // with neither v nor inline text, such as one that carries only a style, is not sent.
            if (has_value_) emit();
        }
    }

    void text(std::string_view piece) override {
        if (capture_) value_.append(piece);
    }

private:
    enum class Type { number, shared, text, boolean, error, date };

    static Type type_of(std::string_view t) {
        if (t == "s") return Type::shared;
        if (t == "str" || t == "inlineStr") return Type::text;
        if (t == "b") return Type::boolean;
        if (t == "e") return Type::error;
        if (t == "d") return Type::date;
        return Type::number;
    }

    void emit() {
        SheetValue v;
        switch (type_) {
            case Type::shared: {
                std::size_t index = 0;
                const auto parsed = std::from_chars(value_.data(), value_.data() + value_.size(), index);
                // An unreadable index or one past the table is damage, and checking it here is
                // what at() depends on.
                if (parsed.ec != std::errc{} || index >= strings_.ends.size())
                    return stop(damaged_workbook("sharedStrings"));
                v.kind = SheetValue::Kind::text;
                v.text = strings_.at(index);
                break;
            }
            case Type::text:
                v.kind = SheetValue::Kind::text;
                v.text = value_;
                break;
            case Type::boolean:
                v.kind = SheetValue::Kind::boolean;
                v.truth = value_ == "1" || value_ == "true";
                break;
            // Only the kind is passed on; the error's own text in value_ is not used.
            case Type::error: v.kind = SheetValue::Kind::error; break;
            case Type::date:
                // An ISO date does not depend on the workbook's date system, hence `plain`. If it
                // cannot be read as a date, the text is kept as it is.
                if (auto serial = iso_date_serial(value_)) {
                    v.kind = SheetValue::Kind::date_time;
                    v.dates = SheetValue::Dates::plain;
                    v.number = *serial;
                } else {
                    v.kind = SheetValue::Kind::text;
                    v.text = value_;
                }
                break;
            case Type::number: {
                const char* begin = value_.data();
                const char* end = begin + value_.size();
                while (begin < end && *begin == ' ') ++begin;
                // An empty value, or one of spaces alone, sends no cell, unlike an empty value of
                // type text, which is sent.
                if (begin == end) return;  // <v/>: no value
                const auto parsed = std::from_chars(begin, end, v.number);
                // What does not parse as a number, or is out of range for a double such as 1e999,
                // is kept as text rather than lost.
                if (parsed.ec != std::errc{}) {
                    v.kind = SheetValue::Kind::text;
                    v.text = value_;
                } else if (style_ < date_styles_.size() && date_styles_[style_]) {
                    v.kind = SheetValue::Kind::date_time;
                    v.dates = date_1904_ ? SheetValue::Dates::system_1904 : SheetValue::Dates::system_1900;
                } else {
                    v.kind = SheetValue::Kind::number;
                }
                break;
            }
        }
        text_.clear();
        append_cell_value(text_, v);
        // The stop carries no message, unlike the others in this handler: the sink asked for no
        // more cells, and nothing is wrong with the file.
        if (!sink_.cell(row_, column_, text_)) stop({});
    }

    // The strings, the styles and the sink are held by reference, so they must outlive the parse;
    // read_sheet keeps them for its whole duration.
    const SharedStrings& strings_;
    const std::vector<bool>& date_styles_;
    bool date_1904_;
    SheetSink& sink_;
    std::uint32_t row_ = 0, column_ = 0, next_column_ = 0, style_ = 0;
    std::uint64_t next_row_ = 1;  // 1-based, as the file counts
    Type type_ = Type::number;
    bool has_value_ = false, capture_ = false, in_inline_ = false;
    int phonetic_ = 0;
    std::string value_, text_;
};

// load() must succeed before a sheet is read. It keeps the names, the part names and the date
// system; the strings and styles are parsed at each read_sheet and dropped when it returns.
class XlsxWorkbook : public Workbook {
public:
    XlsxWorkbook(ZipArchive archive, ZipLimits limits) : archive_(std::move(archive)), limits_(limits) {}

    std::expected<void, std::string> load() {
        auto part = workbook_part(archive_, "xl/workbook.xml", limits_);
        if (!part) return std::unexpected(part.error());
        const std::size_t slash = part->rfind('/');
        const std::string base = slash == std::string::npos ? "" : part->substr(0, slash + 1);
        const std::string rels_name = base + "_rels/" + part->substr(base.size()) + ".rels";
        WorkbookHandler handler;
        if (auto parsed = parse_xml_member(archive_, *part, limits_, handler); !parsed) return parsed;
        auto rels = read_relationships(archive_, rels_name, base, limits_);
        if (!rels) return std::unexpected(rels.error());
        names_ = std::move(handler.names);
        date_1904_ = handler.date_1904;
        // A sheet with no matching relationship keeps its place with an empty part name, so
        // indexes agree with names_ and only reading that sheet fails.
        for (const std::string& id : handler.ids) {
            const auto rel = rels->find(id);
            sheet_parts_.push_back(rel == rels->end() ? std::string() : rel->second.target);
        }
        for (const auto& [id, rel] : *rels) {
            if (rel.type == "sharedStrings") strings_part_ = rel.target;
            else if (rel.type == "styles") styles_part_ = rel.target;
        }
        // When the relationships name no such part, the usual file name beside the workbook is
        // tried, for example xl/sharedStrings.xml. If that is absent too, the name stays empty and
        // read_sheet skips the part.
        if (strings_part_.empty() && archive_.contains(base + "sharedStrings.xml")) strings_part_ = base + "sharedStrings.xml";
        if (styles_part_.empty() && archive_.contains(base + "styles.xml")) styles_part_ = base + "styles.xml";
        return {};
    }

    const std::vector<std::string>& sheet_names() const override { return names_; }

    std::expected<void, std::string> read_sheet(std::size_t index, SheetSink& sink) override {
        if (index >= sheet_parts_.size() || sheet_parts_[index].empty() || !archive_.contains(sheet_parts_[index]))
            return std::unexpected(damaged_workbook(index < names_.size() ? names_[index] : "sheet"));
        // The strings and styles are parsed before the sheet because its cells are decoded as they
        // stream past and refer to both by index.
        SharedStrings strings;
        if (!strings_part_.empty()) {
            SharedStringsHandler handler(strings);
            if (auto parsed = parse_xml_member(archive_, strings_part_, limits_, handler); !parsed) return parsed;
        }
        StylesHandler styles;
        if (!styles_part_.empty())
            if (auto parsed = parse_xml_member(archive_, styles_part_, limits_, styles); !parsed) return parsed;
        SheetHandler handler(strings, styles.date_styles, date_1904_, sink);
        return parse_xml_member(archive_, sheet_parts_[index], limits_, handler);
    }

private:
    ZipArchive archive_;
    ZipLimits limits_;
    std::vector<std::string> names_, sheet_parts_;
    std::string strings_part_, styles_part_;
    bool date_1904_ = false;
};

}  // namespace

// The sheet names are ready when this returns. Faults in a sheet, the strings or the styles are
// reported later, by read_sheet.
std::expected<std::unique_ptr<Workbook>, std::string> open_xlsx_workbook(const std::filesystem::path& path,
                                                                         const ZipLimits& limits) {
    auto archive = open_ooxml_archive(path);
    if (!archive) return std::unexpected(archive.error());
    auto book = std::make_unique<XlsxWorkbook>(std::move(*archive), limits);
    if (auto loaded = book->load(); !loaded) return std::unexpected(loaded.error());
    return book;
}

}  // namespace plumet
