/*
 * Finds programs on PATH and runs one with its standard output captured. run spawns the program
 * with stdin and stderr on /dev/null and stdout on a pipe, reads the pipe to end of file keeping
 * at most output_limit bytes, then waits for the child; FileActions frees the spawn actions on
 * every return.
 */
#include "velnor/programs.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velnor::programs {

namespace {

    struct FileActions {
        posix_spawn_file_actions_t actions {};
        bool ready = posix_spawn_file_actions_init(&actions) == 0;
        FileActions() = default;
        FileActions(const FileActions&) = delete;
        FileActions& operator=(const FileActions&) = delete;
        ~FileActions()
        {
            if (ready)
                posix_spawn_file_actions_destroy(&actions);
        }
    };

} // namespace

std::optional<std::string> find(std::string_view name)
{
    const char* path = std::getenv("PATH");
    // Without PATH, /usr/bin and /bin are searched; empty entries are skipped rather than meaning
    // the working folder.
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const auto folder = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view {} : rest.substr(colon + 1);
        if (folder.empty())
            continue;
        std::string candidate = std::string(folder) + "/" + std::string(name);
        struct stat info { };
        // The candidate must be a regular file the caller may execute, so a folder with execute
        // permission never matches.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

std::optional<Ran> run(const std::string& program, const std::vector<std::string>& args, std::size_t output_limit)
{
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0)
        return std::nullopt;
    FileActions files;
    // Closing every descriptor above stderr in the child leaves it only the three standard
    // streams, including neither original pipe end.
    bool arranged = files.ready
        && posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0
        && posix_spawn_file_actions_adddup2(&files.actions, pipe_ends[1], STDOUT_FILENO) == 0
        && posix_spawn_file_actions_addopen(&files.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0
        && posix_spawn_file_actions_addclosefrom_np(&files.actions, STDERR_FILENO + 1) == 0;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    if (arranged && posix_spawn(&child, program.c_str(), &files.actions, nullptr, argv.data(), environ) != 0)
        arranged = false;
    ::close(pipe_ends[1]);
    if (!arranged) {
        ::close(pipe_ends[0]);
        return std::nullopt;
    }
    Ran ran;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(pipe_ends[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Reading goes on past the limit so the child never blocks on a full pipe; the surplus is
        // dropped.
        if (ran.output.size() < output_limit)
            ran.output.append(
                buffer, std::min<std::size_t>(static_cast<std::size_t>(n), output_limit - ran.output.size()));
    }
    ::close(pipe_ends[0]);
    int status = 0;
    pid_t waited;
    while ((waited = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) { }
    // exit_status is set only for a normal exit; a child ended by a signal leaves it untouched
    // here.
    if (waited == child && WIFEXITED(status))
        ran.exit_status = WEXITSTATUS(status);
    return ran;
}

} // namespace velnor::programs
