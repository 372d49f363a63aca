/*
 * Installs a package file with raised privileges, through PackageKit on the system bus or else by
 * running the package tool under pkexec. install_package_file chooses: an outcome from PackageKit,
 * success or refusal, is final, and pkexec gets its turn only when the bus or the service cannot
 * be had. The PackageKit path fills a Transaction from signals handled in a private main context
 * that the calling thread itself iterates, so it needs no lock. Both paths turn codes or output
 * into the same set of messages. The call blocks until the installation has ended.
 */
#include "update/package_install.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "i18n/i18n.h"

extern char** environ;

namespace plumet {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPackageKit = "org.freedesktop.PackageKit";
constexpr const char* kTransaction = "org.freedesktop.PackageKit.Transaction";
constexpr const char* kSystemBusSocket = "unix:path=/run/dbus/system_bus_socket";

// PackageKit's error codes and exit states that have a reason of their own.
enum : guint32 {
    kErrorPackageNotInstalled = 7,
    kErrorPackageAlreadyInstalled = 9,
    kErrorDependencies = 13,
    kErrorTransactionCancelled = 17,
    kErrorPackageConflicts = 36,
    kErrorIncompatibleArchitecture = 45,
    kErrorNotAuthorized = 48,
};
enum : guint32 { kExitSuccess = 1, kExitCancelled = 3 };

std::string refused_prompt() {
    return build_message("l'autorisation d'installer la mise à jour a été refusée : rien n'a été installé");
}
std::string dismissed_prompt() {
    return build_message("la demande d'autorisation a été fermée sans réponse : rien n'a été installé");
}
std::string no_privilege_service() {
    return build_message(
        "aucun service d'autorisation (PackageKit ou pkexec) ne peut demander les droits d'installer sur ce "
        "bureau : rien n'a été installé");
}
std::string downgrade_refused() {
    return build_message(
        "le gestionnaire de paquets refuse de remplacer la version installée par une version plus ancienne : rien "
        "n'a été installé");
}
std::string dependency_refused() {
    return build_message(
        "le gestionnaire de paquets refuse le paquet, dont une dépendance manque ou entre en conflit avec un "
        "paquet installé : rien n'a été installé");
}
std::string architecture_refused() {
    return build_message(
        "le gestionnaire de paquets refuse le paquet, fait pour une autre architecture que celle de cet "
        "ordinateur : rien n'a été installé");
}
std::string other_refusal(std::string_view detail) {
    return build_message("le gestionnaire de paquets a refusé le paquet : {e}", {{"e", std::string(detail)}});
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// ---------------------------------------------------------------------------------------------------------
// PackageKit

struct GErrorText {
    // Starts null, as GLib requires of an error it is to set. A second call needs a second object,
    // as serves_packagekit shows.
    GError* error = nullptr;
    ~GErrorText() {
        if (error) g_error_free(error);
    }
    std::string text() const { return error ? error->message : ""; }
};

// What the signal callbacks learn, read by install_with_packagekit on the same thread. exit has a
// meaning only once finished is set. The subscriptions hold the object's address, so it must
// outlive them.
struct Transaction {
    GMainContext* context = nullptr;
    bool finished = false;
    bool vanished = false;
    guint32 exit = 0;
    std::optional<guint32> error_code;
    std::string error_details;
};

void on_transaction_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                           GVariant* parameters, gpointer data) {
    auto* t = static_cast<Transaction*>(data);
    if (std::strcmp(signal, "ErrorCode") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        guint32 code = 0;
        const gchar* details = nullptr;
        // "&s" borrows the text from parameters, so it is copied below before the callback
        // returns.
        g_variant_get(parameters, "(u&s)", &code, &details);
        // Only the first ErrorCode is kept, so the details belong to the code that is reported.
        if (!t->error_code) {
            t->error_code = code;
            t->error_details = details ? details : "";
        }
    } else if (std::strcmp(signal, "Finished") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 runtime = 0;
        g_variant_get(parameters, "(uu)", &t->exit, &runtime);
        t->finished = true;
    }
}

void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                      gpointer data) {
    const gchar *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
    // An empty new owner means that the name has left the bus; a service that is just starting has
    // a new owner and is passed over. Without this flag, the wait for Finished would not end if
    // the service died.
    if (std::strcmp(name, kPackageKit) == 0 && (new_owner == nullptr || *new_owner == '\0'))
        static_cast<Transaction*>(data)->vanished = true;
}

// Whether PackageKit serves on the bus, running or started on demand.
bool serves_packagekit(GDBusConnection* bus) {
    GErrorText e;
    if (GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "NameHasOwner",
                                                      g_variant_new("(s)", kPackageKit), G_VARIANT_TYPE("(b)"),
                                                      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &e.error)) {
        gboolean has = FALSE;
        g_variant_get(owner, "(b)", &has);
        g_variant_unref(owner);
        if (has) return true;
    }
    // A failed or negative first answer is not final: a service that is not running may still be
    // startable, which the list of activatable names tells.
    GErrorText e2;
    GVariant* names = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                                                  G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
                                                  &e2.error);
    if (!names) return false;
    bool found = false;
    GVariantIter* iter = nullptr;
    const gchar* name = nullptr;
    g_variant_get(names, "(as)", &iter);
    while (g_variant_iter_loop(iter, "&s", &name))
        if (std::strcmp(name, kPackageKit) == 0) found = true;
    g_variant_iter_free(iter);
    g_variant_unref(names);
    return found;
}

// The search for "owngrad" leaves out the first letter so that "Downgrading" and "downgrade" both
// match. The details are tested before the code, so a dependency error that speaks of a downgrade
// is reported as a downgrade.
std::string packagekit_refusal(guint32 code, const std::string& details) {
    // A refused downgrade comes under several codes; its details name it.
    if (contains(details, "owngrad") || contains(details, "newer version")) return downgrade_refused();
    switch (code) {
        case kErrorNotAuthorized: return refused_prompt();
        case kErrorTransactionCancelled: return dismissed_prompt();
        case kErrorDependencies:
        case kErrorPackageConflicts:
        case kErrorPackageNotInstalled: return dependency_refused();
        case kErrorIncompatibleArchitecture: return architecture_refused();
        default: break;
    }
    if (code == kErrorPackageAlreadyInstalled) return downgrade_refused();
    return other_refusal(details.empty() ? std::string("PackageKit") : details);
}

// A D-Bus error answered by a PackageKit call: a refusal of the privilege policy is the prompt's.
std::string packagekit_call_failure(const GError* error) {
    // The remote name is null for an error raised on this side of the bus; the name is then empty
    // and matches none of the refusals. Searching for a part of the name makes the interface
    // prefix irrelevant.
    gchar* remote = error ? g_dbus_error_get_remote_error(error) : nullptr;
    const std::string name = remote ? remote : "";
    g_free(remote);
    if (contains(name, "RefusedByPolicy") || contains(name, "NotAuthorized") || contains(name, "AccessDenied"))
        return refused_prompt();
    gchar* stripped = nullptr;
    if (error) {
        // Stripping edits the error in place and the caller's is const, so a copy is used. It
        // removes the "GDBus.Error:" prefix and error name that GIO puts before the remote text.
        GError* copy = g_error_copy(error);
        g_dbus_error_strip_remote_error(copy);
        stripped = g_strdup(copy->message);
        g_error_free(copy);
    }
    std::string text = stripped ? stripped : "PackageKit";
    g_free(stripped);
    return other_refusal(text);
}

// None when PackageKit, though named on the bus, could not be started: the fallback serves.
std::optional<std::expected<void, std::string>> install_with_packagekit(GDBusConnection* bus, const fs::path& file,
                                                                       const PackageInstallSettings& settings) {
    Transaction t;
    t.context = g_main_context_new();
    // Signal callbacks run in the context that is the thread's default when the subscription is
    // made, so this must come before both subscriptions. A private context also keeps the
    // program's other event sources from running during the wait.
    g_main_context_push_thread_default(t.context);
    // Every return below goes through finish; a plain return would leave the context pushed on
    // this thread and leak its reference.
    const auto finish = [&](std::optional<std::expected<void, std::string>> outcome) {
        g_main_context_pop_thread_default(t.context);
        g_main_context_unref(t.context);
        return outcome;
    };

    GErrorText created_error;
    GVariant* created = g_dbus_connection_call_sync(bus, kPackageKit, "/org/freedesktop/PackageKit", kPackageKit,
                                                    "CreateTransaction", nullptr, G_VARIANT_TYPE("(o)"),
                                                    G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &created_error.error);
    if (!created) {
        // These errors mean that the service could not be found or started, so nothing has been
        // asked of it and pkexec may still be tried. Any other error is final.
        if (g_error_matches(created_error.error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
            g_error_matches(created_error.error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
            g_error_matches(created_error.error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_CHILD_EXITED) ||
            g_error_matches(created_error.error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_EXEC_FAILED) ||
            g_error_matches(created_error.error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_FAILED) ||
            g_error_matches(created_error.error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND) ||
            g_error_matches(created_error.error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_INVALID))
            return finish(std::nullopt);
        return finish(std::unexpected(packagekit_call_failure(created_error.error)));
    }
    const gchar* tid = nullptr;
    g_variant_get(created, "(&o)", &tid);
    // "&o" borrows the path from created, so it is copied before the unref.
    const std::string transaction = tid;
    g_variant_unref(created);

    // Subscribing comes before InstallFiles: ErrorCode and Finished could otherwise be sent with
    // no one listening, and the loop below would wait for them in vain. The object path limits the
    // signals to this transaction.
    const guint signals = g_dbus_connection_signal_subscribe(bus, kPackageKit, kTransaction, nullptr,
                                                             transaction.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                             on_transaction_signal, &t, nullptr);
    const guint owner = g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", kPackageKit,
        G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, &t, nullptr);
    // Has to run before finish releases the context and before t leaves the stack, since the
    // callbacks write through its address.
    const auto unsubscribe = [&] {
        g_dbus_connection_signal_unsubscribe(bus, signals);
        g_dbus_connection_signal_unsubscribe(bus, owner);
        // Callbacks already queued in the context run before it goes.
        while (g_main_context_iteration(t.context, FALSE)) {
        }
    };

    // The prompt may ask the user; the texts follow the program's language.
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&hints, "s", "interactive=true");
    g_variant_builder_add(&hints, "s", "background=false");
    // The builder copies the text, so the temporary string may go at once. A locale of
    // "fr_FR.UTF-8" becomes the hint "locale=fr_FR.UTF-8".
    if (settings.locale && !settings.locale->empty())
        g_variant_builder_add(&hints, "s", ("locale=" + *settings.locale).c_str());
    // A failure of SetHints is ignored and the installation goes on without the hints.
    // g_variant_new consumes the builder, so it needs no clearing.
    if (GVariant* set = g_dbus_connection_call_sync(bus, kPackageKit, transaction.c_str(), kTransaction, "SetHints",
                                                    g_variant_new("(as)", &hints), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                    30000, nullptr, nullptr))
        g_variant_unref(set);

    // No transaction flag: the package is not signed by a repository's key (its own signature was checked).
    const gchar* paths[] = {file.c_str(), nullptr};
    GErrorText install_error;
    // The flag allows the privilege policy to prompt the user. G_MAXINT stands for no timeout in
    // GDBus, as the user may take any time to answer.
    GVariant* installed = g_dbus_connection_call_sync(
        bus, kPackageKit, transaction.c_str(), kTransaction, "InstallFiles",
        g_variant_new("(t^as)", static_cast<guint64>(0), paths), nullptr, G_DBUS_CALL_FLAGS_ALLOW_INTERACTIVE_AUTHORIZATION,
        G_MAXINT, nullptr, &install_error.error);
    if (!installed) {
        unsubscribe();
        return finish(std::unexpected(packagekit_call_failure(install_error.error)));
    }
    // The reply only ends the method call; the result comes as signals. Passing TRUE makes each
    // iteration block until there is something to dispatch, so the loop does not spin.
    g_variant_unref(installed);
    while (!t.finished && !t.vanished) g_main_context_iteration(t.context, TRUE);
    unsubscribe();

    // The order matters. Success wins over any ErrorCode, and an ErrorCode wins over the exit
    // state because it says more: code 48 with exit 3 gives the refusal message, not the dismissed
    // one.
    if (t.finished && t.exit == kExitSuccess) return finish(std::expected<void, std::string>());
    if (t.error_code) return finish(std::unexpected(packagekit_refusal(*t.error_code, t.error_details)));
    if (t.finished && t.exit == kExitCancelled) return finish(std::unexpected(dismissed_prompt()));
    if (t.vanished)
        return finish(std::unexpected(
            build_message("PackageKit s'est arrêté pendant l'installation : rien n'a été installé")));
    // Reached when the transaction finished with another exit state and sent no ErrorCode.
    return finish(std::unexpected(other_refusal("PackageKit")));
}

// ---------------------------------------------------------------------------------------------------------
// pkexec

std::optional<fs::path> find_in_path(std::string_view name, std::string_view path) {
    for (std::size_t at = 0; at <= path.size();) {
        std::size_t end = path.find(':', at);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view dir = path.substr(at, end - at);
        at = end + 1;
        if (dir.empty()) continue;
        const fs::path candidate = fs::path(dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

struct ToolRun {
    int status = -1;  // the exit status, or -1 when it did not end by itself
    std::string output;
};

// Returns standard output and standard error mixed in one text, with the exit status. An error
// means that the pipe or the process could not be created; a program that ran and failed is a
// normal result.
std::expected<ToolRun, std::string> run_collecting(std::vector<std::string> args, const std::string& path) {
    int pipe_fds[2];
    // O_CLOEXEC keeps both ends from leaking into this child or another one started meanwhile. The
    // dup2 copies at 1 and 2 do not carry the flag and stay open in the child.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
    // The package tool's words are read in the C locale; PATH is the one pkexec was found on.
    std::vector<std::string> env_texts;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        // The inherited entries are dropped, not just followed by the new ones, because a lookup
        // usually finds the first of two equal names.
        if (entry.starts_with("LC_ALL=") || entry.starts_with("LANGUAGE=") || entry.starts_with("PATH=")) continue;
        env_texts.emplace_back(entry);
    }
    env_texts.push_back("LC_ALL=C");
    env_texts.push_back("PATH=" + path);
    std::vector<char*> envp;
    // env_texts must not change from here on: growing it could move the strings and leave these
    // pointers dangling.
    for (auto& e : env_texts) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    // posix_spawn returns the error number, so rc is used and not errno. The parent's write end is
    // already closed here; left open, it would keep the read loop from ever seeing the end of the
    // output.
    if (rc != 0) {
        ::close(pipe_fds[0]);
        return std::unexpected(std::string(std::strerror(rc)));
    }
    ToolRun run;
    char buffer[4096];
    // The output is read to its end before waitpid. In the other order, a child that filled the
    // pipe would block on writing while the parent waited for its exit.
    for (;;) {
        const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        run.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit status and is reported as -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The last line of the output that says something ("E: ..." lines first).
std::string last_words(std::string_view output) {
    // From the lines "E: No space" and "Done" the result is "No space": an error line wins over
    // later plain ones, and without one the last non-empty line is used.
    std::string last, last_error;
    for (std::size_t at = 0; at < output.size();) {
        std::size_t end = output.find('\n', at);
        if (end == std::string_view::npos) end = output.size();
        std::string_view line = output.substr(at, end - at);
        at = end + 1;
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
        if (line.empty()) continue;
        last = line;
        if (line.starts_with("E: ")) last_error = line.substr(3);
    }
    return !last_error.empty() ? last_error : last;
}

std::expected<void, std::string> install_with_pkexec(const fs::path& pkexec, const fs::path& file,
                                                    const PackageInstallSettings& settings, const std::string& path) {
    std::vector<std::string> args = {pkexec.string()};
    args.insert(args.end(), settings.package_tool.begin(), settings.package_tool.end());
    // The file is an argument of its own, so spaces in its name need no quoting.
    args.push_back(file.string());
    const auto run = run_collecting(args, path);
    if (!run) return std::unexpected(other_refusal(run.error()));
    if (run->status == 0) return {};
    // pkexec: 126 when the prompt was dismissed, 127 when the authorisation was not obtained.
    if (run->status == 126) return std::unexpected(dismissed_prompt());
    // A 127 whose output has neither phrase falls through to the general handling below.
    if (run->status == 127) {
        if (contains(run->output, "No authentication agent")) return std::unexpected(no_privilege_service());
        if (contains(run->output, "Not authorized")) return std::unexpected(refused_prompt());
    }
    if (auto reason = package_tool_refusal(run->output)) return std::unexpected(*reason);
    const std::string words = last_words(run->output);
    // A silent failure still gets a detail: exit status 1 without output gives "pkexec 1".
    return std::unexpected(other_refusal(words.empty() ? "pkexec " + std::to_string(run->status) : words));
}

}  // namespace

bool is_deb_package(std::string_view package) {
    // A Debian package is an ar archive: 8 bytes of magic, then a 60-byte header that begins with
    // the first member's name. So 68 bytes is the least that can match, and nothing after the name
    // is examined.
    return package.size() >= 8 + 60 && package.starts_with("!<arch>\n") && package.substr(8, 13) == "debian-binary";
}

// The phrases are English, which is why run_collecting sets LC_ALL=C. None means that no known
// reason was found, and install_with_pkexec then quotes the last words of the output.
std::optional<std::string> package_tool_refusal(std::string_view output) {
    if (contains(output, "Packages were downgraded") || contains(output, "--allow-downgrades")) return downgrade_refused();
    if (contains(output, "does not match system")) return architecture_refused();
    if (contains(output, "unmet dependencies") || contains(output, "held broken packages") ||
        contains(output, "dependency problems"))
        return dependency_refused();
    return std::nullopt;
}

std::expected<void, std::string> install_package_file(const fs::path& file, const PackageInstallSettings& settings) {
    GErrorText bus_error;
    const std::string address = settings.system_bus.value_or(kSystemBusSocket);
    // A connection of its own, not GLib's shared one, so it can be closed below. The message bus
    // flag makes GIO register with the bus, which is needed before calling services on it.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &bus_error.error);
    if (bus) {
        std::optional<std::expected<void, std::string>> outcome;
        if (serves_packagekit(bus)) outcome = install_with_packagekit(bus, file, settings);
        // A PackageKit that could not start leaves the prompt to pkexec.
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        // A refusal also counts as an outcome and ends here, so a user who said no is not asked
        // again by pkexec.
        if (outcome) return *outcome;
    }
    // The same path serves to find pkexec and as the PATH of the process it starts in.
    const std::string path = settings.path.value_or("/usr/bin:/bin");
    const auto pkexec = find_in_path("pkexec", path);
    if (!pkexec) return std::unexpected(no_privilege_service());
    return install_with_pkexec(*pkexec, file, settings, path);
}

}  // namespace plumet
