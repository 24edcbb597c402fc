#pragma once

// A small in-process model of the desktop pieces the launch hook and the dock menu are written
// against: objects with a class, classes whose methods can be added at run time, a
// notification centre, the shared application with its delegate, menus and menu items, and
// the main-thread test. Linux has no dock, so nothing here is shown; the model holds the
// same rules the real pieces do, so the hook's logic runs and is tested as it would be there.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mac::kit {

class Object;
using Id = std::shared_ptr<Object>;
// Selectors are their names, "applicationDockMenu:".
using Selector = std::string;
// A method's implementation: the receiver, the selector and the one object argument; methods
// that return nothing answer null.
using Imp = Id (*)(Object* self, const Selector& command, Object* argument);

class Class {
public:
    explicit Class(std::string name, const Class* superclass = nullptr);
    Class(const Class&) = delete;
    Class& operator=(const Class&) = delete;

    const std::string& name() const { return m_name; }

    struct Method {
        Imp imp;
        std::string types;
    };
    // The method of this class or of the nearest superclass that has one.
    std::optional<Method> find(const Selector& selector) const;

private:
    friend bool class_addMethod(Class* cls, const Selector& name, Imp imp, const char* types);

    std::string m_name;
    const Class* m_superclass;
    mutable std::mutex m_mutex;
    std::map<Selector, Method> m_methods;
};

class Object {
public:
    explicit Object(Class* cls);
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

private:
    friend Class* object_getClass(const Object* object);
    Class* m_class;
};

// The object's class; null for null.
Class* object_getClass(const Object* object);
// Adds a method. A class that implements the selector itself keeps its own method and the
// answer is false; one that only inherits it gets the new method, which overrides.
bool class_addMethod(Class* cls, const Selector& name, Imp imp, const char* types);
// Sends a message. Null for a null receiver (messages to nil answer nil), and null when the
// receiver does not recognise the selector; `recognised` tells the two apart.
Id send(Object* receiver, const Selector& selector, Object* argument = nullptr, bool* recognised = nullptr);

// Whether the caller runs on the process's initial thread: 1 or 0.
int pthread_main_np();

// ---- Foundation --------------------------------------------------------------------------

inline constexpr const char* NSApplicationWillFinishLaunchingNotification
    = "NSApplicationWillFinishLaunchingNotification";

struct NSNotification {
    std::string name;
    Object* object = nullptr;
};
// A copied (heap) block.
using Block = std::function<void(const NSNotification&)>;

class NSNotificationCenter {
public:
    static NSNotificationCenter& defaultCenter();

    // Runs `block` for every notification named `name` from `object` (null: from any sender).
    // There are no operation queues in the model: the block runs on the thread that posts, as
    // it does when no queue is given. Answers the observer, which the caller keeps.
    Id addObserverForName(const std::string& name, Object* object, Block block);
    // Runs the matching observers' blocks in order, on this thread.
    void post(const std::string& name, Object* object = nullptr);

private:
    struct Observer {
        Id token;
        std::string name;
        Object* object;
        std::shared_ptr<const Block> block;
    };
    std::mutex m_mutex;
    std::vector<Observer> m_observers;
};

// ---- AppKit ------------------------------------------------------------------------------

class NSMenuItem : public Object {
public:
    NSMenuItem(std::string title, Selector action, std::string key_equivalent);
    const std::string& title() const { return m_title; }
    const Selector& action() const { return m_action; }
    const std::string& keyEquivalent() const { return m_key_equivalent; }
    std::int64_t tag() const { return m_tag; }
    void setTag(std::int64_t tag) { m_tag = tag; }
    // Targets are not owned.
    Object* target() const { return m_target; }
    void setTarget(Object* target) { m_target = target; }

private:
    std::string m_title;
    Selector m_action;
    std::string m_key_equivalent;
    std::int64_t m_tag = 0;
    Object* m_target = nullptr;
};

class NSMenu : public Object {
public:
    NSMenu();
    void addItem(std::shared_ptr<NSMenuItem> item) { m_items.push_back(std::move(item)); }
    const std::vector<std::shared_ptr<NSMenuItem>>& items() const { return m_items; }

private:
    std::vector<std::shared_ptr<NSMenuItem>> m_items;
};

class NSApplication : public Object {
public:
    static NSApplication& sharedApplication();

    Id delegate() const;
    void setDelegate(Id delegate);

    // The system's major version: `activate` exists from 14 on; earlier systems have only
    // `activateIgnoringOtherApps:`.
    int systemMajorVersion() const;
    void setSystemMajorVersion(int major);

    void activate();
    void activateIgnoringOtherApps(bool flag);
    // What was asked so far: "activate", "activateIgnoringOtherApps:YES"/"…:NO", or
    // "unrecognised selector activate" when a system without `activate` was sent it.
    std::vector<std::string> activations() const;

private:
    NSApplication();
    void record(std::string what);

    mutable std::mutex m_mutex;
    Id m_delegate;
    int m_major = 14;
    std::vector<std::string> m_activations;
};

} // namespace mac::kit
