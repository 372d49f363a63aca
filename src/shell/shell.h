// The desktop shell: the GTK window "main" with its web view, the page's scheme and command channel, the
// framework commands, events to the page, and the single-instance guard. The only code that uses GTK and
// WebKit; everything it decides is delegated to plumet_core.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_config.h"
#include "app/lib.h"

namespace plumet::shell {

struct Shell;

// The window system side of the launch-file handler: events and window requests from any thread.
class GtkShellPort : public ShellPort {
public:
    explicit GtkShellPort(Shell& shell) : shell_(shell) {}
    void emit_event(std::string_view name, const json::Value& payload) override;
    void present_main_window() override;

private:
    Shell& shell_;
};

struct Shell {
    explicit Shell(AppContext c) : context(std::move(c)), port(*this) {}
    AppContext context;
    AppStates states;
    GtkShellPort port;
    GtkApplication* app = nullptr;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* web_context = nullptr;
    WebKitUserContentManager* content = nullptr;
    bool automation = false;           // driven by WebDriver
    bool report_first_paint = false;   // print the time of the page's first paint, then quit
    bool setup_done = false;
    int exit_status = 0;
    // Events the page listens to: listener id -> event name.
    std::map<std::uint64_t, std::string> listeners;
    std::uint64_t next_listener = 1;
    std::vector<std::string> launch_arguments;            // the command line after the program path
    std::optional<std::filesystem::path> restart_program;  // set when an installed update is to start
};

// The program: start-up, event loop, exit status.
int run(int argc, char** argv);

// restart.cpp: ends the event loop (from any thread) so that the program restarts into program.
void request_restart(Shell& shell, const std::filesystem::path& program);
// After the event loop: gives back the single-instance name and replaces the process with program and the
// same launch arguments; answers an exit status only when that fails.
int restart_into(Shell& shell, const std::filesystem::path& program);

// web_view.cpp
void create_main_window(Shell& shell);
// Delivers an event to the page's listeners of that name (main thread).
void deliver_event(Shell& shell, const std::string& name, const json::Value& payload);

// A command's answer on its way back to the page; answer once, on the main thread.
class Reply {
public:
    Reply(WebKitScriptMessageReply* reply, JSCContext* js) : reply_(reply), js_(js) {}
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply();
    void answer(const CommandAnswer& result);

private:
    WebKitScriptMessageReply* reply_;
    JSCContext* js_;
};

// framework_commands.cpp: "plugin:<component>|<command>" calls granted to the page.
void run_framework_command(Shell& shell, const std::string& name, const json::Value& args,
                           std::shared_ptr<Reply> reply);

// Answers the page's open and save dialogs before they are shown: given the page's options and whether the
// dialog saves, the dialog's answer (a path, a list of paths, or null for a cancelled dialog), or nothing to show
// the desktop's dialog. The shipped program sets none.
using FileDialogAnswerer = std::function<std::optional<json::Value>(const json::Value& options, bool save)>;
void set_file_dialog_answerer(FileDialogAnswerer answerer);

}  // namespace plumet::shell
