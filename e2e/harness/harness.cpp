#include "harness.hpp"

#include <httplib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

extern char** environ;

namespace e2e {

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

bool Lines::contains(const std::string& prefix) { return wait(prefix, 0ms).has_value(); }

std::vector<std::string> Lines::all()
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

// ---- processes ----------------------------------------------------------------------------------

namespace {

    struct CStrings {
        explicit CStrings(const std::vector<std::string>& strings)
            : owned(strings)
        {
            for (auto& s : owned)
                pointers.push_back(s.data());
            pointers.push_back(nullptr);
        }
        std::vector<std::string> owned;
        std::vector<char*> pointers;
    };

    // fork + exec with an optional working directory and standard output to `out` (or not).
    int start(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out,
        const std::string& cwd = "", int keep_fd = -1)
    {
        CStrings args(argv), envp(env);
        const pid_t pid = fork();
        if (pid != 0)
            return pid;
        // Nothing a test starts outlives it, even when the test is killed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(127);
        if (out >= 0)
            dup2(out, STDOUT_FILENO);
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0)
            dup2(null, STDIN_FILENO);
        if (keep_fd >= 0)
            fcntl(keep_fd, F_SETFD, 0);
        execve(args.pointers[0], args.pointers.data(), envp.pointers.data());
        _exit(127);
    }

    std::optional<int> reap(int pid, std::chrono::milliseconds limit)
    {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            int status = 0;
            const pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            if (done < 0)
                return -1;
            if (Clock::now() > deadline)
                return std::nullopt;
            std::this_thread::sleep_for(10ms);
        }
    }

    void stop(int pid)
    {
        if (pid <= 0)
            return;
        kill(pid, SIGTERM);
        if (!reap(pid, 3s)) {
            kill(pid, SIGKILL);
            reap(pid, 3s);
        }
    }

    std::string find_program(const std::string& name)
    {
        const char* path = std::getenv("PATH");
        std::string rest = path ? path : "/usr/bin:/bin";
        std::size_t start = 0;
        while (start <= rest.size()) {
            const auto end = rest.find(':', start);
            const std::string dir = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
            const std::string candidate = dir + "/" + name;
            if (!dir.empty() && access(candidate.c_str(), X_OK) == 0)
                return candidate;
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        return name;
    }

} // namespace

Environment current_environment()
{
    Environment env;
    for (char** entry = environ; *entry; ++entry)
        env.emplace_back(*entry);
    return env;
}

// ---- text ---------------------------------------------------------------------------------------

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const auto end = std::min(text.find('\n', start), text.size());
        if (end > start)
            lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

namespace {

    // The number after "FIELD:" in /proc/PID/status.
    std::optional<std::uint64_t> status_number(int pid, const std::string& field)
    {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(field + ":", 0) == 0)
                return std::stoull(line.substr(field.size() + 1));
        }
        return std::nullopt;
    }

} // namespace

std::optional<std::uint64_t> resident(int pid)
{
    auto kilobytes = status_number(pid, "VmRSS"); // "VmRSS:   12345 kB"
    if (!kilobytes)
        return std::nullopt;
    return *kilobytes * 1024;
}

std::optional<std::uint64_t> threads(int pid) { return status_number(pid, "Threads"); }

PeakResident::PeakResident(int pid)
    : m_thread([this, pid] {
        while (!m_stop) {
            const auto now = resident(pid).value_or(0);
            if (now > m_peak)
                m_peak = now;
            std::this_thread::sleep_for(50ms);
        }
    })
{
}

PeakResident::~PeakResident()
{
    m_stop = true;
    m_thread.join();
}

std::string run(const std::vector<std::string>& argv, const Environment& env)
{
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        return {};
    std::vector<std::string> resolved = argv;
    resolved[0] = find_program(argv[0]);
    const int pid = start(resolved, env, pipe_fds[1]);
    close(pipe_fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(got));
    close(pipe_fds[0]);
    reap(pid, 10s);
    return out;
}

// ---- Display ------------------------------------------------------------------------------------

Display::Display(bool window_manager)
{
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        return;
    m_xvfb = start({ find_program("Xvfb"), "-displayfd", std::to_string(pipe_fds[1]), "-screen", "0", "1280x900x24",
                       "-nolisten", "tcp" },
        current_environment(), -1, "", pipe_fds[1]);
    close(pipe_fds[1]);
    pollfd poll_fd { pipe_fds[0], POLLIN, 0 };
    std::string number;
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline && number.find('\n') == std::string::npos) {
        if (poll(&poll_fd, 1, 100) > 0) {
            char buffer[32];
            const ssize_t got = read(pipe_fds[0], buffer, sizeof buffer);
            if (got <= 0)
                break;
            number.append(buffer, static_cast<std::size_t>(got));
        }
    }
    close(pipe_fds[0]);
    if (number.empty() || number.find('\n') == std::string::npos)
        return;
    m_name = ":" + number.substr(0, number.find('\n'));
    if (window_manager) {
        auto env = current_environment();
        env.push_back("DISPLAY=" + m_name);
        m_openbox = start({ find_program("openbox"), "--sm-disable" }, env, -1);
        // openbox manages the screen once it has published its desktops on the root window.
        const auto ready = Clock::now() + 5s;
        while (Clock::now() < ready) {
            const std::string out = run({ "xdotool", "get_num_desktops" }, env);
            if (!out.empty() && out[0] >= '1' && out[0] <= '9')
                break;
            std::this_thread::sleep_for(50ms);
        }
    }
}

Display::~Display()
{
    stop(m_openbox);
    stop(m_xvfb);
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

Service::Service(int port)
    : Service(VELNOR_E2E_CERT, VELNOR_E2E_KEY, port)
{
}

Service::Service(const std::string& cert, const std::string& key, int port)
    : m_state(std::make_unique<State>(cert, key))
{
    auto& server = m_state->server;
    State* state = m_state.get();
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
        response.set_header("Access-Control-Allow-Origin", "*");
        response.set_content("ok", "text/plain");
    });
    server.Get(R"(/.*)", [state, this](const httplib::Request& request, httplib::Response& response) {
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
    if (m_port <= 0)
        return;
    m_thread = std::thread([&server] { server.listen_after_bind(); });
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

// ---- Driver -------------------------------------------------------------------------------------

Driver::Driver(const std::vector<std::string>& args, const Environment& env, const std::string& cwd)
{
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        return;
    m_pid = start(args, env, pipe_fds[1], cwd);
    close(pipe_fds[1]);
    m_stdout = pipe_fds[0];
    m_reader = std::thread([this] {
        std::string pending;
        char buffer[4096];
        ssize_t got;
        while ((got = read(m_stdout, buffer, sizeof buffer)) > 0) {
            pending.append(buffer, static_cast<std::size_t>(got));
            std::size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                m_output.add(pending.substr(0, end));
                pending.erase(0, end + 1);
            }
        }
    });
}

Driver::~Driver()
{
    terminate();
    if (m_reader.joinable())
        m_reader.join();
    if (m_stdout >= 0)
        close(m_stdout);
}

std::optional<int> Driver::wait_exit(std::chrono::milliseconds limit)
{
    if (!m_status && m_pid > 0)
        m_status = reap(m_pid, limit);
    return m_status;
}

void Driver::terminate()
{
    if (!m_status && m_pid > 0) {
        stop(m_pid);
        m_status = -1;
    }
}

// ---- Sandbox ------------------------------------------------------------------------------------

Sandbox::Sandbox()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "velnor-e2e-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        return;
    m_root = pattern;
    for (const char* dir : { "home", "config", "cache", "data", "bin", "downloads", "assets" })
        std::filesystem::create_directories(m_root / dir);
    std::filesystem::create_directories(m_root / "run");
    chmod((m_root / "run").c_str(), 0700);
    const auto opener = m_root / "bin" / "xdg-open";
    {
        std::ofstream out(opener);
        out << "#!/bin/sh\n# Records what the application handed to the system opener.\nprintf '%s\\n' \"$*\" >> '"
            << (m_root / "opened.log").string() << "'\n";
    }
    chmod(opener.c_str(), 0755);
}

Sandbox::~Sandbox()
{
    std::error_code ignored;
    if (!m_root.empty() && !std::getenv("VELNOR_E2E_KEEP"))
        std::filesystem::remove_all(m_root, ignored);
}

Environment Sandbox::environment(const std::string& display) const
{
    static const char* const replaced[] = { "DISPLAY=", "WAYLAND_DISPLAY=", "HOME=", "XDG_",
        "PATH=", "DBUS_SESSION_BUS_ADDRESS=", "GSETTINGS_BACKEND=", "NO_AT_BRIDGE=" };
    Environment env;
    for (const auto& entry : current_environment()) {
        bool drop = false;
        for (const char* prefix : replaced)
            drop = drop || entry.rfind(prefix, 0) == 0;
        if (!drop)
            env.push_back(entry);
    }
    const char* path = std::getenv("PATH");
    env.push_back("PATH=" + (m_root / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
    env.push_back("DISPLAY=" + display);
    env.push_back("HOME=" + (m_root / "home").string());
    env.push_back("XDG_CONFIG_HOME=" + (m_root / "config").string());
    env.push_back("XDG_CACHE_HOME=" + (m_root / "cache").string());
    env.push_back("XDG_DATA_HOME=" + (m_root / "data").string());
    env.push_back("XDG_RUNTIME_DIR=" + (m_root / "run").string());
    env.push_back("GSETTINGS_BACKEND=memory");
    env.push_back("NO_AT_BRIDGE=1");
    // No session bus: nothing may start one behind the test's back.
    env.push_back("DBUS_SESSION_BUS_ADDRESS=disabled:");
    return env;
}

std::vector<std::string> Sandbox::opened()
{
    std::vector<std::string> lines;
    std::ifstream in(m_root / "opened.log");
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> Sandbox::opened_until(
    const std::function<bool(const std::vector<std::string>&)>& done, std::chrono::milliseconds limit)
{
    std::vector<std::string> lines;
    for (auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(50ms)) {
        lines = opened();
        if (done(lines))
            break;
    }
    return lines;
}

// ---- the display, through xdotool ---------------------------------------------------------------

namespace {

    // Each look walks the display's whole window tree; looking more often only takes the X
    // server from the program under test.
    constexpr auto LOOK_EVERY = 100ms;

} // namespace

std::vector<std::string> windows(const Environment& env, const std::string& title, bool visible_only)
{
    std::vector<std::string> argv { "xdotool", "search" };
    if (visible_only)
        argv.push_back("--onlyvisible");
    argv.insert(argv.end(), { "--name", title });
    return lines_of(run(argv, env));
}

std::vector<std::string> wait_windows(
    const Environment& env, const std::string& title, std::size_t count, std::chrono::milliseconds limit)
{
    std::vector<std::string> found;
    for (auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(LOOK_EVERY)) {
        found = windows(env, title);
        if (found.size() >= count)
            break;
    }
    return found;
}

std::string wait_window(
    const Environment& env, const std::string& title, std::chrono::milliseconds limit, const std::string& besides)
{
    for (auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(LOOK_EVERY)) {
        for (const auto& window : windows(env, title)) {
            if (window != besides)
                return window;
        }
    }
    return {};
}

std::string wait_active_window(const Environment& env, const std::string& expected, std::chrono::milliseconds limit)
{
    std::string active;
    for (auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(LOOK_EVERY)) {
        active = trimmed(run({ "xdotool", "getactivewindow" }, env));
        if (active == expected)
            break;
    }
    return active;
}

std::string screenshot(const Environment& env, const std::string& file_name)
{
    std::filesystem::create_directories(VELNOR_E2E_SHOTS);
    const std::string path = std::string(VELNOR_E2E_SHOTS) + "/" + file_name;
    run({ "import", "-window", "root", path }, env);
    return path;
}

} // namespace e2e
