// The vCard reader on any text: it never fails, and every row it gives carries a phone number.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "formats/vcard.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const plumet::VcardRow& row : plumet::parse_vcard(text))
        if (row[0].empty()) std::abort();
    plumet::split_vcard_components(text);
    plumet::unescape_vcard_text(text);
    return 0;
}
