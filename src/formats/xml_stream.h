// Expat over a zip member, as a stream: the member is decompressed and parsed piece by piece, never held
// whole. A document type declaration (and so any entity declaration) is refused. Element and attribute
// names reach the handler without their prefix ("table:table-cell" and "x:c" arrive as "table-cell" and
// "c"); namespaces are not resolved.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "formats/zip_archive.h"

namespace plumet {

class XmlHandler {
public:
    virtual ~XmlHandler() = default;
    virtual void start(std::string_view name, const char** attributes) = 0;
    virtual void end(std::string_view name) = 0;
    virtual void text(std::string_view) {}

    // Ends the parse with this translated error (an empty one: stopped without an error).
    void stop(std::string error) {
        stopped_ = true;
        error_ = std::move(error);
    }
    bool stopped() const { return stopped_; }
    const std::string& error() const { return error_; }

private:
    bool stopped_ = false;
    std::string error_;
};

// The name without its prefix.
inline std::string_view local_name(std::string_view name) {
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The value of the attribute whose name (as written, prefix included) is `name`; none when absent.
const char* attribute(const char** attributes, std::string_view name);
// The value of the first attribute whose local name is `name`.
const char* local_attribute(const char** attributes, std::string_view name);

// Parses the member with the handler. A handler's stop with an error gives that error.
std::expected<void, std::string> parse_xml_member(const ZipArchive& archive, std::string_view member,
                                                  const ZipLimits& limits, XmlHandler& handler);
// The same over text held in memory (the fuzz targets and small members).
std::expected<void, std::string> parse_xml_text(std::string_view text, XmlHandler& handler);

}  // namespace plumet
