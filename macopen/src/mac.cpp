#include "mac/mac.hpp"

#include "dock/mac.hpp"

namespace mac {

namespace {

    using namespace kit;

    // The delegate install block. AppKit posts the notification once, on the main thread,
    // after the shell has set its delegate and before launching finishes.
    void install_delegate_methods(const NSNotification&)
    {
        if (!pthread_main_np())
            return;
        const Id delegate = NSApplication::sharedApplication().delegate();
        if (!delegate)
            return;
        dock::mac::add_to(object_getClass(delegate.get()));
    }

} // namespace

void install()
{
    const Block block = install_delegate_methods;
    // The observer is kept for the rest of the process and never removed.
    static Id observer;
    observer = NSNotificationCenter::defaultCenter().addObserverForName(
        NSApplicationWillFinishLaunchingNotification, nullptr, block);
}

} // namespace mac

namespace dock::mac {

using namespace ::mac::kit;

void add_to(Class* cls)
{
    // The answers are not looked at: a class's own method stays, and the other is still added.
    (void)class_addMethod(cls, DOCK_MENU, dock_menu, DOCK_MENU_TYPES);
    (void)class_addMethod(cls, ACTION, action, ACTION_TYPES);
}

std::shared_ptr<NSMenu> menu_for(Object* target, const ActionsCell& cell)
{
    auto menu = std::make_shared<NSMenu>();
    if (const Registry* registry = cell.get()) {
        for (std::size_t i = 0; i < registry->actions.size(); ++i) {
            auto item = std::make_shared<NSMenuItem>(registry->actions[i].title, ACTION, "");
            // The tag, not the title, leads back to the action.
            item->setTag(static_cast<std::int64_t>(i));
            item->setTarget(target);
            menu->addItem(std::move(item));
        }
    }
    return menu;
}

void perform(Object* sender, const ActionsCell& cell)
{
    // A sender that is no menu item carries no tag, and so chooses nothing.
    const auto* item = dynamic_cast<const NSMenuItem*>(sender);
    if (item)
        choose(item->tag(), cell);
    if (!pthread_main_np())
        return;
    auto& application = NSApplication::sharedApplication();
    if (application.systemMajorVersion() >= 14)
        application.activate();
    else
        application.activateIgnoringOtherApps(true);
}

Id dock_menu(Object* self, const Selector&, Object*)
{
    if (!pthread_main_np())
        return nullptr;
    return menu_for(self, ACTIONS);
}

Id action(Object*, const Selector&, Object* sender)
{
    perform(sender, ACTIONS);
    return nullptr;
}

} // namespace dock::mac
