// A zip archive opened for reading its members by name, each decompressed as a stream under ZipLimits: past
// the size cap or the compression-ratio cap the read stops with a refusal, whatever sizes the archive
// declares. Not thread-safe; one archive per reader.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "formats/workbook.h"

struct zip;

namespace plumet {

class ZipArchive {
public:
    // The archive at the path; a translated text when it is no readable zip archive.
    static std::expected<ZipArchive, std::string> open(const std::filesystem::path& path);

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
    explicit ZipArchive(zip* archive) : archive_(archive) {}
    std::unique_ptr<zip, Closer> archive_;
};

// "le classeur est endommagé" with the detail, for the readers' own structural errors.
std::string damaged_workbook(std::string_view detail);
// "le classeur est protégé par un mot de passe : ..."
std::string encrypted_workbook();

}  // namespace plumet
