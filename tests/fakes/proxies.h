// Real proxies on free 127.0.0.1 ports for the tests: tinyproxy (HTTP, optionally with Basic authentication)
// and microsocks (SOCKS5 with a user name and a password). Each is started by its constructor and stopped
// (by its process id) by its destructor.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace plumet::fakes {

class TinyProxy {
public:
    explicit TinyProxy(std::optional<std::pair<std::string, std::string>> basic_auth = std::nullopt);
    ~TinyProxy();
    TinyProxy(const TinyProxy&) = delete;
    TinyProxy& operator=(const TinyProxy&) = delete;
    int port() const { return port_; }
    std::string log() const;

private:
    std::filesystem::path dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

class MicroSocks {
public:
    MicroSocks(const std::string& user, const std::string& password);
    ~MicroSocks();
    MicroSocks(const MicroSocks&) = delete;
    MicroSocks& operator=(const MicroSocks&) = delete;
    int port() const { return port_; }

private:
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace plumet::fakes
