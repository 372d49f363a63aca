/*
 * Holds the process-wide settings as an immutable snapshot: readers copy a shared pointer under a
 * shared lock, and a writer swaps in a whole new record, so a reader keeps a consistent one.
 * Beside it sit two remembered paths, stored once per process, and the proxy password, read from
 * its secret entry at each call.
 */
#include "options.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "secrets.h"

namespace plumet {

namespace {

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

}  // namespace

std::shared_ptr<const AppOptions> get_options() {
    SettingsCell& cell = settings_cell();
    std::shared_lock read(cell.lock);
    return cell.current;
}

void replace_options(AppOptions options) {
    // Built before the lock is taken, so readers wait only for a pointer swap.
    auto next = std::make_shared<const AppOptions>(std::move(options));
    SettingsCell& cell = settings_cell();
    std::unique_lock write(cell.lock);
    cell.current.swap(next);
    // The old snapshot is released after the lock, outside it.
    write.unlock();
}

const RememberedPaths* remembered_paths() { return paths_value.load(std::memory_order_acquire); }

bool remember_paths(std::filesystem::path settings_file, std::filesystem::path log_file) {
    bool stored = false;
    // Later calls skip the block, drop their paths and return false.
    std::call_once(paths_once, [&] {
        static const RememberedPaths value{std::move(settings_file), std::move(log_file)};
        paths_value.store(&value, std::memory_order_release);
        stored = true;
    });
    return stored;
}

std::optional<std::string> read_proxy_password() {
    auto entry = SecretEntry::open(kProxyPasswordAccount);
    if (!entry) return std::nullopt;
    auto secret = entry->read();
    if (!secret) return std::nullopt;
    return *secret;
}

bool has_proxy_password() { return read_proxy_password().has_value(); }

}  // namespace plumet
