// The bare baseline of the start-up benchmark: one GTK window with one WebKitGTK view that loads the same
// built page from its folder on disk through a plain scheme handler, and prints the time of its first paint.
//   startup_baseline DIST
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

// Taken during static initialisation, before main runs, so the printed time includes gtk_init and
// the making of the window and view.
const auto g_start = std::chrono::steady_clock::now();
std::string g_dist;

// Maps the URI path straight onto the folder: "/assets/a.js" reads g_dist + "/assets/a.js", and an
// empty path or "/" becomes the index page.
void on_request(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    gchar* data = nullptr;
    gsize size = 0;
    if (!g_file_get_contents((g_dist + path).c_str(), &data, &size, nullptr)) {
        GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", path.c_str());
        webkit_uri_scheme_request_finish_error(request, e);
        g_error_free(e);
        return;
    }
    // The type follows the ending alone; "/index.html" matches none of the three and falls through
    // to text/html. Browsers refuse module scripts without a JavaScript type.
    const char* type = path.ends_with(".js") ? "text/javascript" : path.ends_with(".css") ? "text/css"
                     : path.ends_with(".svg") ? "image/svg+xml" : "text/html";
    // The stream takes over the buffer and releases it with g_free, so only this function's own
    // reference to the stream is dropped below.
    GInputStream* in = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), g_free);
    webkit_uri_scheme_request_finish(request, in, static_cast<gint64>(size), type);
    g_object_unref(in);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    g_dist = argv[1];
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "bare", on_request, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context), "bare");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    // The context can only be given at construction, and it must be the one that knows the "bare"
    // scheme.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent ev, gpointer) {
                         if (ev != WEBKIT_LOAD_FINISHED) return;
                         // The load can finish before the page's script has filled #app, so this
                         // polls every 2 ms for a first child. An animation callback runs before
                         // its frame is painted; the second one, a frame later, marks the first as
                         // done.
                         webkit_web_view_call_async_javascript_function(
                             v,
                             "return await new Promise(done => { const wait = () => { const root = document.getElementById('app');"
                             " if (root && root.firstElementChild) requestAnimationFrame(() => requestAnimationFrame(() => done(true)));"
                             " else setTimeout(wait, 2); }; wait(); });",
                             -1, nullptr, nullptr, nullptr, nullptr,
                             [](GObject*, GAsyncResult*, gpointer) {
                                 const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g_start);
                                 std::printf("first-paint %.1f ms\n", ms.count());
                                 // Stdout is block-buffered when piped, so the line is pushed out
                                 // at once for whoever reads it.
                                 std::fflush(stdout);
                                 gtk_main_quit();
                             },
                             nullptr);
                     }),
                     nullptr);
    webkit_web_view_load_uri(view, "bare://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
