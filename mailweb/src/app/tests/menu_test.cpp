/*
 * Checks the application menu bar and what its items do. describe flattens items into strings, so
 * whole menus compare as lists: separators become "---", submenus show their label in brackets,
 * and other items show their label, then their accelerator, then " (off)" when disabled. The tests
 * cover where the Mail and View submenus go, menu events with and without a mailbox, how new
 * mailbox windows are numbered, and the add-account dock action.
 */
#include "app/menu.hpp"
#include "app_test_support.hpp"

using apptest::Harness;
using shell::MenuItem;
using shell::PageLoad;

namespace {

std::vector<std::string> describe(const std::vector<MenuItem>& items)
{
    std::vector<std::string> out;
    for (const auto& item : items) {
        switch (item.kind) {
        case MenuItem::Kind::Separator:
            out.push_back("---");
            break;
        case MenuItem::Kind::Submenu:
            out.push_back("[" + item.label + "]");
            break;
        default:
            out.push_back(
                item.label + (item.accelerator ? " " + *item.accelerator : "") + (item.enabled ? "" : " (off)"));
        }
    }
    return out;
}

} // namespace

TEST(Menu, MailAtIndexOneAndReloadHeadsView)
{
    Harness h;
    auto bar = h.fake->menu();
    ASSERT_TRUE(bar);
    ASSERT_GE(bar->entries.size(), 3u);
    EXPECT_EQ(bar->entries[0].label, "Velnor Mail");
    // Mail sits right after the app menu; its Version item carries the built version and is
    // disabled.
    EXPECT_EQ(describe(bar->entries[1].items),
        (std::vector<std::string> { "New message CmdOrCtrl+N", "Search mail CmdOrCtrl+F", "---", "Mailbox CmdOrCtrl+0",
            "New window CmdOrCtrl+Shift+N", "---", "Version " + std::string(apptest::VERSION) + " (off)" }));
    EXPECT_EQ(bar->entries[1].label, "Mail");
    // View is found by label, because its position depends on the platform's base menu.
    for (const auto& entry : bar->entries) {
        if (entry.label == "View") {
            auto items = describe(entry.items);
            ASSERT_GE(items.size(), 3u);
            EXPECT_EQ(items[0], "Reload CmdOrCtrl+R");
            EXPECT_EQ(items[1], "---");
        }
    }
}

TEST(Menu, NewViewWhenTheBaseHasNone)
{
    // Built without a Harness so that a custom base menu can be set before building.
    auto fake = shell::fake::FakeBackend::create();
    shell::MenuBar base;
    base.entries.push_back(MenuItem::submenu("App", { MenuItem::predefined("quit", "Quit") }));
    base.entries.push_back(MenuItem::submenu("Edit", {}));
    // "view" in lower case is not taken for View, so a new View holding only Reload is put right
    // after Mail.
    base.entries.push_back(MenuItem::submenu("view", {})); // letter case matters
    fake->set_default_menu(base);
    auto app = start::build(fake, {}, apptest::SERVICE);
    ASSERT_TRUE(app.ok());
    auto bar = fake->menu();
    ASSERT_TRUE(bar);
    EXPECT_EQ(describe(bar->entries), (std::vector<std::string> { "[App]", "[Mail]", "[View]", "[Edit]", "[view]" }));
    EXPECT_EQ(describe(bar->entries[2].items), std::vector<std::string> { "Reload CmdOrCtrl+R" });
}

TEST(MenuEvents, WithoutMailEachItemOnlyOpensTheMailbox)
{
    // A fresh Harness for each id, since every event changes the windows.
    for (const char* id : { "compose", "search", "reload", "mailbox", "new-window" }) {
        Harness h;
        h.fake->choose_menu(id);
        // Without a mailbox, each item only opens "mail": nothing is sent and nothing is reloaded.
        EXPECT_EQ(h.fake->labels_in_order(), std::vector<std::string> { "mail" }) << id;
        EXPECT_TRUE(h.fake->emitted().empty()) << id;
        EXPECT_EQ(h.window("mail")->reloads, 0) << id;
    }
}

TEST(MenuEvents, WithMail)
{
    Harness h;
    h.start_with_mailbox();
    h.fake->page_load("mail", PageLoad::Stage::Finished);
    h.fake->choose_menu("new-window");
    // The focused window, "mail-2", is the one a Reload choice targets.
    h.fake->user_focuses("mail-2");

    h.fake->choose_menu("compose");
    h.fake->choose_menu("search");
    // Compose and search are each sent once, with a null payload.
    ASSERT_EQ(h.events("velnor://compose").size(), 1u);
    EXPECT_EQ(h.events("velnor://compose")[0].payload, shell::Json(nullptr));
    EXPECT_EQ(h.events("velnor://search").size(), 1u);

    h.fake->choose_menu("reload");
    EXPECT_EQ(h.window("mail-2")->reloads, 1);
    EXPECT_EQ(h.window("mail")->reloads, 0);

    h.fake->user_minimizes("mail");
    // The mailbox item restores the minimized "mail" window and focuses it.
    h.fake->choose_menu("mailbox");
    EXPECT_FALSE(h.window("mail")->minimized);
    EXPECT_TRUE(h.window("mail")->focused);

    h.fake->choose_menu("version");
    h.fake->choose_menu("quit");
    // Neither version nor quit changes the windows here; two remain.
    EXPECT_EQ(h.fake->labels_in_order().size(), 2u);
}

TEST(MenuEvents, NewWindowNumbering)
{
    // The lowest free number from 2 up is chosen, counting only labels spelled exactly "mail-N":
    // with "mail-2" and "mail-4" taken the result is "mail-3", while "email-2" and "mail-02" leave
    // 2 free.
    EXPECT_EQ(menu::next_mailbox_label({ "mail" }), "mail-2");
    EXPECT_EQ(menu::next_mailbox_label({ "mail", "mail-2", "mail-4" }), "mail-3");
    EXPECT_EQ(menu::next_mailbox_label({ "mail", "email-2", "mail-02" }), "mail-2");
    Harness h;
    h.start_with_mailbox();
    h.fake->choose_menu("new-window");
    h.fake->choose_menu("new-window");
    EXPECT_EQ(h.fake->labels_in_order(), (std::vector<std::string> { "mail", "mail-2", "mail-3" }));
    // New mailbox windows load the home's dashboard/mail path and start hidden.
    EXPECT_EQ(h.window("mail-3")->url, "https://mail.test/dashboard/mail");
    EXPECT_FALSE(h.window("mail-3")->visible);
}

TEST(DockAction, AddAccountOnAFreshStart)
{
    Harness h({ "mailto:pending@x.test" });
    // Even with a mailto argument pending, add_account performs exactly one navigation, to
    // dashboard/mail?add=1, and shows and focuses the window.
    menu::add_account(h.handle(), 0);
    auto* mail = h.window("mail");
    ASSERT_NE(mail, nullptr);
    EXPECT_EQ(mail->navigations, std::vector<std::string> { "https://mail.test/dashboard/mail?add=1" });
    EXPECT_EQ(mail->url, "https://mail.test/dashboard/mail?add=1");
    EXPECT_TRUE(mail->visible);
    EXPECT_TRUE(mail->focused);
}
