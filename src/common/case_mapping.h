// Unicode case mapping of whole texts (ICU, the root locale's full mapping), for sorting names as people read
// them. Pure functions, callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace plumet {

// The text in Unicode lower case: "ÉVÉNEMENT" gives "événement"; ill-formed UTF-8 comes out as U+FFFD.
std::string unicode_lower(std::string_view text);

}  // namespace plumet
