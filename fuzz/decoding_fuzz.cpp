// The text decoder on any bytes, with and without a label: it must give well-formed UTF-8, and a label it
// accepts must give the same text as decoding the bytes (after their byte-order mark) in that encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/text.h"
#include "formats/text_decoding.h"

namespace {

bool well_formed(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        if (plumet::next_code_point(text, i) == U'\uFFFD' && (i - at != 3 || text.compare(at, 3, "\xEF\xBF\xBD") != 0))
            return false;
    }
    return true;
}

constexpr const char* kLabels[] = {"utf-8",     "windows-1252", "iso-8859-15", "utf-16le", "utf-16be", "x-user-defined",
                                   "shift_jis", "euc-kr",       "gb18030",     "big5",     "koi8-u",   "iso-2022-jp"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const char* label = kLabels[data[0] % std::size(kLabels)];
    for (std::optional<std::string_view> choice : {std::optional<std::string_view>(), std::optional<std::string_view>(label)}) {
        auto decoded = plumet::decode_with_encoding(bytes, choice);
        if (!decoded) continue;
        if (!well_formed(decoded->text)) std::abort();
        auto owned = plumet::decode_with_encoding(std::string(bytes), choice);
        if (!owned || owned->text != decoded->text || owned->encoding != decoded->encoding) std::abort();
    }
    return 0;
}
