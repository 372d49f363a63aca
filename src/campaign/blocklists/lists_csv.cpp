#include "campaign/blocklists/lists_csv.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "campaign/message/phone_numbers.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBufferSize = 8 * 1024;

// An output buffer over a descriptor; the first failed write is kept and ends the writing.
class BufferedOut {
public:
    explicit BufferedOut(int fd) : fd_(fd) { buffer_.reserve(kBufferSize); }
    void put(std::string_view text) {
        if (failed_) return;
        if (buffer_.size() + text.size() > kBufferSize) flush();
        if (text.size() >= kBufferSize) {
            write_all(text);
            return;
        }
        buffer_.append(text);
    }
    void put(char c) { put(std::string_view(&c, 1)); }
    bool flush() {
        if (!failed_ && !buffer_.empty()) write_all(buffer_);
        buffer_.clear();
        return !failed_;
    }
    const std::string& error() const { return error_; }

private:
    void write_all(std::string_view text) {
        while (!failed_ && !text.empty()) {
            const ssize_t n = ::write(fd_, text.data(), text.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failed_ = true;
                error_ = std::strerror(n < 0 ? errno : EIO);
                return;
            }
            text.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    int fd_;
    std::string buffer_;
    bool failed_ = false;
    std::string error_;
};

void put_field(BufferedOut& out, std::string_view field) {
    if (field.find_first_of(";\"\r\n") == std::string_view::npos) {
        out.put(field);
        return;
    }
    out.put('"');
    for (char c : field) {
        if (c == '"') out.put('"');
        out.put(c);
    }
    out.put('"');
}

void put_record(BufferedOut& out, std::string_view a, std::string_view b, std::string_view c) {
    put_field(out, a);
    out.put(';');
    put_field(out, b);
    out.put(';');
    put_field(out, c);
    out.put("\r\n");
}

std::string number_text(const std::string& msisdn) {
    std::string shown = format_phone(msisdn);
    return shown.starts_with('+') ? shown : "+" + msisdn;
}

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

std::string blocklist_source_label(std::string_view source) {
    if (source == "sms") return build_message("Réponse à un SMS (STOP ou lien)");
    if (source == "manual") return build_message("Ajout manuel");
    if (source == "detected") return build_message("Échecs d'envoi répétés");
    return std::string(source);
}

std::expected<void, std::string> write_blocklist_csv(int fd, std::span<const BlocklistRow> rows,
                                                     ListsProgressHandle& progress) {
    BufferedOut out(fd);
    out.put("\xEF\xBB\xBF");
    put_record(out, build_message("Téléphone"), build_message("Ajouté le"), build_message("Origine"));
    const std::string unknown_origin = build_message("Ajout ancien (origine non enregistrée)");
    std::uint64_t written = 0;
    for (const BlocklistRow& row : rows) {
        put_record(out, number_text(row.msisdn), date_text(row.added_at),
                   row.source ? blocklist_source_label(*row.source) : unknown_origin);
        if (++written % 1000 == 0) progress.set_done(written);
    }
    if (!out.flush()) return std::unexpected(out.error());
    return {};
}

std::expected<std::uint64_t, std::string> export_blocklist(const fs::path& db_path, Kind kind, const fs::path& target,
                                                           ListsProgressHandle& progress) {
    auto rows = read_blocklist_entries(db_path, kind);
    if (!rows) return std::unexpected(rows.error());
    progress.set_phase(kind, "export", rows->size());

    std::string temp_name = ".";
    temp_name += target.filename().string();
    temp_name += ".part";
    const fs::path temp = target.parent_path() / temp_name;
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(write_failed(target, std::strerror(errno)));
    auto written = write_blocklist_csv(fd, *rows, progress);
    std::string error;
    if (!written) error = written.error();
    else if (::fsync(fd) != 0) error = std::strerror(errno);
    if (::close(fd) != 0 && error.empty()) error = std::strerror(errno);
    if (error.empty() && ::rename(temp.c_str(), target.c_str()) != 0) error = std::strerror(errno);
    if (!error.empty()) {
        (void)::unlink(temp.c_str());
        return std::unexpected(write_failed(target, error));
    }
    return rows->size();
}

}  // namespace plumet
