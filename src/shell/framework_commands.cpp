// The framework commands that the page may call: native open and save dialogs, the opener (addresses and
// revealing a file), application events, the window title and the destruction of the window.
#include <cstdio>

#include "i18n/i18n.h"
#include "shell/shell.h"

namespace plumet::shell {

namespace {

// A missing key, a value of another kind and arguments that are no object all give an empty text,
// so callers cannot tell absent from empty.
std::string text_arg(const json::Value& obj, const char* key) {
    if (obj.is_object() && obj.contains(key) && obj[key].is_string()) return obj[key].get<std::string>();
    return {};
}

bool bool_arg(const json::Value& obj, const char* key) {
    return obj.is_object() && obj.contains(key) && obj[key].is_boolean() && obj[key].get<bool>();
}

// GLib hands over both the file object and the URI text; the text is copied before both are
// released.
std::string file_uri(const std::string& path) {
    GFile* f = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(f);
    std::string out = uri ? uri : "";
    g_free(uri);
    g_object_unref(f);
    return out;
}

// ---- dialogs ----

FileDialogAnswerer& dialog_answerer() {
    // Starts empty, and file_dialog then goes straight to the native dialog.
    static FileDialogAnswerer answerer;
    return answerer;
}

// What the response handler needs once file_dialog has returned: allocated there, taken back and
// freed in on_dialog_response.
struct DialogCall {
    std::shared_ptr<Reply> reply;
    bool multiple = false;
};

void on_dialog_response(GtkNativeDialog* dialog, int response, gpointer data) {
    // Takes over the record allocated in file_dialog, so it is freed on return. A second response
    // on the same dialog would therefore use freed memory; the handler must run once per dialog.
    std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
    // Stays null when the user cancels or closes the dialog: the page gets a null answer, not an
    // error.
    json::Value answer = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        json::Value list = json::Value::array();
        for (GSList* f = files; f; f = f->next) {
            list.push_back(static_cast<char*>(f->data));
            // The JSON list has copied the name by now. Each name is freed here, the list's own
            // nodes after the loop.
            g_free(f->data);
        }
        g_slist_free(files);
        // With multiple selection even one file comes as an array, ["/a/x.csv"]; otherwise the
        // answer is the bare text "/a/x.csv".
        if (call->multiple) answer = std::move(list);
        else if (!list.empty()) answer = list.front();
    }
    call->reply->answer(answer);
    // Drops the reference obtained at creation, which kept the dialog alive while it was shown.
    g_object_unref(dialog);
}

// Shows the dialog without waiting for it: the reply travels with the dialog and is answered from
// on_dialog_response. An installed answerer is asked first and can settle the call with no dialog
// at all.
void file_dialog(Shell& shell, const json::Value& args, std::shared_ptr<Reply> reply, bool save) {
    const json::Value options = args.is_object() && args.contains("options") ? args["options"] : json::Value::object();
    if (dialog_answerer()) {
        // No value from the answerer means it declines, and the native dialog follows.
        if (std::optional<json::Value> answer = dialog_answerer()(options, save)) {
            reply->answer(std::move(*answer));
            return;
        }
    }
    // Saving takes precedence: "directory" and "multiple" are ignored for a save dialog.
    const bool directory = !save && bool_arg(options, "directory");
    const GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = text_arg(options, "title");
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), shell.window, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    const bool multiple = !save && bool_arg(options, "multiple");
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (options.contains("filters") && options["filters"].is_array()) {
        for (const json::Value& f : options["filters"]) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, text_arg(f, "name").c_str());
            // Extensions are expected without their dot: "csv" becomes the pattern "*.csv".
            // Entries that are not texts are skipped.
            if (f.contains("extensions") && f["extensions"].is_array())
                for (const json::Value& e : f["extensions"])
                    if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
            gtk_file_chooser_add_filter(chooser, filter);
        }
    }
    if (const std::string def = text_arg(options, "defaultPath"); !def.empty()) {
        GFile* file = g_file_new_for_path(def.c_str());
        // Saving with "/home/u/list.csv" starts in /home/u with list.csv proposed as the name;
        // opening with the same path only starts in /home/u. An existing folder given for opening
        // is itself the starting place.
        if (save || !g_file_test(def.c_str(), G_FILE_TEST_IS_DIR)) {
            GFile* parent = g_file_get_parent(file);
            // The root has no parent, and a folder that no longer exists is left out, so the
            // dialog keeps its own starting folder.
            if (parent && g_file_query_exists(parent, nullptr)) gtk_file_chooser_set_current_folder_file(chooser, parent, nullptr);
            if (parent) g_object_unref(parent);
            char* base = g_file_get_basename(file);
            if (save && base) gtk_file_chooser_set_current_name(chooser, base);
            g_free(base);
        } else {
            gtk_file_chooser_set_current_folder_file(chooser, file, nullptr);
        }
        g_object_unref(file);
    }
    // From here the response handler owns this record; `reply` is empty after the move and must
    // not be used below.
    auto* call = new DialogCall{std::move(reply), multiple};
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), call);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// ---- opener ----

void open_url(Shell& shell, const json::Value& args, std::shared_ptr<Reply> reply) {
    const std::string url = text_arg(args, "url");
    // The permission check comes before the launch, so a refused address never reaches the
    // desktop's handler.
    if (auto ok = shell.context.permissions.check_open_url(url); !ok) {
        reply->answer(std::unexpected(ok.error()));
        return;
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        std::string text = error ? error->message : "?";
        g_clear_error(&error);
        reply->answer(std::unexpected(text));
        return;
    }
    reply->answer(nullptr);
}

// Shows the file selected in the desktop's file manager; when none answers on the session bus, opens the
// folder that holds it.
void reveal_item(const json::Value& args, std::shared_ptr<Reply> reply) {
    std::vector<std::string> paths;
    if (args.is_object() && args.contains("paths") && args["paths"].is_array())
        for (const json::Value& p : args["paths"])
            if (p.is_string()) paths.push_back(p.get<std::string>());
    if (paths.empty()) {
        reply->answer(std::unexpected(build_message("Aucun fichier à montrer.")));
        return;
    }
    // Every path is checked before anything is shown: one missing file refuses the whole request.
    for (const std::string& p : paths) {
        if (!g_file_test(p.c_str(), G_FILE_TEST_EXISTS)) {
            reply->answer(std::unexpected(build_message("Fichier introuvable : {path}", {{"path", p}})));
            return;
        }
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const std::string& p : paths) g_variant_builder_add(&uris, "s", file_uri(p).c_str());
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GVariant* result = nullptr;
    if (bus) {
        // The call consumes the floating arguments and with them the builder, so only the branch
        // without a bus clears it. No service is started for the call, and it blocks for at most
        // two seconds. Any failure leaves `result` null and leads to the folder below.
        result = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                             "org.freedesktop.FileManager1", "ShowItems",
                                             g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                             2000, nullptr, nullptr);
        g_object_unref(bus);
    } else {
        g_variant_builder_clear(&uris);
    }
    if (result) {
        g_variant_unref(result);
        reply->answer(nullptr);
        return;
    }
    // Only the first path counts here: for /a/x and /b/y, /a alone is opened.
    char* folder = g_path_get_dirname(paths.front().c_str());
    GError* error = nullptr;
    const bool ok = g_app_info_launch_default_for_uri(file_uri(folder).c_str(), nullptr, &error);
    g_free(folder);
    if (!ok) {
        std::string text = error ? error->message : "?";
        g_clear_error(&error);
        reply->answer(std::unexpected(text));
        return;
    }
    reply->answer(nullptr);
}

// ---- events ----

void listen(Shell& shell, const json::Value& args, std::shared_ptr<Reply> reply) {
    const std::string event = text_arg(args, "event");
    // An event name that is empty or not a text is reported as a missing field too.
    if (event.empty()) {
        reply->answer(std::unexpected(invalid_command_arguments("plugin:event|listen", json::missing_field("event"))));
        return;
    }
    // The counter advances at each registration, so two listeners for the same event get separate
    // ids, and unlisten removes just one of them.
    const std::uint64_t id = shell.next_listener++;
    shell.listeners.emplace(id, event);
    reply->answer(json::Value(id));
}

void unlisten(Shell& shell, const json::Value& args, std::shared_ptr<Reply> reply) {
    // An unknown, negative or malformed id removes nothing and is still answered as a success.
    if (args.is_object() && args.contains("eventId") && args["eventId"].is_number_unsigned())
        shell.listeners.erase(args["eventId"].get<std::uint64_t>());
    reply->answer(nullptr);
}

void emit(Shell& shell, const json::Value& args, std::shared_ptr<Reply> reply) {
    const std::string event = text_arg(args, "event");
    // An absent payload is delivered as null.
    deliver_event(shell, event, args.is_object() && args.contains("payload") ? args["payload"] : json::Value());
    reply->answer(nullptr);
}

// ---- window ----

bool is_main(Shell& shell, const json::Value& args) {
    // A call without a label is taken to mean the main window.
    const std::string label = text_arg(args, "label");
    return label.empty() || label == shell.context.main_window().label;
}

std::string no_window(const json::Value& args) {
    return fill_placeholders("window not found: {label}", {{"label", text_arg(args, "label")}});
}

}  // namespace

// Dispatches on the exact command name. Each branch moves the reply away and must return at once,
// or the final line would answer through an empty pointer.
void run_framework_command(Shell& shell, const std::string& name, const json::Value& args, std::shared_ptr<Reply> reply) {
    if (name == "plugin:dialog|open") return file_dialog(shell, args, std::move(reply), false);
    if (name == "plugin:dialog|save") return file_dialog(shell, args, std::move(reply), true);
    if (name == "plugin:opener|open_url") return open_url(shell, args, std::move(reply));
    if (name == "plugin:opener|reveal_item_in_dir") return reveal_item(args, std::move(reply));
    if (name == "plugin:event|listen") return listen(shell, args, std::move(reply));
    if (name == "plugin:event|unlisten") return unlisten(shell, args, std::move(reply));
    // Both names behave alike: a target given to emit_to is not read.
    if (name == "plugin:event|emit" || name == "plugin:event|emit_to") return emit(shell, args, std::move(reply));
    if (name == "plugin:window|set_title" || name == "plugin:window|destroy") {
        if (!is_main(shell, args) || !shell.window) return reply->answer(std::unexpected(no_window(args)));
        if (name == "plugin:window|set_title") {
            gtk_window_set_title(shell.window, text_arg(args, "value").c_str());
        } else {
            // Answered while the window still exists; the return then avoids a second answer
            // below.
            reply->answer(nullptr);
            gtk_widget_destroy(GTK_WIDGET(shell.window));
            return;
        }
        return reply->answer(nullptr);
    }
    reply->answer(std::unexpected(command_not_found(name)));
}

// Replaces any earlier answerer; an empty one brings the native dialogs back.
void set_file_dialog_answerer(FileDialogAnswerer answerer) { dialog_answerer() = std::move(answerer); }

}  // namespace plumet::shell
