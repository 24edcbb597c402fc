#include "defaultapp/services.hpp"

#include "velnor/programs.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace defaultapp::sys {

namespace {

    // What `xdg-mime` answers is one desktop entry name; anything longer is not read.
    constexpr std::size_t OUTPUT_LIMIT = 4096;
    constexpr Status NOT_RUN = -1;

    // The type identifiers the claim uses, and the MIME types the handler database knows them by.
    constexpr std::array<std::pair<std::string_view, std::string_view>, 2> MIME_TYPES { {
        { "com.microsoft.outlook.msg", "application/vnd.ms-outlook" },
        { "com.apple.mail.email", "message/rfc822" },
    } };

    struct Outcome {
        Status status = NOT_RUN;
        std::string output;
    };

    // Runs `xdg-mime` with `args` as its own arguments: no shell, no input, its error output
    // dropped, no descriptor of ours passed on. The exit status, or NOT_RUN.
    Outcome xdg_mime(const std::vector<std::string>& args)
    {
        const auto program = velnor::programs::find("xdg-mime");
        if (!program)
            return {};
        int pipe_ends[2];
        if (::pipe2(pipe_ends, O_CLOEXEC) != 0)
            return {};
        velnor::programs::FileActions files;
        bool arranged = files.ready
            && posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0
            && posix_spawn_file_actions_adddup2(&files.actions, pipe_ends[1], STDOUT_FILENO) == 0
            && posix_spawn_file_actions_addopen(&files.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0
            && posix_spawn_file_actions_addclosefrom_np(&files.actions, STDERR_FILENO + 1) == 0;
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program->c_str()));
        for (const auto& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        pid_t child = -1;
        if (arranged && posix_spawn(&child, program->c_str(), &files.actions, nullptr, argv.data(), environ) != 0)
            arranged = false;
        ::close(pipe_ends[1]);
        if (!arranged) {
            ::close(pipe_ends[0]);
            return {};
        }
        Outcome outcome;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(pipe_ends[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            // Read to the end all the same, so the program never blocks on a full pipe.
            if (outcome.output.size() < OUTPUT_LIMIT)
                outcome.output.append(
                    buffer, std::min<std::size_t>(static_cast<std::size_t>(n), OUTPUT_LIMIT - outcome.output.size()));
        }
        ::close(pipe_ends[0]);
        int status = 0;
        pid_t waited;
        while ((waited = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) { }
        if (waited != child || !WIFEXITED(status))
            outcome.status = NOT_RUN;
        else
            outcome.status = WEXITSTATUS(status);
        return outcome;
    }

    std::string scheme_type(std::string_view scheme) { return "x-scheme-handler/" + std::string(scheme); }

    // The first line of what `xdg-mime query default` printed, without surrounding blanks.
    std::optional<std::string> first_line(std::string_view output)
    {
        output = output.substr(0, output.find('\n'));
        while (!output.empty() && (output.front() == ' ' || output.front() == '\t'))
            output.remove_prefix(1);
        while (!output.empty() && (output.back() == ' ' || output.back() == '\t' || output.back() == '\r'))
            output.remove_suffix(1);
        if (output.empty())
            return std::nullopt;
        return std::string(output);
    }

    class XdgMime final : public Services {
    public:
        std::optional<std::string> default_role_handler(std::string_view uti) const override
        {
            const auto mime = mime_type_for(uti);
            if (!mime)
                return std::nullopt;
            const auto outcome = xdg_mime({ "query", "default", *mime });
            if (outcome.status != 0)
                return std::nullopt;
            return first_line(outcome.output);
        }

        Status set_default_role_handler(std::string_view uti, std::string_view handler) const override
        {
            const auto mime = mime_type_for(uti);
            if (!mime)
                return NOT_RUN;
            return xdg_mime({ "default", std::string(handler), *mime }).status;
        }

        Status set_default_handler_for_url_scheme(std::string_view scheme, std::string_view handler) const override
        {
            return xdg_mime({ "default", std::string(handler), scheme_type(scheme) }).status;
        }
    };

} // namespace

std::optional<std::string> mime_type_for(std::string_view uti)
{
    for (const auto& [type, mime] : MIME_TYPES) {
        if (type == uti)
            return std::string(mime);
    }
    return std::nullopt;
}

const Services& system()
{
    static const XdgMime services;
    return services;
}

} // namespace defaultapp::sys
