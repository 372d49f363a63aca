// Restarting into the installed update: the event loop ends, the single-instance name is given back on the
// session bus, and the new program replaces this process with the same launch arguments.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "i18n/i18n.h"
#include "shell/shell.h"

namespace plumet::shell {

namespace {

struct RestartCall {
    Shell* shell;
    std::filesystem::path program;
};

}  // namespace

void request_restart(Shell& shell, const std::filesystem::path& program) {
    auto* call = new RestartCall{&shell, program};
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            auto* c = static_cast<RestartCall*>(p);
            c->shell->restart_program = c->program;
            g_application_quit(G_APPLICATION(c->shell->app));
            return G_SOURCE_REMOVE;
        },
        call, [](gpointer p) { delete static_cast<RestartCall*>(p); });
}

int restart_into(Shell& shell, const std::filesystem::path& program) {
    // The new process must find the name free, or it would hand its launch to this one and end.
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(shell.app))) {
        GVariant* released = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
            g_variant_new("(s)", shell.context.config.identifier.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
            nullptr, nullptr);
        if (released) g_variant_unref(released);
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    std::vector<std::string> args;
    args.push_back(program.string());
    args.insert(args.end(), shell.launch_arguments.begin(), shell.launch_arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    ::execv(argv[0], argv.data());
    const std::string text = build_message("Redémarrage de Plumet impossible : {e}", {{"e", std::strerror(errno)}});
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
}

}  // namespace plumet::shell
