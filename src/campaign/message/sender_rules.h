// The rule a sender name must pass before it is declared on the account: unaccented letters and digits
// only, 3 to 11 characters, at least one letter.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plumet {

// Nothing when the trimmed sender may be declared, else the sentence that names the first failed test.
std::optional<std::string> check_sender_no_spaces(std::string_view sender);

}  // namespace plumet
