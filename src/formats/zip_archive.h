// A zip archive opened for reading its members by name, each decompressed as a stream under ZipLimits: past
// the size cap or the compression-ratio cap the read stops with a refusal, whatever sizes the archive
// declares. An archive held in memory can also be walked entry by entry in its own order, each entry read by
// position up to a byte cap. Not thread-safe; one archive per reader.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "formats/workbook.h"

struct zip;

namespace plumet {

class ZipArchive {
public:
    // The archive at the path; a translated text when it is no readable zip archive.
    static std::expected<ZipArchive, std::string> open(const std::filesystem::path& path);
    // The archive held in `content` (kept by the archive); the reader's own text when its directory cannot be
    // read.
    static std::expected<ZipArchive, std::string> open_buffer(std::string content);

    // The entries in the archive's own order, by position.
    std::size_t entry_count() const;
    // The entry's name as UTF-8: the stored bytes when they are valid UTF-8, else read as code page 437; none
    // when it cannot be read.
    std::optional<std::string> entry_name(std::size_t index) const;
    // The position of the entry named exactly `name` in the archive's index, if any.
    std::optional<std::size_t> locate(std::string_view name) const;
    // Whether the entry's data can be opened for reading (false for an encrypted entry, a damaged local
    // header or an unsupported method).
    bool can_open(std::size_t index) const;
    // The entry's compressed size as the archive's directory gives it; none when it gives none.
    std::optional<std::uint64_t> compressed_size(std::size_t index) const;
    // Passes the decompressed bytes of the entry to `chunk` piece by piece, never more than `cap` bytes in
    // all (the rest is not read); gives how many bytes were passed. The reader's own text on failure, or the
    // first error `chunk` gives (which ends the read).
    using EntrySink = std::function<std::expected<void, std::string>(std::string_view)>;
    std::expected<std::uint64_t, std::string> stream_entry(std::size_t index, std::uint64_t cap,
                                                           const EntrySink& chunk) const;

    bool contains(std::string_view name) const;
    // Passes the decompressed bytes of the member to `chunk` piece by piece; `chunk` returns false to stop
    // (no error then). A missing member, a damaged one and a refused one give a translated text.
    std::expected<void, std::string> stream(std::string_view name, const ZipLimits& limits,
                                            const std::function<bool(std::string_view)>& chunk) const;
    // The whole member, under the same limits.
    std::expected<std::string, std::string> read(std::string_view name, const ZipLimits& limits) const;

private:
    struct Closer {
        void operator()(zip* archive) const;
    };
    explicit ZipArchive(zip* archive, std::unique_ptr<std::string> content = nullptr)
        : content_(std::move(content)), archive_(archive) {}
    std::unique_ptr<std::string> content_;  // the bytes an in-memory archive reads; outlives archive_
    std::unique_ptr<zip, Closer> archive_;
};

// "le classeur est endommagé" with the detail, for the readers' own structural errors.
std::string damaged_workbook(std::string_view detail);
// "le classeur est protégé par un mot de passe : ..."
std::string encrypted_workbook();
// "le fichier n'est pas un classeur de ce type ...", for a file whose content is not of the format its
// extension names (a text file, or a workbook of another format).
std::string foreign_workbook();

}  // namespace plumet
