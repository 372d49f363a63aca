// The secrets of this run (the session's tokens, connector keys, the proxy password), remembered as they are
// used so that no log line and no error shown to the user ever holds one: each is replaced by "***".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plumet {

// Texts shorter than this are never taken for secrets: replacing them would garble ordinary words.
inline constexpr std::size_t kMinSecretLength = 6;
// The most secrets remembered; past it the oldest is forgotten.
inline constexpr std::size_t kMaxRememberedSecrets = 256;

// Remembers the text as a secret of this run (nothing when it is shorter than kMinSecretLength). Any thread.
void remember_secret(std::string_view secret);

// The text with every remembered secret replaced by "***". Any thread.
std::string scrub_secrets(std::string_view text);

}  // namespace plumet
