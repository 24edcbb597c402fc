#pragma once

// The dock menu as methods of the application delegate: one builds the menu from
// `dock::ACTIONS`, one runs the action of the chosen item. AppKit calls both on the main
// thread.

#include "dock/dock.hpp"
#include "mac/kit.hpp"

namespace dock::mac {

inline constexpr const char* DOCK_MENU = "applicationDockMenu:";
inline constexpr const char* DOCK_MENU_TYPES = "@@:@";
inline constexpr const char* ACTION = "velnorDockAction:";
inline constexpr const char* ACTION_TYPES = "v@:@";

// Adds both methods to `cls`; a method the class implements itself stays.
void add_to(::mac::kit::Class* cls);

// `applicationDockMenu:` on the delegate: a new menu with one item per registered action,
// tagged with its index and targeted at the delegate. Null off the main thread.
::mac::kit::Id dock_menu(
    ::mac::kit::Object* self, const ::mac::kit::Selector& command, ::mac::kit::Object* application);

// `velnorDockAction:` on the delegate, with the chosen item as sender: runs the callback with
// the action that the item's tag indexes, then brings the application to the front.
::mac::kit::Id action(::mac::kit::Object* self, const ::mac::kit::Selector& command, ::mac::kit::Object* sender);

// The same two, reading `cell` in place of `ACTIONS`.
std::shared_ptr<::mac::kit::NSMenu> menu_for(::mac::kit::Object* target, const ActionsCell& cell);
void perform(::mac::kit::Object* sender, const ActionsCell& cell);

} // namespace dock::mac
