/*
 * Decides how the running program was installed by asking the environment first and the dpkg
 * database second. find_owning_package looks in the status file for the installed paragraph of
 * kDebPackageName, then confirms through the package's file list that it covers this very program.
 * A database that cannot be read or does not match gives none, which install_kind turns into
 * UnmanagedCopy. Nothing is cached, so each call reads the files again.
 */
#include "update/installed_bundle.h"

#include <fstream>
#include <sstream>

namespace plumet {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The field of a control paragraph ("Name: value" on one line), empty when absent.
std::string field(std::string_view paragraph, std::string_view name) {
    for (std::size_t at = 0; at < paragraph.size();) {
        std::size_t end = paragraph.find('\n', at);
        if (end == std::string_view::npos) end = paragraph.size();
        std::string_view line = paragraph.substr(at, end - at);
        // The colon must follow the name directly, so a search for "Package" does not stop at a
        // "Package-Type:" line. "Version: 1.2" gives "1.2".
        if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == ':') {
            line.remove_prefix(name.size() + 1);
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
            while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
            return std::string(line);
        }
        at = end + 1;
    }
    return {};
}

// Whether a file list of the database (one absolute path a line) holds the program.
bool lists_program(std::string_view list, const fs::path& root, const fs::path& program) {
    const std::string name = program.filename().string();
    for (std::size_t at = 0; at < list.size();) {
        std::size_t end = list.find('\n', at);
        if (end == std::string_view::npos) end = list.size();
        const std::string_view line = list.substr(at, end - at);
        at = end + 1;
        // Comparing file names first spares a file system call for the paths that cannot match.
        if (line.empty() || line.front() != '/' || fs::path(line).filename() != name) continue;
        std::error_code ec;
        // equivalent compares the files themselves, so a listed path that reaches the program
        // through a symbolic link counts too. relative_path drops the leading slash, without which
        // the join would discard root. An error, such as a listed file that is gone, counts as no
        // match.
        if (fs::equivalent(root / fs::path(line).relative_path(), program, ec)) return true;
    }
    return false;
}

}  // namespace

fs::path running_program(const InstallSite& site) {
    if (!site.program.empty()) return site.program;
    std::error_code ec;
    // On failure the path is empty, which find_owning_package answers with none.
    return fs::read_symlink("/proc/self/exe", ec);
}

std::optional<InstalledPackage> find_owning_package(const InstallSite& site) {
    const fs::path program = running_program(site);
    if (program.empty()) return std::nullopt;
    const fs::path admin = site.system_root / "var/lib/dpkg";
    const auto status = read_text(admin / "status");
    if (!status) return std::nullopt;
    std::optional<InstalledPackage> package;
    for (std::size_t at = 0; at < status->size() && !package;) {
        std::size_t end = status->find("\n\n", at);
        if (end == std::string::npos) end = status->size();
        const std::string_view paragraph = std::string_view(*status).substr(at, end - at);
        at = end + 2;
        // A package removed with its configuration kept stays in this file under another status,
        // so the whole status text is compared.
        if (field(paragraph, "Package") != kDebPackageName || field(paragraph, "Status") != "install ok installed")
            continue;
        package = InstalledPackage{std::string(kDebPackageName), field(paragraph, "Version"),
                                   field(paragraph, "Architecture"), program};
    }
    if (!package) return std::nullopt;
    // The file list is named after the package, with its architecture for a package of several.
    for (const std::string& list_name : {package->name + ".list", package->name + ":" + package->architecture + ".list"})
        if (const auto list = read_text(admin / "info" / list_name); list && lists_program(*list, site.system_root, program))
            return package;
    return std::nullopt;
}

InstallKind install_kind(const EnvironmentReader& env, const InstallSite& site) {
    if (const auto appimage = env("APPIMAGE"); appimage && !appimage->empty()) return InstallKind::AppImage;
    if (find_owning_package(site)) return InstallKind::DebPackage;
    return InstallKind::UnmanagedCopy;
}

}  // namespace plumet
