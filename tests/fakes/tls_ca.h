// A throw-away certificate authority and a server certificate for 127.0.0.1 and localhost signed by it,
// made with the openssl command in a temporary folder that is removed afterwards.
#pragma once

#include <filesystem>
#include <string>

namespace plumet::fakes {

class ThrowAwayCa {
public:
    ThrowAwayCa();  // throws when openssl fails
    ~ThrowAwayCa();
    ThrowAwayCa(const ThrowAwayCa&) = delete;
    ThrowAwayCa& operator=(const ThrowAwayCa&) = delete;

    std::string ca_pem() const;  // the authority's certificate, to trust
    std::filesystem::path server_cert() const { return dir_ / "server.pem"; }
    std::filesystem::path server_key() const { return dir_ / "server.key"; }

private:
    std::filesystem::path dir_;
};

}  // namespace plumet::fakes
