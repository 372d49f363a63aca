// The binary Office Open XML workbook (.xlsb): the same package as .xlsx, its parts written as records (a
// record type and a size, each a little-endian variable-length number, then the record's bytes). The chosen
// sheet's records are decoded as they are decompressed.
#include <bit>
#include <cstring>
#include <map>

#include "common/text.h"
#include "formats/ooxml_parts.h"
#include "formats/workbook.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

// Record types this reader acts on; records of other types are passed over. The short kinds 12 to
// 18 stand in the same order as the plain kinds 1 to 7, and read_sheet relies on that to turn one
// into the other by subtraction.
enum XlsbRecord : std::uint32_t {
    kRowHeader = 0,
    kCellBlank = 1,
    kCellRk = 2,
    kCellError = 3,
    kCellBool = 4,
    kCellReal = 5,
    kCellString = 6,
    kCellSharedString = 7,
    kFormulaString = 8,
    kFormulaNumber = 9,
    kFormulaBool = 10,
    kFormulaError = 11,
    kShortBlank = 12,
    kShortRk = 13,
    kShortError = 14,
    kShortBool = 15,
    kShortReal = 16,
    kShortString = 17,
    kShortSharedString = 18,
    kSharedStringItem = 19,
    kCellXf = 47,
    kNumberFormat = 44,
    kCellRichString = 62,
    kWorkbookProperties = 153,
    kSheet = 156,
    kBeginCellXfs = 617,
    kEndCellXfs = 618,
};

// A record is buffered whole before it is handed on, so this cap bounds what one record can make
// the splitter hold. The four-byte size field could otherwise announce up to 268,435,455 bytes.
constexpr std::uint32_t kMaxRecordBytes = 64u << 20;

// Bounds-checked reading of one record's bytes.
class Bytes {
public:
    explicit Bytes(std::string_view data) : data_(data) {}
    bool u8(std::uint8_t& v) { return take(&v, 1); }
    bool u16(std::uint16_t& v) { return take(&v, 2); }
    bool u32(std::uint32_t& v) { return take(&v, 4); }
    bool f64(double& v) { return take(&v, 8); }
    bool skip(std::size_t n) {
        if (data_.size() - at_ < n) return false;
        at_ += n;
        return true;
    }
    // A wide string (a count of UTF-16 units, then the units) as UTF-8; unpaired surrogates become U+FFFD.
    bool wide(std::string& out) {
        // Dividing the remaining bytes by two, rather than doubling the count, keeps a huge count
        // from overflowing the check. On failure the text is left empty.
        out.clear();
        std::uint32_t units = 0;
        if (!u32(units) || (data_.size() - at_) / 2 < units) return false;
        for (std::uint32_t i = 0; i < units; ++i) {
            char32_t c = unit(i);
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
                // Each surrogate carries ten bits of the code point above 0x10000. D83D DE00 gives
                // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the extra increment steps over the
                // second unit.
                c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
                ++i;
            } else if (c >= 0xD800 && c <= 0xDFFF) {
                c = 0xFFFD;
            }
            append_utf8(c, out);
        }
        // The position moves only after the loop, because unit() counts its index from at_.
        at_ += std::size_t{units} * 2;
        return true;
    }

private:
    char32_t unit(std::uint32_t i) const {
        const auto lo = static_cast<unsigned char>(data_[at_ + 2 * i]);
        const auto hi = static_cast<unsigned char>(data_[at_ + 2 * i + 1]);
        return static_cast<char32_t>(lo | (hi << 8));
    }
    // Either copies all n bytes and advances, or changes nothing and returns false, so a caller's
    // default value survives a short record.
    bool take(void* out, std::size_t n) {
        if (data_.size() - at_ < n) return false;
        std::memcpy(out, data_.data() + at_, n);  // the files are little-endian, as is this machine
        at_ += n;
        return true;
    }
    std::string_view data_;
    // Never exceeds data_.size(): every advance is checked first, which keeps the subtraction
    // data_.size() - at_ in the checks from wrapping.
    std::size_t at_ = 0;
};

// take() copies the file's bytes straight into integers and doubles, which gives the right values
// only on a little-endian machine.
static_assert(std::endian::native == std::endian::little);

// Splits a stream of bytes into records, keeping an unfinished record for the next piece.
class RecordSplitter {
public:
    // Calls `record(type, bytes)` for every complete record; false from it stops. False when the bytes are
    // no record stream (a size past the cap).
    template <class OnRecord>
    bool feed(std::string_view piece, OnRecord&& record, bool& stopped) {
        std::string_view data = piece;
        // The piece is copied only when a record was left unfinished; otherwise the records are
        // cut directly from the caller's piece. In both cases the view given to the callback holds
        // only during the call.
        if (!pending_.empty()) {
            pending_.append(piece);
            data = pending_;
        }
        std::size_t at = 0;
        while (at < data.size()) {
            std::uint32_t type = 0, size = 0;
            std::size_t p = at;
            // Both numbers are read through a separate position, so when the header or the body is
            // incomplete, `at` still marks the start of the record and the whole of it is kept for
            // the next call.
            if (!number(data, p, 2, type) || !number(data, p, 4, size)) break;  // the header is not all there
            if (size > kMaxRecordBytes) return false;
            if (data.size() - p < size) break;
            if (!record(type, data.substr(p, size))) {
                stopped = true;
                return true;
            }
            at = p + size;
        }
        // The rest is copied out before the assignment because data may be a view of pending_
        // itself.
        std::string rest(data.substr(at));
        pending_ = std::move(rest);
        return true;
    }
    bool finished() const { return pending_.empty(); }

private:
    // Seven bits per byte, lowest group first, with the high bit announcing another byte. 9C 01
    // gives 0x1C + (1 << 7) = 156, the type of a sheet record. After the permitted number of bytes
    // the value is complete whatever the high bit says; false means that the data ran out.
    static bool number(std::string_view data, std::size_t& p, int bytes, std::uint32_t& out) {
        out = 0;
        for (int i = 0; i < bytes; ++i) {
            if (p >= data.size()) return false;
            const auto b = static_cast<unsigned char>(data[p++]);
            out |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
            if (!(b & 0x80)) return true;
        }
        return true;
    }
    // The bytes from the start of the first incomplete record. Anything left here at the end of
    // the part means that it was cut.
    std::string pending_;
};

// Streams one archive member through a splitter and calls record(type, bytes) for each record
// until it returns false. That return stops the reading without being an error here, so callers
// that stop because of bad content set a flag of their own and test it afterwards.
template <class OnRecord>
std::expected<void, std::string> read_records(const ZipArchive& archive, std::string_view member,
                                              const ZipLimits& limits, OnRecord&& record) {
    RecordSplitter splitter;
    bool stopped = false, broken = false;
    auto streamed = archive.stream(member, limits, [&](std::string_view piece) {
        if (!splitter.feed(piece, record, stopped)) broken = true;
        return !broken && !stopped;
    });
    if (!streamed) return streamed;
    // Left-over bytes count as damage only when the stream was read to its end; after a requested
    // stop the unread remainder is expected.
    if (broken || (!stopped && !splitter.finished())) return std::unexpected(damaged_workbook(member));
    return {};
}

// Decodes a number packed in 32 bits. Bit 1 marks a signed 30-bit integer, otherwise the upper 30
// bits are the top of a double whose other bits are zero; bit 0 asks for a division by 100. So
// 4939 is (1234 << 2) | 3 and gives 12.34, while 0x3FF00000 gives 1.0.
double rk_number(std::uint32_t rk) {
    double v;
    if (rk & 2) {
        // The shift is made on the signed value so that negative integers keep their sign.
        v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&v, &bits, sizeof v);
    }
    return (rk & 1) ? v / 100 : v;
}

// load() must succeed before a sheet is read: it fills the names, the sheet parts and the date
// system. The shared strings and styles wait until a sheet is asked for, and then stay in memory
// for later sheets.
class XlsbWorkbook : public Workbook {
public:
    XlsbWorkbook(ZipArchive archive, ZipLimits limits) : archive_(std::move(archive)), limits_(limits) {}

    std::expected<void, std::string> load() {
        auto part = workbook_part(archive_, "xl/workbook.bin", limits_);
        if (!part) return std::unexpected(part.error());
        const std::size_t slash = part->rfind('/');
        // The folder of the workbook part, with its slash. For xl/workbook.bin it is "xl/", and
        // the relationships are then looked for in xl/_rels/workbook.bin.rels.
        const std::string base = slash == std::string::npos ? "" : part->substr(0, slash + 1);
        std::vector<std::string> ids;
        std::string text;
        bool bad = false;
        auto read = read_records(archive_, *part, limits_, [&](std::uint32_t type, std::string_view bytes) {
            Bytes b(bytes);
            if (type == kWorkbookProperties) {
                std::uint32_t flags = 0;
                if (b.u32(flags)) date_1904_ = flags & 1;
            } else if (type == kSheet) {
                std::uint32_t state = 0, tab = 0, units = 0;
                // `!(bad = true)` sets the flag and yields false, so a single expression both
                // records the damage and stops read_records. The same form serves in the other
                // callbacks of this class.
                if (!b.u32(state) || !b.u32(tab)) return !(bad = true);
                // The relationship id: a nullable wide string (0xFFFFFFFF units for none).
                Bytes peek(bytes.substr(8));
                // The unit count is looked at through a second reader because wide() must still
                // find it in place. The substr(8) is in range, as the two reads before it have
                // consumed eight bytes.
                if (!peek.u32(units)) return !(bad = true);
                std::string id;
                if (units == 0xFFFFFFFFu) b.skip(4);
                else if (!b.wide(id)) return !(bad = true);
                if (!b.wide(text)) return !(bad = true);
                ids.push_back(std::move(id));
                names_.push_back(text);
            }
            return true;
        });
        if (!read) return read;
        if (bad) return std::unexpected(damaged_workbook(*part));
        auto rels = read_relationships(archive_, base + "_rels/" + part->substr(base.size()) + ".rels", base, limits_);
        if (!rels) return std::unexpected(rels.error());
        // A sheet whose relationship is not found gets an empty part name instead of being left
        // out, so that sheet_parts_ and names_ keep the same indexes. The failure then shows only
        // if that sheet is read.
        for (const std::string& id : ids) {
            const auto rel = rels->find(id);
            sheet_parts_.push_back(rel == rels->end() ? std::string() : rel->second.target);
        }
        for (const auto& [id, rel] : *rels) {
            if (rel.type == "sharedStrings") strings_part_ = rel.target;
            else if (rel.type == "styles") styles_part_ = rel.target;
        }
        return {};
    }

    const std::vector<std::string>& sheet_names() const override { return names_; }

    std::expected<void, std::string> read_sheet(std::size_t index, SheetSink& sink) override {
        if (index >= sheet_parts_.size() || sheet_parts_[index].empty() || !archive_.contains(sheet_parts_[index]))
            return std::unexpected(damaged_workbook(index < names_.size() ? names_[index] : "sheet"));
        // Both tables must be ready before the first cell, since shared-string cells index
        // string_ends_ and numeric cells consult date_styles_. Without these parts the tables stay
        // empty: any shared-string cell is then damage, and numbers are not taken for dates.
        if (auto loaded = load_strings(); !loaded) return loaded;
        if (auto loaded = load_styles(); !loaded) return loaded;

        std::uint32_t row = 0;
        // Starting at -1 lets row 0 and column 0 pass the strictly increasing checks, and a
        // last_row still negative reveals a cell that comes before any row header.
        std::int64_t last_row = -1, last_column = -1;
        bool bad = false;
        std::string text, wide;
        auto read = read_records(archive_, sheet_parts_[index], limits_, [&](std::uint32_t type, std::string_view bytes) {
            Bytes b(bytes);
            if (type == kRowHeader) {
                if (!b.u32(row) || row >= kMaxSheetRows || static_cast<std::int64_t>(row) <= last_row)
                    return !(bad = true);
                last_row = row;
                last_column = -1;
                return true;
            }
            // A cell record gives its column; a short one stands in the column after the previous cell.
            const bool short_cell = type >= kShortBlank && type <= kShortSharedString;
            // What goes on from here is a cell, of type 1 to 18 or the rich string, 62; other
            // records of the sheet are skipped.
            if (type > kShortSharedString && type != kCellRichString) return true;
            std::uint32_t column = 0, style = 0;
            if (short_cell) {
                // After a cell in column 4 a short cell stands in column 5; right after a row
                // header it stands in column 0.
                column = static_cast<std::uint32_t>(last_column + 1);
            } else if (!b.u32(column)) {
                return !(bad = true);
            }
            if (!b.u32(style) || column >= kMaxSheetColumns || last_row < 0 ||
                static_cast<std::int64_t>(column) <= last_column)
                return !(bad = true);
            // Recorded before blank cells are dropped, because a short cell that follows a blank
            // one takes its place from it.
            last_column = column;
            if (type == kCellBlank || type == kShortBlank) return true;
            // A short kind becomes its plain kind, for example 16 - 12 + 1 = 5, kCellReal; past
            // the column, both are decoded alike.
            if (short_cell) type = type - kShortBlank + kCellBlank;
            // The style index is in the low 24 bits; the high byte is not part of it.
            style &= 0xFFFFFF;
            SheetValue v;
            switch (type) {
                case kCellRk:
                case kCellReal:
                case kFormulaNumber: {
                    if (type == kCellRk) {
                        std::uint32_t rk = 0;
                        if (!b.u32(rk)) return !(bad = true);
                        v.number = rk_number(rk);
                    } else if (!b.f64(v.number)) {
                        return !(bad = true);
                    }
                    // A style index beyond the table is not an error: the value is written as an
                    // ordinary number.
                    const bool date = style < date_styles_.size() && date_styles_[style];
                    v.kind = date ? SheetValue::Kind::date_time : SheetValue::Kind::number;
                    v.dates = date_1904_ ? SheetValue::Dates::system_1904 : SheetValue::Dates::system_1900;
                    break;
                }
                case kCellError:
                case kFormulaError: v.kind = SheetValue::Kind::error; break;
                case kCellBool:
                case kFormulaBool: {
                    std::uint8_t truth = 0;
                    if (!b.u8(truth)) return !(bad = true);
                    v.kind = SheetValue::Kind::boolean;
                    v.truth = truth != 0;
                    break;
                }
                case kCellSharedString: {
                    std::uint32_t i = 0;
                    if (!b.u32(i) || i >= string_ends_.size()) return !(bad = true);
                    const std::size_t begin = i == 0 ? 0 : string_ends_[i - 1];
                    v.kind = SheetValue::Kind::text;
                    v.text = std::string_view(strings_).substr(begin, string_ends_[i] - begin);
                    break;
                }
                case kCellRichString:
                    // A rich string has one byte ahead of its text. What follows the text in the
                    // record is not read, so the formatting is dropped.
                    if (!b.skip(1)) return !(bad = true);
                    [[fallthrough]];
                default:  // kCellString, kFormulaString
                    if (!b.wide(wide)) return !(bad = true);
                    v.kind = SheetValue::Kind::text;
                    v.text = wide;
                    break;
            }
            text.clear();
            append_cell_value(text, v);
            // A sink that wants no more cells returns false. This ends the stream with bad still
            // false, so read_sheet reports success.
            return sink.cell(row, column, text);
        });
        if (!read) return read;
        if (bad) return std::unexpected(damaged_workbook(sheet_parts_[index]));
        return {};
    }

private:
    std::expected<void, std::string> load_strings() {
        if (strings_loaded_ || strings_part_.empty()) return {};
        strings_loaded_ = true;
        std::string text;
        bool bad = false;
        auto read = read_records(archive_, strings_part_, limits_, [&](std::uint32_t type, std::string_view bytes) {
            if (type != kSharedStringItem) return true;
            Bytes b(bytes);
            // The ends are stored in 32 bits, so the total size is checked before appending. The
            // byte skipped ahead of the text is not used.
            if (!b.skip(1) || !b.wide(text) || strings_.size() + text.size() > UINT32_MAX) return !(bad = true);
            strings_.append(text);
            // Every item adds an end, even an empty one, because cells refer to strings by
            // position. After "ab" and "c" the ends are 2 and 3, and string 1 is the bytes from 2
            // up to 3.
            string_ends_.push_back(static_cast<std::uint32_t>(strings_.size()));
            return true;
        });
        if (!read) return read;
        if (bad) return std::unexpected(damaged_workbook(strings_part_));
        return {};
    }

    std::expected<void, std::string> load_styles() {
        if (styles_loaded_ || styles_part_.empty()) return {};
        styles_loaded_ = true;
        // Format codes by identifier, needed only while the styles are read. A format must come
        // before the cell formats that use it, since each of those is judged as soon as it is met.
        std::map<std::uint32_t, std::string> codes;
        bool in_cell_xfs = false;
        std::string code;
        return read_records(archive_, styles_part_, limits_, [&](std::uint32_t type, std::string_view bytes) {
            Bytes b(bytes);
            if (type == kNumberFormat) {
                std::uint16_t id = 0;
                if (b.u16(id) && b.wide(code)) codes[id] = code;
            } else if (type == kBeginCellXfs) {
                in_cell_xfs = true;
            } else if (type == kEndCellXfs) {
                // The same record type also occurs outside this block; counting those would shift
                // the indexes that the cells use.
                in_cell_xfs = false;
            } else if (type == kCellXf && in_cell_xfs) {
                std::uint16_t parent = 0, format = 0;
                b.u16(parent);
                b.u16(format);
                const auto found = codes.find(format);
                // One entry is added per cell format, whatever its content, so the position in
                // date_styles_ equals the style index of a cell. A format without a code of its
                // own is judged by its number, with an empty code.
                date_styles_.push_back(is_date_number_format(format, found == codes.end() ? "" : found->second));
            }
            return true;
        });
    }

    ZipArchive archive_;
    ZipLimits limits_;
    std::vector<std::string> names_, sheet_parts_;
    std::string strings_part_, styles_part_;
    bool date_1904_ = false, strings_loaded_ = false, styles_loaded_ = false;
    std::string strings_;
    // Where each shared string ends in strings_; it begins where the previous one ends.
    std::vector<std::uint32_t> string_ends_;
    std::vector<bool> date_styles_;
};

}  // namespace

// The workbook returned owns its archive and already has its sheet names. Damage inside a sheet,
// the strings or the styles comes out later, from read_sheet.
std::expected<std::unique_ptr<Workbook>, std::string> open_xlsb_workbook(const std::filesystem::path& path,
                                                                         const ZipLimits& limits) {
    auto archive = open_ooxml_archive(path);
    if (!archive) return std::unexpected(archive.error());
    auto book = std::make_unique<XlsbWorkbook>(std::move(*archive), limits);
    if (auto loaded = book->load(); !loaded) return std::unexpected(loaded.error());
    return book;
}

}  // namespace plumet
