/*
 * Drives the launch hook and the dock-menu methods through the model runtime. Each LaunchHook test
 * installs the observer, sets a delegate and posts the will-finish-launching notification on the
 * calling thread. It then inspects the delegate's class or sends it the dock selectors. Only the
 * registry test fills the process-wide ACTIONS cell, which takes just one value per process; the
 * DockAction tests call perform with local cells. Activation is measured as growth of the shared
 * application's log, which no test clears.
 */
#include "dock/mac.hpp"
#include "mac/mac.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace mac::kit;

namespace {

// A stand-in for the shell's own delegate method.
Id own_dock_menu(Object*, const Selector&, Object*)
{
    auto menu = std::make_shared<NSMenu>();
    menu->addItem(std::make_shared<NSMenuItem>("The shell's own", "", ""));
    return menu;
}

// Null both for a null answer and for an object that is not a menu, so ASSERT_TRUE on the result
// catches both.
std::shared_ptr<NSMenu> as_menu(const Id& object) { return std::dynamic_pointer_cast<NSMenu>(object); }

// The shared application with `delegate` while launching finishes on this thread.
void finish_launching(Id delegate)
{
    // The delegate is set before the post, since the block reads it when it runs.
    NSApplication::sharedApplication().setDelegate(std::move(delegate));
    // The post runs every registered block synchronously on this thread.
    NSNotificationCenter::defaultCenter().post(NSApplicationWillFinishLaunchingNotification);
}

std::size_t activations() { return NSApplication::sharedApplication().activations().size(); }

struct LaunchHook : ::testing::Test {
    // Each SetUp registers one more observer, so a post runs the block once per earlier install.
    // The repeated adds are refused because the class already holds both methods.
    void SetUp() override { mac::install(); }
    // Clears the delegate, because its class lives on the finished test's stack, and a later post
    // would otherwise reach it.
    void TearDown() override { NSApplication::sharedApplication().setDelegate(nullptr); }
};

} // namespace

TEST_F(LaunchHook, WithoutADelegateNothingIsAdded)
{
    Class cls("NoDelegate");
    // With a null delegate the block returns before touching any class.
    finish_launching(nullptr);
    EXPECT_FALSE(cls.find(dock::mac::DOCK_MENU));
}

TEST_F(LaunchHook, AddsBothMethodsToTheDelegatesClass)
{
    Class cls("ShellDelegate");
    auto delegate = std::make_shared<Object>(&cls);
    finish_launching(delegate);
    const auto menu = cls.find("applicationDockMenu:");
    const auto action = cls.find("velnorDockAction:");
    ASSERT_TRUE(menu && action);
    EXPECT_EQ(menu->types, "@@:@");
    EXPECT_EQ(action->types, "v@:@");
}

TEST_F(LaunchHook, AClassKeepsItsOwnMethodAndGetsTheOther)
{
    Class base("Base");
    // Base implements ACTION, so the derived class only inherits it and gets dock::mac::action
    // added over it.
    ASSERT_TRUE(class_addMethod(&base, dock::mac::ACTION, own_dock_menu, "v@:@"));
    Class cls("ShellDelegateWithMenu", &base);
    // The derived class implements DOCK_MENU itself, so the hook's add is refused and this method
    // stays.
    ASSERT_TRUE(class_addMethod(&cls, dock::mac::DOCK_MENU, own_dock_menu, "@@:@"));
    auto delegate = std::make_shared<Object>(&cls);
    finish_launching(delegate);

    const auto menu = as_menu(send(delegate.get(), dock::mac::DOCK_MENU, &NSApplication::sharedApplication()));
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->items().size(), 1u);
    EXPECT_EQ(menu->items()[0]->title(), "The shell's own");
    // Inherited only: the class gets a method of its own that overrides it.
    EXPECT_EQ(cls.find(dock::mac::ACTION)->imp, &dock::mac::action);
}

TEST_F(LaunchHook, PostedOffTheMainThreadNothingIsAdded)
{
    Class cls("LateDelegate");
    auto delegate = std::make_shared<Object>(&cls);
    // The new thread is not the initial thread, so pthread_main_np answers 0 and the block returns
    // early.
    std::thread([&] { finish_launching(delegate); }).join();
    EXPECT_FALSE(cls.find(dock::mac::DOCK_MENU));
}

// The one test that sets the process-wide registry.
TEST_F(LaunchHook, DockMenuFromTheRegistryAndItsChoice)
{
    Class cls("RegistryDelegate");
    auto delegate = std::make_shared<Object>(&cls);
    finish_launching(delegate);
    Object* application = &NSApplication::sharedApplication();

    // Before the setup hook fills the registry the menu has no item of the application's.
    auto menu = as_menu(send(delegate.get(), dock::mac::DOCK_MENU, application));
    // With ACTIONS still empty, menu_for answers an empty menu, not null.
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menu->items().empty());

    std::vector<std::uint64_t> chosen;
    // This set succeeds because no other test fills ACTIONS; repeating this test in the same
    // process would fail here.
    ASSERT_TRUE(dock::ACTIONS.set(
        { { { "Add another account", 0 }, { "Second", 42 } }, [&](std::uint64_t id) { chosen.push_back(id); } }));
    EXPECT_FALSE(dock::ACTIONS.set({ { { "Dropped", 7 } }, [&](std::uint64_t) { chosen.push_back(99); } }));

    menu = as_menu(send(delegate.get(), dock::mac::DOCK_MENU, application));
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->items().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& item = *menu->items()[i];
        EXPECT_EQ(item.title(), i == 0 ? "Add another account" : "Second");
        // Each tag is the item's index, 0 and 1; perform later maps them back to ids 0 and 42.
        EXPECT_EQ(item.tag(), static_cast<std::int64_t>(i));
        EXPECT_EQ(item.action(), "velnorDockAction:");
        EXPECT_EQ(item.keyEquivalent(), "");
        EXPECT_EQ(item.target(), delegate.get());
    }

    const auto before = activations();
    bool recognised = false;
    // Sends exactly what the item holds, as the menu would: the delegate as target,
    // velnorDockAction: as selector and the item as sender.
    send(menu->items()[1]->target(), menu->items()[1]->action(), menu->items()[1].get(), &recognised);
    EXPECT_TRUE(recognised);
    send(delegate.get(), dock::mac::ACTION, menu->items()[0].get());
    // Item 1 and then item 0 give ids 42 and then 0. Each send also activates on the main thread,
    // so the log grows by 2.
    EXPECT_EQ(chosen, (std::vector<std::uint64_t> { 42, 0 }));
    EXPECT_EQ(activations(), before + 2);
}

TEST(DockAction, OutOfRangeTagsCallNothingAndStillActivate)
{
    dock::ActionsCell cell;
    std::vector<std::uint64_t> chosen;
    cell.set({ { { "Only", 5 } }, [&](std::uint64_t id) { chosen.push_back(id); } });
    // 1 is one past the only index, -1 is negative and 1<<40 is far out of range. None of them
    // calls the callback, but each still activates.
    for (std::int64_t tag : { std::int64_t { 1 }, std::int64_t { -1 }, std::int64_t { 1 } << 40 }) {
        NSMenuItem item("Stray", dock::mac::ACTION, "");
        item.setTag(tag);
        const auto before = activations();
        dock::mac::perform(&item, cell);
        EXPECT_EQ(activations(), before + 1) << tag;
    }
    // An object with no class is not an NSMenuItem, so dynamic_cast gives null and nothing is
    // chosen; a null sender behaves the same way.
    Object not_an_item(nullptr);
    dock::mac::perform(&not_an_item, cell);
    dock::mac::perform(nullptr, cell);
    EXPECT_TRUE(chosen.empty());
}

TEST(DockAction, ActivationByTheSystemsVersion)
{
    dock::ActionsCell cell;
    NSMenuItem item("Any", dock::mac::ACTION, "");
    auto& application = NSApplication::sharedApplication();
    // 13 and 11 take the fallback with YES, and 14 sends activate.
    for (int major : { 13, 14, 11 }) {
        application.setSystemMajorVersion(major);
        dock::mac::perform(&item, cell);
        EXPECT_EQ(application.activations().back(), major >= 14 ? "activate" : "activateIgnoringOtherApps:YES");
    }
    // Restores the default of 14 so that later tests see the same system.
    application.setSystemMajorVersion(14);
    // perform checks the version before sending activate, so no entry in the shared log is marked
    // unrecognised.
    for (const auto& done : application.activations())
        EXPECT_EQ(done.find("unrecognised"), std::string::npos) << done;
}

TEST(DockAction, OffTheMainThreadNoMenuAndNoActivation)
{
    dock::ActionsCell cell;
    std::vector<std::uint64_t> chosen;
    cell.set({ { { "Only", 3 } }, [&](std::uint64_t id) { chosen.push_back(id); } });
    NSMenuItem item("Only", dock::mac::ACTION, "");
    const auto before = activations();
    // Starts as a non-null placeholder, so a null result proves that dock_menu ran and refused.
    Id menu = std::make_shared<Object>(nullptr);
    std::thread([&] {
        menu = dock::mac::dock_menu(nullptr, dock::mac::DOCK_MENU, nullptr);
        dock::mac::perform(&item, cell);
    }).join();
    EXPECT_EQ(menu, nullptr);
    // The choice runs on any thread; only building the menu and activating are tied to the main
    // thread.
    EXPECT_EQ(chosen, std::vector<std::uint64_t> { 3 });
    EXPECT_EQ(activations(), before);
}
