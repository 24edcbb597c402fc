#include "loopback_service.hpp"

#include <httplib.h>

#include <algorithm>
#include <cstdlib>
#include <map>

namespace loopback {

// ---- Lines --------------------------------------------------------------------------------------

void Lines::add(std::string line)
{
    std::lock_guard lock(m_mutex);
    m_lines.push_back(std::move(line));
    m_added.notify_all();
}

std::optional<std::string> Lines::wait(const std::string& prefix, std::chrono::milliseconds limit, std::size_t from)
{
    std::unique_lock lock(m_mutex);
    std::optional<std::string> found;
    // The predicate is checked before any sleep and rescanned from `from` on every wake-up, so a
    // line already present returns at once and the earliest match wins over later ones.
    m_added.wait_for(lock, limit, [&] {
        for (std::size_t i = from; i < m_lines.size(); ++i) {
            if (m_lines[i].rfind(prefix, 0) == 0) {
                found = m_lines[i];
                return true;
            }
        }
        return false;
    });
    return found;
}

// With a zero limit the predicate runs once and never blocks.
bool Lines::contains(const std::string& prefix) { return wait(prefix, 0ms).has_value(); }

std::vector<std::string> Lines::all()
{
    std::lock_guard lock(m_mutex);
    // A copy, so the caller iterates without holding the lock while the server keeps adding.
    return m_lines;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to)
{
    // The search resumes past the inserted text: "aa" with "a" to "aa" becomes "aaa" and then
    // "aaaa", and the loop ends instead of growing forever.
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// ---- Service ------------------------------------------------------------------------------------

struct Service::State {
    State(const std::string& cert, const std::string& key)
        : server(cert.c_str(), key.c_str())
    {
    }
    httplib::SSLServer server;
    std::mutex mutex;
    std::condition_variable released;
    std::map<std::string, std::string> pages;
    std::map<std::string, std::string> paths;
    std::string held;
};

int bind_loopback(httplib::Server& server, int port)
{
    // In place of the library's default, SO_REUSEPORT, which lets a second server listen on the
    // port a test believes it holds. Every test server must bind this way: a connection in
    // TIME_WAIT left by a server with other options still blocks the port for a minute.
    server.set_socket_options([](socket_t fd) {
        const int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    if (port == 0)
        return server.bind_to_any_port("127.0.0.1");
    return server.bind_to_port("127.0.0.1", port) ? port : -1;
}

Service::Service(const std::string& cert, const std::string& key, int port)
    : m_state(std::make_unique<State>(cert, key))
{
    auto& server = m_state->server;
    // Handlers keep this raw pointer; the destructor joins the listening thread before m_state is
    // destroyed.
    State* state = m_state.get();
    // Records each request as "METHOD /path", query excluded.
    server.set_logger([this](const httplib::Request& request, const httplib::Response&) {
        m_requests.add(request.method + " " + request.path);
    });
    auto page_of = [state](const std::string& name) -> std::optional<std::string> {
        std::lock_guard lock(state->mutex);
        auto found = state->pages.find(name);
        if (found == state->pages.end())
            return std::nullopt;
        return found->second;
    };
    server.Get(R"(/page/(.+))", [page_of](const httplib::Request& request, httplib::Response& response) {
        auto html = page_of(request.matches[1]);
        if (!html) {
            response.status = 404;
            return;
        }
        response.set_content(*html, "text/html; charset=utf-8");
    });
    // A page that arrives late, so that a test sees the window before its first load ends.
    server.Get("/slow", [page_of](const httplib::Request& request, httplib::Response& response) {
        // A missing or non-numeric ms reads as 0; ms=9000 is clamped to a 5 s sleep.
        const int ms = std::clamp(std::atoi(request.get_param_value("ms").c_str()), 0, 5000);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        response.set_content(page_of(request.get_param_value("page")).value_or("<p>slow</p>"), "text/html");
    });
    server.Get("/redirect", [](const httplib::Request& request, httplib::Response& response) {
        response.set_redirect(request.get_param_value("to"), 302);
    });
    server.Get("/download", [](const httplib::Request& request, httplib::Response& response) {
        const std::string name = request.get_param_value("name");
        response.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
        response.set_content("download body of " + name + "\n", "application/octet-stream");
    });
    server.Post("/report", [this](const httplib::Request& request, httplib::Response& response) {
        m_reports.add(request.body);
        // Lets a page on another origin post its reports without the fetch being refused.
        response.set_header("Access-Control-Allow-Origin", "*");
        response.set_content("ok", "text/plain");
    });
    // Registered last, since routes are tried in registration order and this pattern matches every
    // path.
    server.Get(R"(/.*)", [state, this](const httplib::Request& request, httplib::Response& response) {
        // Logged before any hold, so a test can see a held request arrive while it still waits.
        m_requests.add("START " + request.path);
        std::unique_lock lock(state->mutex);
        if (state->held == request.path)
            state->released.wait_for(lock, 10s, [&] { return state->held != request.path; });
        auto found = state->paths.find(request.path);
        if (found == state->paths.end()) {
            response.status = 404;
            return;
        }
        response.set_content(found->second, "text/html; charset=utf-8");
    });
    m_port = bind_loopback(server, port);
    // On a failed bind m_port holds -1 and no thread starts; callers see it through port().
    if (m_port <= 0)
        return;
    m_thread = std::thread([&server] { server.listen_after_bind(); });
    // Waits up to 5 s for the listener so requests right after construction are not refused; past
    // that it carries on silently.
    for (auto until = Clock::now() + 5s; !server.is_running() && Clock::now() < until;)
        std::this_thread::sleep_for(5ms);
}

void Service::at(const std::string& path, std::string html)
{
    std::lock_guard lock(m_state->mutex);
    m_state->paths[path] = std::move(html);
}

void Service::hold(const std::string& path)
{
    std::lock_guard lock(m_state->mutex);
    m_state->held = path;
}

void Service::release()
{
    std::lock_guard lock(m_state->mutex);
    m_state->held.clear();
    m_state->released.notify_all();
}

Service::~Service()
{
    // Wakes a held handler first, so stop and join do not wait out its 10 s bound.
    release();
    m_state->server.stop();
    if (m_thread.joinable())
        m_thread.join();
}

httplib::SSLServer& Service::server() { return m_state->server; }

std::string Service::origin() const { return "https://127.0.0.1:" + std::to_string(m_port); }

void Service::page(const std::string& name, std::string html)
{
    std::lock_guard lock(m_state->mutex);
    m_state->pages[name] = std::move(html);
}

} // namespace loopback
