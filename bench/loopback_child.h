// A loopback HTTP server in a child process, for the benchmarks that measure a client against it: the child
// serves what `routes` sets up on 127.0.0.1 (plain HTTP, which the program accepts there) and ends with its
// parent; the parent learns the port through a pipe. A child process keeps the server's memory and threads out
// of what the benchmark measures.
#pragma once

#include <httplib.h>
#include <sys/types.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

namespace plumet_bench {

struct LoopbackChild {
    pid_t pid = -1;
    int port = 0;
};

// `routes` runs in the child, on the server it sets up.
template <class Routes>
LoopbackChild serve_in_child(Routes routes) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        ::close(fds[0]);
        httplib::Server server;
        routes(server);
        const int port = server.bind_to_any_port("127.0.0.1");
        (void)!::write(fds[1], &port, sizeof port);
        ::close(fds[1]);
        server.listen_after_bind();
        ::_exit(0);
    }
    ::close(fds[1]);
    LoopbackChild child{pid, 0};
    if (::read(fds[0], &child.port, sizeof child.port) != sizeof child.port || child.port <= 0)
        throw std::runtime_error("server");
    ::close(fds[0]);
    return child;
}

}  // namespace plumet_bench
