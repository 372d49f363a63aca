/*
 * Reads an import source into a SourceTable, or gives one finished error sentence.
 * load_import_table picks the loader by the kind of source and checks the column limit on the
 * result. Delimited text goes through read_delimited, which gathers the records, lets
 * apply_records settle the header and the width, then compares the rows with the header. Sources
 * whose headers are already separate go through from_file_table and table_from_headers instead.
 * Each loader here fills a local table and returns it whole, so a failure leaves nothing half
 * read.
 */
#include "campaign/import/import_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <span>
#include <system_error>

#include "common/file_handle.h"
#include "campaign/import/campaign_source.h"
#include "campaign/import/pasted_text.h"
#include "campaign/import/phone_cells.h"
#include "campaign/import/vcard_source.h"
#include "campaign/import/workbook_source.h"
#include "campaign/message/phone_numbers.h"
#include "campaign/store/columns.h"
#include "common/text.h"
#include "formats/csv.h"
#include "formats/text_decoding.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {


std::unexpected<std::string> read_failed(std::string_view label, std::string_view error) {
    return std::unexpected(build_message("Lecture de « {label} » impossible : {e}", {{"label", label}, {"e", error}}));
}

bool is_blank_record(const CellTable& records, std::size_t row) {
    for (std::size_t c = 0; c < records.cells_in(row); ++c)
        if (!trim_white_space(records.cell(row, c)).empty()) return false;
    return true;
}

bool holds_ascii_digit(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A field of the first record that reads as a phone number, the way the phone column will be read.
bool reads_as_phone(std::string_view field) {
    if (!holds_ascii_digit(field)) return false;
    const std::string_view trimmed = trim_white_space(field);
    if (normalize_phone(trimmed).valid) return true;
    return lacks_leading_zero(trimmed) && normalize_phone(phone_cell_text(trimmed)).valid;
}

// The callers never ask for a width below the number of headers, so the resize only adds blanks to
// be named. {"Nom", " "} at width 3 gives "Nom", "Colonne 2" and "Colonne 3".
std::vector<std::string> named_headers(std::vector<std::string> headers, std::size_t width) {
    headers.resize(width);
    for (std::size_t i = 0; i < width; ++i) {
        std::string trimmed(trim_white_space(headers[i]));
        headers[i] = trimmed.empty() ? "Colonne " + std::to_string(i + 1) : std::move(trimmed);
    }
    return headers;
}

// table_from_records, answering how many fields the header record had (0 without one).
std::size_t apply_records(CellTable records, std::optional<bool> header, SourceTable& table) {
    while (!records.empty() && records.cells_in(0) > 0 && is_blank_record(records, 0)) records.drop_first_row();
    bool has_header;
    if (header) {
        has_header = *header;
    } else if (records.empty()) {
        has_header = false;
    } else if (records.cells_in(0) == 0) {
        // A first record without cells is not dropped by the loop above. It is taken as the
        // header, and every column then gets a made-up name.
        has_header = true;
    } else {
        has_header = true;
        for (std::size_t c = 0; c < records.cells_in(0) && has_header; ++c)
            if (reads_as_phone(records.cell(0, c))) has_header = false;
    }
    // Measured before the header record is taken off, so a header of 4 fields over rows of 2 keeps
    // its 4 columns.
    const std::size_t width = records.widest();
    std::vector<std::string> headers;
    std::size_t header_fields = 0;
    if (has_header && !records.empty()) {
        header_fields = records.cells_in(0);
        for (std::size_t c = 0; c < header_fields; ++c) headers.emplace_back(records.cell(0, c));
        records.drop_first_row();
    }
    table.headers = named_headers(std::move(headers), width);
    table.rows = std::move(records);
    table.header = has_header;
    // The header's own count, not table.headers.size(): that one is already widened to the widest
    // record, so no row could be found wider than it.
    return header_fields;
}

std::string binary_file_message(std::string_view label) {
    return build_message("« {label} » n'est pas un fichier de texte : choisissez un fichier CSV ou texte.",
                         {{"label", label}});
}

// The fields of a record up to its last one that is not blank.
std::size_t filled_width(std::span<const std::string_view> fields) {
    // Blanks between filled fields still count: "a", "", "b", "" gives 3.
    std::size_t n = fields.size();
    while (n > 0 && trim_white_space(fields[n - 1]).empty()) --n;
    return n;
}

// Rows with more fields than the header are most often a delimiter inside a value that was not quoted: every
// later cell would land in the wrong column. Extra fields that are all blank (a trailing delimiter) are fine.
std::expected<void, std::string> check_row_widths(const SourceTable& table, std::size_t header_fields,
                                                  std::string_view label) {
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        const std::size_t n = table.rows.cells_in(r);
        if (n <= header_fields) continue;
        // Under a header of 3 fields, "a;b;c;;" passes because fields 4 and 5 are blank, while
        // "a;b;c;d" is refused for its fourth.
        for (std::size_t c = header_fields; c < n; ++c)
            if (!trim_white_space(table.rows.cell(r, c)).empty())
                return std::unexpected(build_message(
                    "La ligne {n} de « {label} » compte {found} champs, plus que les {expected} de l'en-tête : vérifiez le séparateur et les guillemets. Rien n'a été importé.",
                    {{"n", std::to_string(r + 1)},
                     {"label", label},
                     {"found", std::to_string(n)},
                     {"expected", std::to_string(header_fields)}}));
    }
    return {};
}

// Records of a delimited text into the table, the text read once and not kept.
std::expected<void, std::string> read_delimited(std::string_view text, char delimiter, std::optional<bool> header,
                                                std::string_view label, SourceTable& table) {
    CellTable records;
    records.reserve_text(text.size());  // the fields never hold more than the text
    CsvRecordReader reader(text, delimiter);
    std::vector<std::string_view> fields;
    while (reader.next(fields)) {
        // A record wider than a campaign can be is refused as soon as it is read.
        if (fields.size() > kMaxColumns && filled_width(fields) > kMaxColumns)
            return std::unexpected(too_wide_message(label));
        if (!records.add_row(fields)) return std::unexpected(too_large_message(label));
    }
    const std::size_t header_fields = apply_records(std::move(records), header, table);
    // Without a header there is no reference width: rows of uneven length are kept, and the
    // shorter ones read as empty at the end.
    if (table.header) return check_row_widths(table, header_fields, label);
    return {};
}

std::expected<SourceTable, std::string> load_paste(const SourcePaste& source) {
    SourceTable table;
    table.label = kPasteLabel;
    // Decided by the first line that is not blank: a tab in it makes the paste a table, otherwise
    // the text is searched for phone numbers.
    if (pasted_text_is_table(source.text)) {
        table.delimiter = U'\t';
        if (auto read = read_delimited(source.text, '\t', std::nullopt, table.label, table); !read)
            return std::unexpected(read.error());
        return table;
    }
    table.headers = {std::string(kPhoneHeader)};
    table.phones_only = true;
    // A number pasted twice gives two rows, and a text without numbers gives a table without rows
    // rather than an error.
    for (const std::string& number : find_pasted_numbers(source.text))
        if (!table.rows.add_row({std::string_view(number)})) return std::unexpected(too_large_message(table.label));
    return table;
}

std::expected<SourceTable, std::string> load_csv(const SourceCsv& source) {
    SourceTable table;
    table.label = file_label(source.path);
    auto bytes = read_import_file(source.path, table.label);
    if (!bytes) return std::unexpected(bytes.error());

    const std::optional<std::string_view> label_encoding =
        source.encoding ? encoding_for_label(*source.encoding) : std::nullopt;
    // UTF-16 writes plain ASCII letters with a zero byte each, so the check for binary bytes is
    // skipped when that encoding was asked for. The search for a null character after decoding
    // still applies.
    const bool utf16_label = label_encoding && label_encoding->starts_with("UTF-16");
    if (!utf16_label && holds_binary_bytes(*bytes)) return std::unexpected(binary_file_message(table.label));
    auto decoded = decode_with_encoding(std::move(*bytes), source.encoding);
    if (!decoded) return std::unexpected(decoded.error());
    std::string text = std::move(decoded->text);
    table.encoding = std::move(decoded->encoding);
    std::string_view content = text;
    // The byte order mark would otherwise become part of the first field, often a header that is
    // later compared by name.
    if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
    if (content.find('\0') != std::string_view::npos) return std::unexpected(binary_file_message(table.label));

    // The delimiter is looked at once the file is read and decoded, as the record reader takes it.
    if (source.delimiter && !is_usable_delimiter(*source.delimiter))
        return std::unexpected(build_message("Le séparateur doit être un caractère simple (; , tabulation…)."));
    const char delimiter = source.delimiter ? static_cast<char>(*source.delimiter) : detect_delimiter(content);
    // Goes through unsigned char, so that a char with its high bit set does not turn into a huge
    // code point where char is signed.
    table.delimiter = static_cast<char32_t>(static_cast<unsigned char>(delimiter));
    if (auto read = read_delimited(content, delimiter, source.header, table.label, table); !read)
        return std::unexpected(read.error());
    return table;
}

std::expected<SourceTable, std::string> from_file_table(std::expected<FileTable, std::string> file) {
    if (!file) return std::unexpected(std::move(file.error()));
    SourceTable table;
    table.label = file->label;
    table_from_headers(std::move(*file), table);
    return table;
}

// staged is only read and its cells are copied, so the same rows can be loaded again later.
std::expected<SourceTable, std::string> load_staged(const StagedImport* staged) {
    if (!staged)
        return std::unexpected(build_message("Les données à importer ne sont plus disponibles : relancez l'import."));
    FileTable file;
    file.label = staged->label;
    file.headers = staged->headers;
    for (const auto& row : staged->rows)
        if (!file.rows.add_row(std::span<const std::string>(row))) return std::unexpected(too_large_message(file.label));
    return from_file_table(std::move(file));
}

}  // namespace

// A path such as "lists/" or "lists/.." has no usable name and gives an empty text; "lists/a.csv"
// gives "a.csv".
std::string file_name_text(const std::filesystem::path& path) {
    const std::filesystem::path name = path.filename();
    if (name.empty() || name == "." || name == "..") return {};
    return lossy_utf8(name.native());
}

std::string file_label(const std::filesystem::path& path) {
    std::string name = file_name_text(path);
    if (name.empty()) return std::string(translate("Fichier"));
    return name;
}

std::string too_wide_message(std::string_view label) {
    return build_message(
        "« {label} » a plus de {max} colonnes, plus qu'une campagne ne peut en avoir. Rien n'a été importé.",
        {{"label", label}, {"max", std::to_string(kMaxColumns)}});
}

// Also used when a table refuses a row. Unlike the column limit, which is filled in from
// kMaxColumns, the 2 Go is written in the sentence, so changing kMaxImportFileBytes means changing
// it too.
std::string too_large_message(std::string_view label) {
    return build_message("« {label} » est trop volumineux pour être importé (plus de 2 Go).", {{"label", label}});
}

std::expected<std::string, std::string> read_import_file_head(const std::filesystem::path& path, std::string_view label,
                                                              std::size_t limit) {
    // Opened without waiting (a named pipe or a device would block the open itself), then the descriptor checked.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return read_failed(label, errno_text(errno));
    // Closes the descriptor on each return below; made only once the open has succeeded.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // Asked of the descriptor rather than the path, so the file checked is the one that is read
    // even if the path is replaced meanwhile.
    struct stat st{};
    if (::fstat(fd, &st) != 0) return read_failed(label, errno_text(errno));
    if (S_ISDIR(st.st_mode)) return read_failed(label, errno_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return read_failed(label, translate("ce n'est pas un fichier ordinaire"));
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxImportFileBytes) return std::unexpected(too_large_message(label));
    std::string out;
    // The size is only a hint here: the loop below reads to the end of the file or to the limit,
    // whichever comes first, even if the file has changed.
    out.reserve(std::min<std::size_t>(limit, static_cast<std::size_t>(st.st_size)));
    char buffer[1 << 16];
    while (out.size() < limit) {
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - out.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            return read_failed(label, errno_text(errno));
        }
        if (n == 0) break;
        // Catches a file that grew past the limit after its size was checked.
        if (out.size() + static_cast<std::size_t>(n) > kMaxImportFileBytes) return std::unexpected(too_large_message(label));
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::expected<std::string, std::string> read_import_file(const std::filesystem::path& path, std::string_view label) {
    // One byte over the limit, so that a file grown too large reaches the check in the loop. With
    // the limit itself, reading would stop at 2,147,483,647 bytes and a cut file would pass for a
    // whole one.
    return read_import_file_head(path, label, kMaxImportFileBytes + 1);
}

// The header's field count is dropped, so no row is refused for being wider than the header: its
// extra columns get made-up names.
void table_from_records(CellTable records, std::optional<bool> header, SourceTable& table) {
    apply_records(std::move(records), header, table);
}

// No row is examined as a possible header and blank rows are kept. With 3 headers and a row of 5
// cells, the last two columns become "Colonne 4" and "Colonne 5". The label is left to the caller.
void table_from_headers(FileTable file, SourceTable& table) {
    const std::size_t width = std::max(file.headers.size(), file.rows.widest());
    table.headers = named_headers(std::move(file.headers), width);
    table.rows = std::move(file.rows);
    table.header = true;
    table.phones_only = false;
}

std::expected<SourceTable, std::string> load_import_table(const Source& source, const StagedImport* staged,
                                                          const LegacyRowsReader& legacy) {
    // One overload for each kind of source: std::visit needs them all, so a new kind does not
    // compile until it is handled here.
    struct Visitor {
        const StagedImport* staged;
        const LegacyRowsReader& legacy;
        std::expected<SourceTable, std::string> operator()(const SourcePaste& s) const { return load_paste(s); }
        std::expected<SourceTable, std::string> operator()(const SourceCsv& s) const { return load_csv(s); }
        std::expected<SourceTable, std::string> operator()(const SourceExcel& s) const {
            return load_workbook_source(s);
        }
        std::expected<SourceTable, std::string> operator()(const SourceCampaign& s) const {
            return from_file_table(read_campaign_source(s.path, legacy));
        }
        std::expected<SourceTable, std::string> operator()(const SourceVcard& s) const {
            return from_file_table(read_vcard_source(s.path));
        }
        std::expected<SourceTable, std::string> operator()(const SourceStaged&) const { return load_staged(staged); }
    };
    auto table = std::visit(Visitor{staged, legacy}, source);
    // Applied to every kind of source, including those whose loaders here check no width, such as
    // staged rows.
    if (table && table->width() > kMaxColumns) return std::unexpected(too_wide_message(table->label));
    return table;
}

std::expected<FileTable, std::string> read_source_rows(const Source& source, const StagedImport* staged,
                                                       const LegacyRowsReader& legacy) {
    auto table = load_import_table(source, staged, legacy);
    if (!table) return std::unexpected(std::move(table.error()));
    return FileTable{std::move(table->label), std::move(table->headers), std::move(table->rows)};
}

}  // namespace plumet
