#pragma once

// The application's managed states. The shell keeps one of each for the whole run and hands
// it out by type. Each mutable state has its own mutex, held only for a short lookup or
// update, never across a shell call and never together with another.

#include "url/url.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace core {

// The mail service's base address. Read-only after start-up, so it needs no lock.
struct Home {
    url::Url url;
};

// A mailto: URL waiting for the main mailbox window.
class LaunchMailto {
public:
    explicit LaunchMailto(std::optional<std::string> initial = std::nullopt)
        : m_value(std::move(initial))
    {
    }

    void set(std::string value)
    {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
    }
    // Sets the value only while none is pending.
    void set_if_empty(std::string value)
    {
        std::lock_guard lock(m_mutex);
        if (!m_value)
            m_value = std::move(value);
    }
    bool empty() const
    {
        std::lock_guard lock(m_mutex);
        return !m_value;
    }
    std::optional<std::string> take()
    {
        std::lock_guard lock(m_mutex);
        auto value = std::move(m_value);
        m_value.reset();
        return value;
    }

private:
    mutable std::mutex m_mutex;
    std::optional<std::string> m_value;
};

// The running browser sign-in's cancel flag, the last sign-in method, and whether a flow started
// a moment ago, each behind its own mutex. The flag is shared with the flow's thread, which
// reads it while it waits.
class SignIn {
public:
    using Flag = std::shared_ptr<std::atomic<bool>>;

    // Puts the newest flow's flag in and hands back the one it replaces (none at first).
    Flag replace_cancel(Flag flag)
    {
        std::lock_guard lock(m_cancel_mutex);
        std::swap(m_cancel, flag);
        return flag;
    }
    // Empties the field and hands back what it held.
    Flag take_cancel()
    {
        std::lock_guard lock(m_cancel_mutex);
        return std::exchange(m_cancel, nullptr);
    }
    // "passkey", or none.
    std::optional<std::string> method() const
    {
        std::lock_guard lock(m_method_mutex);
        return m_method;
    }
    void set_method(std::optional<std::string> method)
    {
        std::lock_guard lock(m_method_mutex);
        m_method = std::move(method);
    }

    // Takes the next flow start: false while the moment after the last one lasts.
    bool take_start()
    {
        std::lock_guard lock(m_start_mutex);
        return !std::exchange(m_started_recently, true);
    }
    // The moment after the last start has passed.
    void allow_start()
    {
        std::lock_guard lock(m_start_mutex);
        m_started_recently = false;
    }

private:
    mutable std::mutex m_cancel_mutex;
    Flag m_cancel;
    mutable std::mutex m_method_mutex;
    std::optional<std::string> m_method;
    std::mutex m_start_mutex;
    bool m_started_recently = false;
};

} // namespace core
