// The application's menu bar, built in every window from the menu model. Items the shell
// predefines do their usual thing; the others go to the application as menu events.

#include "internal.hpp"

#include "velnor/text.hpp"

namespace shell::gtk {

namespace {

    // One per activatable item, created in append and deleted by the destroy notify of its signal
    // connection, so it lives as long as the connection. The window is kept by label and looked up
    // again at each activation, and predefined copes with a null window.
    struct MenuAction {
        GtkBackend::Impl* impl;
        std::string window; // label of the window whose menu bar holds the item
        MenuItem::Kind kind;
        std::string id;
    };

    void run_editing_command(NativeWindow* native, const char* command)
    {
        webkit_web_view_execute_editing_command(native->view, command);
    }

    // Each call makes a new dialog, made transient for the window when there is one, and any
    // response destroys it.
    void show_about(GtkBackend::Impl* impl, NativeWindow* native)
    {
        const Context& context = impl->self.context();
        GtkWidget* about = gtk_about_dialog_new();
        gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(about), velnor::utf8_lossy(context.product_name).c_str());
        gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(about), velnor::utf8_lossy(context.version).c_str());
        if (native)
            gtk_window_set_transient_for(GTK_WINDOW(about), native->window);
        g_signal_connect(about, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
        gtk_widget_show(about);
    }

    // Quit and about work without a window. Every other id needs one and does nothing without it,
    // as does an id that matches none of the branches below.
    void predefined(GtkBackend::Impl* impl, NativeWindow* native, const std::string& id)
    {
        if (id == "quit") {
            impl->end_loop();
            return;
        }
        if (id == "about") {
            show_about(impl, native);
            return;
        }
        if (!native)
            return;
        // Each predefined editing id runs the matching WebKit editing command in that window's web
        // view, e.g. "copy" runs WEBKIT_EDITING_COMMAND_COPY.
        static const std::pair<const char*, const char*> editing[]
            = { { "undo", WEBKIT_EDITING_COMMAND_UNDO }, { "redo", WEBKIT_EDITING_COMMAND_REDO },
                  { "cut", WEBKIT_EDITING_COMMAND_CUT }, { "copy", WEBKIT_EDITING_COMMAND_COPY },
                  { "paste", WEBKIT_EDITING_COMMAND_PASTE }, { "select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL } };
        for (const auto& [name, command] : editing) {
            if (id == name) {
                run_editing_command(native, command);
                return;
            }
        }
        if (id == "hide") {
            gtk_widget_hide(GTK_WIDGET(native->window));
        } else if (id == "minimize") {
            gtk_window_iconify(native->window);
        } else if (id == "close-window") {
            gtk_window_close(native->window);
        } else if (id == "fullscreen") {
            // This is a toggle. A window with no GdkWindow yet counts as not fullscreen, so the
            // item puts it in fullscreen.
            GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(native->window));
            const bool full = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
            if (full)
                gtk_window_unfullscreen(native->window);
            else
                gtk_window_fullscreen(native->window);
        }
    }

    // Predefined items are handled in the shell for the window that holds the menu bar. Every
    // other kind is passed to the application as a menu event carrying the item's id.
    void activate_cb(GtkMenuItem*, gpointer data)
    {
        auto* action = static_cast<MenuAction*>(data);
        guarded("menu item", [&] {
            if (action->kind == MenuItem::Kind::Predefined)
                predefined(action->impl, action->impl->find(action->window), action->id);
            else
                action->impl->self.deliver_menu_event(action->id);
        });
    }

    // The model's accelerator text goes through support::parse_accelerator and then GTK's parser.
    // When either gives nothing usable (key 0), the item keeps no accelerator.
    void set_accelerator(GtkWidget* item, NativeWindow* native, const std::string& text)
    {
        auto accelerator = support::parse_accelerator(text);
        if (!accelerator)
            return;
        guint key = 0;
        GdkModifierType modifiers {};
        gtk_accelerator_parse(accelerator->gtk.c_str(), &key, &modifiers);
        if (key == 0)
            return;
        if (accelerator->editing) {
            // Shown only: bound, it would reach the window before the page's text fields.
            if (auto* label = GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))))
                gtk_accel_label_set_accel(label, key, modifiers);
            return;
        }
        // Bound in the window's accelerator group and shown in the label, so the key activates the
        // item from anywhere in that window.
        gtk_widget_add_accelerator(item, "activate", native->accelerators, key, modifiers, GTK_ACCEL_VISIBLE);
    }

    // Recurses into submenus with the same window, so items at every level share its accelerator
    // group and carry its label in their MenuAction.
    void append(GtkMenuShell* shell, const MenuItem& entry, NativeWindow* native)
    {
        GtkWidget* item = nullptr;
        switch (entry.kind) {
        case MenuItem::Kind::Separator:
            item = gtk_separator_menu_item_new();
            break;
        case MenuItem::Kind::Submenu: {
            item = gtk_menu_item_new_with_label(velnor::utf8_lossy(entry.label).c_str());
            GtkWidget* submenu = gtk_menu_new();
            gtk_menu_set_accel_group(GTK_MENU(submenu), native->accelerators);
            for (const auto& child : entry.items)
                append(GTK_MENU_SHELL(submenu), child, native);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
            break;
        }
        case MenuItem::Kind::Item:
        case MenuItem::Kind::Predefined: {
            item = gtk_menu_item_new_with_label(velnor::utf8_lossy(entry.label).c_str());
            // A disabled item is built like any other, with its accelerator and action, and is
            // only made insensitive.
            gtk_widget_set_sensitive(item, entry.enabled);
            if (entry.accelerator)
                set_accelerator(item, native, *entry.accelerator);
            // The label and id are copied in, so the action does not depend on the menu model
            // staying alive.
            auto* action = new MenuAction { native->impl, native->label, entry.kind, entry.id };
            g_signal_connect_data(
                item, "activate", G_CALLBACK(activate_cb), action,
                [](gpointer p, GClosure*) { delete static_cast<MenuAction*>(p); }, GConnectFlags {});
            break;
        }
        }
        gtk_menu_shell_append(shell, item);
    }

} // namespace

// Called for each window, so each gets its own widgets and actions. It returns nothing when no
// menu is set or the menu has no entries, and the window then gets no menu bar.
GtkWidget* GtkBackend::Impl::build_menubar(NativeWindow* native)
{
    if (!menu || menu->entries.empty())
        return nullptr;
    GtkWidget* bar = gtk_menu_bar_new();
    for (const auto& entry : menu->entries)
        append(GTK_MENU_SHELL(bar), entry, native);
    return bar;
}

} // namespace shell::gtk
