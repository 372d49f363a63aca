/*
 * Reads the relationship parts of an Office Open XML package, picks the workbook part from them,
 * tells date formats from other number formats, and opens the archive. Relationships reach the
 * callers through a streaming XML handler that writes into a map keyed by relationship id, with
 * targets already resolved to archive member names. The workbook lookup is built on that same
 * reader. Opening tries the zip archive first and looks for an encrypted compound file only when
 * that fails.
 */
#include "formats/ooxml_parts.h"

#include <unistd.h>

#include <cerrno>

#include "formats/regular_file.h"
#include "formats/xml_stream.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

// Fills a map owned by the caller through a reference, so that map must outlive the handler.
// Elements are matched by name alone, whatever their depth.
class RelationshipsHandler : public XmlHandler {
public:
    RelationshipsHandler(std::string_view base, std::map<std::string, Relationship>& out) : base_(base), out_(out) {}
    void start(std::string_view name, const char** attributes) override {
        if (name != "Relationship") return;
        const char* id = attribute(attributes, "Id");
        const char* type = attribute(attributes, "Type");
        const char* target = attribute(attributes, "Target");
        // An entry lacking an id or a target is skipped; a missing type only leaves the type
        // empty. A repeated id overwrites the earlier entry.
        if (!id || !target) return;
        std::string_view t = type ? type : "";
        // Keeps what follows the last slash, so a type URI ending in "/relationships/worksheet" is
        // stored as "worksheet".
        if (const std::size_t slash = t.rfind('/'); slash != std::string_view::npos) t.remove_prefix(slash + 1);
        out_[id] = Relationship{std::string(t), resolve(target)};
    }
    void end(std::string_view) override {}

private:
    // A leading slash means the archive root and bypasses the base. Otherwise each "../" drops one
    // folder: base "xl/worksheets/" with "../tables/t.xml" loses its final slash, is cut back to
    // "xl/", and gives "xl/tables/t.xml". The base must end in a slash or be empty.
    std::string resolve(std::string_view target) const {
        if (target.starts_with('/')) return std::string(target.substr(1));
        std::string path(base_);
        while (target.starts_with("../")) {
            target.remove_prefix(3);
            if (!path.empty()) path.pop_back();
            const std::size_t slash = path.rfind('/');
            path.resize(slash == std::string::npos ? 0 : slash + 1);
        }
        return path + std::string(target);
    }
    std::string base_;
    std::map<std::string, Relationship>& out_;
};

// The compound-file container of an encrypted package holds a stream named "EncryptedPackage".
bool is_encrypted_package(const std::filesystem::path& path) {
    const auto file = open_regular_for_reading(path);
    if (!file) return false;
    std::string head(8, '\0');
    if (::pread(file->fd(), head.data(), head.size(), 0) != 8 ||
        head != std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))
        return false;
    std::string bytes(1 << 20, '\0');
    std::size_t got = 0;
    // A read may return fewer bytes than asked, so reading goes on until the buffer is full, the
    // file ends or an error occurs; whatever arrived is then searched.
    while (got < bytes.size()) {
        const ssize_t n = ::pread(file->fd(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(8 + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    static const std::string name = [] {
        std::string n;
        // Stream names in a compound file are UTF-16LE, hence a zero byte after each ASCII letter.
        for (char c : std::string_view("EncryptedPackage")) n += {c, '\0'};
        return n;
    }();
    return bytes.find(name) != std::string::npos;
}

}  // namespace

std::expected<std::map<std::string, Relationship>, std::string> read_relationships(const ZipArchive& archive,
                                                                                   std::string_view rels,
                                                                                   std::string_view base,
                                                                                   const ZipLimits& limits) {
    std::map<std::string, Relationship> out;
    if (!archive.contains(rels)) return out;
    RelationshipsHandler handler(base, out);
    if (auto parsed = parse_xml_member(archive, rels, limits, handler); !parsed) return std::unexpected(parsed.error());
    return out;
}

std::expected<std::string, std::string> workbook_part(const ZipArchive& archive, std::string_view fallback,
                                                      const ZipLimits& limits) {
    auto rels = read_relationships(archive, "_rels/.rels", "", limits);
    if (!rels) return std::unexpected(rels.error());
    // Walks the map in id order, and a listed workbook counts only if the archive really contains
    // it.
    for (const auto& [id, rel] : *rels)
        if (rel.type == "officeDocument" && archive.contains(rel.target)) return rel.target;
    return std::string(fallback);
}

bool is_date_number_format(std::uint32_t id, std::string_view code) {
    // Without a code the built-in id decides; with one, the id is ignored.
    if (code.empty())
        return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
    bool in_quote = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (in_quote) {
            in_quote = c != '"';
            continue;
        }
        switch (c) {
            case '"': in_quote = true; break;
            // These three take the next character as an operand, so it is skipped: the d in "\d0"
            // is no day.
            case '\\':
            case '_':
            case '*': ++i; break;
            case '[': {
                // [Red], [$-40C] and the like are no date parts; [h], [mm], [ss] are elapsed times.
                const std::size_t close = code.find(']', i);
                const std::string_view inside = code.substr(i + 1, close == std::string_view::npos ? 0 : close - i - 1);
                if (!inside.empty() && inside.find_first_not_of("hHmMsS") == std::string_view::npos) return true;
                if (close == std::string_view::npos) return false;
                i = close;
                break;
            }
            case ';': return false;  // only the first section decides
            case 'y': case 'Y': case 'm': case 'M': case 'd': case 'D': case 'h': case 'H': case 's': case 'S':
                return true;
            default: break;
        }
    }
    return false;
}

std::expected<ZipArchive, std::string> open_ooxml_archive(const std::filesystem::path& path) {
    auto archive = ZipArchive::open(path);
    if (!archive && is_encrypted_package(path)) return std::unexpected(encrypted_workbook());
    return archive;
}

}  // namespace plumet
