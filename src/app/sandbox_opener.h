// The browser opener of the sandbox variant (never of the shipped program): the desktop's browser when there
// is one; on a desktop without one, the program follows the authorization address itself. Only addresses of
// 127.0.0.1 are followed: the sandbox's loopback account service, which signs its demo account in at once and
// sends the request on to the sign-in's loopback callback.
#pragma once

#include <expected>
#include <string>

namespace plumet {

// Opens `url` as above; the error is the desktop opener's text when the address cannot be followed either.
std::expected<void, std::string> open_in_sandbox(const std::string& url);

// Makes open_in_sandbox the opener of the browser sign-in.
void install_sandbox_opener();

}  // namespace plumet
