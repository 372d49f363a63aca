/*
 * Extracts formula results and the encryption state from the bytes of a binary workbook. The file
 * is mapped, its compound container is opened to copy out the "Workbook" stream, and the stream's
 * global records are read for the date system, styles and the sheet's offset. Only then can the
 * sheet's own records be walked, since turning a number into a date needs those globals. Results
 * own their text, because the mapping and the stream are gone once the call returns. Damage met on
 * the way ends in an empty or partial answer, not an error.
 */
#include "formats/xls_records.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <optional>
#include <unordered_map>

#include "common/text.h"
#include "formats/ooxml_parts.h"
#include "formats/text_decoding.h"
#include "formats/workbook.h"

namespace plumet {
namespace {

// Little-endian read: bytes 34 12 give 0x1234. The casts to unsigned char prevent sign extension.
// Nothing is checked here, so the caller must ensure that two bytes exist at `at`.
std::uint16_t u16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

std::uint32_t u32(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(u16(b, at)) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}

// Ends a sector chain. While opening, values from kEndOfChain - 5 upwards are also treated as not
// naming a sector.
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::string_view kCompoundMagic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// The streams of a compound file (the container of the 97-2003 formats): sectors chained through the
// allocation table, small streams in the mini stream with their own table.
class CompoundFile {
public:
    // The steps depend on each other: the allocation table must be complete before chain() can
    // fetch the directory, and the directory's root entry before the mini stream. Only a view is
    // kept, so the file's bytes must outlive the object.
    bool open(std::string_view file) {
        file_ = file;
        if (file.size() < 512 || !file.starts_with(kCompoundMagic)) return false;
        const std::uint16_t shift = u16(file, 0x1E);
        // Only 512 and 4096 byte sectors pass, which also bounds the shift below.
        if ((shift != 9 && shift != 12) || u16(file, 0x20) != 6) return false;
        sector_size_ = std::size_t{1} << shift;
        cutoff_ = u32(file, 0x38);

        std::vector<std::uint32_t> fat_sectors;
        // The 109 entries end exactly at byte 512 (0x4C + 4 * 109), the minimum size tested above.
        for (std::size_t i = 0; i < 109; ++i) fat_sectors.push_back(u32(file, 0x4C + 4 * i));
        std::uint32_t difat = u32(file, 0x44);
        // Further lists of table sectors form a chain of their own: a 512-byte sector holds 127
        // entries, and its last four bytes name the next sector.
        for (std::uint32_t n = u32(file, 0x48); n > 0 && difat < kEndOfChain - 5; --n) {
            const auto sector = sector_bytes(difat);
            if (sector.size() != sector_size_) return false;
            for (std::size_t at = 0; at + 4 < sector.size(); at += 4) fat_sectors.push_back(u32(sector, at));
            difat = u32(sector, sector.size() - 4);
            // A chain that loops would grow the list without end, so it may not name more sectors
            // than the file can hold beyond the header's 109.
            if (fat_sectors.size() > file.size() / sector_size_ + 109) return false;
        }
        for (const std::uint32_t s : fat_sectors) {
            // Unused slots are skipped rather than ending the loop. The order of the list matters,
            // since a position in fat_ is a sector number.
            if (s >= kEndOfChain - 5) continue;
            const auto sector = sector_bytes(s);
            for (std::size_t at = 0; at + 4 <= sector.size(); at += 4) fat_.push_back(u32(sector, at));
        }

        auto directory = chain(u32(file, 0x30), std::nullopt, false);
        if (!directory || directory->size() < 128) return false;
        directory_ = std::move(*directory);
        if (directory_[0x42] == 5) {  // the root entry holds the mini stream
            // Failure here leaves the small-stream tables empty but still opens the file; only
            // streams below the cutoff then become unreadable. Both chains lie in ordinary
            // sectors, hence `false`.
            if (auto table = chain(u32(file, 0x3C), std::nullopt, false))
                for (std::size_t at = 0; at + 4 <= table->size(); at += 4) mini_fat_.push_back(u32(*table, at));
            if (auto mini = chain(u32(directory_, 0x74), u32(directory_, 0x78), false)) mini_stream_ = std::move(*mini);
        }
        return true;
    }

    // The bytes of the first stream of that name (ASCII, compared without case), or none.
    std::optional<std::string> stream(std::string_view name) const {
        // Entries are scanned in storage order, 128 bytes each, without following the directory's
        // tree links.
        for (std::size_t at = 0; at + 128 <= directory_.size(); at += 128) {
            const std::string_view entry(directory_.data() + at, 128);
            const std::uint16_t length = u16(entry, 0x40);
            // The stored length is in bytes and includes the terminating zero: "Workbook" needs 2
            // * (8 + 1) = 18.
            if (entry[0x42] != 2 || length != 2 * (name.size() + 1)) continue;
            bool same = true;
            for (std::size_t i = 0; i < name.size() && same; ++i) {
                const std::uint16_t unit = u16(entry, 2 * i);
                // Without the range test a unit such as 0x0157 would be cut to 0x57 and match "W".
                same = unit < 0x80 && ascii_lower(static_cast<char>(unit)) == ascii_lower(name[i]);
            }
            if (!same) continue;
            const std::uint32_t size = u32(entry, 0x78);
            // With a cutoff of 4096, a stream of 4095 bytes is looked up in the mini stream and
            // one of 4096 in ordinary sectors.
            return chain(u32(entry, 0x74), size, size < cutoff_);
        }
        return std::nullopt;
    }

private:
    // A sector's bytes (shorter for the file's last, partial sector; empty past the end).
    std::string_view sector_bytes(std::uint32_t sector) const {
        // The header takes the place of one sector, so sector 0 starts at sector_size_.
        const std::size_t offset = (std::size_t{sector} + 1) * sector_size_;
        if (offset >= file_.size()) return {};
        return file_.substr(offset, sector_size_);
    }

    // The chain's bytes from `start`, cut to `size` when given; none when the chain leaves the table,
    // loops or ends before `size`.
    std::optional<std::string> chain(std::uint32_t start, std::optional<std::uint32_t> size, bool mini) const {
        const std::vector<std::uint32_t>& table = mini ? mini_fat_ : fat_;
        std::string out;
        std::size_t steps = 0;
        for (std::uint32_t sector = start; sector != kEndOfChain; sector = table[sector]) {
            // The index is checked before the loop's step uses it to read the table. Taking more
            // steps than the table has entries means that a sector was repeated.
            if (sector >= table.size() || ++steps > table.size()) return std::nullopt;
            std::string_view bytes;
            if (mini) {
                const std::size_t offset = std::size_t{sector} * 64;
                if (offset >= mini_stream_.size()) return std::nullopt;
                bytes = std::string_view(mini_stream_).substr(offset, 64);
            } else {
                bytes = sector_bytes(sector);
                if (bytes.empty()) return std::nullopt;
            }
            out.append(bytes);
            if (out.size() > file_.size()) return std::nullopt;  // a stream holds no byte twice
            // Stopping at the wanted size means that links past the stream's end are not followed
            // and cannot make it fail.
            if (size && out.size() >= *size) break;
        }
        if (size) {
            if (out.size() < *size) return std::nullopt;
            // Cuts the padding of the last sector: a 600-byte stream in 512-byte sectors is read
            // as 1024 bytes, then trimmed.
            out.resize(*size);
        }
        return out;
    }

    std::string_view file_;
    std::size_t sector_size_ = 512;
    std::uint32_t cutoff_ = 4096;
    std::vector<std::uint32_t> fat_, mini_fat_;
    std::string directory_, mini_stream_;
};

// One record of the stream. `data` is a view into the stream, and `next` is the offset of the
// record after it.
struct Record {
    std::uint16_t type = 0;
    std::string_view data;
    std::size_t next = 0;
};

// A record is a 2-byte type, a 2-byte length and that many bytes: at offset 0 with length 16, the
// next one is at 20. Sizes are compared by subtraction so that a large offset cannot overflow.
// None means that the stream ends or is cut short here.
std::optional<Record> record_at(std::string_view stream, std::size_t at) {
    if (at > stream.size() || stream.size() - at < 4) return std::nullopt;
    const std::uint16_t length = u16(stream, at + 2);
    if (stream.size() - at - 4 < length) return std::nullopt;
    return Record{u16(stream, at), stream.substr(at + 4, length), at + 4 + length};
}

// Record types.
constexpr std::uint16_t kFormula = 0x0006, kEof = 0x000A, kDateMode = 0x0022, kFilePass = 0x002F,
                        kContinue = 0x003C, kBoundSheet = 0x0085, kXf = 0x00E0, kString = 0x0207,
                        kFormat = 0x041E, kBof = 0x0809;

// Characters of a text: one byte each (the low bytes of UTF-16) or two (UTF-16LE).
void append_characters(std::string& out, std::string_view bytes, bool wide) {
    if (wide) {
        out += decode_bytes(bytes, "UTF-16LE");
        return;
    }
    // Each byte is taken as the code point of the same value, so 0xE9 becomes U+00E9.
    for (const char c : bytes) append_utf8(static_cast<unsigned char>(c), out);
}

// A text of `count` characters whose bytes start at `at` of the first part after a flags byte, going on
// in the next parts each with its own flags byte (a text cut across CONTINUE records). Rich-text runs and
// phonetic blocks that follow the characters are not read.
std::string continued_text(const std::vector<std::string_view>& parts, std::size_t at, std::size_t count) {
    std::string out;
    // `at` applies to the first part only; later parts start with their flags at 0. The width is
    // read anew for each part, so a text may change from one byte per character to two midway.
    for (std::size_t p = 0; p < parts.size() && count > 0; ++p, at = 0) {
        const std::string_view part = parts[p];
        if (at >= part.size()) break;
        const bool wide = (part[at] & 1) != 0;
        const std::size_t width = wide ? 2 : 1;
        // The flags byte is not a character, and an odd last byte of a wide part is dropped. For a
        // count of 10, a narrow part of 7 bytes gives 6 characters and leaves 4 for the next part.
        // If the parts run out, the shorter text is returned.
        const std::size_t available = (part.size() - at - 1) / width;
        const std::size_t taken = std::min(count, available);
        append_characters(out, part.substr(at + 1, taken * width), wide);
        count -= taken;
    }
    return out;
}

struct Position {
    std::uint32_t row, column;
};

// What the workbook globals say: date system, number formats, cell styles, where the named sheet starts,
// and whether what follows them is encrypted.
struct Globals {
    bool dates_1904 = false, encrypted = false;
    // Codes by format number, present only for formats that the workbook defines in a record.
    std::unordered_map<std::uint16_t, std::string> format_codes;
    // Indexed by the style number that cells carry, so the order of the records must be kept.
    std::vector<std::uint16_t> style_formats;
    std::optional<std::uint32_t> sheet_start;
};

// The globals of the file's workbook stream, with the stream; none when it has none or is not BIFF8.
std::optional<std::pair<Globals, std::string>> read_globals(std::string_view file, std::string_view sheet) {
    CompoundFile compound;
    if (!compound.open(file)) return std::nullopt;
    auto stream = compound.stream("Workbook");
    if (!stream) return std::nullopt;
    const std::string_view s = *stream;
    auto record = record_at(s, 0);
    // The stream must open with a BOF record whose version is 0x0600; older layouts are refused
    // before their fields could be misread.
    if (!record || record->type != kBof || record->data.size() < 2 || u16(record->data, 0) != 0x0600)
        return std::nullopt;
    Globals g;
    for (record = record_at(s, record->next); record && record->type != kEof; record = record_at(s, record->next)) {
        const std::string_view d = record->data;
        switch (record->type) {
            // What follows is encrypted, so reading stops here. The other globals may be
            // incomplete, and callers must test `encrypted` before using them.
            case kFilePass: g.encrypted = true; return std::pair(std::move(g), std::move(*stream));
            case kDateMode:
                if (d.size() >= 2) g.dates_1904 = u16(d, 0) != 0;
                break;
            case kFormat:
                if (d.size() >= 5) g.format_codes[u16(d, 0)] = continued_text({d}, 4, u16(d, 2));
                break;
            case kXf:
                if (d.size() >= 4) g.style_formats.push_back(u16(d, 2));
                break;
            case kBoundSheet:
                // Byte 6 holds the name's length, its flags start at byte 7, and the first four
                // bytes give the sheet's offset in the stream. The name must match exactly, and
                // the first match wins.
                if (d.size() >= 8 && !g.sheet_start &&
                    continued_text({d}, 7, static_cast<unsigned char>(d[6])) == sheet)
                    g.sheet_start = u32(d, 0);
                break;
            default: break;
        }
    }
    if (!record) g.sheet_start.reset();  // globals without their end
    // The stream travels with the globals because sheet_start is an offset into it; callers take a
    // fresh view of the moved string.
    return std::pair(std::move(g), std::move(*stream));
}

// The function's answer over the mapped bytes of the regular file at `path`, or `otherwise`.
template <class T, class F>
T over_file(const std::filesystem::path& path, T otherwise, F f) {
    // O_NONBLOCK keeps the open from waiting when the path is a FIFO without a writer; the
    // regular-file test then rejects it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return otherwise;
    struct stat info {};
    // An empty file is turned away here because a mapping of length zero is an error.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) {
        ::close(fd);
        return otherwise;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    // The mapping stays valid after the descriptor is closed.
    void* bytes = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (bytes == MAP_FAILED) return otherwise;
    // The bytes are unmapped right after this call, so T must own its data and hold no view into
    // them.
    T answer = f(std::string_view(static_cast<const char*>(bytes), size));
    ::munmap(bytes, size);
    return answer;
}

}  // namespace

bool xls_is_encrypted(std::string_view file) {
    // Only the encryption flag is wanted, so no sheet is named. A file that cannot be followed
    // counts as not encrypted.
    const auto read = read_globals(file, {});
    return read && read->first.encrypted;
}

bool read_xls_is_encrypted(const std::filesystem::path& path) {
    return over_file(path, false, [](std::string_view file) { return xls_is_encrypted(file); });
}

std::vector<XlsFormulaResult> xls_formula_results(std::string_view file, std::string_view sheet) {
    // `read` owns the stream and the globals that the references and views below point into, so it
    // must live to the end of the function.
    const auto read = read_globals(file, sheet);
    if (!read || read->first.encrypted || !read->first.sheet_start) return {};
    const Globals& g = read->first;
    const std::string_view s = read->second;

    // Goes from style to format number to format code. A format without a record of its own is
    // judged by its number with an empty code, and a style past the table is no date.
    const auto is_date_style = [&](std::uint16_t style) {
        if (style >= g.style_formats.size()) return false;
        const std::uint16_t format = g.style_formats[style];
        const auto code = g.format_codes.find(format);
        return is_date_number_format(format, code == g.format_codes.end() ? std::string_view{} : code->second);
    };

    std::vector<XlsFormulaResult> results;
    // Dropping empty texts here is what guarantees that a result's text is never empty.
    const auto keep = [&](Position at, const SheetValue& value) {
        std::string text = format_cell_value(value);
        if (!text.empty()) results.push_back({at.row, at.column, std::move(text)});
    };
    std::optional<Position> awaiting_text;  // a formula whose text result is in the next STRING record
    // Counts open BOF records; 1 means the sheet itself. An embedded chart raises it to 2, its
    // records are skipped, and its EOF brings it back to 1 so that the sheet's cells go on. The
    // EOF that reaches 0 ends the walk.
    int depth = 0;
    for (auto record = record_at(s, *g.sheet_start); record; record = record_at(s, record->next)) {
        if (record->type == kBof) {
            ++depth;
            continue;
        }
        if (depth == 0) break;  // the sheet's position names no sheet
        if (record->type == kEof && --depth == 0) break;
        if (depth != 1) continue;  // a chart or object inside the sheet
        const std::string_view d = record->data;
        // Row, column and style take bytes 0 to 5, and the cached result bytes 6 to 13.
        if (record->type == kFormula && d.size() >= 20) {
            const Position at{u16(d, 0), u16(d, 2)};
            // A new formula cancels a text still awaited, so a later STRING cannot be given to the
            // wrong cell.
            awaiting_text.reset();
            SheetValue value;
            // With 0xFFFF in its top two bytes the field would be a NaN as a double, so the mark
            // cannot be confused with a finite number. Byte 6 then tells the kind of result.
            if (u16(d, 12) == 0xFFFF) {
                switch (d[6]) {
                    // The text is not in this record; the position is remembered until a STRING
                    // record arrives, and records of other types in between leave it pending.
                    case 0: awaiting_text = at; continue;
                    case 1:
                        value.kind = SheetValue::Kind::boolean;
                        value.truth = d[8] != 0;
                        break;
                    default: continue;  // an error or an empty text
                }
            } else {
                // The low half comes first: 1.0 is stored as 0 at byte 6 and 0x3FF00000 at byte
                // 10.
                value.number = std::bit_cast<double>(static_cast<std::uint64_t>(u32(d, 6)) |
                                                     static_cast<std::uint64_t>(u32(d, 10)) << 32);
                value.kind = is_date_style(u16(d, 4)) ? SheetValue::Kind::date_time : SheetValue::Kind::number;
                value.dates = g.dates_1904 ? SheetValue::Dates::system_1904 : SheetValue::Dates::system_1900;
            }
            keep(at, value);
        } else if (record->type == kString && awaiting_text && d.size() >= 3) {
            // Gathers the CONTINUE records directly after this one. The outer loop meets them
            // again and passes over them, since no branch handles their type.
            std::vector<std::string_view> parts{d};
            for (auto more = record_at(s, record->next); more && more->type == kContinue;
                 more = record_at(s, more->next))
                parts.push_back(more->data);
            // `value.text` is only a view, so this string must stay alive until keep() has copied
            // it.
            const std::string text = continued_text(parts, 2, u16(d, 0));
            SheetValue value;
            value.kind = SheetValue::Kind::text;
            value.text = text;
            keep(*awaiting_text, value);
            awaiting_text.reset();
        }
    }
    // Records need not come in cell order, and the header promises rows then columns. Results for
    // the same cell keep their file order.
    std::ranges::stable_sort(results, [](const XlsFormulaResult& a, const XlsFormulaResult& b) {
        return std::pair(a.row, a.column) < std::pair(b.row, b.column);
    });
    return results;
}

std::vector<XlsFormulaResult> read_xls_formula_results(const std::filesystem::path& path, std::string_view sheet) {
    // A file that cannot be opened or mapped gives the same empty list as a sheet without formula
    // results.
    return over_file(path, std::vector<XlsFormulaResult>{},
                     [&](std::string_view file) { return xls_formula_results(file, sheet); });
}

}  // namespace plumet
