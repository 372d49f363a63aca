/*
 * Reads zip archives through libzip, from a file or from bytes in memory. Entries are found by
 * name or position and decompressed in pieces of up to 64 KiB handed to the caller's function;
 * read() is the one that gathers them into a string. stream() applies ZipLimits and gives
 * translated messages, while stream_entry() applies a byte cap and gives libzip's own text. Owning
 * pointers close the archive and the open members.
 */
#include "formats/zip_archive.h"

#include <unistd.h>
#include <zip.h>

#include <algorithm>

#include "common/text.h"
#include "formats/regular_file.h"
#include "i18n/i18n.h"

namespace plumet {

void ZipArchive::Closer::operator()(zip* archive) const { zip_discard(archive); }

namespace {

struct MemberCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using OpenMember = std::unique_ptr<zip_file_t, MemberCloser>;

// Tells a zip cut short from a file of another kind: half a workbook still starts with this
// signature, though the directory at its end is lost. A file under four bytes gives false, and
// pread leaves the descriptor's offset alone.
bool begins_as_zip(int fd) {
    char head[4] = {};
    return ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
           std::string_view(head, sizeof head) == std::string_view("PK\x03\x04", 4);
}

}  // namespace

std::string damaged_workbook(std::string_view detail) {
    return build_message("le classeur est endommagé ({detail})", {{"detail", detail}});
}

std::string encrypted_workbook() {
    return build_message(
        "le classeur est protégé par un mot de passe : enregistrez-le sans mot de passe puis importez-le");
}

std::string foreign_workbook() {
    return build_message("le fichier n'est pas un classeur de ce type (son contenu ne correspond pas à son extension)");
}

std::expected<ZipArchive, std::string> ZipArchive::open(const std::filesystem::path& path) {
    auto file = open_regular_for_reading(path);
    if (!file) return std::unexpected(std::move(file.error()));
    int code = 0;
    zip* archive = zip_fdopen(file->fd(), ZIP_RDONLY, &code);
    if (!archive) {
        // No archive at all is a file of another kind; an archive cut short is a damaged workbook.
        if (code == ZIP_ER_NOZIP && !begins_as_zip(file->fd())) return std::unexpected(foreign_workbook());
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string detail = zip_error_strerror(&error);
        zip_error_fini(&error);
        return std::unexpected(damaged_workbook(detail));
    }
    (void)file->release();  // the archive owns the descriptor now
    return ZipArchive(archive);
}

std::expected<ZipArchive, std::string> ZipArchive::open_buffer(std::string content) {
    // The source points into these bytes without copying or freeing them. Holding the string by
    // pointer keeps their address fixed when the ZipArchive is moved; a short string held directly
    // could carry its characters to a new address.
    auto owned = std::make_unique<std::string>(std::move(content));
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(owned->data(), owned->size(), 0, &error);
    if (!source) {
        std::string detail = zip_error_strerror(&error);
        zip_error_fini(&error);
        return std::unexpected(std::move(detail));
    }
    zip* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        // libzip takes over the source only when the open succeeds, so here it still has to be
        // freed.
        zip_source_free(source);
        std::string detail = zip_error_strerror(&error);
        zip_error_fini(&error);
        return std::unexpected(std::move(detail));
    }
    zip_error_fini(&error);
    return ZipArchive(archive, std::move(owned));
}

std::size_t ZipArchive::entry_count() const {
    const zip_int64_t n = zip_get_num_entries(archive_.get(), 0);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::optional<std::string> ZipArchive::entry_name(std::size_t index) const {
    // The raw bytes are tried first because a UTF-8 name stored without the UTF-8 flag would be
    // converted wrongly: "é" stored as C3 A9 would come back as two other characters. A lone byte
    // 82 is not valid UTF-8, so it is converted, to "é".
    const char* raw = zip_get_name(archive_.get(), index, ZIP_FL_ENC_RAW);
    if (!raw) return std::nullopt;
    if (is_valid_utf8(raw)) return std::string(raw);
    // Not UTF-8: the zip format's own code page, which the reader converts.
    const char* converted = zip_get_name(archive_.get(), index, ZIP_FL_ENC_STRICT);
    if (!converted || !is_valid_utf8(converted)) return std::nullopt;
    return std::string(converted);
}

std::optional<std::size_t> ZipArchive::locate(std::string_view name) const {
    const zip_int64_t index = zip_name_locate(archive_.get(), std::string(name).c_str(), 0);
    if (index < 0) return std::nullopt;
    return static_cast<std::size_t>(index);
}

bool ZipArchive::can_open(std::size_t index) const {
    return OpenMember(zip_fopen_index(archive_.get(), index, 0)) != nullptr;
}

std::optional<std::uint64_t> ZipArchive::compressed_size(std::size_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_.get(), index, 0, &st) != 0 || !(st.valid & ZIP_STAT_COMP_SIZE)) return std::nullopt;
    return st.comp_size;
}

std::expected<std::uint64_t, std::string> ZipArchive::stream_entry(
    std::size_t index, std::uint64_t cap, const EntrySink& chunk) const {
    const OpenMember file(zip_fopen_index(archive_.get(), index, 0));
    if (!file) return std::unexpected(std::string(zip_strerror(archive_.get())));
    std::string buffer(1 << 16, '\0');
    std::uint64_t total = 0;
    while (total < cap) {
        // With a cap of 100000 and full reads, this asks for 65536 bytes and then 34464. A total
        // equal to the cap does not tell whether the entry holds more.
        const std::uint64_t want = std::min<std::uint64_t>(buffer.size(), cap - total);
        const zip_int64_t n = zip_fread(file.get(), buffer.data(), want);
        if (n < 0) return std::unexpected(std::string(zip_file_strerror(file.get())));
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        if (auto taken = chunk(std::string_view(buffer.data(), static_cast<std::size_t>(n))); !taken)
            return std::unexpected(std::move(taken.error()));
    }
    return total;
}

bool ZipArchive::contains(std::string_view name) const {
    return zip_name_locate(archive_.get(), std::string(name).c_str(), 0) >= 0;
}

std::expected<void, std::string> ZipArchive::stream(std::string_view name, const ZipLimits& limits,
                                                    const std::function<bool(std::string_view)>& chunk) const {
    const std::string member(name);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(archive_.get(), member.c_str(), 0, &st) != 0)
        return std::unexpected(build_message("une partie du classeur manque ({part})", {{"part", member}}));
    // Checked before the open, which would fail for want of a password and be reported as damage.
    if (st.valid & ZIP_STAT_ENCRYPTION_METHOD && st.encryption_method != ZIP_EM_NONE)
        return std::unexpected(encrypted_workbook());
    // Without a recorded compressed size this is 0, and the ratio test then refuses the member
    // once it passes ratio_floor.
    const std::uint64_t compressed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    const auto too_large = [&] {
        return std::unexpected(build_message(
            "le classeur se décompresse en plus de {n} Mo ou de façon anormale (archive piégée) : il est refusé",
            {{"n", std::to_string(limits.max_member_bytes >> 20)}}));
    };
    // Refuses early on the declared size, before decompressing; the loop still counts the real
    // bytes because the declared size may be absent or false.
    if ((st.valid & ZIP_STAT_SIZE) && st.size > limits.max_member_bytes) return too_large();

    const OpenMember file(zip_fopen(archive_.get(), member.c_str(), 0));
    if (!file) return std::unexpected(damaged_workbook(zip_strerror(archive_.get())));
    std::string buffer(1 << 16, '\0');
    std::uint64_t total = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
        if (n < 0) return std::unexpected(damaged_workbook(zip_file_strerror(file.get())));
        if (n == 0) return {};
        total += static_cast<std::uint64_t>(n);
        // Both tests run before the piece is passed on, though earlier pieces have already gone
        // out. For example, with a floor of 1000000, a ratio of 100 and 5000 compressed bytes,
        // full reads reach 1048576 at the sixteenth piece, above both the floor and 500000, and
        // the member is refused.
        if (total > limits.max_member_bytes) return too_large();
        if (total > limits.ratio_floor && static_cast<double>(total) > limits.max_ratio * static_cast<double>(compressed))
            return too_large();
        if (!chunk(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return {};
    }
}

// A failure part way drops what was gathered, so the caller gets the whole member or an error.
std::expected<std::string, std::string> ZipArchive::read(std::string_view name, const ZipLimits& limits) const {
    std::string out;
    auto streamed = stream(name, limits, [&](std::string_view piece) {
        out.append(piece);
        return true;
    });
    if (!streamed) return std::unexpected(streamed.error());
    return out;
}

}  // namespace plumet
