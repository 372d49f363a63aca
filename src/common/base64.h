// Base64 in its two forms, both ways. Pure functions, callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plumet {

// Standard: "+" and "/", padded with "=" to a multiple of four characters. Url: "-" and "_", without "=",
// and the unused bits of the last character must be zero.
enum class Base64Form { Standard, Url };

// The bytes as text of the form (ceil(4n/3) characters for Url, 4 * ceil(n/3) for Standard).
std::string base64_encode(std::string_view bytes, Base64Form form = Base64Form::Standard);

// None for a character outside the form's alphabet or an impossible length.
std::optional<std::string> base64_decode(std::string_view text, Base64Form form = Base64Form::Standard);

}  // namespace plumet
