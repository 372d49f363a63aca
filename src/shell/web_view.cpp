// The window "main" and its web view: the application scheme serving the embedded page, the navigation
// policy (no other origin is ever shown; links go to the desktop's opener), the command channel with its
// permission check, events to the page, the close request, and the page's alert and confirm boxes.
#include <libsoup/soup.h>

#include <chrono>
#include <cstdio>

#include "i18n/i18n.h"
#include "shell/shell.h"

namespace plumet::shell {

namespace {

// The same name is the detail of the "script-message-with-reply-received" signal connected in
// create_main_window. Changing one without the other leaves the page's messages without a handler.
constexpr const char* kChannel = "plumet";
// Fixed script text: values reach the page only as the JSON text argument "message".
constexpr const char* kDispatchScript =
    "window.dispatchEvent(new CustomEvent('plumet-event', {detail: JSON.parse(message)})); return true;";
// The page has drawn its root element and a frame has been painted since.
constexpr const char* kFirstPaintScript =
    "return await new Promise(done => { const wait = () => { const root = document.getElementById('app');"
    " if (root && root.firstElementChild) requestAnimationFrame(() => requestAnimationFrame(() => done(true)));"
    " else setTimeout(wait, 2); }; wait(); });";
// on_delete looks for exactly this name among the listeners. A page registered under another
// spelling is not asked, and the window closes at once.
constexpr std::string_view kCloseRequested = "close-requested";

// Set during static initialisation, before main, so the first-paint figure also covers building
// the configuration and starting GTK. The steady clock keeps it right when the system time is
// changed.
const auto g_process_start = std::chrono::steady_clock::now();

// Whether an address belongs to the application's own origin.
bool own_address(std::string_view uri) {
    if (!uri.starts_with(kAppOrigin)) return false;
    const std::string_view rest = uri.substr(kAppOrigin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

// Answers a page request from memory: serve_asset decides status, headers and body, and the rest
// wraps them in the objects WebKit expects. A missing address is looked up as empty text.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    AssetResponse r = serve_asset(shell.context.assets, uri ? uri : "", kAppOrigin, shell.context.config.csp);
    // The bytes below point into this heap string without copying it, and their free function
    // deletes it. It must not be changed or deleted anywhere else.
    auto* body = new std::string(std::move(r.body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The length comes from the bytes, because r.body has already been moved from.
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
    // set_http_headers replaces the content type given otherwise: it goes in with the others.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : r.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    // The response takes over the headers, so they are not released here.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    if (auto type = r.header("Content-Type")) webkit_uri_scheme_response_set_content_type(response, type->c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    // These calls drop only this function's references. WebKit holds its own on the response and
    // its stream, so the body lives until it has been read.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Links: a primary click without Meta or Alt, on a link with target "_blank" or with Ctrl or Shift held,
// to an http, https, mailto or tel address, opens with the desktop's application. Nothing else leaves the
// application's own origin.
bool opens_outside(WebKitNavigationAction* action, bool new_window) {
    if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return false;
    // An action that no mouse button started reports 0, so a link followed from the keyboard stops
    // here.
    if (webkit_navigation_action_get_mouse_button(action) != 1) return false;
    const guint mods = webkit_navigation_action_get_modifiers(action);
    // Tested before Ctrl and Shift, so Ctrl+Alt with a click is refused although Ctrl alone would
    // be enough.
    if (mods & (GDK_META_MASK | GDK_MOD1_MASK)) return false;
    if (!new_window && !(mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK))) return false;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view u = uri ? uri : "";
    return u.starts_with("http:") || u.starts_with("https:") || u.starts_with("mailto:") || u.starts_with("tel:");
}

// Settles where each navigation goes: the application's own addresses load in the view, and the
// others are dropped, after being handed to the desktop when opens_outside agrees. Response
// decisions return FALSE and keep WebKit's default handling.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    // A request for a new window does not pass here even for an own address, since the shell shows
    // a single view.
    if (!new_window && uri && own_address(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Started without waiting and without a callback, so the main loop is not held up while the
    // other application starts.
    if (uri && opens_outside(action, new_window)) g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr, nullptr, nullptr);
    // Reached whether or not the link was opened outside, so the view stays on its current page.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// The page's alert box becomes a native message box; its confirm box one with OK and Cancel, answered
// asynchronously.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    // Prompt and before-unload dialogs are left to WebKit's own boxes.
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    // The page's text goes in through "%s", so a percent sign in it is shown as it is and not read
    // as a format.
    GtkWidget* box = gtk_message_dialog_new(shell.window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                            type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                                            type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL,
                                            "%s", webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(box), shell.context.main_window().title.c_str());
    // Holding a reference tells WebKit that the answer comes later. Without it the dialog would
    // end as soon as this handler returns, before the user has chosen.
    webkit_script_dialog_ref(dialog);
    g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer p) {
                         auto* sd = static_cast<WebKitScriptDialog*>(p);
                         // Only a confirm dialog may be given a result. Closing the box by its
                         // title bar sends another response than OK and so counts as Cancel.
                         if (webkit_script_dialog_get_dialog_type(sd) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
                             webkit_script_dialog_confirm_set_confirmed(sd, response == GTK_RESPONSE_OK);
                         // The result must be set before this call, which lets the waiting script
                         // go on; the reference taken above is dropped only afterwards.
                         webkit_script_dialog_close(sd);
                         webkit_script_dialog_unref(sd);
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     dialog);
    gtk_widget_show(box);
    return TRUE;
}

// The close request goes to the page when it listens; it then closes the window itself.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    // One match is enough, because deliver_event itself reaches every listener of the name.
    for (const auto& [id, name] : shell.listeners) {
        if (name == kCloseRequested) {
            deliver_event(shell, std::string(kCloseRequested), nullptr);
            // TRUE stops GTK from destroying the window; it stays open until the page closes it.
            return TRUE;
        }
    }
    // With no listener GTK goes on to destroy the window, and the "destroy" handler clears the
    // pointers.
    return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    if (event == WEBKIT_LOAD_STARTED) shell.listeners.clear();  // a new document listens anew
    if (event != WEBKIT_LOAD_FINISHED || !shell.report_first_paint) return;
    // The script returns a promise, so the callback runs only after it settles: it polls every 2
    // ms until the root element has a child, then waits for two animation frames.
    webkit_web_view_call_async_javascript_function(
        view, kFirstPaintScript, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject*, GAsyncResult*, gpointer p) {
            auto& s = *static_cast<Shell*>(p);
            const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g_process_start);
            std::printf("first-paint %.1f ms\n", ms.count());
            std::fflush(stdout);
            g_application_quit(G_APPLICATION(s.app));
        },
        &shell);
}

// ---- the command channel ----

// Hands a task command's answer to the main loop, which gives it to the page.
void answer_on_main_thread(std::shared_ptr<Reply> reply, CommandAnswer answer) {
    using Done = std::pair<std::shared_ptr<Reply>, CommandAnswer>;
    // The null context is the main loop's. The worker must not touch the WebKit and JavaScript
    // objects inside Reply, so the answer travels in a heap pair that the last function deletes
    // after delivery.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            auto* d = static_cast<Done*>(p);
            d->first->answer(d->second);
            return G_SOURCE_REMOVE;
        },
        new Done(std::move(reply), std::move(answer)), [](gpointer p) { delete static_cast<Done*>(p); });
}

// Takes one message through form check, permission check and dispatch, in that order. Each path
// either answers the reply or passes it on to the code that will, so a new path must do the same
// or the page keeps waiting.
void handle_message(Shell& shell, const json::Value& message, std::shared_ptr<Reply> reply) {
    // Broken JSON and messages that were not text end here too: the first parses to a discarded
    // value, the second stays null, and neither is an object.
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        reply->answer(std::unexpected(std::string("invalid command message")));
        return;
    }
    const std::string cmd = message["cmd"].get<std::string>();
    // Arguments may be left out: {"cmd":"x"} runs with an empty object.
    const json::Value args = message.contains("args") ? message["args"] : json::Value::object();
    // Only the window "main" showing one of the application's own pages may call; checked before anything.
    const char* page = shell.view ? webkit_web_view_get_uri(shell.view) : nullptr;
    CommandCaller caller{shell.context.main_window().label, shell.context.main_window().label,
                         page != nullptr && own_address(page)};
    // Comes before the dispatch, so a refused name gets the permission error even when no command
    // of that name exists.
    if (auto ok = shell.context.permissions.check(cmd, caller); !ok) {
        reply->answer(std::unexpected(ok.error()));
        return;
    }
    if (cmd.starts_with("plugin:")) {
        run_framework_command(shell, cmd, args, std::move(reply));
        return;
    }
    switch (command_place(cmd)) {
        // Runs on the main thread and holds up the window until it returns, so slow work belongs
        // under Task.
        case CommandPlace::Inline:
            reply->answer(run_app_command(shell.states, cmd, args));
            return;
        case CommandPlace::Task:
            // The command's work runs in the core and answers from its worker; the answer comes back here.
            start_app_command(shell.states, cmd, args, [reply = std::move(reply)](CommandAnswer answer) mutable {
                answer_on_main_thread(std::move(reply), std::move(answer));
            });
            return;
        // The permission check let the name through, but the application has no command for it.
        case CommandPlace::NotHandled:
            reply->answer(std::unexpected(command_not_found(cmd)));
            return;
    }
}

gboolean on_channel_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* raw, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    // Both objects are only borrowed for the length of this signal, while a Task command answers
    // later. Reply therefore owns a reference to each and gives them back itself.
    auto reply = std::make_shared<Reply>(webkit_script_message_reply_ref(raw),
                                         JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));
    // The page sends its message as JSON text.
    json::Value message;
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        // Parsing with exceptions off yields a discarded value for bad text; an exception would
        // have to pass through the C code that called this handler.
        message = json::Value::parse(text ? text : "", nullptr, false);
        g_free(text);
    }
    handle_message(shell, message, std::move(reply));
    // TRUE tells WebKit that the message is taken care of, even if the answer is still to come.
    return TRUE;
}

// ---- automation (WebDriver) ----

GtkWidget* on_automation_view(WebKitAutomationSession*, gpointer data) {
    // The driver gets the existing view, not a new one. WebKit accepts it because it was built
    // with "is-controlled-by-automation" set.
    return GTK_WIDGET(static_cast<Shell*>(data)->view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "plumet");
    webkit_application_info_set_version(info, 8, 0, 1);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), data);
}

void set_window_icon(Shell& shell) {
    const auto keys = resource_asset_keys(std::string(kAssetResourcePrefix));
    for (const std::string& key : keys) {
        // Only the start and the end of the key are fixed, so "/assets/logo-plumet-1a2b.svg"
        // matches whatever stands between them.
        if (!key.starts_with("/assets/logo-plumet") || !key.ends_with(".svg")) continue;
        std::optional<std::string> svg = shell.context.assets.asset(key);
        if (!svg) return;
        // The stream reads the text in place, so svg must stay alive until the picture has been
        // decoded.
        GInputStream* in = g_memory_input_stream_new_from_data(svg->data(), static_cast<gssize>(svg->size()), nullptr);
        // Scaled to fit 512 by 512 with its proportions kept: a 200 by 100 drawing becomes 512 by
        // 256. If decoding fails the window simply has no icon of its own.
        GdkPixbuf* icon = gdk_pixbuf_new_from_stream_at_scale(in, 512, 512, TRUE, nullptr, nullptr);
        if (icon) {
            gtk_window_set_icon(shell.window, icon);
            g_object_unref(icon);
        }
        g_object_unref(in);
        return;
    }
}

}  // namespace

// reply_ is already null after an answer, so its reference is not dropped twice.
Reply::~Reply() {
    if (reply_) webkit_script_message_reply_unref(reply_);
    if (js_) g_object_unref(js_);
}

// A result resolves the page's promise with text and an error rejects it. Invalid UTF-8 in the
// result is replaced, as dump would otherwise throw.
void Reply::answer(const CommandAnswer& result) {
    if (!reply_) return;
    if (result) {
        // The answer travels as JSON text; the page parses it.
        JSCValue* v = jsc_value_new_string(js_, result->dump(-1, ' ', false, json::Value::error_handler_t::replace).c_str());
        webkit_script_message_reply_return_value(reply_, v);
        g_object_unref(v);
    } else {
        webkit_script_message_reply_return_error_message(reply_, result.error().c_str());
    }
    webkit_script_message_reply_unref(reply_);
    // Null marks the reply as answered: a second answer returns at once, and the destructor skips
    // it.
    reply_ = nullptr;
}

void deliver_event(Shell& shell, const std::string& name, const json::Value& payload) {
    // After the window is gone, events queued from other threads can still arrive; they are
    // dropped.
    if (!shell.view) return;
    // Each listener gets a call of its own carrying its id. With 1 and 3 on "a" and 2 on "b",
    // event "a" runs the script twice, with ids 1 and 3.
    for (const auto& [id, event] : shell.listeners) {
        if (event != name) continue;
        const json::Value detail = {{"event", name}, {"id", id}, {"payload", payload}};
        GVariantDict args;
        g_variant_dict_init(&args, nullptr);
        g_variant_dict_insert(&args, "message", "s", detail.dump(-1, ' ', false, json::Value::error_handler_t::replace).c_str());
        webkit_web_view_call_async_javascript_function(shell.view, kDispatchScript, -1, g_variant_dict_end(&args), nullptr,
                                                       nullptr, nullptr, nullptr, nullptr);
    }
}

// Builds the web context, the message channel, the window and the view, then starts loading. The
// shell is the user data of the handlers, so it must outlive these objects.
void create_main_window(Shell& shell) {
    const WindowConfig& w = shell.context.main_window();
    shell.web_context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(shell.web_context, std::string(kAppScheme).c_str(), on_scheme_request, &shell,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell.web_context);
    // Makes the pages a secure context, which some web features require; the next call lets the
    // scheme take part in cross-origin requests.
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());
    if (shell.automation) {
        webkit_web_context_set_automation_allowed(shell.web_context, TRUE);
        g_signal_connect(shell.web_context, "automation-started", G_CALLBACK(on_automation_started), &shell);
    }
    shell.content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(shell.content, kChannel, nullptr);
    g_signal_connect(shell.content, "script-message-with-reply-received::plumet", G_CALLBACK(on_channel_message), &shell);

    shell.window = GTK_WINDOW(gtk_application_window_new(shell.app));
    gtk_window_set_title(shell.window, w.title.c_str());
    gtk_window_set_default_size(shell.window, w.width, w.height);
    // Zeroed, and the mask below names the minimum size only, so GTK ignores the other fields.
    GdkGeometry hints{};
    hints.min_width = w.min_width;
    hints.min_height = w.min_height;
    gtk_window_set_geometry_hints(shell.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(shell.window, w.resizable);
    gtk_window_set_decorated(shell.window, w.decorations);
    if (w.maximized) gtk_window_maximize(shell.window);
    set_window_icon(shell);
    g_signal_connect(shell.window, "delete-event", G_CALLBACK(on_delete), &shell);

    // The context, the content manager and the automation flag can be set only while the view is
    // being constructed, so they must exist by now.
    shell.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context,
                                              "user-content-manager", shell.content, "is-controlled-by-automation",
                                              shell.automation, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(shell.view);
    webkit_settings_set_enable_developer_extras(settings, shell.automation);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, shell.automation);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
    g_signal_connect(shell.view, "script-dialog", G_CALLBACK(on_script_dialog), &shell);
    g_signal_connect(shell.view, "load-changed", G_CALLBACK(on_load_changed), &shell);
    // Returning no view makes window.open() yield null.
    g_signal_connect(shell.view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                         return nullptr;
                     }),
                     nullptr);
    // window.close() and the driver's closing of the window.
    g_signal_connect(shell.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer p) {
                         auto& s = *static_cast<Shell*>(p);
                         // Destroying skips "delete-event", so a page that closes itself after
                         // "close-requested" is not asked a second time.
                         if (s.window) gtk_widget_destroy(GTK_WIDGET(s.window));
                     }),
                     &shell);
    // Clears the pointers as the widgets go, since deliver_event and handle_message test them for
    // null.
    g_signal_connect(shell.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                         auto& s = *static_cast<Shell*>(p);
                         s.window = nullptr;
                         s.view = nullptr;
                     }),
                     &shell);
    gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));
    const std::string start = std::string(kAppOrigin) + "/" + w.url;
    // Loading comes after the scheme, channel and signal handlers are in place, so the first
    // request and the first message find them.
    webkit_web_view_load_uri(shell.view, start.c_str());
    // GTK widgets start hidden, so the view has to be shown along with its window.
    if (w.visible) gtk_widget_show_all(GTK_WIDGET(shell.window));
}

}  // namespace plumet::shell
