/*
 * Builds the menu bar and acts on its items. build inserts a "Mail" submenu and a Reload item into
 * the shell's default bar, and on_menu_event maps the item ids given there to window actions.
 * Windows are found by label: "mail" is the main mailbox, and further mailboxes get "mail-N"
 * labels from next_mailbox_label. add_account, which setup registers as the dock action, opens the
 * add-account page in the main mailbox.
 */
#include "app/menu.hpp"

#include "core/config.hpp"
#include "core/pagelog.hpp"
#include "core/state.hpp"
#include "core/windows.hpp"

#include <algorithm>

namespace menu {

using shell::MenuItem;

velnor::Result<shell::MenuBar> build(shell::App app)
{
    MenuItem compose = MenuItem::item("compose", "New message", "CmdOrCtrl+N");
    MenuItem search = MenuItem::item("search", "Search mail", "CmdOrCtrl+F");
    MenuItem reload = MenuItem::item("reload", "Reload", "CmdOrCtrl+R");
    MenuItem version = MenuItem::item("version", std::string("Version ") + config::VERSION, std::nullopt, false);
    MenuItem mailbox = MenuItem::item("mailbox", "Mailbox", "CmdOrCtrl+0");
    MenuItem new_window = MenuItem::item("new-window", "New window", "CmdOrCtrl+Shift+N");

    MenuItem mail = MenuItem::submenu(
        "Mail", { compose, search, MenuItem::separator(), mailbox, new_window, MenuItem::separator(), version });

    shell::MenuBar bar = app->default_menu();
    // Mail goes at index 1, right after the bar's first entry. Any failed insert ends the build
    // with its error.
    if (auto inserted = bar.insert(1, std::move(mail)); !inserted)
        return inserted.error();

    // Reload goes first in the first "View" submenu, followed by a separator, and the bar is
    // returned at once.
    for (auto& entry : bar.entries) {
        if (entry.kind != MenuItem::Kind::Submenu || entry.label != "View")
            continue;
        if (auto inserted = shell::insert_item(entry, 0, reload); !inserted)
            return inserted.error();
        if (auto inserted = shell::insert_item(entry, 1, MenuItem::separator()); !inserted)
            return inserted.error();
        return bar;
    }
    // If there is no View submenu, a new one holding only Reload goes at index 2, just after Mail.
    if (auto inserted = bar.insert(2, MenuItem::submenu("View", { reload })); !inserted)
        return inserted.error();
    return bar;
}

// For example, labels {"mail", "mail-2", "mail-4"} give "mail-3". The loop ends because the list
// is finite.
std::string next_mailbox_label(const std::vector<std::string>& labels)
{
    for (std::uint64_t n = 2;; ++n) {
        std::string label = "mail-" + std::to_string(n);
        if (std::find(labels.begin(), labels.end(), label) == labels.end())
            return label;
    }
}

void on_menu_event(shell::App app, const std::string& id)
{
    if (id == "compose" || id == "search" || id == "reload" || id == "mailbox") {
        // had_mail is read before open_mailbox, which may create the window.
        const bool had_mail = app->window("mail").has_value();
        // For "mailbox" with the window already open, open_mailbox still runs, and then no branch
        // below matches, so it only returns.
        if (!had_mail || id == "mailbox")
            core::open_mailbox(app);
        // Without "mail" the item has only opened the mailbox: its page is not there yet.
        if (!had_mail)
            return;
        auto front = core::front_mailbox(app);
        if (!front)
            return;
        // Compose and search go to every window through emit_all, while reload reaches only the
        // front mailbox.
        if (id == "compose")
            (void)app->emit_all("velnor://compose", nullptr);
        else if (id == "search")
            (void)app->emit_all("velnor://search", nullptr);
        else if (id == "reload")
            (void)front->reload();
        return;
    }
    if (id == "new-window") {
        if (!app->window("mail")) {
            core::open_mailbox(app);
            return;
        }
        // The labels of all windows, email viewers included, are collected so that the new label
        // matches none of them.
        std::vector<std::string> labels;
        for (const auto& window : app->windows())
            labels.push_back(window.label());
        const std::string label = next_mailbox_label(labels);
        const url::Url& home = app.state<core::Home>().url;
        if (auto built = core::window(app, label, core::mailbox_page(home), home); !built)
            pagelog::write("A new mailbox window could not open: " + built.error().message);
    }
}

void add_account(shell::App app, std::uint64_t)
{
    // open_mailbox runs first so that "mail" exists before the navigation. If the join fails or
    // the window is still missing, the page is left as it was, but the window is shown anyway. The
    // id is not used.
    core::open_mailbox(app);
    const url::Url& home = app.state<core::Home>().url;
    const auto page = home.join("/dashboard/mail?add=1");
    if (auto mail = app->window("mail"); mail && page)
        (void)mail->navigate(page->text());
    core::show_window(app, "mail");
}

} // namespace menu
