// Start-up and the application run: plug-ins, shared states, setup hook and command handler, the built-in
// configuration on its own 8 MiB thread, the application on the session bus, the event loop.
#include "shell/shell.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "auth/browser_sign_in.h"
#include "i18n/i18n.h"

namespace plumet::shell {

namespace {

struct PresentCall {
    Shell* shell;
};

void present_on_main(Shell& shell) {
    if (!shell.window) return;
    gtk_window_deiconify(shell.window);
    gtk_window_present(shell.window);
}

struct EventCall {
    Shell* shell;
    std::string name;
    json::Value payload;
};

std::vector<std::string> command_line_arguments(GApplicationCommandLine* line) {
    int argc = 0;
    char** argv = g_application_command_line_get_arguments(line, &argc);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    g_strfreev(argv);
    return args;
}

void fatal(Shell& shell, const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    shell.exit_status = 101;
    g_application_quit(G_APPLICATION(shell.app));
}

// The event loop is ready: the window "main" of the configuration is made.
void on_startup(GApplication*, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    create_main_window(shell);
}

// Every launch arrives here: this process's own (the setup hook runs) or a second launch handed over by
// the single-instance guard (the launch-file callback runs).
int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    std::vector<std::string> args = command_line_arguments(line);
    const char* cwd = g_application_command_line_get_cwd(line);
    if (g_application_command_line_get_is_remote(line)) {
        launch_callback(shell.states.launch, shell.port, args, cwd ? cwd : "");
        return 0;
    }
    if (!shell.setup_done) {
        shell.setup_done = true;
        SetupInput input;
        input.arguments = std::move(args);
        if (cwd) input.current_folder = cwd;
        if (auto r = setup_app(shell.states, shell.port, input); !r) fatal(shell, r.error());
    }
    return 0;
}

void on_shutdown(GApplication*, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    shell.window = nullptr;
    shell.view = nullptr;
}

}  // namespace

void GtkShellPort::emit_event(std::string_view name, const json::Value& payload) {
    auto* call = new EventCall{&shell_, std::string(name), payload};
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            auto* c = static_cast<EventCall*>(p);
            deliver_event(*c->shell, c->name, c->payload);
            return G_SOURCE_REMOVE;
        },
        call, [](gpointer p) { delete static_cast<EventCall*>(p); });
}

void GtkShellPort::present_main_window() {
    auto* call = new PresentCall{&shell_};
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            present_on_main(*static_cast<PresentCall*>(p)->shell);
            return G_SOURCE_REMOVE;
        },
        call, [](gpointer p) { delete static_cast<PresentCall*>(p); });
}

int run(int argc, char** argv) {
    // The shell's own switches; everything else is the launch arguments.
    bool automation = false, report_first_paint = false;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strcmp(argv[i], "--automation") == 0) automation = true;
        else if (i > 0 && std::strcmp(argv[i], "--report-first-paint") == 0) report_first_paint = true;
        else rest.push_back(argv[i]);
    }
    rest.push_back(nullptr);

    // Plug-ins, in this order: the single-instance guard (the application on the session bus, which hands a
    // second launch's command line to this one), URL and file opening (the navigation policy of the view),
    // native dialogs (file choosers and message boxes), the updater (its settings are in the configuration).
    // Then the shared states, the setup hook and the command handler: all held by the Shell below.

    // The built-in configuration, on a thread with an 8 MiB stack.
    auto context = build_on_config_thread([] { return generated_context(); });
    if (!context) {
        std::fprintf(stderr, "%s\n", describe_context_failure(context.error()).c_str());
        return 101;
    }
    auto shell = std::make_unique<Shell>(std::move(*context));
    shell->automation = automation;
    // A finished browser sign-in brings the window back to the front.
    set_main_window_presenter([port = &shell->port] { port->present_main_window(); });
    shell->report_first_paint = report_first_paint;
    shell->launch_arguments.assign(rest.begin() + 1, rest.end() - 1);
    // The updater's settings and version come from the configuration; an installed update restarts the program.
    shell->states.updater.plugins = shell->context.config.plugins;
    shell->states.updater.version = shell->context.config.version;
    shell->states.updater.restart = [s = shell.get()](const std::filesystem::path& program) { request_restart(*s, program); };

    // The application. Its registration on the session bus is where a second launch finds the first.
    g_set_prgname("plumet");
    shell->app = gtk_application_new(shell->context.config.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    if (!shell->app) {
        std::fprintf(stderr, "%s\n", translate_owned("erreur au lancement de Plumet").c_str());
        return 101;
    }
    g_signal_connect(shell->app, "startup", G_CALLBACK(on_startup), shell.get());
    g_signal_connect(shell->app, "command-line", G_CALLBACK(on_command_line), shell.get());
    g_signal_connect(shell->app, "shutdown", G_CALLBACK(on_shutdown), shell.get());
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(shell->app), nullptr, &error)) {
        std::fprintf(stderr, "%s: %s\n", translate_owned("erreur au lancement de Plumet").c_str(),
                     error ? error->message : "?");
        g_clear_error(&error);
        g_object_unref(shell->app);
        return 101;
    }
    if (!g_application_get_dbus_connection(G_APPLICATION(shell->app)))
        std::fprintf(stderr, "%s\n",
                     translate_owned("Plumet : pas de bus de session, cette instance reste indépendante.").c_str());

    const int rc = g_application_run(G_APPLICATION(shell->app), static_cast<int>(rest.size()) - 1, rest.data());
    const int status = rc != 0 ? rc : shell->exit_status;
    std::fflush(stdout);
    std::fflush(stderr);
    // A command still running on a worker (a sign-in waiting for the browser) must not hold the exit.
    set_main_window_presenter({});
    if (shell->restart_program) return restart_into(*shell, *shell->restart_program);
    if (shell->states.commands_under_way > 0) _exit(status);
    g_object_unref(shell->app);
    shell.reset();
    return status;
}

}  // namespace plumet::shell
