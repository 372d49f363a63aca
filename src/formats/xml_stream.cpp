/*
 * Drives an expat parser and passes elements and text to an XmlHandler. The bytes come from a zip
 * member as it is decompressed or from a string cut into pieces; both routes go through
 * Parser::feed, close with an empty last piece and take the outcome from Parser::result. The
 * callbacks find the handler through the Parse record set as user data. They stop expat when the
 * handler asks or when a document type or entity declaration appears.
 */
#include "formats/xml_stream.h"

#include <expat.h>

#include <cstring>

#include "i18n/i18n.h"

namespace plumet {
namespace {

struct Parse {
    XML_Parser parser;
    XmlHandler& handler;
    bool doctype = false;
};

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* p = static_cast<Parse*>(data);
    p->handler.start(local_name(name), attributes);
    if (p->handler.stopped()) XML_StopParser(p->parser, XML_FALSE);
}

void XMLCALL on_end(void* data, const XML_Char* name) {
    auto* p = static_cast<Parse*>(data);
    p->handler.end(local_name(name));
    if (p->handler.stopped()) XML_StopParser(p->parser, XML_FALSE);
}

// Expat may split one run of characters over several calls, so a handler that needs the whole text
// has to gather the parts.
void XMLCALL on_text(void* data, const XML_Char* text, int length) {
    auto* p = static_cast<Parse*>(data);
    p->handler.text(std::string_view(text, static_cast<std::size_t>(length)));
    if (p->handler.stopped()) XML_StopParser(p->parser, XML_FALSE);
}

void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto* p = static_cast<Parse*>(data);
    p->doctype = true;
    XML_StopParser(p->parser, XML_FALSE);
}

void XMLCALL on_entity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                       const XML_Char*, const XML_Char*) {
    auto* p = static_cast<Parse*>(data);
    p->doctype = true;
    XML_StopParser(p->parser, XML_FALSE);
}

class Parser {
public:
    explicit Parser(XmlHandler& handler) : parse_{XML_ParserCreate("UTF-8"), handler} {
        // Expat keeps this address for the callbacks, so the object must stay where it is; the
        // deleted copies rule out moving it as well.
        XML_SetUserData(parse_.parser, &parse_);
        XML_SetElementHandler(parse_.parser, on_start, on_end);
        XML_SetCharacterDataHandler(parse_.parser, on_text);
        XML_SetStartDoctypeDeclHandler(parse_.parser, on_doctype);
        XML_SetEntityDeclHandler(parse_.parser, on_entity);
    }
    ~Parser() { XML_ParserFree(parse_.parser); }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // False once the parse ended (an error, a refusal or the handler's stop).
    bool feed(std::string_view piece, bool last) {
        // Keeps the first outcome: the closing feed after a stop or an error does nothing and
        // cannot replace the message.
        if (done_) return false;
        if (XML_Parse(parse_.parser, piece.data(), static_cast<int>(piece.size()), last) == XML_STATUS_OK) {
            if (last) done_ = true;
            return !done_;
        }
        done_ = true;
        // The refusal is tested first because expat reports a stop from a callback as an aborted
        // parse, which the last branch would describe as damage.
        if (parse_.doctype)
            error_ = build_message("le classeur contient une déclaration de type de document XML (entités), refusée");
        else if (parse_.handler.stopped())
            error_ = parse_.handler.error();
        else
            error_ = build_message("le classeur est endommagé ({detail})",
                                   {{"detail", std::string(XML_ErrorString(XML_GetErrorCode(parse_.parser))) + " " +
                                                   std::to_string(XML_GetCurrentLineNumber(parse_.parser)) + ":" +
                                                   std::to_string(XML_GetCurrentColumnNumber(parse_.parser))}});
        // After stop("") the handler is stopped and error_ is empty, so failed_ stays false and
        // result() reports success.
        failed_ = !error_.empty() || !parse_.handler.stopped();
        return false;
    }
    std::expected<void, std::string> result() const {
        if (failed_) return std::unexpected(error_);
        return {};
    }

private:
    Parse parse_;
    bool done_ = false;
    bool failed_ = false;
    std::string error_;
};

}  // namespace

const char* attribute(const char** attributes, std::string_view name) {
    for (const char** a = attributes; *a; a += 2)
        if (name == a[0]) return a[1];
    return nullptr;
}

const char* local_attribute(const char** attributes, std::string_view name) {
    for (const char** a = attributes; *a; a += 2)
        if (local_name(a[0]) == name) return a[1];
    return nullptr;
}

std::expected<void, std::string> parse_xml_member(const ZipArchive& archive, std::string_view member,
                                                  const ZipLimits& limits, XmlHandler& handler) {
    Parser parser(handler);
    auto streamed = archive.stream(member, limits, [&](std::string_view piece) { return parser.feed(piece, false); });
    if (!streamed) return streamed;
    // The stream also ends without error when feed returned false, so the cause is taken from
    // result(). The empty last piece makes expat report a document cut short.
    parser.feed({}, true);
    return parser.result();
}

std::expected<void, std::string> parse_xml_text(std::string_view text, XmlHandler& handler) {
    Parser parser(handler);
    // Keeps the length within the int XML_Parse takes. A text of 2.5 MiB goes in as 1, 1 and 0.5
    // MiB; an empty one skips the loop and fails at the closing feed, having no root element.
    constexpr std::size_t kPiece = 1 << 20;
    for (std::size_t at = 0; at < text.size(); at += kPiece)
        if (!parser.feed(text.substr(at, kPiece), false)) return parser.result();
    parser.feed({}, true);
    return parser.result();
}

}  // namespace plumet
