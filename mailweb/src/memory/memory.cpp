#include "memory/memory.hpp"

#include "velnor/file.hpp"
#include "velnor/programs.hpp"
#include "velnor/text.hpp"

#include <charconv>
#include <cstdlib>
#include <dirent.h>
#include <limits>
#include <memory>
#include <string>
#include <unistd.h>

namespace memory {

namespace {

    constexpr std::string_view WEBKIT_PREFIX = "com.apple.WebKit.";
    // A listing past this size is read to its end, so the program can finish, but not kept.
    constexpr std::size_t LISTING_LIMIT = 16 * 1024 * 1024;
    // /proc/N/stat and statm are a line each; anything longer is not what the kernel writes.
    constexpr std::size_t PROC_FILE_LIMIT = 64 * 1024;

    // ---- the listing ----------------------------------------------------------------------

    // The first `wanted` columns of a line, split at runs of Unicode white space.
    std::vector<std::string_view> columns(std::string_view line, std::size_t wanted)
    {
        std::vector<std::string_view> found;
        std::size_t start = std::string_view::npos;
        std::size_t at = 0;
        while (at < line.size() && found.size() < wanted) {
            // A bad byte is no white space (the listing was made valid before it gets here).
            const velnor::Character c = velnor::decode_utf8(line.substr(at));
            if (velnor::is_white_space(c.code_point)) {
                if (start != std::string_view::npos)
                    found.push_back(line.substr(start, at - start));
                start = std::string_view::npos;
            } else if (start == std::string_view::npos) {
                start = at;
            }
            at += c.length;
        }
        if (start != std::string_view::npos && found.size() < wanted)
            found.push_back(line.substr(start));
        return found;
    }

    // A decimal number that fits in 32 bits without sign; one leading "+" is allowed.
    std::optional<Pid> decimal(std::string_view text)
    {
        if (!text.empty() && text[0] == '+')
            text.remove_prefix(1);
        if (text.empty())
            return std::nullopt;
        std::uint64_t value = 0;
        for (char c : text) {
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
            if (value > std::numeric_limits<Pid>::max())
                return std::nullopt;
        }
        return static_cast<Pid>(value);
    }

    // ---- running the service manager ------------------------------------------------------

    // What the program wrote to its standard output; none when it could not be started.
    std::optional<std::string> run_for_output(const std::string& program, const std::vector<std::string>& args)
    {
        auto ran = velnor::programs::run(program, args, LISTING_LIMIT);
        if (!ran)
            return std::nullopt;
        return std::move(ran->output);
    }

    // ---- /proc ------------------------------------------------------------------------------

    std::optional<std::uint64_t> number(std::string_view text)
    {
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size())
            return std::nullopt;
        return value;
    }

    // The fields of a line separated by single spaces, at most `wanted` of them.
    std::vector<std::string_view> fields(std::string_view text, std::size_t wanted)
    {
        std::vector<std::string_view> found;
        while (found.size() < wanted) {
            while (!text.empty() && (text[0] == ' ' || text[0] == '\n'))
                text.remove_prefix(1);
            if (text.empty())
                break;
            const auto end = text.find_first_of(" \n");
            found.push_back(text.substr(0, end));
            text = end == std::string_view::npos ? std::string_view {} : text.substr(end);
        }
        return found;
    }

} // namespace

std::optional<Pid> service_line(std::string_view line)
{
    const auto found = columns(line, 3);
    if (found.size() < 3 || found[2].substr(0, WEBKIT_PREFIX.size()) != WEBKIT_PREFIX)
        return std::nullopt;
    const auto pid = decimal(found[0]);
    if (!pid || *pid == 0)
        return std::nullopt;
    return pid;
}

std::vector<Pid> parse_services(std::string_view listing)
{
    const std::string text = velnor::utf8_lossy(listing);
    std::vector<Pid> found;
    std::string_view rest = text;
    for (;;) {
        const auto newline = rest.find('\n');
        if (auto pid = service_line(rest.substr(0, newline)))
            found.push_back(*pid);
        if (newline == std::string_view::npos)
            break;
        rest.remove_prefix(newline + 1);
    }
    return found;
}

std::vector<Pid> webkit_services(Pid pid)
{
    // The service manager exists on macOS only; elsewhere the webview's processes are the
    // application's descendants and count through its family.
    const auto program = velnor::programs::find("launchctl");
    if (!program)
        return {};
    const auto output = run_for_output(*program, { "print", "pid/" + std::to_string(pid) });
    if (!output)
        return {};
    return parse_services(*output);
}

std::optional<Process> read_process(Pid pid, std::string_view stat, std::string_view statm, std::uint64_t page_size)
{
    // The command name in parentheses may hold spaces and parentheses of its own; the fields
    // after it start at the last ")".
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos)
        return std::nullopt;
    const auto after = fields(stat.substr(close + 1), 2);
    const auto sizes = fields(statm, 2);
    if (after.size() < 2 || sizes.size() < 2)
        return std::nullopt;
    const auto parent = number(after[1]);
    const auto pages = number(sizes[1]);
    if (!parent || !pages || *parent > std::numeric_limits<Pid>::max())
        return std::nullopt;
    Process process;
    process.pid = pid;
    // Parent 0 stands for "none": the first process and the kernel's threads.
    if (*parent != 0)
        process.parent = static_cast<Pid>(*parent);
    process.resident = *pages > std::numeric_limits<std::uint64_t>::max() / std::max<std::uint64_t>(page_size, 1)
        ? std::numeric_limits<std::uint64_t>::max()
        : *pages * page_size;
    return process;
}

std::vector<Process> snapshot()
{
    std::vector<Process> processes;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc)
        return processes;
    const long page = ::sysconf(_SC_PAGESIZE);
    const std::uint64_t page_size = page > 0 ? static_cast<std::uint64_t>(page) : 4096;
    while (const dirent* entry = ::readdir(proc.get())) {
        const auto pid = decimal(entry->d_name);
        if (!pid || entry->d_name[0] == '+' || *pid == 0)
            continue;
        const std::string folder = std::string("/proc/") + entry->d_name;
        const auto stat = velnor::read_bounded(folder + "/stat", PROC_FILE_LIMIT);
        const auto statm = velnor::read_bounded(folder + "/statm", PROC_FILE_LIMIT);
        if (!stat || !statm)
            continue;
        if (auto process = read_process(*pid, *stat, *statm, page_size))
            processes.push_back(*process);
    }
    return processes;
}

ParentMap parents(const std::vector<Process>& processes)
{
    ParentMap map;
    for (const auto& process : processes) {
        if (process.parent)
            map[process.pid] = *process.parent;
    }
    return map;
}

std::set<Pid> family(const ParentMap& parents, Pid root)
{
    std::set<Pid> members { root };
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [child, parent] : parents) {
            if (members.count(parent) && members.insert(child).second)
                grew = true;
        }
    }
    return members;
}

std::uint64_t total(const std::vector<Process>& processes, Pid self, const std::vector<Pid>& services)
{
    auto members = family(parents(processes), self);
    members.insert(services.begin(), services.end());
    std::uint64_t sum = 0;
    for (const auto& process : processes) {
        if (members.count(process.pid))
            sum = process.resident > UINT64_MAX - sum ? UINT64_MAX : sum + process.resident;
    }
    return sum;
}

std::uint64_t report(Pid self)
{
    const auto processes = snapshot();
    return total(processes, self, webkit_services(self));
}

std::uint64_t mail_memory() { return report(static_cast<Pid>(::getpid())); }

} // namespace memory
