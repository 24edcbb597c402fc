/*
 * Serves as the handler database for the tests. set_handler and fail configure the answers. The
 * three Services overrides answer from them and append a line such as "query UTI", "type UTI
 * HANDLER" or "scheme NAME HANDLER" to the call log, and calls() returns a copy of that log. One
 * mutex guards every member, so a test thread and the offer's threads can share one instance.
 */
#pragma once

// A handler database in memory: one handler per type identifier, registrations that fail on
// request, and every call recorded.

#include "defaultapp/services.hpp"

#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace default_app::testing {

class FakeServices final : public default_app::sys::Services {
public:
    // The handler answered for `uti`; none forgets it.
    void set_handler(const std::string& uti, std::optional<std::string> handler)
    {
        std::lock_guard lock(m_mutex);
        if (handler)
            m_handlers[uti] = *handler;
        else
            m_handlers.erase(uti);
    }
    // Registrations of this type identifier or scheme fail.
    void fail(const std::string& what)
    {
        std::lock_guard lock(m_mutex);
        m_failing.insert(what);
    }
    std::vector<std::string> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

    // Queries never fail and are logged just like registrations; an identifier that was never set
    // answers none.
    std::optional<std::string> default_role_handler(std::string_view uti) const override
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back("query " + std::string(uti));
        auto found = m_handlers.find(std::string(uti));
        return found == m_handlers.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    default_app::sys::Status set_default_role_handler(std::string_view uti, std::string_view handler) const override
    {
        return record("type " + std::string(uti) + " " + std::string(handler), uti);
    }
    default_app::sys::Status set_default_handler_for_url_scheme(
        std::string_view scheme, std::string_view handler) const override
    {
        return record("scheme " + std::string(scheme) + " " + std::string(handler), scheme);
    }

private:
    // Any registration whose type identifier or scheme was passed to fail() returns a nonzero
    // status, which callers read as failure because only 0 means success.
    default_app::sys::Status record(std::string call, std::string_view what) const
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
        return m_failing.count(std::string(what)) ? -50 : 0;
    }

    // These are mutable so that the const overrides can lock the mutex and append to the log.
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_handlers;
    std::set<std::string> m_failing;
    mutable std::vector<std::string> m_calls;
};

} // namespace default_app::testing
