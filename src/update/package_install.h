// Installing a downloaded Debian package through the system's package manager with the desktop's own
// privilege prompt: PackageKit's local-file install (a transaction's InstallFiles) on the system bus, or, where
// no PackageKit serves on that bus, pkexec running the package tool (apt-get) on the file. Nothing here writes
// over the installed package's files: the package manager does the replacing.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plumet {

// The package tool that pkexec runs; the package file is appended. apt-get resolves the package's
// dependencies and refuses a downgrade under --yes; --no-remove keeps it from removing other packages.
inline const std::vector<std::string> kDefaultPackageTool = {"/usr/bin/apt-get", "install", "--yes", "--no-remove"};

struct PackageInstallSettings {
    std::optional<std::string> system_bus;  // the system bus's address; none: the system's own socket
    std::optional<std::string> path;        // where pkexec is looked for; none: /usr/bin:/bin
    std::optional<std::string> locale;      // handed to PackageKit for its own texts
    std::vector<std::string> package_tool = kDefaultPackageTool;
};

// Whether the bytes are a Debian package: an ar archive whose first member is "debian-binary".
bool is_deb_package(std::string_view package);

// The error is a translated sentence that tells why nothing was installed: the prompt refused or dismissed,
// no privilege service on the desktop, the package refused by the package manager (a downgrade, a missing or
// conflicting dependency, another architecture, or its own words).
std::expected<void, std::string> install_package_file(const std::filesystem::path& file,
                                                      const PackageInstallSettings& settings);

// What the package tool's output (C locale) says of a refusal: the sentence, or none when it names no
// reason of its own.
std::optional<std::string> package_tool_refusal(std::string_view output);

}  // namespace plumet
