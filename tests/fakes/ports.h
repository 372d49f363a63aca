// Loopback ports for test servers: free ones, and listeners that accept connections but never answer.
#pragma once

namespace plumet::fakes {

// A port of 127.0.0.1 that was free a moment ago (bound to port 0, then released).
int free_port();

// Waits until something accepts TCP connections on 127.0.0.1:port; false after about five seconds.
bool wait_for_port(int port);

// Listens on 127.0.0.1 and never accepts: the kernel completes the handshakes, and no answer ever comes.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Holds a listening socket on 127.0.0.1 (a port taken by "another program").
class PortHolder {
public:
    PortHolder();
    ~PortHolder();
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace plumet::fakes
