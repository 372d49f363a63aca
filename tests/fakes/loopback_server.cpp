#include "loopback_server.h"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace plumet::fakes {

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()) {}

LoopbackServer::LoopbackServer(const ThrowAwayCa& ca)
    : server_(std::make_unique<httplib::SSLServer>(ca.server_cert().c_str(), ca.server_key().c_str())), tls_(true) {
    if (!server_->is_valid()) throw std::runtime_error("the TLS server could not load its certificate");
}

void LoopbackServer::start(int port) {
    if (port > 0) {
        if (!server_->bind_to_port("127.0.0.1", port))
            throw std::runtime_error("the port " + std::to_string(port) + " of 127.0.0.1 is taken");
        port_ = port;
    } else {
        port_ = server_->bind_to_any_port("127.0.0.1");
    }
    if (port_ <= 0) throw std::runtime_error("bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only ends a server that is already running: wait for it, or a stop that comes first is lost and
    // the destructor waits for ever.
    for (int i = 0; i < 20000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!server_->is_running()) throw std::runtime_error("the loopback server did not start");
}

LoopbackServer::~LoopbackServer() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string LoopbackServer::url(const std::string& path) const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace plumet::fakes
