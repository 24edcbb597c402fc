// The folders an install makes beside the prefix, and what a start does with them when an
// install was cut short (a killed process, a crash between the two renames of the fallback
// swap): an old tree left without its prefix is put back, the rest is removed.
//
// Threat: the prefix's parent folder is shared with whatever else lives there (a home folder,
// /opt), and a name that looks like ours may be someone's data, or a symbolic link into it. Only
// a real folder whose name is exactly one we make and that holds the marker the install writes
// first is removed, and the removal works through descriptors opened without following links,
// so no link, at the top or inside, is followed.

#include "descriptor.hpp"
#include "shell/update.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

namespace fs = std::filesystem;

namespace shell::update {

namespace {

    constexpr std::string_view UPDATE_INFIX = ".update-";
    // The old tree's name inside an update folder while the fallback swap runs.
    constexpr const char* OLD_IN_WORK = "old";
    constexpr std::string_view OLD_INFIX = ".old-";
    // mkdtemp replaces these with letters and digits.
    constexpr std::string_view TEMPLATE = "XXXXXX";
    // A release is a few folders deep; a deeper leftover is left rather than holding one open
    // descriptor per level.
    constexpr int MAX_DEPTH = 128;

    bool is_alphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

    // The names in the folder open as `fd`, "." and ".." left out; none when it cannot be read.
    std::optional<std::vector<std::string>> names_in(int fd)
    {
        const int own = dup(fd);
        if (own < 0)
            return std::nullopt;
        DIR* folder = fdopendir(own);
        if (!folder) {
            close(own);
            return std::nullopt;
        }
        std::vector<std::string> names;
        errno = 0;
        while (const dirent* entry = readdir(folder)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..")
                names.emplace_back(name);
        }
        const bool failed = errno != 0;
        closedir(folder);
        if (failed)
            return std::nullopt;
        return names;
    }

    // Removes the folder `name` in the folder open as `parent`, and everything in it. Each folder
    // is opened with O_NOFOLLOW, so a link swapped in for one fails to open instead of being
    // entered; links inside are removed as the names they are.
    bool remove_tree_at(int parent, const std::string& name, int depth)
    {
        if (depth > MAX_DEPTH)
            return false;
        Descriptor folder { openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) };
        if (folder.fd < 0)
            return false;
        // A folder left without search permission (an archive may carry one) is opened up first.
        struct stat info { };
        if (fstat(folder.fd, &info) == 0 && (info.st_mode & 0700) != 0700)
            fchmod(folder.fd, (info.st_mode & 07777) | 0700);
        const auto names = names_in(folder.fd);
        if (!names)
            return false;
        bool whole = true;
        for (const auto& child : *names) {
            if (unlinkat(folder.fd, child.c_str(), 0) == 0)
                continue;
            if (errno != EISDIR || !remove_tree_at(folder.fd, child, depth + 1))
                whole = false;
        }
        return whole && unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
    }

    // Whether the folder `name` in the folder open as `parent` is a real folder holding our
    // marker: a regular file (not a link) with exactly the marker's text.
    bool is_marked(int parent, const std::string& name)
    {
        Descriptor folder { openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) };
        if (folder.fd < 0)
            return false;
        const std::string marker_name(UPDATE_MARKER);
        Descriptor marker { openat(folder.fd, marker_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK) };
        struct stat info { };
        if (marker.fd < 0 || fstat(marker.fd, &info) != 0 || !S_ISREG(info.st_mode)
            || static_cast<std::size_t>(info.st_size) != UPDATE_MARKER_TEXT.size())
            return false;
        std::string text(UPDATE_MARKER_TEXT.size(), '\0');
        return read(marker.fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())
            && text == UPDATE_MARKER_TEXT;
    }

    struct Beside {
        std::string prefix_name;
        Descriptor parent;
        std::vector<std::string> names;
    };

    Result<Beside> look_beside(const fs::path& prefix)
    {
        const auto normal = prefix.lexically_normal();
        const auto folder = normal.has_filename() ? normal : normal.parent_path();
        Beside beside;
        beside.prefix_name = folder.filename().string();
        if (beside.prefix_name.empty() || beside.prefix_name == "." || beside.prefix_name == "..")
            return Error { "the install prefix has no name to find its leftovers by" };
        beside.parent.fd = open(folder.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (beside.parent.fd < 0)
            return Error { "the install prefix's folder cannot be opened: " + velnor::os_error_text(errno) };
        auto names = names_in(beside.parent.fd);
        if (!names)
            return Error { "the install prefix's folder cannot be read" };
        beside.names = std::move(*names);
        std::sort(beside.names.begin(), beside.names.end());
        return beside;
    }

} // namespace

namespace detail {

    std::string update_folder_pattern(const fs::path& prefix)
    {
        return (prefix.parent_path() / ("." + prefix.filename().string() + std::string(UPDATE_INFIX))).string()
            + std::string(TEMPLATE);
    }

    fs::path old_tree(const fs::path& prefix, long pid, unsigned counter)
    {
        auto aside = prefix;
        aside += std::string(OLD_INFIX) + std::to_string(pid) + "-" + std::to_string(counter);
        return aside;
    }

} // namespace detail

bool is_leftover_name(std::string_view name, std::string_view prefix_name)
{
    if (prefix_name.empty())
        return false;
    // ".NAME.update-" and six letters or digits.
    const auto hidden = "." + std::string(prefix_name) + std::string(UPDATE_INFIX);
    if (!name.starts_with(hidden))
        return false;
    const auto rest = name.substr(hidden.size());
    return rest.size() == TEMPLATE.size() && std::all_of(rest.begin(), rest.end(), is_alphanumeric);
}

Result<bool> restore_interrupted_swap(const fs::path& prefix)
{
    // Only a missing prefix is looked into, so an install whose parent folder cannot be listed
    // still works.
    struct stat info { };
    if (lstat(prefix.c_str(), &info) == 0 || errno != ENOENT)
        return false;
    auto beside = look_beside(prefix);
    if (!beside)
        return beside.error();
    // The fallback swap moved the old tree into its marked update folder; with more than one
    // such folder there is no telling which is the installed version, so none is picked.
    std::vector<std::string> candidates;
    for (const auto& name : beside->names) {
        if (!is_leftover_name(name, beside->prefix_name) || !is_marked(beside->parent.fd, name))
            continue;
        const auto old = name + "/" + OLD_IN_WORK;
        if (fstatat(beside->parent.fd, old.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode))
            candidates.push_back(old);
    }
    if (candidates.size() != 1)
        return Error { "the install prefix is missing and no single interrupted update holds it" };
    if (renameat(beside->parent.fd, candidates.front().c_str(), beside->parent.fd, beside->prefix_name.c_str()) != 0)
        return Error { "the installed version could not be put back from " + candidates.front() + ": "
            + velnor::os_error_text(errno) };
    return true;
}

Result<std::vector<std::string>> remove_leftovers(const fs::path& prefix)
{
    // An old tree waiting in an update folder is the installed version: it goes back first,
    // and nothing is swept while the prefix is missing.
    if (auto restored = restore_interrupted_swap(prefix); !restored)
        return restored.error();
    auto beside = look_beside(prefix);
    if (!beside)
        return beside.error();

    std::vector<std::string> removed;
    std::string kept;
    for (const auto& name : beside->names) {
        if (!is_leftover_name(name, beside->prefix_name) || !is_marked(beside->parent.fd, name))
            continue;
        if (remove_tree_at(beside->parent.fd, name, 0))
            removed.push_back(name);
        else
            kept += (kept.empty() ? "" : ", ") + name;
    }
    if (!kept.empty())
        return Error { "what an interrupted update left could not all be removed: " + kept };
    return removed;
}

} // namespace shell::update
