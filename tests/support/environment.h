// Environment variables changed for the life of a guard, and the per-user folders of the program pointed at
// a temporary root, for the tests that reach the folder lookup through the real environment.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace plumet::test_support {

// Sets (or unsets, for none) an environment variable for the life of the guard; its previous value, or its
// absence, comes back at the end.
class EnvGuard {
public:
    EnvGuard(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~EnvGuard() {
        if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A fresh folder under the system's temporary folder, with XDG_DATA_HOME at its "data" and XDG_CONFIG_HOME at
// its "config" (neither made) for the life of the fixture. At the end both variables are as they were before
// and the folder is removed with everything in it.
class XdgFolders {
public:
    explicit XdgFolders(const std::string& prefix)
        : root_(make_root(prefix)),
          data_("XDG_DATA_HOME", (root_ / "data").string()),
          config_("XDG_CONFIG_HOME", (root_ / "config").string()) {}
    ~XdgFolders() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    XdgFolders(const XdgFolders&) = delete;
    XdgFolders& operator=(const XdgFolders&) = delete;

    const std::filesystem::path& root() const { return root_; }

private:
    static std::filesystem::path make_root(const std::string& prefix) {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::filesystem::filesystem_error("mkdtemp", pattern,
                                                    std::error_code(errno, std::generic_category()));
        return pattern;
    }

    std::filesystem::path root_;
    EnvGuard data_;
    EnvGuard config_;
};

}  // namespace plumet::test_support
