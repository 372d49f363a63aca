// Stand-ins for the desktop's privilege services, for the update tests: a private bus in the role of the
// system bus, PackageKit on it (tests/fakes/packagekit_fake.py), and a pkexec put first on a PATH. Each records
// what it was asked to install and answers the outcome it is given. Processes are stopped by their ids.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace plumet::fakes {

// A dbus-daemon of its own; nobody owns any name on it until asked. The names of activatable are started on
// demand by running the command given for each (as the system bus starts its services).
class PrivateBus {
public:
    explicit PrivateBus(const std::vector<std::pair<std::string, std::string>>& activatable = {});
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    const std::string& address() const { return address_; }

private:
    std::filesystem::path dir_;
    std::string address_;
    pid_t pid_ = -1;
};

// PackageKit's InstallFiles on a bus. outcome: the JSON object the fake answers with (see the script).
class FakePackageKit {
public:
    FakePackageKit(const PrivateBus& bus, const std::filesystem::path& script);
    ~FakePackageKit();
    FakePackageKit(const FakePackageKit&) = delete;
    FakePackageKit& operator=(const FakePackageKit&) = delete;
    void set_outcome(const std::string& outcome_json);
    // One JSON text a call: {"flags", "paths", "hints", "sha256"}; emptied by clear_asked.
    std::vector<std::string> asked() const;
    void clear_asked();
    // Whether it still runs (a stand-in told to vanish has left).
    bool running();

private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
};

// A pkexec in bin(). Outcomes: "run" (runs what it was asked), "dismiss" (126), "refuse" and "no-agent" (127,
// with pkexec's words), or "tool" (prints tool_output and exits 100, as the package tool would).
class StandInPkexec {
public:
    StandInPkexec();
    ~StandInPkexec();
    StandInPkexec(const StandInPkexec&) = delete;
    StandInPkexec& operator=(const StandInPkexec&) = delete;
    std::filesystem::path bin() const { return dir_ / "bin"; }
    void set_outcome(const std::string& outcome, const std::string& tool_output = "");
    // The arguments of each call, then the SHA-256 of its last argument's file and the LC_ALL it was given.
    std::vector<std::vector<std::string>> asked() const;
    void clear_asked();

private:
    std::filesystem::path dir_;
};

std::string sha256_hex(const std::string& bytes);

}  // namespace plumet::fakes
