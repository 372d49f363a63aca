/*
 * Holds the application's settings in memory as an immutable snapshot and keeps them in step with
 * the settings file and the secret store. Readers take a shared pointer to the snapshot; a change
 * builds a whole new record and swaps it in. Both saving functions take the save lock and go
 * through save_locked, which normalises, checks, updates the password, writes the file and only
 * then publishes the record. Loading publishes what it read, or the defaults, and then fixes the
 * paths that later saves write to.
 */
#include "system/options.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <sstream>

#include "common/file_handle.h"
#include "system/http.h"
#include "i18n/i18n.h"
#include "system/log.h"
#include "model/settings_json.h"
#include "system/secrets.h"
#include "common/fresh_file.h"
#include "common/redaction.h"
#include "common/text.h"

namespace plumet {

namespace {

// The lock guards the pointer alone: the record behind it never changes, so a reader may keep its
// copy after unlocking. The pointer starts on the defaults and is thus never null.
struct SettingsCell {
    std::shared_mutex lock;
    std::shared_ptr<const AppOptions> current = std::make_shared<const AppOptions>();
};

SettingsCell& settings_cell() {
    static SettingsCell cell;
    return cell;
}

std::once_flag paths_once;
std::atomic<const RememberedPaths*> paths_value{nullptr};

// Held over the whole of a save (and the copy and change of set_default_sender), so that two saves never
// share the temporary file nor lose each other's change.
std::mutex save_lock;

// None for a missing path, a folder or a read error; an empty file gives an empty string, as only
// a bad input stream counts as failure.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(text).str();
}

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

// Brings each checked field into its accepted range instead of refusing it: months of 0 become 1
// and 500 become 120, and an unknown proxy mode becomes "system". Accounts or senders that are
// blank after trimming are dropped, so a blank later entry does not displace an earlier one.
void normalise(AppOptions& o) {
    if (o.startup != "new" && o.startup != "home" && o.startup != "last") o.startup = "home";
    if (o.anonymize.months < 1) o.anonymize.months = 1;
    if (o.anonymize.months > 120) o.anonymize.months = 120;
    o.proxy.host = trimmed(o.proxy.host);
    o.proxy.username = trimmed(o.proxy.username);
    if (o.proxy.mode != "system" && o.proxy.mode != "direct" && o.proxy.mode != "manual") o.proxy.mode = "system";
    if (o.proxy.kind != "http" && o.proxy.kind != "socks5") o.proxy.kind = "http";
    // The map runs in ascending byte order of the untrimmed accounts: of two that trim alike, the later wins.
    std::map<std::string, std::string> senders;
    for (const auto& [account, sender] : o.default_senders) {
        std::string a = trimmed(account);
        std::string s = trimmed(sender);
        if (!a.empty() && !s.empty()) senders[std::move(a)] = std::move(s);
    }
    o.default_senders = std::move(senders);
}

// Expects normalised settings: a host of spaces alone has by then become empty and is caught by
// the first test. Outside mode "manual" the host and port are not looked at, so incomplete values
// can be saved there.
std::expected<void, std::string> check_proxy(const Proxy& proxy) {
    if (proxy.mode != "manual") return {};
    if (proxy.host.empty() || proxy.port == 0) return std::unexpected(build_message("Indiquez le serveur et le port du proxy."));
    // Beyond the characters named in the message, a host that cannot form a proxy address is refused too, so
    // that a saved manual proxy always gives a client.
    if (proxy.host.find_first_of(" /@") != std::string::npos || !make_proxy_url(proxy))
        return std::unexpected(
            build_message("Serveur de proxy invalide : indiquez seulement son nom ou son adresse (sans http://)."));
    return {};
}

std::expected<void, std::string> apply_proxy_password(const std::optional<std::string>& password) {
    if (!password) return {};
    auto entry = SecretEntry::open(kProxyPasswordAccount);
    if (!entry) return std::unexpected(build_message("Trousseau indisponible : {e}", {{"e", entry.error()}}));
    if (password->empty()) {
        (void)entry->remove();
        return {};
    }
    // Registered before the store is tried, so that log lines written from here on have it
    // replaced, even when storing fails.
    remember_secret(*password);
    if (auto stored = entry->store(*password); !stored)
        return std::unexpected(build_message("Mot de passe du proxy non enregistré : {e}", {{"e", stored.error()}}));
    return {};
}

// Writes the text to the temporary file, flushes it to the disk, then renames it over the settings file.
// Answers the system's error text of the failing step; the temporary file is then gone.
std::expected<void, std::string> write_settings_file(const std::filesystem::path& file, const std::string& text) {
    std::error_code ec;
    // The error code is not looked at here: if the folder is still missing, creating the temporary
    // file fails and reports it.
    std::filesystem::create_directories(file.parent_path(), ec);
    std::filesystem::path wanted = file;
    // For options.json this gives options.json.tmp in the same folder, which keeps the rename
    // below within one file system, where it replaces the file in a single step.
    wanted.replace_extension(".json.tmp");

    int err = 0;
    // Never through a link planted under the temporary name, nor into a leftover of a write that was killed.
    auto created = create_fresh_file(wanted, 0666);
    if (!created) return std::unexpected(errno_text(created.error().value()));
    const std::filesystem::path temporary = created->path;
    // Ownership leaves the handle, so the descriptor is closed by hand below, where the result of
    // close can be checked.
    const int fd = created->handle.release();
    std::size_t done = 0;
    while (err == 0 && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        else done += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the settings
    // name on a file with missing contents.
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    // Closing happens after a failure too, but the first error is the one kept for the message.
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(temporary.c_str(), file.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temporary.c_str());
        return std::unexpected(errno_text(err));
    }
    return {};
}

// The caller must hold save_lock. The order matters: a refused proxy leaves the secret store and
// the file untouched, and the record in memory changes only once the file is written. Before the
// paths are set, the file step is skipped and the save counts for this process only.
std::expected<AppOptions, std::string> save_locked(AppOptions options, const std::optional<std::string>& password) {
    normalise(options);
    if (auto checked = check_proxy(options.proxy); !checked) return std::unexpected(checked.error());
    if (auto stored = apply_proxy_password(password); !stored) return std::unexpected(stored.error());
    if (const RememberedPaths* paths = remembered_paths()) {
        if (auto written = write_settings_file(paths->settings_file, write_options_file_text(options)); !written)
            return std::unexpected(build_message("Options non enregistrées : {e}", {{"e", written.error()}}));
    }
    replace_options(options);
    // Logged after the replacement, so the new diagnostic setting decides whether this line is
    // written.
    log_line("options enregistrées (proxy : " + options.proxy.mode + ")");
    return options;
}

}  // namespace

std::shared_ptr<const AppOptions> get_options() {
    SettingsCell& cell = settings_cell();
    std::shared_lock read(cell.lock);
    return cell.current;
}

void replace_options(AppOptions options) {
    set_log_enabled(options.diagnostic_log);
    auto next = std::make_shared<const AppOptions>(std::move(options));
    SettingsCell& cell = settings_cell();
    std::unique_lock write(cell.lock);
    // After the swap, next holds the old record, which lives on until its last reader lets go.
    cell.current.swap(next);
    // The old snapshot is released after the lock, outside it.
    write.unlock();
}

const RememberedPaths* remembered_paths() { return paths_value.load(std::memory_order_acquire); }

// The pair is a static inside the once-only block, so the published pointer stays valid for later
// readers. The release store pairs with the acquire load in remembered_paths, which makes the pair
// fully visible to them.
bool remember_paths(std::filesystem::path settings_file, std::filesystem::path log_file) {
    bool stored = false;
    std::call_once(paths_once, [&] {
        static const RememberedPaths value{std::move(settings_file), std::move(log_file)};
        paths_value.store(&value, std::memory_order_release);
        set_log_file(value.log_file);
        stored = true;
    });
    return stored;
}

void load_options(const std::filesystem::path& config_dir, const std::filesystem::path& log_dir) {
    const std::filesystem::path file = config_dir / "options.json";
    AppOptions options;
    if (const auto text = read_whole_file(file)) {
        // Text that cannot be parsed leaves the defaults in place.
        if (auto read = read_options_file_text(*text)) options = std::move(*read);
    }
    replace_options(std::move(options));
    remember_paths(file, log_dir / "plumet.log");
}

std::expected<AppOptions, std::string> save_options(AppOptions options,
                                                    const std::optional<std::string>& proxy_password) {
    std::lock_guard guard(save_lock);
    return save_locked(std::move(options), proxy_password);
}

std::expected<AppOptions, std::string> set_default_sender(std::string_view account,
                                                          const std::optional<std::string>& sender) {
    // Taken before the snapshot is copied. The mutex is not recursive, so the save goes through
    // save_locked; calling save_options here would lock it twice.
    std::lock_guard guard(save_lock);
    AppOptions options = *get_options();
    const std::string key = trimmed(account);
    const std::string value = sender ? trimmed(*sender) : std::string();
    if (!value.empty()) {
        options.default_senders[key] = value;
    } else {
        options.default_senders.erase(key);
    }
    // No password is passed, which leaves the stored one as it is.
    return save_locked(std::move(options), std::nullopt);
}

// A store that cannot be opened, a failed read and an absent entry all give none. A password that
// is found is registered for replacement in the log before it is handed out.
std::optional<std::string> read_proxy_password() {
    auto entry = SecretEntry::open(kProxyPasswordAccount);
    if (!entry) return std::nullopt;
    auto secret = entry->read();
    if (!secret) return std::nullopt;
    if (*secret) remember_secret(**secret);
    return *secret;
}

bool has_proxy_password() { return read_proxy_password().has_value(); }

json::Value options_answer(const AppOptions& options) {
    json::Value answer = json::Value::object();
    answer["options"] = json::to_value(options);
    // Asks the secret store anew for each answer, and gives only whether a password exists, not
    // its text.
    answer["hasProxyPassword"] = has_proxy_password();
    const auto log_dir = get_log_directory();
    answer["logDir"] = log_dir ? json::Value(*log_dir) : json::Value(nullptr);
    return answer;
}

}  // namespace plumet
