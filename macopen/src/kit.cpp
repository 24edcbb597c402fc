/*
 * Implements the model runtime. Each class keeps a mutex-guarded map from selector to method, and
 * lookups walk up the superclass chain; send dispatches through that lookup. Classes for the
 * model's own objects come from a registry keyed by name, created on first use and never freed.
 * The notification centre collects the matching blocks while holding its lock and runs them after
 * releasing it. NSApplication guards its delegate, system version and activation log with one
 * mutex.
 */
#include "mac/kit.hpp"

#include <sys/syscall.h>
#include <unistd.h>

namespace mac::kit {

Class::Class(std::string name, const Class* superclass)
    : m_name(std::move(name))
    , m_superclass(superclass)
{
}

std::optional<Class::Method> Class::find(const Selector& selector) const
{
    // Each class's mutex is held only while its own map is searched. The first match, the one
    // nearest to `this`, wins, which lets a method added to a subclass shadow an inherited one.
    for (const Class* cls = this; cls; cls = cls->m_superclass) {
        std::lock_guard lock(cls->m_mutex);
        if (auto found = cls->m_methods.find(selector); found != cls->m_methods.end())
            return found->second;
    }
    return std::nullopt;
}

Object::Object(Class* cls)
    : m_class(cls)
{
}

Object::~Object() = default;

Class* object_getClass(const Object* object) { return object ? object->m_class : nullptr; }

bool class_addMethod(Class* cls, const Selector& name, Imp imp, const char* types)
{
    if (!cls || !imp || !types)
        return false;
    std::lock_guard lock(cls->m_mutex);
    // emplace leaves an existing entry untouched and answers false, so only a selector in this
    // class's own map is refused; an inherited one gets shadowed.
    return cls->m_methods.emplace(name, Class::Method { imp, types }).second;
}

Id send(Object* receiver, const Selector& selector, Object* argument, bool* recognised)
{
    // A non-null receiver must have a class, because its class is dereferenced directly.
    const auto method = receiver ? object_getClass(receiver)->find(selector) : std::nullopt;
    // A null receiver counts as recognised and a missing method does not; both calls answer null.
    if (recognised)
        *recognised = !receiver || method.has_value();
    if (!method)
        return nullptr;
    return method->imp(receiver, selector, argument);
}

// On Linux the initial thread's id equals the process id, so comparing gettid with getpid picks
// out the main thread.
int pthread_main_np() { return ::getpid() == static_cast<pid_t>(::syscall(SYS_gettid)) ? 1 : 0; }

// ---- Foundation --------------------------------------------------------------------------

namespace {

    Class* class_named(const char* name)
    {
        // Classes live as long as the process, as the runtime's do.
        static std::mutex mutex;
        static std::map<std::string, std::unique_ptr<Class>> classes;
        std::lock_guard lock(mutex);
        // operator[] inserts an empty pointer for a new name, which is filled at once, so each
        // name maps to a single Class for the life of the process.
        auto& cls = classes[name];
        if (!cls)
            cls = std::make_unique<Class>(name);
        return cls.get();
    }

} // namespace

NSNotificationCenter& NSNotificationCenter::defaultCenter()
{
    // Allocated once and never deleted, so the centre is not destroyed at exit.
    static NSNotificationCenter* center = new NSNotificationCenter;
    return *center;
}

Id NSNotificationCenter::addObserverForName(const std::string& name, Object* object, Block block)
{
    auto token = std::make_shared<Object>(class_named("NSObserver"));
    std::lock_guard lock(m_mutex);
    m_observers.push_back(Observer { token, name, object, std::make_shared<const Block>(std::move(block)) });
    return token;
}

void NSNotificationCenter::post(const std::string& name, Object* object)
{
    std::vector<std::shared_ptr<const Block>> blocks;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& observer : m_observers) {
            // An observer registered with a null object matches any sender; otherwise the sender
            // pointer must be that same object.
            if (observer.name == name && (!observer.object || observer.object == object))
                blocks.push_back(observer.block);
        }
    }
    // Blocks run without the lock held, so one may observe or post in its turn.
    const NSNotification notification { name, object };
    // Each block is held by a shared_ptr copy, so it stays alive even if a running block adds
    // observers and the vector reallocates.
    for (const auto& block : blocks)
        (*block)(notification);
}

// ---- AppKit ------------------------------------------------------------------------------

NSMenuItem::NSMenuItem(std::string title, Selector action, std::string key_equivalent)
    : Object(class_named("NSMenuItem"))
    , m_title(std::move(title))
    , m_action(std::move(action))
    , m_key_equivalent(std::move(key_equivalent))
{
}

NSMenu::NSMenu()
    : Object(class_named("NSMenu"))
{
}

NSApplication::NSApplication()
    : Object(class_named("NSApplication"))
{
}

NSApplication& NSApplication::sharedApplication()
{
    static NSApplication* application = new NSApplication;
    return *application;
}

Id NSApplication::delegate() const
{
    std::lock_guard lock(m_mutex);
    return m_delegate;
}

void NSApplication::setDelegate(Id delegate)
{
    std::lock_guard lock(m_mutex);
    m_delegate = std::move(delegate);
}

int NSApplication::systemMajorVersion() const
{
    std::lock_guard lock(m_mutex);
    return m_major;
}

void NSApplication::setSystemMajorVersion(int major)
{
    std::lock_guard lock(m_mutex);
    m_major = major;
}

// systemMajorVersion takes and releases the mutex before record takes it again; holding it across
// both calls would deadlock, because std::mutex is not recursive.
void NSApplication::activate() { record(systemMajorVersion() >= 14 ? "activate" : "unrecognised selector activate"); }

void NSApplication::activateIgnoringOtherApps(bool flag)
{
    record(std::string("activateIgnoringOtherApps:") + (flag ? "YES" : "NO"));
}

std::vector<std::string> NSApplication::activations() const
{
    std::lock_guard lock(m_mutex);
    return m_activations;
}

void NSApplication::record(std::string what)
{
    std::lock_guard lock(m_mutex);
    m_activations.push_back(std::move(what));
}

} // namespace mac::kit
