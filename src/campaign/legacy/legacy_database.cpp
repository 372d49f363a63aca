/*
 * Reads the user tables of an Access database through mdbtools. Opening checks the signature,
 * loads the catalogue and keeps the table names; read_legacy_table then walks a table's data pages
 * slot by slot, has the library split each row into fields, and lets TableReader decode these from
 * the page buffer. Long values come through the library's second page buffer, so the page being
 * walked stays in place. A row that cannot be decoded is left out and counted in the database's
 * skipped_rows_, while an unreadable definition fails the whole table.
 */
#include "campaign/legacy/legacy_database.h"

// glib first: the Access reader's header includes it inside extern "C", which C++ templates refuse.
#include <glib.h>
#include <mdbtools.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>

#include "common/case_mapping.h"
#include "common/text.h"
#include "formats/text_decoding.h"
#include "i18n/i18n.h"

namespace plumet {

// Owns the library's handle and closes it on destruction. Every early return in
// LegacyDatabase::open relies on this.
struct LegacyDatabase::Handle {
    MdbHandle* mdb = nullptr;
    ~Handle() {
        if (mdb) mdb_close(mdb);
    }
};

namespace {

// A row's 16-bit slot holds its offset in the low 13 bits and flags above them: 0x4F80 is a
// deleted row at offset 0x0F80. The mask allows offsets up to 8191, which can exceed the page, so
// page_row checks the result.
constexpr unsigned kOffsetMask = 0x1FFF;
constexpr unsigned kDeletedRow = 0x4000;
constexpr unsigned kOverflowRow = 0x8000;
constexpr unsigned char kLargeNumber = 0x13;  // 64-bit integer of the newer formats, unknown to the reader

using Bytes = std::span<const unsigned char>;

// Built byte by byte, so neither the alignment of the pointer nor the byte order of the machine
// matters. The caller must have checked that four bytes are there.
std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint64_t le64(const unsigned char* p) {
    return static_cast<std::uint64_t>(le32(p)) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
}

// UTF-16 code units as UTF-8, a lone surrogate as U+FFFD.
void append_utf16(std::span<const std::uint16_t> units, std::string& out) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // For example D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The low half is
            // consumed here, hence the extra step of i.
            append_utf8(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00), out);
            ++i;
        } else {
            append_utf8(u >= 0xD800 && u <= 0xDFFF ? U'\uFFFD' : u, out);
        }
    }
}

// A stored text: in the Jet 4 and ACE formats UTF-16LE, or, after the marker FF FE, the format's compression
// (one byte a character, a zero byte switching to two-byte characters and back); older files use the
// database's code page.
std::string decode_text(Bytes bytes, bool jet3) {
    if (jet3) return decode_bytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), "windows-1252");
    std::vector<std::uint16_t> units;
    units.reserve(bytes.size());
    // FF FE 41 42 00 AC 20 00 43 reads as "A", "B", a switch, the two-byte 20AC (the euro sign), a
    // switch back, then "C".
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        bool compressed = true;
        for (std::size_t i = 2; i < bytes.size();) {
            if (bytes[i] == 0) {
                compressed = !compressed;
                ++i;
            } else if (compressed) {
                units.push_back(bytes[i++]);
            } else if (i + 1 < bytes.size()) {
                units.push_back(le16(&bytes[i]));
                i += 2;
            } else {
                // A single byte left in two-byte mode cannot form a character and is dropped.
                break;
            }
        }
    } else {
        // Without the marker the bytes are plain pairs; an odd last byte is ignored.
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) units.push_back(le16(&bytes[i]));
    }
    std::string out;
    out.reserve(units.size());
    append_utf16(units, out);
    return out;
}

// The amount is a whole number of ten-thousandths and is written out without floating point, so no
// digit is lost: -12345 gives "-1.2345".
std::string currency_text(std::int64_t v) {
    const bool negative = v < 0;
    // Negating in unsigned arithmetic also handles the smallest 64-bit value, which has no
    // positive counterpart.
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    std::string fraction = std::to_string(magnitude % 10000);
    // Restores the leading zeros of the fraction: 10500 leaves 500, which becomes "0500" and gives
    // "1.0500".
    fraction.insert(0, 4 - fraction.size(), '0');
    return (negative ? "-" : "") + std::to_string(magnitude / 10000) + "." + fraction;
}

// Reads 16 bytes, which the caller must have checked. Stored bytes 78 56 34 12 come out first as
// "12345678"; the dashes give groups of 8, 4, 4, 4 and 12 digits.
std::string replication_id_text(const unsigned char* p) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // The first three groups are stored little-endian, the last two byte by byte.
    static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    std::string out = "{";
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[p[kOrder[i]] >> 4];
        out += kHex[p[kOrder[i]] & 0xF];
    }
    return out + "}";
}

// The bytes of row `row` of a page; none when its offsets are not within the page.
std::optional<Bytes> page_row(const unsigned char* page, std::size_t page_size, unsigned row_count_offset,
                              unsigned row) {
    const std::size_t rows = le16(page + row_count_offset);
    // The second test keeps the row's own slot inside the page, because the row count comes from
    // the file and may be too large.
    if (row >= rows || row_count_offset + 2 + 2 * (row + 1) > page_size) return std::nullopt;
    const std::size_t start = le16(page + row_count_offset + 2 + 2 * row) & kOffsetMask;
    // Rows are packed from the end of the page towards its start, so a row ends where the previous
    // one begins. With slots 4000 and 3900 on a 4096-byte page, row 0 is [4000, 4096) and row 1 is
    // [3900, 4000).
    const std::size_t end = row == 0 ? page_size : le16(page + row_count_offset + 2 * row) & kOffsetMask;
    if (start >= end || end > page_size) return std::nullopt;
    // The span points into the page buffer and holds only until another page is read into it.
    return Bytes(page + start, end - start);
}

// Decodes the fields of one cracked row into cells. It borrows the handle and the table, and reads
// from the handle's current page, so cells must run after mdb_crack_row and before the next data
// page is fetched.
class TableReader {
public:
    TableReader(MdbHandle* mdb, MdbTableDef* table) : mdb_(mdb), table_(table) {}

    // The cells of the row just cracked, or none when one of them cannot be decoded.
    std::optional<std::vector<LegacyValue>> cells(std::span<const MdbField> fields,
                                                  std::span<const std::size_t> column_order) {
        // Cleared for each row, so that no pointer from the previous row remains where this one
        // has no field.
        by_column_.assign(column_order.size(), nullptr);
        for (const MdbField& f : fields)
            if (f.colnum >= 0 && static_cast<std::size_t>(f.colnum) < by_column_.size()) by_column_[f.colnum] = &f;
        std::vector<LegacyValue> out;
        out.reserve(column_order.size());
        for (std::size_t position : column_order) {
            const MdbField* field = by_column_[position];
            // A column without its field rejects the row; leaving the cell out would shift all
            // those after it.
            if (!field) return std::nullopt;
            auto* column = static_cast<MdbColumn*>(g_ptr_array_index(table_->columns, position));
            auto value = cell(*column, *field);
            if (!value) return std::nullopt;
            out.push_back(std::move(*value));
        }
        return out;
    }

private:
    std::size_t page_size() const { return static_cast<std::size_t>(mdb_->fmt->pg_size); }
    bool jet3() const { return mdb_->f->jet_version == MDB_VER_JET3; }

    std::optional<LegacyValue> cell(const MdbColumn& column, const MdbField& field) {
        // A Yes/No column keeps its value in the row's null mask.
        if (column.col_type == MDB_BOOL) return LegacyValue::of_integer(LegacyKind::yes_no, field.is_null ? 0 : 1);
        // This has to come after the Yes/No case, where the null bit means No rather than a
        // missing value.
        if (field.is_null) return LegacyValue{};
        // The library's start and size come from file data, so they are checked against the page
        // before any pointer is formed.
        if (field.start < 0 || field.siz < 0 || static_cast<std::size_t>(field.start) + field.siz > page_size())
            return std::nullopt;
        const unsigned char* p = mdb_->pg_buf + field.start;
        const auto size = static_cast<std::size_t>(field.siz);
        // A cell shorter than its type rejects the row instead of letting the decoder read into
        // neighbouring bytes.
        const auto need = [&](std::size_t n) { return size >= n; };
        switch (column.col_type) {
            case MDB_BYTE:
                if (!need(1)) return std::nullopt;
                return LegacyValue::of_integer(LegacyKind::byte, p[0]);
            case MDB_INT:
                if (!need(2)) return std::nullopt;
                // The casts bring back the sign: the bytes FF FF are 65535 unsigned and become -1.
                return LegacyValue::of_integer(LegacyKind::integer, static_cast<std::int16_t>(le16(p)));
            case MDB_LONGINT:
                if (!need(4)) return std::nullopt;
                return LegacyValue::of_integer(LegacyKind::long_integer, static_cast<std::int32_t>(le32(p)));
            case kLargeNumber:
                if (!need(8)) return std::nullopt;
                return LegacyValue::of_integer(LegacyKind::large_number, static_cast<std::int64_t>(le64(p)));
            case MDB_MONEY:
                if (!need(8)) return std::nullopt;
                return LegacyValue::of_text(LegacyKind::currency, currency_text(static_cast<std::int64_t>(le64(p))));
            case MDB_FLOAT: {
                if (!need(4)) return std::nullopt;
                float f;
                // Copied rather than read through a cast pointer, because a cell may start at any
                // address.
                std::memcpy(&f, p, 4);
                return LegacyValue::of_number(LegacyKind::single, static_cast<double>(f));
            }
            case MDB_DOUBLE:
            case MDB_DATETIME: {
                if (!need(8)) return std::nullopt;
                double d;
                std::memcpy(&d, p, 8);
                // Dates are stored as doubles too; the number is kept as it is and only the kind
                // tells them apart.
                return LegacyValue::of_number(
                    column.col_type == MDB_DOUBLE ? LegacyKind::double_number : LegacyKind::date_time, d);
            }
            case MDB_REPID:
                if (!need(16)) return std::nullopt;
                return LegacyValue::of_text(LegacyKind::replication_id, replication_id_text(p));
            case MDB_NUMERIC: {
                if (!need(17)) return std::nullopt;
                // The library reads the page buffer itself from field.start, so the size check
                // above must come first. The text it returns is ours to free with g_free.
                char* text = mdb_numeric_to_string(mdb_, field.start, column.col_scale, column.col_prec);
                if (!text) return std::nullopt;
                std::string out(text);
                g_free(text);
                return LegacyValue::of_text(LegacyKind::decimal, std::move(out));
            }
            case MDB_TEXT:
                return LegacyValue::of_text(LegacyKind::text, decode_text(Bytes(p, size), jet3()));
            case MDB_MEMO: {
                auto bytes = long_value(p, size);
                if (!bytes) return std::nullopt;
                return LegacyValue::of_text(LegacyKind::text, decode_text(*bytes, jet3()));
            }
            case MDB_OLE: {
                auto bytes = long_value(p, size);
                if (!bytes) return std::nullopt;
                return LegacyValue::of_text(LegacyKind::binary, std::string(bytes->begin(), bytes->end()));
            }
            default:
                // A type with no case of its own keeps its raw bytes, so one unfamiliar column
                // does not cost the whole row.
                return LegacyValue::of_text(LegacyKind::binary, std::string(p, p + size));
        }
    }

    // A long value (long text, OLE object): held in the row after its 12-byte header, on one other page, or
    // in a chain of pages, each page's part starting with the place of the next.
    std::optional<std::vector<unsigned char>> long_value(const unsigned char* p, std::size_t size) {
        // An empty cell has no header and is an empty value, not a damaged one.
        if (size == 0) return std::vector<unsigned char>();
        if (size < MDB_MEMO_OVERHEAD) return std::nullopt;
        const std::uint32_t header = le32(p);
        // The low 30 bits are the length and the top two say where the value lies: 0x4000012C is a
        // value of 300 bytes on one other page.
        const std::size_t length = header & 0x3FFFFFFF;
        // Held in the row: everything after the header is taken, without consulting the declared
        // length.
        if (header & 0x80000000) return std::vector<unsigned char>(p + MDB_MEMO_OVERHEAD, p + size);
        std::uint32_t place = le32(p + 4);
        if (header & 0x40000000) {
            auto part = long_value_part(place);
            if (!part) return std::nullopt;
            // The shorter of the two wins: spare bytes of the part are cut off, and a part smaller
            // than the declared length is returned as it stands.
            return std::vector<unsigned char>(part->begin(), part->begin() + std::min(part->size(), length));
        }
        // Both storage bits are clear here, so this refuses a chained value declared at 16 MiB or
        // more.
        if (header & 0xFF000000) return std::nullopt;
        std::vector<unsigned char> out;
        // Each part holds at least one byte, so a chain longer than the value is a loop.
        for (std::size_t parts = 0; place != 0 && out.size() < length; ++parts) {
            if (parts > length) return std::nullopt;
            auto part = long_value_part(place);
            // The first four bytes of a part are the place of the next one, so a shorter part
            // cannot be followed.
            if (!part || part->size() < 4) return std::nullopt;
            if (part->size() == 4) break;  // an empty part ends the value
            place = le32(part->data());
            // The bytes are copied before the next turn, because fetching the next part overwrites
            // the buffer this one lies in.
            out.insert(out.end(), part->begin() + 4, part->end());
        }
        // The last part may hold more than the value needs. A chain that ends early gives the
        // shorter value without an error.
        if (out.size() > length) out.resize(length);
        return out;
    }

    // The place holds the page number in its upper 24 bits and the row in the lowest 8: 0x00012A03
    // is row 3 of page 298. The page goes into the alternate buffer, because the remaining cells
    // of the row are still in the main one.
    std::optional<Bytes> long_value_part(std::uint32_t place) {
        if (mdb_read_alt_pg(mdb_, place >> 8) != static_cast<ssize_t>(page_size())) return std::nullopt;
        return page_row(mdb_->alt_pg_buf, page_size(), mdb_->fmt->row_count_offset, place & 0xFF);
    }

    MdbHandle* mdb_;
    MdbTableDef* table_;
    std::vector<const MdbField*> by_column_;  // the cracked row's fields by column position
};

// One sentence serves for a file that cannot be opened, a wrong signature and a refusal by the
// library.
std::string not_a_database() {
    return build_message("Ce fichier n'est pas une campagne Plumet lisible : {e}",
                         {{"e", translate("ce n'est pas une base de données Access")}});
}

}  // namespace

// The name must already be in lower case, as the keys are. The result is null when the table has
// no such column or the row has no cell for it; otherwise it points into the row's cells and lives
// as long as they do.
const LegacyValue* LegacyRow::find(std::string_view lower_name) const {
    const auto it = table_->by_lower_name.find(std::string(lower_name));
    if (it == table_->by_lower_name.end() || it->second >= cells_->size()) return nullptr;
    return &(*cells_)[it->second];
}

LegacyDatabase::LegacyDatabase(std::unique_ptr<Handle> handle, std::vector<std::string> names)
    : handle_(std::move(handle)), table_names_(std::move(names)) {}
// Defined here and not in the header because destroying the unique_ptr needs the complete Handle
// type.
LegacyDatabase::LegacyDatabase(LegacyDatabase&&) noexcept = default;
LegacyDatabase& LegacyDatabase::operator=(LegacyDatabase&&) noexcept = default;
LegacyDatabase::~LegacyDatabase() = default;

std::expected<LegacyDatabase, std::string> LegacyDatabase::open(const std::filesystem::path& path) {
    // The reader takes any file whose first page it can read: the format's signature is checked first.
    static constexpr std::string_view kJet = std::string_view("\x00\x01\x00\x00Standard Jet DB\x00", 20);
    // The length is given explicitly because the signature starts with a zero byte, where a plain
    // C string would end.
    static constexpr std::string_view kAce = std::string_view("\x00\x01\x00\x00Standard ACE DB\x00", 20);
    char head[20] = {};
    {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (!file) return std::unexpected(not_a_database());
        const std::size_t n = std::fread(head, 1, sizeof head, file);
        std::fclose(file);
        // Only the bytes really read are compared, so a file shorter than the signature never
        // matches.
        const std::string_view read(head, n);
        if (read != kJet && read != kAce) return std::unexpected(not_a_database());
    }
    auto handle = std::make_unique<Handle>();
    // Stored in its owner at once, so that a failure further down still closes the database.
    handle->mdb = mdb_open(path.c_str(), MDB_NOFLAGS);
    if (!handle->mdb) return std::unexpected(not_a_database());
    if (!mdb_read_catalog(handle->mdb, MDB_TABLE))
        return std::unexpected(build_message("Base de campagne illisible : {e}",
                                             {{"e", translate("le catalogue des tables ne peut pas être lu")}}));
    std::vector<std::string> names;
    for (unsigned i = 0; i < handle->mdb->num_catalog; ++i) {
        auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(handle->mdb->catalog, i));
        if (entry->object_type == MDB_TABLE && !mdb_is_system_table(entry)) names.emplace_back(entry->object_name);
    }
    return LegacyDatabase(std::move(handle), std::move(names));
}

// A table that does not exist gives an empty optional, not an error, so the caller can tell an
// absent table from a damaged one. Names are compared without ASCII case.
std::expected<std::optional<LegacyTable>, std::string> read_legacy_table(LegacyDatabase& database,
                                                                         std::string_view name) {
    const auto found = std::ranges::find_if(database.table_names_,
                                            [&](const std::string& n) { return ascii_equal_ignoring_case(n, name); });
    if (found == database.table_names_.end()) return std::optional<LegacyTable>();
    const std::string real = *found;
    const auto failure = [&](std::string_view detail) {
        return std::unexpected(
            build_message("Lecture de la table {real} impossible : {e}", {{"real", real}, {"e", detail}}));
    };
    MdbHandle* mdb = database.handle_->mdb;
    MdbCatalogEntry* entry = nullptr;
    for (unsigned i = 0; i < mdb->num_catalog && !entry; ++i) {
        auto* e = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
        // The comparison can be exact here, since the name was taken from this same catalogue.
        if (e->object_type == MDB_TABLE && real == e->object_name) entry = e;
    }
    if (!entry) return failure(translate("la table manque au catalogue"));
    struct TableCloser {
        void operator()(MdbTableDef* t) const { mdb_free_tabledef(t); }
    };
    std::unique_ptr<MdbTableDef, TableCloser> table(mdb_read_table(entry));
    if (!table) return failure(translate("sa définition est illisible"));
    // The count must agree as well: the code below indexes the column array up to num_cols.
    if (!mdb_read_columns(table.get()) || table->columns->len != table->num_cols)
        return failure(translate("ses colonnes sont illisibles"));

    LegacyTable out;
    // Maps an output position to a position in the library's column array. Columns stored with the
    // numbers 2, 0, 1 give the order 1, 2, 0.
    std::vector<std::size_t> order(table->num_cols);
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto column = [&](std::size_t i) { return static_cast<MdbColumn*>(g_ptr_array_index(table->columns, i)); };
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
        if (column(a)->col_num != column(b)->col_num) return column(a)->col_num < column(b)->col_num;
        return std::strcmp(column(a)->name, column(b)->name) < 0;
    });
    for (std::size_t i = 0; i < order.size(); ++i) {
        out.columns.emplace_back(column(order[i])->name);
        // When two names become equal in lower case, the first column keeps the key; the other
        // still has its place in columns and in the rows.
        out.by_lower_name.try_emplace(unicode_lower(out.columns.back()), i);
    }

    const auto page_size = static_cast<std::size_t>(mdb->fmt->pg_size);
    const unsigned row_count_offset = mdb->fmt->row_count_offset;
    TableReader reader(mdb, table.get());
    // Holds at least one element, so that data() is a usable pointer even for a table without
    // columns.
    std::vector<MdbField> fields(std::max<std::size_t>(table->num_cols, 1));
    std::uint64_t skipped = 0;
    mdb_rewind_table(table.get());
    while (mdb_read_next_dpg(table.get())) {
        const unsigned rows = le16(mdb->pg_buf + row_count_offset);
        for (unsigned r = 0; r < rows; ++r) {
            if (row_count_offset + 2 + 2 * (r + 1) > page_size) {
                // The slot list runs off the page, so this row and all those after it are counted
                // as lost in one go: with 50 announced rows and a stop at row 40, that is 10.
                skipped += rows - r;
                break;
            }
            const unsigned flags = le16(mdb->pg_buf + row_count_offset + 2 + 2 * r);
            // A deleted row is not a loss, so it is passed over without being counted.
            if (flags & kDeletedRow) continue;
            const auto bytes = page_row(mdb->pg_buf, page_size, row_count_offset, r);
            // A row moved to another page (kept there as a pointer) is not followed.
            if (!bytes || (flags & kOverflowRow)) {
                ++skipped;
                continue;
            }
            // The array is reused for every row, so the previous row's fields are wiped first.
            std::ranges::fill(fields, MdbField{});
            // The library expects the row's offset within its page buffer, not a pointer.
            const int start = static_cast<int>(bytes->data() - mdb->pg_buf);
            if (mdb_crack_row(table.get(), start, bytes->size(), fields.data()) < 0) {
                ++skipped;
                continue;
            }
            // Called while the row's page is still loaded, since the fields hold only offsets into
            // it.
            auto cells = reader.cells(std::span(fields.data(), table->num_cols), order);
            if (!cells) {
                ++skipped;
                continue;
            }
            out.rows.push_back(std::move(*cells));
        }
    }
    // Rows the table counts but no readable data page holds (a page that cannot be read ends the scan).
    if (table->num_rows > out.rows.size() + skipped) skipped = table->num_rows - out.rows.size();
    // With 100 rows announced, 90 read and 4 skipped, the line above raises the count to 10. The
    // total is added to those of the tables read before, and a table that failed earlier adds
    // nothing.
    database.skipped_rows_ += skipped;
    return std::optional<LegacyTable>(std::move(out));
}

std::optional<std::string> parse_legacy_date(const LegacyRow& row, std::string_view lower_name) {
    return legacy_date_text(row.find(lower_name));
}

bool legacy_color_flag(const LegacyRow& row, int i) {
    // The columns are named by number, so 3 looks up "color3". A cell that gives no integer counts
    // as not set.
    const auto v = legacy_cell_integer(row.find("color" + std::to_string(i)));
    return v && *v != 0;
}

}  // namespace plumet
