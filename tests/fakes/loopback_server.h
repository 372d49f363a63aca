// An HTTP or HTTPS server on 127.0.0.1 (cpp-httplib) that runs on its own thread for the life of the object.
// Add the routes through server() before start().
#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

#include "tls_ca.h"

namespace plumet::fakes {

class LoopbackServer {
public:
    LoopbackServer();                                // plain HTTP
    explicit LoopbackServer(const ThrowAwayCa& ca);  // HTTPS with the authority's server certificate
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    httplib::Server& server() { return *server_; }
    // On the given port, or on a free one chosen by the system (0).
    void start(int port = 0);
    int port() const { return port_; }
    // "http://127.0.0.1:PORT" + path (https for a TLS server).
    std::string url(const std::string& path) const;

private:
    std::unique_ptr<httplib::Server> server_;
    bool tls_ = false;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace plumet::fakes
