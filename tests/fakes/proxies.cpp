/*
 * Runs tinyproxy and microsocks as child processes with their output discarded. Each constructor
 * takes a port from free_port, hands it to the program and throws if wait_for_port fails; each
 * destructor ends the child and waits for it. TinyProxy gets its settings from a file and keeps a
 * log, both in a temporary directory that is deleted after the process has ended, while MicroSocks
 * takes all its settings as arguments.
 */
#include "proxies.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "ports.h"

extern char** environ;

namespace plumet::fakes {

namespace fs = std::filesystem;

namespace {

pid_t spawn(std::vector<std::string> args) {
    // argv borrows the strings of args, so args has to live until posix_spawnp has returned.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    return pid;
}

void stop(pid_t pid) {
    // Covers the -1 of an object without a process; kill would take it as a signal to every
    // process it may reach.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

}  // namespace

TinyProxy::TinyProxy(std::optional<std::pair<std::string, std::string>> basic_auth) {
    std::string tmpl = (fs::temp_directory_path() / "plumet-tinyproxy.XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
    port_ = free_port();
    {
        // The inner block closes the stream, and so writes out the whole file, before tinyproxy is
        // started on it.
        std::ofstream conf(dir_ / "tinyproxy.conf");
        conf << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\n"
             << "LogLevel Info\nLogFile \"" << (dir_ / "tinyproxy.log").string() << "\"\nViaProxyName \"tinyproxy\"\n";
        // Without this line tinyproxy asks for no credentials. The two values are separated by a
        // space, so neither may contain one.
        if (basic_auth) conf << "BasicAuth " << basic_auth->first << " " << basic_auth->second << "\n";
    }
    // -d keeps tinyproxy in the foreground, so that pid_ stays the process to stop.
    pid_ = spawn({"tinyproxy", "-d", "-c", (dir_ / "tinyproxy.conf").string()});
    if (!wait_for_port(port_)) {
        stop(pid_);
        throw std::runtime_error("tinyproxy did not start");
    }
}

TinyProxy::~TinyProxy() {
    stop(pid_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

// Reads the file afresh at each call, and gives "" while there is no log.
std::string TinyProxy::log() const {
    std::ifstream in(dir_ / "tinyproxy.log");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

MicroSocks::MicroSocks(const std::string& user, const std::string& password) {
    port_ = free_port();
    pid_ = spawn({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port_), "-u", user, "-P", password});
    if (!wait_for_port(port_)) {
        stop(pid_);
        throw std::runtime_error("microsocks did not start");
    }
}

MicroSocks::~MicroSocks() { stop(pid_); }

}  // namespace plumet::fakes
