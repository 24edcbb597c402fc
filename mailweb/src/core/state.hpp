#pragma once

// The application's managed states. The shell keeps one of each for the whole run and hands
// it out by type. Each mutable state has its own mutex, held only for a short lookup or
// update, never across a shell call and never together with another.

#include "url/url.hpp"

#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace app {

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

// URLs whose download the navigation policy has forced once.
class Forced {
public:
    // Removes the URL when present and says whether it was.
    bool take(const std::string& url)
    {
        std::lock_guard lock(m_mutex);
        return m_urls.erase(url) > 0;
    }
    void add(std::string url)
    {
        std::lock_guard lock(m_mutex);
        m_urls.insert(std::move(url));
    }
    bool contains(const std::string& url) const
    {
        std::lock_guard lock(m_mutex);
        return m_urls.count(url) > 0;
    }

private:
    mutable std::mutex m_mutex;
    std::set<std::string> m_urls;
};

// The running browser sign-in's cancel flag and the last sign-in method.
struct SignIn { };

} // namespace app
