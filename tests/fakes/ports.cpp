/*
 * Opens plain TCP sockets on the loopback address. free_port() and both listeners get theirs from
 * bound_socket(), while wait_for_port() probes from the client's side.
 */
#include "ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace plumet::fakes {

namespace {

// Binds a TCP socket to 127.0.0.1:port (0: any) and answers it with the port it got.
int bound_socket(int port, int& got) {
    // Close-on-exec keeps a program started by the test from inheriting the socket and holding its
    // port.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("bind");
    }
    // For port 0 the system picks the number, so it is read back from the socket.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    got = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

int free_port() {
    // Nothing reserves the port after the close: another program can take it before the caller
    // binds.
    int port = 0;
    ::close(bound_socket(0, port));
    return port;
}

bool wait_for_port(int port) {
    // 250 tries 20 ms apart make the five seconds; each uses a new socket, since one whose connect
    // failed cannot be portably reused.
    for (int i = 0; i < 250; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

SilentListener::SilentListener() {
    fd_ = bound_socket(0, port_);
    ::listen(fd_, 64);
}

SilentListener::~SilentListener() { ::close(fd_); }

PortHolder::PortHolder() {
    fd_ = bound_socket(0, port_);
    ::listen(fd_, 1);
}

PortHolder::~PortHolder() { ::close(fd_); }

}  // namespace plumet::fakes
