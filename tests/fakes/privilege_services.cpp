/*
 * Plays the privilege services with child processes and a shell script, each object owning a
 * temporary directory. Outcomes are handed over as files in that directory, and what was asked is
 * read back from files there. The constructors that start a process return only once a file shows
 * it is up, the bus socket or "ready". Destructors stop the process first and then delete its
 * directory. A PrivateBus has to exist before a FakePackageKit, which is given its address.
 */
#include "privilege_services.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace plumet::fakes {

namespace fs = std::filesystem;

namespace {

fs::path make_dir(const char* name) {
    // mkdtemp overwrites the six X characters in place, so tmpl must be writable and holds the
    // real directory name afterwards.
    std::string tmpl = (fs::temp_directory_path() / name).string() + ".XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    return tmpl;
}

// quiet: its output goes nowhere (the bus daemon's notices).
pid_t spawn(std::vector<std::string> args, bool quiet = false) {
    // The pointers lead into the strings of args, which is taken by value so that they are
    // writable and live until the spawn. The list must end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    // posix_spawnp searches PATH for the program and returns the error number itself, so rc is
    // tested rather than errno.
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    return pid;
}

void stop(pid_t pid) {
    // A pid of -1 means no process. Passed on to kill, it would signal every process the user may
    // signal, and 0 would signal the whole process group.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    // Waiting without WNOHANG returns only when the child has ended, so its directory can be
    // deleted afterwards and no zombie is left.
    int status = 0;
    ::waitpid(pid, &status, 0);
}

bool wait_for(const fs::path& file, pid_t pid) {
    // 200 rounds of 25 ms, about 5 seconds in all.
    for (int i = 0; i < 200; ++i) {
        if (fs::exists(file)) return true;
        int status = 0;
        // A child that has already ended stops the wait at once instead of using up the 5 seconds.
        if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// A file that does not exist reads as empty text, so asked() gives an empty list before the first
// call.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const fs::path& p, const std::string& text) {
    // Written beside the target and then renamed over it, so a process reading the file meets the
    // old text or the new one, never half of it. The unnamed stream is closed at the end of its
    // statement, before the rename.
    const fs::path temp = p.string() + ".new";
    std::ofstream(temp, std::ios::binary) << text;
    fs::rename(temp, p);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

}  // namespace

std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        // The high four bits come first: a byte 0xAF gives "a" then "f". The 32 bytes of SHA-256
        // make 64 characters.
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

PrivateBus::PrivateBus(const std::vector<std::pair<std::string, std::string>>& activatable)
    : dir_(make_dir("plumet-system-bus")) {
    const fs::path socket = dir_ / "bus";
    address_ = "unix:path=" + socket.string();
    fs::create_directories(dir_ / "services");
    // Each name gets its own .service file in the directory that bus.conf names as servicedir; the
    // daemon reads there which command to run for it.
    for (const auto& [name, command] : activatable)
        std::ofstream(dir_ / "services" / (name + ".service"))
            << "[D-BUS Service]\nName=" << name << "\nExec=" << command << "\n";
    // The policy opens everything, for a bus of type system does not let ordinary users own names
    // by default. Without it the fakes could not claim theirs.
    std::ofstream(dir_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>system</type><listen>" << address_ << "</listen><auth>EXTERNAL</auth>"
           "<servicedir>" << (dir_ / "services").string() << "</servicedir>"
           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/><allow user=\"*\"/></policy></busconfig>\n";
    // With --nofork the daemon stays the spawned process, so pid_ is the one to watch and to stop.
    pid_ = spawn({"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + (dir_ / "bus.conf").string()}, true);
    if (!wait_for(socket, pid_)) {
        // The destructor does not run when a constructor throws, so the child is dealt with here.
        stop(pid_);
        throw std::runtime_error("the private bus did not start");
    }
}

PrivateBus::~PrivateBus() {
    stop(pid_);
    // The overload with an error code does not throw when the removal fails, which would end the
    // program from a destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

FakePackageKit::FakePackageKit(const PrivateBus& bus, const fs::path& script) : dir_(make_dir("plumet-packagekit")) {
    // The system's Python, where python3-dbus and python3-gi are installed.
    pid_ = spawn({"/usr/bin/python3", script.string(), bus.address(), dir_.string()});
    if (!wait_for(dir_ / "ready", pid_)) {
        stop(pid_);
        pid_ = -1;
        throw std::runtime_error("the PackageKit stand-in did not start");
    }
}

FakePackageKit::~FakePackageKit() {
    stop(pid_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void FakePackageKit::set_outcome(const std::string& outcome_json) { write_text(dir_ / "outcome", outcome_json); }

std::vector<std::string> FakePackageKit::asked() const { return lines(read_text(dir_ / "asked.jsonl")); }

void FakePackageKit::clear_asked() {
    std::error_code ec;
    fs::remove(dir_ / "asked.jsonl", ec);
}

bool FakePackageKit::running() {
    int status = 0;
    // Forgetting the pid matters: once reaped, the number may be given to another process, and the
    // destructor would signal that one.
    if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;  // ended and reaped
    return pid_ > 0;
}

StandInPkexec::StandInPkexec() : dir_(make_dir("plumet-pkexec")) {
    fs::create_directories(dir_ / "bin");
    const fs::path script = dir_ / "bin" / "pkexec";
    // The loop "for last" leaves the last argument in $last. Each call appends its arguments, the
    // file's hash and LC_ALL to "asked", closed by "end", before it acts on the outcome, so
    // refused calls are recorded too. The outcome is read anew at each call and can change between
    // two calls. "run" replaces the shell by the program, whose exit status then becomes the
    // script's; an unknown outcome exits with 1.
    std::ofstream(script)
        << "#!/bin/sh\n"
           // pkexec runs the program with a safe PATH of its own.
           "PATH=/usr/sbin:/usr/bin:/sbin:/bin; export PATH\n"
           "dir=" << dir_.string() << "\n"
           "for last; do :; done\n"
           "{ for a; do printf 'arg %s\\n' \"$a\"; done\n"
           "  printf 'sha256 %s\\n' \"$(sha256sum \"$last\" | cut -d' ' -f1)\"\n"
           "  printf 'LC_ALL %s\\n' \"$LC_ALL\"\n"
           "  echo end; } >>\"$dir/asked\"\n"
           "case \"$(cat \"$dir/outcome\" 2>/dev/null)\" in\n"
           "  run) exec \"$@\" ;;\n"
           "  dismiss) echo 'Error executing command as another user: Request dismissed' >&2; exit 126 ;;\n"
           "  refuse) printf 'Error executing command as another user: Not authorized\\n\\nThis incident has been "
           "reported.\\n' >&2; exit 127 ;;\n"
           "  no-agent) echo 'Error executing command as another user: No authentication agent found.' >&2; exit 127 ;;\n"
           "  tool) cat \"$dir/tool-output\"; exit 100 ;;\n"
           "esac\n"
           "exit 1\n";
    // The script must be executable to be found through a PATH search.
    fs::permissions(script, fs::perms(0755));
    set_outcome("run");
}

StandInPkexec::~StandInPkexec() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void StandInPkexec::set_outcome(const std::string& outcome, const std::string& tool_output) {
    // The output goes first, so that a script which sees "tool" finds the matching text already
    // there.
    write_text(dir_ / "tool-output", tool_output);
    write_text(dir_ / "outcome", outcome);
}

std::vector<std::vector<std::string>> StandInPkexec::asked() const {
    std::vector<std::vector<std::string>> calls(1);
    for (const std::string& line : lines(read_text(dir_ / "asked"))) {
        // Only the closing line is a bare "end"; an argument "end" is recorded as "arg end". For
        // other lines the text after the first space is kept, so "arg --yes" gives "--yes" and an
        // empty argument gives "".
        if (line == "end") calls.emplace_back();
        else calls.back().push_back(line.substr(line.find(' ') + 1));
    }
    // Each "end" opens a new list, so the last one is always left over. With no calls it is the
    // initial one, and the result is empty.
    calls.pop_back();
    return calls;
}

void StandInPkexec::clear_asked() {
    std::error_code ec;
    fs::remove(dir_ / "asked", ec);
}

}  // namespace plumet::fakes
