/*
 * Writes block-list entries as a semicolon-separated CSV with three columns: number, date added
 * and origin. write_blocklist_csv does the formatting on a descriptor that its caller opened and
 * must sync and close. export_blocklist wraps it for a file the user chose: it reads the rows,
 * writes them to a temporary file and renames that onto the target.
 */
#include "campaign/blocklists/lists_csv.h"

#include <cstdio>
#include <ctime>

#include "campaign/message/phone_numbers.h"
#include "formats/export_file.h"
#include "formats/table_writer.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;

void put_record(FileOutput& out, std::string_view a, std::string_view b, std::string_view c) {
    write_csv_field(out, a, ';');
    out.put(';');
    write_csv_field(out, b, ';');
    out.put(';');
    write_csv_field(out, c, ';');
    out.put("\r\n");
}

// A result of format_phone without a leading "+" is not used; the raw msisdn gets the "+" instead.
std::string number_text(const std::string& msisdn) {
    std::string shown = format_phone(msisdn);
    return shown.starts_with('+') ? shown : "+" + msisdn;
}

// The date is in UTC; an entry without one, or one gmtime_r cannot convert, gives an empty field.
std::string date_text(const std::optional<std::int64_t>& seconds) {
    if (!seconds) return {};
    const auto t = static_cast<std::time_t>(*seconds);
    std::tm utc{};
    if (!::gmtime_r(&t, &utc)) return {};
    char text[40];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return std::string(text, n);
}

std::string write_failed(const fs::path& target, std::string_view error) {
    return build_message("Écriture de « {f} » impossible : {e}", {{"f", target.string()}, {"e", error}});
}

}  // namespace

// An unknown source is shown as it is stored.
std::string blocklist_source_label(std::string_view source) {
    if (source == "sms") return build_message("Réponse à un SMS (STOP ou lien)");
    if (source == "manual") return build_message("Ajout manuel");
    if (source == "detected") return build_message("Échecs d'envoi répétés");
    return std::string(source);
}

std::expected<void, std::string> write_blocklist_csv(int fd, std::span<const BlocklistRow> rows,
                                                     ListsProgressHandle& progress) {
    FileOutput out(fd);
    // The UTF-8 byte order mark lets spreadsheet programs read the accents correctly.
    out.put("\xEF\xBB\xBF");
    put_record(out, build_message("Téléphone"), build_message("Ajouté le"), build_message("Origine"));
    const std::string unknown_origin = build_message("Ajout ancien (origine non enregistrée)");
    std::uint64_t written = 0;
    for (const BlocklistRow& row : rows) {
        put_record(out, number_text(row.msisdn), date_text(row.added_at),
                   row.source ? blocklist_source_label(*row.source) : unknown_origin);
        // 2,500 rows report 1000 and 2000, which spares an update per row.
        if (++written % 1000 == 0) progress.set_done(written);
    }
    // The writes above are not checked one by one; a failure is picked up here.
    if (!out.flush()) return std::unexpected(out.error().message());
    return {};
}

std::expected<std::uint64_t, std::string> export_blocklist(const fs::path& db_path, Kind kind, const fs::path& target,
                                                           ListsProgressHandle& progress) {
    auto rows = read_blocklist_entries(db_path, kind);
    if (!rows) return std::unexpected(rows.error());
    progress.set_phase(kind, "export", rows->size());

    auto created = create_part_file(part_file_path(target));
    if (!created) return std::unexpected(write_failed(target, created.error().message()));
    const fs::path temp = std::move(created->path);
    FileHandle* file = &created->handle;
    auto written = write_blocklist_csv(file->fd(), *rows, progress);
    std::string error;
    if (!written) error = written.error();
    else if (auto synced = sync_file(file->fd()); !synced) error = synced.error().message();
    if (auto closed = file->close(); !closed && error.empty()) error = closed.error().message();
    // The rename comes last, once the data is synced and the file closed, so a failed export
    // leaves the previous target untouched.
    if (error.empty() && ::rename(temp.c_str(), target.c_str()) != 0) error = last_system_error().message();
    if (!error.empty()) {
        // The error of the removal is ignored so that the user sees the one that stopped the
        // export.
        std::error_code ignored;
        fs::remove(temp, ignored);
        return std::unexpected(write_failed(target, error));
    }
    return rows->size();
}

}  // namespace plumet
