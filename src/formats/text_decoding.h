// Text files read by the program turned from bytes into UTF-8 text: with an encoding label chosen by the user
// (the labels and the mappings of the encoding standard), else by the byte-order mark, else by detection over
// the whole content. A byte-order mark always wins over a label and is removed. Malformed bytes become U+FFFD
// and are never an error. Pure functions, callable from any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace plumet {

struct DecodedText {
    std::string text;      // UTF-8
    std::string encoding;  // the standard's name of the encoding used ("UTF-8", "windows-1252", "UTF-16LE")
    bool operator==(const DecodedText&) const = default;
};

// The standard's name of the encoding a label stands for (ASCII white space around it and case ignored),
// none for a label the standard does not define.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// The encoding named by a byte-order mark at the start of the bytes (UTF-8, UTF-16LE, UTF-16BE) and the mark's
// length; none without a mark.
struct ByteOrderMark {
    std::string_view encoding;
    std::size_t length = 0;
};
std::optional<ByteOrderMark> byte_order_mark(std::string_view bytes);

// The bytes decoded with an encoding of the standard (one of its names, as encoding_for_label gives them); no
// byte-order mark handling. An unknown name decodes as UTF-8.
std::string decode_bytes(std::string_view bytes, std::string_view encoding);

// The encoding of bytes without a byte-order mark: UTF-8 when they are well-formed UTF-8; UTF-16 without a
// mark when every other byte is mostly zero; otherwise the detector's answer, with a preference for the
// encodings of French text: an answer outside them gives windows-1252 when every byte above 0x7F reads there
// as a letter or sign of French. None when nothing can be told (binary bytes included).
std::optional<std::string> detect_encoding(std::string_view bytes);

// Bytes that no text file holds: without a byte-order mark and not UTF-16 without one, a NUL byte.
bool holds_binary_bytes(std::string_view bytes);

// With a label: the label's encoding ("Encodage inconnu : {label}" for an unknown one). Without: the
// byte-order mark's, else detect_encoding ("Le jeu de caractères du fichier n'a pas pu être reconnu :
// choisissez son encodage." when nothing can be told). A byte-order mark then overrides the label and is
// removed. A label of the standard's "replacement" encoding, which reads any content as one U+FFFD, is
// refused for content that is not empty ("L'encodage « {label} » ne permet pas de lire ce fichier : choisissez
// un autre encodage.").
std::expected<DecodedText, std::string> decode_with_encoding(std::string_view bytes,
                                                             std::optional<std::string_view> label);

// As decode_with_encoding, but the bytes are taken over: a well-formed UTF-8 content is handed back without a
// copy.
std::expected<DecodedText, std::string> decode_with_encoding(std::string&& bytes,
                                                             std::optional<std::string_view> label);

}  // namespace plumet
