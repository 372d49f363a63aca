/*
 * Finds a newer release, downloads its package, verifies it and installs it. UpdaterBuilder turns
 * the settings into an Updater; check() asks the endpoints and has read_update_manifest pick the
 * package for this kind of installation; download_and_install() then replaces the running AppImage
 * or hands a Debian package to the package manager. Both install routes go through
 * download_checked, so a downloaded package reaches the disk after its signature has been verified
 * in memory. The free functions above the class do the version and date parsing that the manifest
 * relies on.
 */
#include "update/updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "common/file_handle.h"
#include "common/fresh_file.h"
#include "i18n/i18n.h"
#include "model/json/record.h"

namespace plumet {

namespace fs = std::filesystem;

namespace {

struct ManifestPackage {
    std::string url;
    std::string signature;
};

// Accepts two shapes of manifest: a "platforms" map with one package per target, or a single "url"
// and "signature" at the top level. read_update_manifest looks at the second pair when there is no
// map.
struct UpdateManifest {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::optional<std::map<std::string, ManifestPackage>> platforms;
    std::optional<std::string> url;
    std::optional<std::string> signature;
};

}  // namespace

// A specialisation has to stand in a namespace that encloses the template's own, so the unnamed
// namespace is closed around these two and reopened afterwards.
template <>
inline constexpr auto json::json_form<ManifestPackage> = json::record<ManifestPackage>(
    "ManifestPackage", json::field("url", &ManifestPackage::url), json::field("signature", &ManifestPackage::signature));

template <>
inline constexpr auto json::json_form<UpdateManifest> = json::record<UpdateManifest>(
    "UpdateManifest", json::field("version", &UpdateManifest::version), json::field("notes", &UpdateManifest::notes),
    json::field("pub_date", &UpdateManifest::pub_date), json::field("platforms", &UpdateManifest::platforms),
    json::field("url", &UpdateManifest::url), json::field("signature", &UpdateManifest::signature));

namespace {

// Removes one leading "v". parse_semver refuses "v1.2.0", so versions from outside pass through
// here before they are compared.
std::string_view without_v(std::string_view version) {
    if (version.starts_with('v')) version.remove_prefix(1);
    return version;
}

bool is_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// Empty parts are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty part. The
// callers' digit and identifier tests then refuse such parts.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = s.find(sep);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return parts;
        s.remove_prefix(at + 1);
    }
}

struct SemVer {
    std::vector<std::string_view> core;  // three numbers without leading zeros
    std::vector<std::string_view> pre;   // pre-release identifiers
};

// Parses major.minor.patch with optional "-pre" and "+build" parts. The build part is checked and
// then dropped, so "1.0.0+5" and "1.0.0" compare as equal. The result holds views into text and
// must not outlive it.
std::optional<SemVer> parse_semver(std::string_view text) {
    // The "+" is handled before the "-" because a build part may contain dashes: in "1.0.0+a-b"
    // the dash does not start a pre-release.
    const std::size_t plus = text.find('+');
    if (plus != std::string_view::npos) {
        for (std::string_view id : split(text.substr(plus + 1), '.'))
            if (!is_identifier(id)) return std::nullopt;
        text = text.substr(0, plus);
    }
    SemVer v;
    const std::size_t dash = text.find('-');
    if (dash != std::string_view::npos) {
        v.pre = split(text.substr(dash + 1), '.');
        // Leading zeros are refused in purely numeric identifiers: "rc.01" fails, while "0a" is
        // fine. compare_numbers depends on this.
        for (std::string_view id : v.pre)
            if (!is_identifier(id) || (is_digits(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
        text = text.substr(0, dash);
    }
    v.core = split(text, '.');
    if (v.core.size() != 3) return std::nullopt;
    for (std::string_view n : v.core)
        if (!is_digits(n) || (n.size() > 1 && n[0] == '0') || n.size() > 19) return std::nullopt;
    return v;
}

// Numbers without leading zeros compare by length, then by digits.
int compare_numbers(std::string_view a, std::string_view b) {
    // Comparing text instead of converting it means long numbers cannot overflow: "10" beats "9"
    // by length, and "19" loses to "21" by its first digit.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}


}  // namespace

// Returns -1, 0 or 1 as a is older than, equal to or newer than b, and nothing when either text is
// not a valid version. For example, 1.10.0 is newer than 1.9.0, and 1.0.0-rc.1 is older than
// 1.0.0.
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
    const auto x = parse_semver(a), y = parse_semver(b);
    if (!x || !y) return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i)
        if (const int c = compare_numbers(x->core[i], y->core[i]); c != 0) return c;
    // A release comes after its pre-releases.
    if (x->pre.empty() || y->pre.empty()) return x->pre.empty() == y->pre.empty() ? 0 : x->pre.empty() ? 1 : -1;
    for (std::size_t i = 0; i < x->pre.size() && i < y->pre.size(); ++i) {
        const std::string_view p = x->pre[i], q = y->pre[i];
        const bool pn = is_digits(p), qn = is_digits(q);
        int c = 0;
        if (pn && qn) c = compare_numbers(p, q);
        else if (pn != qn) c = pn ? -1 : 1;  // numeric identifiers come first
        else c = p < q ? -1 : p > q ? 1 : 0;
        if (c != 0) return c;
    }
    // With all shared identifiers equal, the longer list is the newer: 1.0.0-rc comes before
    // 1.0.0-rc.1.
    if (x->pre.size() == y->pre.size()) return 0;
    return x->pre.size() < y->pre.size() ? -1 : 1;
}

// Reads a date such as "1970-01-02T00:30:00.5+01:00" into Unix seconds. The fields sit at fixed
// positions up to index 18; an optional fraction and a mandatory zone follow. The fraction is
// checked but dropped.
std::optional<std::int64_t> parse_publication_date(std::string_view t) {
    // Bounds are tested here and in at() below, so a short text gives no value instead of a read
    // past its end.
    const auto number = [&](std::size_t at, std::size_t width) -> std::optional<int> {
        if (at + width > t.size() || !is_digits(t.substr(at, width))) return std::nullopt;
        int v = 0;
        for (std::size_t i = at; i < at + width; ++i) v = v * 10 + (t[i] - '0');
        return v;
    };
    const auto at = [&](std::size_t i, std::string_view set) { return i < t.size() && set.find(t[i]) != std::string_view::npos; };
    const auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const auto hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    if (!year || !month || !day || !hour || !minute || !second || !at(4, "-") || !at(7, "-") || !at(10, "Tt") ||
        !at(13, ":") || !at(16, ":"))
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    // ok() refuses days the calendar lacks, such as 30 February. A leap second written as 60 is
    // refused as well.
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    std::size_t i = 19;
    if (at(i, ".")) {
        ++i;
        const std::size_t start = i;
        while (at(i, "0123456789")) ++i;
        if (i == start) return std::nullopt;
    }
    std::int64_t offset = 0;
    if (at(i, "Zz")) {
        ++i;
    } else if (at(i, "+-")) {
        // From the sign at i, the hours start at i + 1, the colon is at i + 3 and the minutes
        // start at i + 4, six characters in all.
        const auto oh = number(i + 1, 2), om = number(i + 4, 2);
        if (!oh || !om || !at(i + 3, ":") || *oh > 23 || *om > 59) return std::nullopt;
        offset = (t[i] == '-' ? -1 : 1) * (*oh * 3600 + *om * 60);
        i += 6;
    } else {
        return std::nullopt;
    }
    // Text after the zone makes the whole date unreadable.
    if (i != t.size()) return std::nullopt;
    const auto days = std::chrono::sys_days(date).time_since_epoch().count();
    // The offset is subtracted because local time east of Greenwich runs ahead of UTC. The example
    // above gives 1 * 86400 + 1800 - 3600 = 84600.
    return static_cast<std::int64_t>(days) * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
}

std::span<const std::string_view> update_targets(InstallKind kind) {
    if (kind == InstallKind::DebPackage) return kDebUpdateTargets;
    return kUpdateTargets;
}

// Gives the release when the manifest's version is newer, an empty optional when it is not, and an
// error when the manifest cannot be used. The targets are tried in order and must not be empty,
// since the last one names the platform in the error.
std::expected<std::optional<UpdateRelease>, std::string> read_update_manifest(std::string_view body,
                                                                              std::string_view current_version,
                                                                              std::span<const std::string_view> targets) {
    const auto manifest = json::from_text<UpdateManifest>(body);
    if (!manifest)
        return std::unexpected(build_message("manifeste de mise à jour illisible : {e}", {{"e", manifest.error()}}));
    const std::string_view version = without_v(manifest->version);
    const auto order = compare_versions(version, without_v(current_version));
    if (!order)
        return std::unexpected(build_message("version illisible dans le manifeste de mise à jour : {version}",
                                             {{"version", manifest->version}}));
    std::optional<std::int64_t> date;
    if (manifest->pub_date) {
        // Checked before the versions are compared, so an unreadable date is an error even when
        // the manifest offers nothing newer.
        date = parse_publication_date(*manifest->pub_date);
        if (!date)
            return std::unexpected(build_message("date de publication illisible dans le manifeste de mise à jour : {date}",
                                                 {{"date", *manifest->pub_date}}));
    }
    // An equal or older version counts as no update. This comes before the package search, so an
    // up-to-date program does not fail over a manifest that has no package for it.
    if (*order <= 0) return std::optional<UpdateRelease>();

    std::optional<ManifestPackage> package;
    // Once a platforms map is present, the top-level url and signature are not consulted, even if
    // no target matches.
    if (manifest->platforms) {
        for (std::string_view target : targets)
            if (auto it = manifest->platforms->find(std::string(target)); it != manifest->platforms->end()) {
                package = it->second;
                break;
            }
    } else if (manifest->url && manifest->signature) {
        package = ManifestPackage{*manifest->url, *manifest->signature};
    }
    if (!package)
        return std::unexpected(build_message("le manifeste de mise à jour ne propose aucun paquet pour {target}",
                                             {{"target", std::string(targets.back())}}));
    return std::optional<UpdateRelease>(UpdateRelease{std::string(version), std::string(without_v(current_version)),
                                                      manifest->notes, date, package->url, package->signature});
}

// ---------------------------------------------------------------------------------------------------------

Updater::Updater(std::vector<Url> endpoints, UpdatePublicKey key, bool require_signed_version,
                 std::string current_version, HttpClient client, EnvironmentReader env, InstallSite site,
                 std::vector<std::string> package_tool)
    : endpoints_(std::move(endpoints)),
      key_(key),
      require_signed_version_(require_signed_version),
      current_version_(std::move(current_version)),
      client_(std::move(client)),
      env_(std::move(env)),
      site_(std::move(site)),
      package_tool_(std::move(package_tool)) {}

// Asks the endpoints in order until one gives a usable answer. An unreachable server, a status
// outside 200 to 299 or an unusable manifest moves on to the next. If none is left, the error is
// that of the last endpoint tried.
std::expected<std::optional<UpdateRelease>, std::string> Updater::check() const {
    std::string last_failure;
    const auto targets = update_targets(install_kind(env_, site_));
    for (const Url& endpoint : endpoints_) {
        HttpRequest request;
        request.url = endpoint.str();
        request.headers = {{"Accept", "application/json"}};
        const auto answer = client_.send(request);
        if (!answer) {
            last_failure = build_message("serveur de mise à jour injoignable : {e}", {{"e", answer.error().detail()}});
            continue;
        }
        // 204 is the server's way of saying there is no update; it ends the search without asking
        // the remaining endpoints.
        if (answer->status == 204) return std::optional<UpdateRelease>();
        if (answer->status < 200 || answer->status > 299) {
            last_failure = build_message("le serveur de mise à jour a répondu {status}",
                                         {{"status", std::to_string(answer->status)}});
            continue;
        }
        auto release = read_update_manifest(answer->body, current_version_, targets);
        // A release that holds an empty optional is still a success: a valid manifest with nothing
        // newer also ends the search.
        if (release) return release;
        last_failure = release.error();
    }
    return std::unexpected(last_failure);
}

// Returns the package bytes once the signature matches them and, if the settings ask for it, once
// the signed comment names this release. The bytes stay in memory, so what was verified is exactly
// what the callers write.
std::expected<std::string, std::string> Updater::download_checked(const UpdateRelease& release) const {
    const auto url = Url::parse(release.download_url);
    // The address comes from the manifest, so its scheme is checked here separately from the
    // endpoints' check in build().
    if (!url || url->scheme() != "https")
        return std::unexpected(build_message("adresse de téléchargement de la mise à jour invalide"));
    HttpRequest request;
    request.url = url->str();
    auto answer = client_.send(request);
    if (!answer)
        return std::unexpected(
            build_message("téléchargement de la mise à jour impossible : {e}", {{"e", answer.error().detail()}}));
    if (answer->status < 200 || answer->status > 299)
        return std::unexpected(build_message("le téléchargement de la mise à jour a répondu {status}",
                                             {{"status", std::to_string(answer->status)}}));

    const auto trusted = verify_update_signature(key_, answer->body, release.signature);
    if (!trusted) return std::unexpected(trusted.error());
    if (require_signed_version_) {
        // The trusted comment states the version it was signed for: a field "version:X" among its blanks.
        bool stated = false;
        // Fields may be separated by spaces or tabs. With release.version "1.2.3", both
        // "version:1.2.3" and "version:v1.2.3" match, as release.version is stored without its
        // "v". The 8 is the length of "version:".
        for (std::string_view field : split(*trusted, ' '))
            for (std::string_view part : split(field, '\t'))
                if (part.starts_with("version:") && without_v(part.substr(8)) == release.version) stated = true;
        if (!stated)
            return std::unexpected(build_message("la signature de la mise à jour ne nomme pas la version {version}",
                                                 {{"version", release.version}}));
    }
    return std::move(answer->body);
}

// Returns the path of the program to start next, which update_install passes to its restart
// function.
std::expected<fs::path, std::string> Updater::download_and_install(const UpdateRelease& release) const {
    switch (install_kind(env_, site_)) {
        case InstallKind::DebPackage: return install_deb(release);
        case InstallKind::UnmanagedCopy:
            return std::unexpected(build_message(
                "cette copie de Plumet ne vient ni de son paquet Debian installé ni d'une AppImage : elle ne peut "
                "pas s'installer elle-même"));
        case InstallKind::AppImage: break;
    }
    // The running bundle replaces itself.
    const std::string appimage = env_("APPIMAGE").value_or("");
    std::error_code ec;
    // Resolves symbolic links, so that the later rename replaces the bundle itself and not a link
    // pointing to it. Doing this before the download means a missing bundle costs no transfer.
    const fs::path target = fs::canonical(fs::path(appimage), ec);
    // When the path exists but is no regular file, ec stays clear, and the message falls back to
    // the text of EISDIR.
    if (ec || !fs::is_regular_file(target, ec))
        return std::unexpected(build_message("AppImage introuvable ({path}) : {e}",
                                             {{"path", appimage}, {"e", ec ? ec.message() : errno_text(EISDIR)}}));
    const auto package = download_checked(release);
    if (!package) return std::unexpected(package.error());
    if (!is_appimage(*package))
        return std::unexpected(build_message("le paquet de mise à jour n'est pas un AppImage"));
    if (auto replaced = replace_program_file(target, *package); !replaced) return std::unexpected(replaced.error());
    return target;
}

namespace {

// A folder of this user's that only it can change, removed with what it holds.
class PrivateFolder {
public:
    explicit PrivateFolder(const fs::path& parent) {
        // mkdtemp writes the chosen name over the X characters, so it needs a string of its own to
        // modify.
        std::string name = (parent / "plumet-update.XXXXXX").string();
        if (::mkdtemp(name.data()) != nullptr) path_ = name;
        else error_ = errno;
        // The package tool may read the file as another user than root (apt's download user): it may pass
        // through, not list.
        if (!path_.empty()) ::chmod(path_.c_str(), 0711);
    }
    ~PrivateFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    // Two copies would own the same folder, and the first to go would delete it under the other.
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    const fs::path& path() const { return path_; }
    int error() const { return error_; }

private:
    fs::path path_;
    int error_ = 0;
};

// Creates the file and writes the whole package. On failure a partial file may stay behind, which
// PrivateFolder's destructor removes.
std::expected<void, std::string> write_package_file(const fs::path& file, std::string_view package) {
    const auto failed = [&](int error) {
        return std::unexpected(build_message("écriture du paquet de mise à jour impossible ({path}) : {e}",
                                             {{"path", file.string()}, {"e", errno_text(error)}}));
    };
    // O_EXCL makes the call fail if the name already exists, so an existing file or link is never
    // written through.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return failed(errno);
    for (std::size_t done = 0; done < package.size();) {
        const ssize_t n = ::write(fd, package.data() + done, package.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // errno is saved before close(), which may overwrite it. A write that returns 0 sets
            // no errno, so EIO stands in for it.
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            return failed(error);
        }
        done += static_cast<std::size_t>(n);
    }
    // The mode given to open() is reduced by the umask; a strict umask would leave the file
    // unreadable to another user running the package tool.
    if (::fchmod(fd, 0644) != 0) {
        const int error = errno;
        ::close(fd);
        return failed(error);
    }
    // Some write errors surface at close(), so its result counts too.
    if (::close(fd) != 0) return failed(errno);
    return {};
}

}  // namespace

// Downloads the package into a private folder and hands it to the package manager. The owning
// package is looked up first: it supplies the file name and the program path to return, and its
// absence ends the attempt before any transfer.
std::expected<fs::path, std::string> Updater::install_deb(const UpdateRelease& release) const {
    const auto installed = find_owning_package(site_);
    if (!installed) return std::unexpected(build_message("le paquet Debian de Plumet n'est plus installé"));
    const auto package = download_checked(release);
    if (!package) return std::unexpected(package.error());
    if (!is_deb_package(*package))
        return std::unexpected(build_message("le paquet de mise à jour n'est pas un paquet Debian"));

    const fs::path temp = env_("TMPDIR").value_or("/tmp");
    // A relative or empty TMPDIR is replaced by /tmp, because the path is handed to other
    // processes. The folder lives until this method returns, so the file is still there while
    // install_package_file runs.
    PrivateFolder folder(temp.is_absolute() ? temp : fs::path("/tmp"));
    if (folder.path().empty())
        return std::unexpected(build_message("écriture du paquet de mise à jour impossible ({path}) : {e}",
                                             {{"path", temp.string()}, {"e", errno_text(folder.error())}}));
    // A version accepted by read_update_manifest consists of letters, digits, ".", "-" and "+", so
    // it cannot add a path separator here.
    const fs::path file = folder.path() / (installed->name + "_" + release.version + ".deb");
    if (auto written = write_package_file(file, *package); !written) return std::unexpected(written.error());

    PackageInstallSettings settings;
    // Variables that are not set stay empty optionals, which select the defaults described in
    // PackageInstallSettings.
    settings.system_bus = env_("DBUS_SYSTEM_BUS_ADDRESS");
    settings.path = env_("PATH");
    settings.locale = env_("LANG");
    settings.package_tool = package_tool_;
    if (auto done = install_package_file(file, settings); !done) return std::unexpected(done.error());
    // The package manager put the new program where the old one was.
    return installed->program;
}

// Looks for the ELF magic at the start, then "AI" at bytes 8 and 9 and the AppImage type, 1 or 2,
// at byte 10, hence the minimum of 11 bytes. The ELF literal is split because "\x7fE" would take
// the E as another hex digit.
bool is_appimage(std::string_view package) {
    return package.size() >= 11 && package.starts_with("\x7f" "ELF") && package.substr(8, 2) == "AI" &&
           (package[10] == '\x01' || package[10] == '\x02');
}

// Writes the new program beside the old one and renames it over the target. The rename is atomic,
// so the target name leads to either the complete old file or the complete new one. The running
// process keeps the old file's contents, since the rename changes the directory entry and not the
// open file.
std::expected<void, std::string> replace_program_file(const fs::path& target, std::string_view package) {
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0)
        return std::unexpected(
            build_message("AppImage introuvable ({path}) : {e}", {{"path", target.string()}, {"e", errno_text(errno)}}));
    // The same folder means the same file system, which rename() requires. /opt/Plumet.AppImage is
    // prepared as /opt/.Plumet.AppImage.update.
    fs::path temp = target.parent_path() / std::string(".").append(target.filename().string()).append(".update");
    // Removes the unfinished file and builds the error. Callers pass errno as an argument, so it
    // is read before unlink() can change it. This is for use once the fresh file exists; a failed
    // creation returns on its own below.
    const auto failed = [&](std::string_view french, int error) {
        ::unlink(temp.c_str());
        return std::unexpected(build_message(french, {{"path", target.string()}, {"e", errno_text(error)}}));
    };
    const char* const write_failed = "écriture de la nouvelle version impossible ({path}) : {e}";
    // A leftover of an earlier attempt, or a link planted under the name, is removed, never written through.
    auto created = create_fresh_file(temp, 0700);
    if (!created) {
        const int error = created.error().value();
        return std::unexpected(build_message(write_failed, {{"path", target.string()}, {"e", errno_text(error)}}));
    }
    temp = created->path;
    // From here the descriptor is closed by hand on each path out.
    const int fd = created->handle.release();
    for (std::size_t done = 0; done < package.size();) {
        const ssize_t n = ::write(fd, package.data() + done, package.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            return failed(write_failed, error);
        }
        done += static_cast<std::size_t>(n);
    }
    // Gives the new file the old one's permission bits, replacing the 0700 it was created with.
    // The fsync has to come before the rename: otherwise a crash could leave the target name on a
    // file whose data never reached the disk.
    if (::fchmod(fd, st.st_mode & 07777) != 0 || ::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        return failed(write_failed, error);
    }
    if (::close(fd) != 0) return failed(write_failed, errno);
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return failed("remplacement de l'ancienne version impossible ({path}) : {e}", errno);
    // The rename itself reaches the disk with the folder.
    if (const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

// ---------------------------------------------------------------------------------------------------------

UpdaterBuilder::UpdaterBuilder(json::Value settings, std::string current_version)
    : settings_(std::move(settings)), current_version_(std::move(current_version)) {}

// This setter and those below return the builder for chaining; values are checked in build(), not
// here.
UpdaterBuilder& UpdaterBuilder::timeout(std::chrono::milliseconds whole_request) {
    timeout_ = whole_request;
    return *this;
}

UpdaterBuilder& UpdaterBuilder::proxy(Url proxy) {
    proxy_ = std::move(proxy);
    return *this;
}

UpdaterBuilder& UpdaterBuilder::add_root_certificate(std::string pem) {
    roots_.push_back(std::move(pem));
    return *this;
}

UpdaterBuilder& UpdaterBuilder::environment(EnvironmentReader env) {
    env_ = std::move(env);
    return *this;
}

UpdaterBuilder& UpdaterBuilder::installation(InstallSite site, std::vector<std::string> package_tool) {
    site_ = std::move(site);
    package_tool_ = std::move(package_tool);
    return *this;
}

namespace {

// The proxy's address without its credentials, and the credentials, percent-decoded.
std::optional<ProxyConfig> split_proxy_credentials(const Url& proxy) {
    // Unknown schemes are allowed through so that proxy schemes this libcurl does not support can
    // still be taken apart.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, proxy.str().c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
    const auto part = [&](CURLUPart which) -> std::optional<std::string> {
        char* value = nullptr;
        if (curl_url_get(handle.get(), which, &value, CURLU_URLDECODE) != CURLUE_OK || value == nullptr) return std::nullopt;
        std::string out(value);
        curl_free(value);
        return out;
    };
    const auto user = part(CURLUPART_USER);
    const auto password = part(CURLUPART_PASSWORD);
    curl_url_set(handle.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(handle.get(), CURLUPART_PASSWORD, nullptr, 0);
    const auto bare = part(CURLUPART_URL);
    if (!bare) return std::nullopt;
    auto url = Url::parse(*bare);
    if (!url) return std::nullopt;
    ProxyConfig config{*url, std::nullopt};
    // A user without a password gets an empty one; a password without a user is dropped.
    if (user) config.credentials = std::make_pair(*user, password.value_or(""));
    return config;
}

}  // namespace

// Checks the settings and builds the HTTP client, stopping at the first problem. The members are
// copied rather than moved, so the builder can be used again.
std::expected<Updater, std::string> UpdaterBuilder::build() const {
    // Settings that are no object give end() for both lookups and end in the same "incomplete"
    // error as missing entries.
    const auto endpoints = settings_.is_object() ? settings_.find("endpoints") : settings_.end();
    const auto pubkey = settings_.is_object() ? settings_.find("pubkey") : settings_.end();
    if (endpoints == settings_.end() || !endpoints->is_array() || pubkey == settings_.end() || !pubkey->is_string())
        return std::unexpected(build_message("réglages de mise à jour incomplets"));
    std::vector<Url> urls;
    for (const auto& endpoint : *endpoints) {
        // An entry that is not text is turned into a failed parse, so one test covers both cases.
        // A single bad address refuses the whole list.
        auto url = endpoint.is_string() ? Url::parse(endpoint.get<std::string>()) : std::unexpected(std::string());
        if (!url || url->scheme() != "https")
            return std::unexpected(build_message("adresse de mise à jour invalide : {address}",
                                                 {{"address", endpoint.is_string() ? endpoint.get<std::string>() : endpoint.dump()}}));
        urls.push_back(*url);
    }
    auto key = read_update_public_key(pubkey->get_ref<const std::string&>());
    if (!key) return std::unexpected(key.error());
    const auto require = settings_.find("requireSignedVersion");
    // Optional setting: when it is missing or not a boolean, the version in the trusted comment is
    // not required.
    const bool require_signed_version = require != settings_.end() && require->is_boolean() && require->get<bool>();

    HttpClientBuilder client;
    client.user_agent(std::string(user_agent())).timeout(timeout_);
    if (proxy_) {
        auto config = split_proxy_credentials(*proxy_);
        if (!config) return std::unexpected(build_message("adresse du proxy illisible"));
        client.proxy(std::move(*config));
    }
    for (const std::string& pem : roots_) client.add_root_certificate(pem);
    auto built = client.build();
    if (!built) return std::unexpected(built.error());
    return Updater(std::move(urls), *key, require_signed_version, current_version_, std::move(*built), env_, site_,
                   package_tool_);
}

}  // namespace plumet
