#pragma once

// Every GTK, GLib and WebKitGTK version check of the backend lives here, so that the rest of
// the code calls one name per operation whatever the library versions.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

// The request body, the HTTP method and headers of custom-scheme requests, and responses with a
// status and headers, are what the bridge is made of.
#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "WebKitGTK 2.40 or later is required: the bridge reads request bodies of custom schemes"
#endif

namespace shell::gtk::compat {

// Runs a script in the main frame, ignoring its result.
inline void evaluate(WebKitWebView* view, const std::string& script)
{
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Calls a function body in the main frame with `arguments` (a{sv}) as named JavaScript values:
// data never becomes script text.
inline void call_function(WebKitWebView* view, const char* body, GVariant* arguments)
{
    webkit_web_view_call_async_javascript_function(
        view, body, -1, arguments, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The 4.x API names download destinations by file URI; the 6.0 API by path.
inline void set_download_destination(WebKitDownload* download, const char* path)
{
    gchar* uri = g_filename_to_uri(path, nullptr, nullptr);
    if (uri)
        webkit_download_set_destination(download, uri);
    g_free(uri);
}

inline std::string download_destination_path(WebKitDownload* download)
{
    const gchar* destination = webkit_download_get_destination(download);
    if (!destination)
        return {};
    if (g_str_has_prefix(destination, "file:")) {
        gchar* path = g_filename_from_uri(destination, nullptr, nullptr);
        std::string result = path ? path : "";
        g_free(path);
        return result;
    }
    return destination;
}

// Standard input from the null device arrived in GLib 2.74; before it the child inherits ours.
inline GSpawnFlags quiet_spawn_flags()
{
    int flags = G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL;
#if GLIB_CHECK_VERSION(2, 74, 0)
    flags |= G_SPAWN_STDIN_FROM_DEV_NULL;
#endif
    return static_cast<GSpawnFlags>(flags);
}

} // namespace shell::gtk::compat
