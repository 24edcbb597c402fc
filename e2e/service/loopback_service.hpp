#pragma once

// The loopback HTTPS service that the end-to-end tests serve their pages from and that the demo
// mail service grows from, with the small pieces both need: lines waited for across threads,
// a loopback bind that no second server shares, and text replacement.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
class SSLServer;
}

namespace loopback {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Lines that arrive from another thread, waited for with a bound.
class Lines {
public:
    void add(std::string line);
    // The first line (from `from` on) that starts with `prefix`, or none after `limit`.
    std::optional<std::string> wait(const std::string& prefix, std::chrono::milliseconds limit, std::size_t from = 0);
    bool contains(const std::string& prefix);
    std::vector<std::string> all();

private:
    std::mutex m_mutex;
    std::condition_variable m_added;
    std::vector<std::string> m_lines;
};

// Binds a test server to `port` on 127.0.0.1 (0: any free port) and answers the port, or -1.
// With SO_REUSEADDR, so that a port an earlier run left connections waiting on (TIME_WAIT)
// binds at once, while a port another server listens on stays refused.
int bind_loopback(httplib::Server& server, int port);

// A loopback HTTPS service for tests and for programs grown from it: pages registered by path,
// requests that can be held back, and what pages post to "/report" kept line by line.
class Service {
public:
    using Handler = std::function<std::string(const std::string& path)>;
    // `port` 0 takes any free port.
    Service(const std::string& cert, const std::string& key, int port = 0);
    ~Service();
    int port() const { return m_port; }
    std::string origin() const;
    // Pages served at "/page/<name>".
    void page(const std::string& name, std::string html);
    Lines& reports() { return m_reports; }
    // Any other path: the page registered for it with `at`, whatever the query.
    void at(const std::string& path, std::string html);
    // Requests for `path` wait until `release` (at most 10 s); every request path is recorded
    // in `requests` as "GET /path".
    void hold(const std::string& path);
    void release();
    Lines& requests() { return m_requests; }
    // For programs grown from this service (the demo mail service): routes of their own go
    // in through the server's pre-routing handler, ahead of the catch-all above.
    httplib::SSLServer& server();

    struct State;

private:
    std::unique_ptr<State> m_state;
    std::thread m_thread;
    int m_port = 0;
    Lines m_reports;
    Lines m_requests;
};

// Every `from` in the text replaced by `to`, left to right; a replacement is not searched again.
std::string replace_all(std::string text, const std::string& from, const std::string& to);

} // namespace loopback
