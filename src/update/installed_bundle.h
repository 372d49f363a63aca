// How the running program was installed, which decides how an update reaches it: an AppImage (named by the
// APPIMAGE environment variable) is replaced in place; a program whose file belongs to the installed Debian
// package "plumet" in the system's package database (var/lib/dpkg under the system root) is updated by the
// package manager; any other copy (one run from a build tree, or copied by hand) cannot install itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "system/folders.h"

namespace plumet {

// The name of the Debian package (CPACK_PACKAGE_NAME in CMakeLists.txt).
inline constexpr std::string_view kDebPackageName = "plumet";

enum class InstallKind { AppImage, DebPackage, UnmanagedCopy };

// Where the running program lives.
struct InstallSite {
    std::filesystem::path system_root = "/";  // the package database is system_root/var/lib/dpkg
    std::filesystem::path program;            // the running program; empty: this process's own file
};

// The installed package that owns the running program.
struct InstalledPackage {
    std::string name;
    std::string version;
    std::string architecture;
    std::filesystem::path program;  // the running program, as found (under the system root)
};

// The program of site, or this process's file when site names none.
std::filesystem::path running_program(const InstallSite& site);

// The package of kDebPackageName when the database lists it as installed and lists the running program among
// its files; none otherwise (no database, another package, a copy elsewhere).
std::optional<InstalledPackage> find_owning_package(const InstallSite& site);

InstallKind install_kind(const EnvironmentReader& env, const InstallSite& site);

}  // namespace plumet
