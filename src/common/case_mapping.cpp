/*
 * Lower-cases through ICU's UTF-16 string and back; the root locale keeps the result independent
 * of the machine's language.
 */
#include "common/case_mapping.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdint>

namespace plumet {

std::string unicode_lower(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

}  // namespace plumet
