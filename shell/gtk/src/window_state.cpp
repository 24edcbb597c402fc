// Window state: the size, position and look of the windows the facility keeps, restored when
// they are built and written down as they change and close.

#include "internal.hpp"

#include "velnor/file.hpp"
#include "velnor/replace.hpp"

namespace shell::gtk {

namespace {

    // A missing, oversized or unparsable file reads as no saved windows, so a later save writes a
    // file holding only that window's entry.
    support::WindowStates read_states(const std::filesystem::path& file)
    {
        auto text = velnor::read_bounded(file, support::MAX_WINDOW_STATE_FILE);
        if (!text)
            return {};
        auto states = support::parse_window_states(*text);
        return states.ok() ? *states : support::WindowStates {};
    }

    gboolean configure_cb(GtkWidget*, GdkEvent*, gpointer data);
    gboolean window_state_cb(GtkWidget*, GdkEventWindowState*, gpointer data);

    // The source id is cleared first so that save_state does not try to remove the source that is
    // running now. Returning G_SOURCE_REMOVE ends that source.
    gboolean save_later_cb(gpointer data)
    {
        auto* native = static_cast<NativeWindow*>(data);
        native->save_source = 0;
        guarded("window state", [&] { native->impl->save_state(native); });
        return G_SOURCE_REMOVE;
    }

    // Each event restarts a 400 ms timer. For example, a drag giving thirty configure events 50 ms
    // apart writes once, 400 ms after the last event.
    void save_soon(NativeWindow* native)
    {
        // Moves and resizes come in bursts; one write after the burst.
        if (native->save_source)
            g_source_remove(native->save_source);
        native->save_source = g_timeout_add(400, save_later_cb, native);
    }

    // Reads the live window into native->geometry. The maximized and fullscreen flags come from
    // window_state_cb, not from here.
    void record_geometry(NativeWindow* native)
    {
        support::WindowGeometry& geometry = native->geometry;
        // The normal size and position are kept while maximised or fullscreen, so that the
        // window comes back to them.
        if (!geometry.maximized && !geometry.fullscreen) {
            gtk_window_get_size(native->window, &geometry.width, &geometry.height);
            gtk_window_get_position(native->window, &geometry.x, &geometry.y);
        }
        geometry.visible = gtk_widget_get_visible(GTK_WIDGET(native->window));
        geometry.decorated = gtk_window_get_decorated(native->window);
    }

    // Returns FALSE so that GTK's own handling of the event goes on.
    gboolean configure_cb(GtkWidget*, GdkEvent*, gpointer data)
    {
        auto* native = static_cast<NativeWindow*>(data);
        guarded("configure", [&] {
            record_geometry(native);
            save_soon(native);
        });
        return FALSE;
    }

    gboolean window_state_cb(GtkWidget*, GdkEventWindowState* event, gpointer data)
    {
        auto* native = static_cast<NativeWindow*>(data);
        guarded("window-state", [&] {
            // These flags decide whether record_geometry takes the size and position, so after
            // leaving maximised the next configure event records the normal geometry again.
            native->geometry.maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
            native->geometry.fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
            save_soon(native);
        });
        return FALSE;
    }

} // namespace

// Runs only when a state file is set and this window's state is kept. The whole saved record
// becomes native->geometry, while the registration's flags choose which fields are applied, so
// fields that are not applied survive the next save.
void GtkBackend::Impl::restore_state(NativeWindow* native)
{
    if (!state_file || !self.keeps_window_state(native->label))
        return;
    const auto states = read_states(*state_file);
    auto found = states.find(native->label);
    if (found == states.end())
        return;
    const std::uint32_t flags = self.registrations().window_state->flags;
    const support::WindowGeometry& saved = found->second;
    native->geometry = saved;
    if (flags & STATE_SIZE)
        gtk_window_set_default_size(native->window, saved.width, saved.height);
    if (flags & STATE_POSITION)
        gtk_window_move(native->window, saved.x, saved.y);
    if (flags & STATE_DECORATIONS)
        gtk_window_set_decorated(native->window, saved.decorated);
    if ((flags & STATE_MAXIMIZED) && saved.maximized)
        gtk_window_maximize(native->window);
    if ((flags & STATE_FULLSCREEN) && saved.fullscreen)
        gtk_window_fullscreen(native->window);
    // Visibility is only ever taken away: restoring state never shows a window.
    if ((flags & STATE_VISIBLE) && !saved.visible)
        native->config.visible = false;
}

// Sets the tracked flag that save_state requires and follows configure and window-state events. A
// window with no restored geometry (width 0) is seeded from its default size and configured
// visibility, so a save before any event writes real values.
void GtkBackend::Impl::track_state(NativeWindow* native)
{
    if (!state_file || !self.keeps_window_state(native->label))
        return;
    native->tracked = true;
    if (native->geometry.width == 0) {
        gtk_window_get_default_size(native->window, &native->geometry.width, &native->geometry.height);
        native->geometry.visible = native->config.visible;
    }
    g_signal_connect(native->window, "configure-event", G_CALLBACK(configure_cb), native);
    g_signal_connect(native->window, "window-state-event", G_CALLBACK(window_state_cb), native);
}

// Any pending timed save is cancelled, because this call writes now. With refresh, geometry is
// read again only from a realised window; otherwise the last recorded values are written. The file
// is read and rewritten, so other windows' entries stay.
void GtkBackend::Impl::save_state(NativeWindow* native, bool refresh)
{
    if (!state_file || !native->tracked)
        return;
    if (native->save_source) {
        g_source_remove(native->save_source);
        native->save_source = 0;
    }
    if (refresh && gtk_widget_get_realized(GTK_WIDGET(native->window)))
        record_geometry(native);
    auto states = read_states(*state_file);
    states[native->label] = native->geometry;
    std::error_code ignored;
    std::filesystem::create_directories(state_file->parent_path(), ignored);
    // Replaced whole, so that a crash never leaves half a file.
    if (auto written = velnor::replace_file(*state_file, support::write_window_states(states)); !written)
        g_warning("window state not saved: %s", written.error().message.c_str());
}

} // namespace shell::gtk
