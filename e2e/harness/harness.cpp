/*
 * Runs the processes behind the end-to-end tests and reads what they leave behind. `start` forks
 * and execs a program; `run` pipes its output back and reaps it; `Display` starts Xvfb and, if
 * asked, openbox; `Driver` keeps a launched program and a thread that collects its output line by
 * line. `Sandbox` builds a private temporary tree and the environment that points programs into
 * it. `Peak` samples a value on its own thread, and the window helpers poll `xdotool` against the
 * environment they are given.
 */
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

// The process's own environment, which `current_environment` copies entry by entry.
extern char** environ;

namespace e2e {

// ---- processes ----------------------------------------------------------------------------------

namespace {

    // Owns copies of the strings so that the `char*` array handed to `execve` stays valid, and
    // ends that array with the null pointer `execve` requires.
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
        // A failed `chdir` exits with 127, the same code as a failed exec, so `reap` reports both
        // the same way.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(127);
        if (out >= 0)
            dup2(out, STDOUT_FILENO);
        // Standard input comes from /dev/null, so no child can wait on the test's terminal.
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0)
            dup2(null, STDIN_FILENO);
        // Pipes here are opened `O_CLOEXEC`; clearing that flag on `keep_fd` alone lets Xvfb keep
        // the `-displayfd` write end across the exec.
        if (keep_fd >= 0)
            fcntl(keep_fd, F_SETFD, 0);
        execve(args.pointers[0], args.pointers.data(), envp.pointers.data());
        _exit(127);
    }

    // Polls every 10 ms. It returns the exit code, or 128 plus the signal number for a killed
    // child (SIGKILL, 9, gives 137), -1 when `waitpid` fails, and nullopt when the limit passes
    // with the child still running.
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

    // Asks with SIGTERM and allows 3 s, then sends SIGKILL and waits up to 3 s more.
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

    // Splits PATH at colons and skips empty entries, so "/a::/b" tries "/a" and then "/b". If no
    // executable is found, the bare name comes back, and `execve` will then fail in the child.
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

// Strips trailing newlines and spaces only; `xdotool` output "4194305\n" becomes "4194305".
std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Empty lines are dropped, so "a\n\nb" gives {"a", "b"}. The `min` keeps a last line that has no
// newline.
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
        // Matches "FIELD:" at the start of a line; `stoull` skips the whitespace and stops at "
        // kB", so "Threads:\t42" gives 42. It returns nullopt if the process is gone or the field
        // is absent.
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
    // Converts kilobytes to bytes: 12345 kB becomes 12,641,280.
    return *kilobytes * 1024;
}

std::optional<std::uint64_t> threads(int pid) { return status_number(pid, "Threads"); }

// The thread samples once at once and then after each `every`; `m_peak` only ever rises, so tests
// read the highest value seen so far.
Peak::Peak(std::function<std::uint64_t()> sample, std::chrono::milliseconds every)
    : m_thread([this, sample = std::move(sample), every] {
        while (!m_stop) {
            const auto value = sample();
            if (value > m_peak)
                m_peak = value;
            std::this_thread::sleep_for(every);
        }
    })
{
}

// The join can wait up to one `every` while the thread finishes its sleep.
Peak::~Peak()
{
    m_stop = true;
    m_thread.join();
}

PeakResident::PeakResident(int pid)
    : Peak([pid] { return resident(pid).value_or(0); }, 50ms)
{
}

// Reads until end of file and only then reaps, for up to 10 s; the exit status is dropped. A
// failed pipe gives an empty string.
std::string run(const std::vector<std::string>& argv, const Environment& env)
{
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        return {};
    std::vector<std::string> resolved = argv;
    // `execve` does not search PATH, so the program is resolved first.
    resolved[0] = find_program(argv[0]);
    const int pid = start(resolved, env, pipe_fds[1]);
    // The parent closes its write end so that the read loop sees end of file once the child's copy
    // closes.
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
    // With `-displayfd`, Xvfb picks a free display itself and writes its number and a newline to
    // that descriptor.
    m_xvfb = start({ find_program("Xvfb"), "-displayfd", std::to_string(pipe_fds[1]), "-screen", "0", "1280x900x24",
                       "-nolisten", "tcp" },
        current_environment(), -1, "", pipe_fds[1]);
    close(pipe_fds[1]);
    pollfd poll_fd { pipe_fds[0], POLLIN, 0 };
    std::string number;
    const auto deadline = Clock::now() + 10s;
    // Waits up to 10 s in 100 ms polls and stops at the first newline or at end of file.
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
    // Without a complete number, `m_name` stays unset and openbox is not started.
    if (number.empty() || number.find('\n') == std::string::npos)
        return;
    // "3\n" becomes ":3".
    m_name = ":" + number.substr(0, number.find('\n'));
    if (window_manager) {
        auto env = current_environment();
        env.push_back("DISPLAY=" + m_name);
        m_openbox = start({ find_program("openbox"), "--sm-disable" }, env, -1);
        // openbox manages the screen once it has published its desktops on the root window.
        const auto ready = Clock::now() + 5s;
        while (Clock::now() < ready) {
            const std::string out = run({ "xdotool", "get_num_desktops" }, env);
            // A count of desktops starting with 1 to 9 means openbox is up. After 5 s the loop
            // gives up without reporting it.
            if (!out.empty() && out[0] >= '1' && out[0] <= '9')
                break;
            std::this_thread::sleep_for(50ms);
        }
    }
}

Display::~Display()
{
    // openbox goes first because it is a client of the Xvfb server.
    stop(m_openbox);
    stop(m_xvfb);
}

// ---- Service ------------------------------------------------------------------------------------

Service::Service(int port)
    : loopback::Service(VELNOR_E2E_CERT, VELNOR_E2E_KEY, port)
{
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
    // Only complete lines reach `m_output`; a last piece with no newline before end of file is
    // never added.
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
    // Terminating first lets the child's write end close, so `read` returns 0 and the join can
    // finish.
    terminate();
    if (m_reader.joinable())
        m_reader.join();
    if (m_stdout >= 0)
        close(m_stdout);
}

std::optional<int> Driver::wait_exit(std::chrono::milliseconds limit)
{
    // A result is kept once known. A timeout leaves `m_status` empty, so a later call waits again.
    if (!m_status && m_pid > 0)
        m_status = reap(m_pid, limit);
    return m_status;
}

void Driver::terminate()
{
    if (!m_status && m_pid > 0) {
        stop(m_pid);
        // After a forced stop the status is recorded as -1, not as the child's real code, and
        // later calls to `wait_exit` return it.
        m_status = -1;
    }
}

// ---- Sandbox ------------------------------------------------------------------------------------

Sandbox::Sandbox()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "velnor-e2e-XXXXXX").string();
    // `mkdtemp` replaces the XXXXXX. On failure `m_root` stays empty, which `DesktopTest::SetUp`
    // asserts against.
    if (!mkdtemp(pattern.data()))
        return;
    m_root = pattern;
    for (const char* dir : { "home", "config", "cache", "data", "bin", "downloads", "assets" })
        std::filesystem::create_directories(m_root / dir);
    std::filesystem::create_directories(m_root / "run");
    // The XDG base directory rules require the runtime directory to be private to its owner.
    chmod((m_root / "run").c_str(), 0700);
    // `environment` puts bin first on PATH, so calls to xdg-open land in opened.log, one line per
    // call with its arguments joined by spaces.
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
    // With VELNOR_E2E_KEEP set the tree is left on disk for inspection; removal errors are
    // ignored.
    if (!m_root.empty() && !std::getenv("VELNOR_E2E_KEEP"))
        std::filesystem::remove_all(m_root, ignored);
}

Environment Sandbox::environment(const std::string& display) const
{
    // "XDG_" drops every XDG variable, including ones not added back below.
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

// A missing log gives an empty list.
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
    // Re-reads every 50 ms and returns the last read even if `done` never held.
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

// `xdotool search --name` matches `title` as a pattern and prints one window id per line.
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
    // Returns as soon as `count` windows show; on timeout it returns the last, possibly shorter,
    // list.
    for (auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(LOOK_EVERY)) {
        found = windows(env, title);
        if (found.size() >= count)
            break;
    }
    return found;
}

// Skipping `besides` finds a new window with the same title as one already shown; it returns empty
// when the limit passes.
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
        // Returns the last active id seen, even when it never matched `expected`.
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
    // ImageMagick's `import` captures the root window; the path is returned whether or not the
    // capture succeeded.
    run({ "import", "-window", "root", path }, env);
    return path;
}

} // namespace e2e
