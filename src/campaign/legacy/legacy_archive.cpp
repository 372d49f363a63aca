/*
 * Turns an old campaign file into a conversion model. The whole file is read into memory and its
 * first two bytes choose the route: a ZIP archive has its database entry streamed into a temporary
 * file of the work folder, while any other content is opened in place as a bare database. Both
 * routes end in read_database, which opens a path rather than a buffer. On the ZIP route the
 * message is taken first, then the database is extracted, the archive is released and the
 * temporary file is parsed before its owner goes out of scope. Failures travel back as translated
 * sentences.
 */
#include "campaign/legacy/legacy_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/file_handle.h"
#include "campaign/files/files.h"
#include "campaign/store/store.h"
#include "common/text.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;


std::expected<std::string, std::string> read_whole_file(const fs::path& path) {
    const auto failed = [&](const std::string& e) {
        return std::unexpected(
            build_message("Lecture de « {name} » impossible : {e}", {{"name", display_text(path)}, {"e", e}}));
    };
    auto file = open_regular_file(path, FollowLinks::yes);
    if (!file) return failed(file.error());
    std::string content;
    struct stat st{};
    // The size only serves to reserve memory. If fstat fails or the file changes length meanwhile,
    // the loop below still reads until read returns 0.
    if (::fstat(file->fd(), &st) == 0 && st.st_size > 0) content.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(file->fd(), buffer, sizeof buffer);
        if (n < 0) {
            // A signal arrived before any byte was read, so the same read is simply tried again.
            if (errno == EINTR) continue;
            return failed(errno_text(errno));
        }
        if (n == 0) return content;
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

// The extracted database: removed when the conversion ends, whatever its outcome.
class ExtractedFile {
public:
    ExtractedFile() = default;
    ExtractedFile(const ExtractedFile&) = delete;
    ExtractedFile& operator=(const ExtractedFile&) = delete;
    ~ExtractedFile() {
        // path_ is set only once create has succeeded, so a failed creation never removes a file
        // that someone else put under that name.
        if (!path_.empty()) (void)::unlink(path_.c_str());
    }

    // A new file "reprise-<token>.edb" in the folder, ours alone; the system's error text on failure.
    std::expected<void, std::string> create(const fs::path& folder) {
        const fs::path path = folder / ("reprise-" + random_token() + ".edb");
        handle_ = FileHandle(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!handle_) return std::unexpected(errno_text(errno));
        path_ = path;
        return {};
    }

    // write may accept fewer bytes than it was given, so the accepted part is dropped from the
    // view and the rest is offered again. An empty piece succeeds without a system call.
    std::expected<void, std::string> write(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(handle_.fd(), bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(errno_text(errno));
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }

    // Gives up the descriptor but keeps path_, so the file can still be opened by name and the
    // destructor still removes it.
    void close() { handle_ = FileHandle(); }

    const fs::path& path() const { return path_; }

private:
    FileHandle handle_;
    fs::path path_;
};

// An entry whose name cannot be read or that cannot be opened does not end the search: a later
// ".edb" entry may still serve.
std::optional<std::size_t> find_database_entry(const ZipArchive& archive) {
    for (std::size_t i = 0; i < archive.entry_count(); ++i) {
        const auto name = archive.entry_name(i);
        if (!name || !ascii_lower(*name).ends_with(".edb")) continue;
        if (archive.can_open(i)) return i;
    }
    return std::nullopt;
}

// At most the first `cap` bytes of the message entry; none when there is none or it cannot be read.
std::optional<std::string> message_bytes(const ZipArchive& archive, std::uint64_t cap) {
    const auto index = read_legacy_message(archive);
    if (!index) return std::nullopt;
    std::string out;
    auto read = archive.stream_entry(*index, cap, [&](std::string_view piece) -> std::expected<void, std::string> {
        out.append(piece);
        return {};
    });
    // An empty message counts as no message, and a read that fails midway discards the bytes
    // already gathered.
    if (!read || out.empty()) return std::nullopt;
    return out;
}

std::expected<LegacyCampaign, std::string> read_database(const fs::path& path,
                                                         const std::optional<std::string>& message) {
    auto database = LegacyDatabase::open(path);
    if (!database) return std::unexpected(std::move(database.error()));
    return read_legacy_campaign(*database, message);
}

}  // namespace

std::optional<std::size_t> read_legacy_message(const ZipArchive& archive) {
    constexpr std::string_view kName = "message.txt";
    // The hit is compared again with the exact name; when it differs, the scan below still looks
    // for an exact one.
    if (auto index = archive.locate(kName); index && archive.entry_name(*index) == kName) return index;
    for (std::size_t i = 0; i < archive.entry_count(); ++i)
        if (archive.entry_name(i) == kName) return i;
    return std::nullopt;
}

std::expected<LegacyCampaign, std::string> convert_legacy_campaign(const fs::path& legacy_path,
                                                                   const fs::path& work_folder,
                                                                   const LegacyLimits& limits) {
    auto content = read_whole_file(legacy_path);
    if (!content) return std::unexpected(std::move(content.error()));
    // ZIP archives start with "PK". An empty or one-byte file fails this test too and is left to
    // the signature check of LegacyDatabase::open.
    if (!content->starts_with("PK")) {
        // The bare database is read again from its path, so this copy is given back before the
        // parsing starts.
        content->clear();
        content->shrink_to_fit();
        return read_database(legacy_path, std::nullopt);
    }
    const std::string name = legacy_path.has_filename() ? display_text(legacy_path.filename()) : std::string();

    // Declared outside the block below so that it outlives the archive and is still there for the
    // final read_database.
    ExtractedFile extracted;
    std::optional<std::string> message;
    {
        auto archive = ZipArchive::open_buffer(std::move(*content));
        if (!archive)
            return std::unexpected(build_message(
                "« {name} » est incomplet : son enregistrement a sans doute été interrompu. Pendant un "
                "enregistrement, l'ancienne application garde une copie « {name}.save » dans le même dossier : "
                "essayez de reprendre cette copie.",
                {{"name", name}}));
        const auto entry = find_database_entry(*archive);
        if (!entry) return std::unexpected(build_message("Cette archive ne contient pas de base de campagne (edb.edb)."));
        message = message_bytes(*archive, limits.message_cap);

        // The folder is created only after a database entry was found, so an unusable archive does
        // not leave a new folder behind.
        if (auto made = create_private_folders(work_folder); !made)
            return std::unexpected(build_message("Dossier de travail inaccessible : {e}", {{"e", made.error()}}));
        const auto extraction_failed = [](const std::string& e) {
            return std::unexpected(build_message("Extraction impossible : {e}", {{"e", e}}));
        };
        if (auto created = extracted.create(work_folder); !created) return extraction_failed(created.error());
        // An entry that expands far beyond its compressed size is a trap: it is refused before the rest of it
        // reaches the work folder, like a workbook's part.
        const double compressed = static_cast<double>(archive->compressed_size(*entry).value_or(0));
        // Counts decompressed bytes, including the piece being examined, before that piece is
        // written.
        std::uint64_t written = 0;
        bool trapped = false;
        auto copied = archive->stream_entry(
            *entry, limits.database_cap, [&](std::string_view piece) -> std::expected<void, std::string> {
                written += piece.size();
                // With the default limits, 1 MiB compressed may grow to 250 MiB. For 100 KiB the
                // ratio alone would stop at about 24 MiB, but the floor lets it reach 32 MiB. An
                // unknown compressed size counts as 0, so anything past the floor is refused.
                if (written > limits.ratio_floor && static_cast<double>(written) > limits.max_ratio * compressed) {
                    trapped = true;
                    return std::unexpected(std::string());
                }
                return extracted.write(piece);
            });
        if (trapped)
            return std::unexpected(build_message("La base de campagne de cette archive se décompresse de façon anormale "
                                                 "(archive piégée) : reprise refusée."));
        if (!copied) return extraction_failed(copied.error());
        // The cap bounds the stream, so an entry of exactly that size cannot be told from one cut
        // there, and both are refused.
        if (*copied >= limits.database_cap)
            return std::unexpected(build_message(
                "Base de campagne trop volumineuse dans cette archive (plus de 2 Go) : reprise refusée."));
        extracted.close();
    }
    return read_database(extracted.path(), message);
}

}  // namespace plumet
