// Installing a verified archive: extraction into a fresh folder beside the install prefix,
// the check that it holds the application, and the swap of the two folders.
//
// The archive's bytes have passed the signature check before they reach this file, but the
// extraction still treats every entry as hostile: a signing mistake must not turn into a
// write outside the new tree.

#include "descriptor.hpp"
#include "shell/update.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace shell::update {

namespace {

    // A release holds a few hundred files; this bound stops an archive of empty entries from
    // filling the file system's inode table.
    constexpr std::size_t MAX_ENTRIES = 100'000;

    // An entry name as it may appear in an error line: control characters replaced, cut short.
    std::string printable(std::string_view name)
    {
        std::string text;
        for (char c : name.substr(0, 120))
            text += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
        return "\"" + text + (name.size() > 120 ? "...\"" : "\"");
    }

    std::vector<std::string_view> components(std::string_view path)
    {
        std::vector<std::string_view> parts;
        while (!path.empty()) {
            const auto slash = path.find('/');
            const auto part = path.substr(0, slash);
            if (!part.empty() && part != ".")
                parts.push_back(part);
            if (slash == std::string_view::npos)
                break;
            path.remove_prefix(slash + 1);
        }
        return parts;
    }

    // The entry name without "." parts or repeated slashes; an error for absolute names and names
    // with "..". An empty answer is the tree's root itself.
    Result<std::string> clean_name(std::string_view name, const char* what)
    {
        if (name.empty())
            return Error { std::string("the update archive holds ") + what + " with no name" };
        if (name.front() == '/')
            return Error { std::string("the update archive holds ") + what + " with an absolute path "
                + printable(name) };
        std::string clean;
        for (auto part : components(name)) {
            if (part == "..")
                return Error { std::string("the update archive holds ") + what + " whose path leaves its folder "
                    + printable(name) };
            if (!clean.empty())
                clean += '/';
            clean += part;
        }
        return clean;
    }

    // A link target is safe when, read from the link's own folder, it climbs only at its start
    // and never above the tree, then only descends. Every folder an entry is written into is a
    // real folder (links are never written through), so the climb stays in the tree, and a
    // descent can only meet links that obey the same rule.
    Result<void> check_link_target(const std::string& name, std::string_view target)
    {
        const auto refuse = [&] {
            return Error { "the update archive holds a symbolic link pointing outside its folder " + printable(name)
                + " -> " + printable(target) };
        };
        if (target.empty() || target.front() == '/')
            return refuse();
        const auto depth = components(name).size() - 1;
        std::size_t climbs = 0;
        bool descended = false;
        for (auto part : components(target)) {
            if (part == "..") {
                if (descended || ++climbs > depth)
                    return refuse();
            } else {
                descended = true;
            }
        }
        return {};
    }

    struct ReadArchive {
        archive* handle = archive_read_new();
        ~ReadArchive() { archive_read_free(handle); }
    };
    struct DiskWriter {
        archive* handle = archive_write_disk_new();
        ~DiskWriter() { archive_write_free(handle); }
    };

    std::string archive_message(archive* handle)
    {
        const char* text = archive_error_string(handle);
        return text ? text : "unknown error";
    }

    // What the extraction has written so far, to judge later entries against.
    struct Written {
        std::set<std::string> folders;
        std::set<std::string> files;
        std::set<std::string> links;
        bool holds(const std::string& name) const
        {
            return folders.contains(name) || files.contains(name) || links.contains(name);
        }
    };

    // The judgement of one entry before anything of it is written: its name cleaned and set back
    // on the entry, its kind allowed, its links kept inside.
    Result<void> admit(archive_entry* entry, const Written& written, std::string& name)
    {
        const char* raw = archive_entry_pathname(entry);
        if (!raw)
            return Error { "the update archive holds an entry whose name cannot be read" };
        auto clean = clean_name(raw, "an entry");
        if (!clean)
            return clean.error();
        name = std::move(*clean);
        if (name.empty())
            return {};

        // No entry is written through a link the archive made, nor replaces an earlier entry.
        const auto parts = components(name);
        std::string parent;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            parent += (i ? "/" : "") + std::string(parts[i]);
            if (written.links.contains(parent) || written.files.contains(parent))
                return Error { "the update archive writes through a link or file " + printable(name) };
        }
        const auto type = archive_entry_filetype(entry);
        const bool repeated_folder = type == AE_IFDIR && written.folders.contains(name);
        if (written.holds(name) && !repeated_folder)
            return Error { "the update archive holds an entry twice " + printable(name) };

        if (const char* hardlink = archive_entry_hardlink(entry)) {
            auto target = clean_name(hardlink, "a hard link");
            if (!target)
                return target.error();
            if (!written.files.contains(*target))
                return Error { "the update archive holds a hard link to something it did not write "
                    + printable(name) };
            archive_entry_set_hardlink(entry, target->c_str());
        } else if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (auto safe = check_link_target(name, target ? target : ""); !safe)
                return safe.error();
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return Error { "the update archive holds a device, pipe or socket " + printable(name) };
        }
        archive_entry_set_pathname(entry, name.c_str());
        // Folders stay open to their owner, so a refused tree can always be removed again.
        const auto kept = archive_entry_perm(entry) & 0777;
        archive_entry_set_perm(entry, type == AE_IFDIR ? kept | 0700 : kept);
        return {};
    }

    // Why a write to disk failed, from the writer's own error number when it kept one.
    Error write_error(archive* writer)
    {
        const int number = archive_errno(writer);
        if (number == ENOSPC || number == EDQUOT)
            return Error { "the update could not be written: not enough space (" + archive_message(writer) + ")" };
        if (number == EFBIG)
            return Error { "the update could not be written: a file is larger than this system allows ("
                + archive_message(writer) + ")" };
        return Error { "the update could not be written: " + archive_message(writer) };
    }

    // Every write must succeed outright: the disk writer answers a short or failed write with
    // a warning and pads the file to its full size, so a warning is a broken program on disk.
    Result<void> copy_data(archive* reader, archive* writer, std::uint64_t& total, std::uint64_t cap)
    {
        while (true) {
            const void* block = nullptr;
            std::size_t length = 0;
            la_int64_t offset = 0;
            const int read = archive_read_data_block(reader, &block, &length, &offset);
            if (read == ARCHIVE_EOF)
                return {};
            if (read < ARCHIVE_WARN)
                return Error { "the update archive is damaged: " + archive_message(reader) };
            total += length;
            if (total > cap)
                return Error { "the update archive unpacks to more than its size limit" };
            if (archive_write_data_block(writer, block, length, offset) != ARCHIVE_OK)
                return write_error(writer);
        }
    }

    // The file `name` as written holds exactly the entry's size.
    Result<void> check_written_size(const std::string& name, archive_entry* entry)
    {
        struct stat info { };
        if (fstatat(AT_FDCWD, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return Error { "the update could not be written: " + printable(name) + " is missing after its write" };
        if (!S_ISREG(info.st_mode) || !archive_entry_size_is_set(entry) || info.st_size != archive_entry_size(entry))
            return Error { "the update could not be written: " + printable(name) + " is not of its full size" };
        return {};
    }

    // Runs with the current folder set to the new tree (on a thread of its own, see `extract`),
    // so that every name the writer sees is relative and the library's own checks apply in full.
    Result<void> extract_here(ByteSpan bytes, std::uint64_t cap)
    {
        ReadArchive reader;
        DiskWriter writer;
        if (!reader.handle || !writer.handle)
            return Error { "the archive library could not start" };
        archive_read_support_format_tar(reader.handle);
        archive_read_support_filter_gzip(reader.handle);
        archive_read_support_filter_bzip2(reader.handle);
        archive_read_support_filter_xz(reader.handle);
        archive_read_support_filter_zstd(reader.handle);
        // Owners are never restored and, without ARCHIVE_EXTRACT_PERM, neither are set-user-id,
        // set-group-id or sticky bits.
        archive_write_disk_set_options(writer.handle,
            ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS | ARCHIVE_EXTRACT_SECURE_SYMLINKS
                | ARCHIVE_EXTRACT_TIME);
        if (archive_read_open_memory(reader.handle, bytes.data(), bytes.size()) != ARCHIVE_OK)
            return Error { "the update archive cannot be read: " + archive_message(reader.handle) };

        Written written;
        std::uint64_t total = 0;
        std::size_t entries = 0;
        archive_entry* entry = nullptr;
        int status = ARCHIVE_OK;
        while ((status = archive_read_next_header(reader.handle, &entry)) == ARCHIVE_OK || status == ARCHIVE_WARN) {
            if (++entries > MAX_ENTRIES)
                return Error { "the update archive holds too many entries" };
            std::string name;
            if (auto admitted = admit(entry, written, name); !admitted)
                return admitted.error();
            if (name.empty())
                continue;
            const bool has_data = archive_entry_filetype(entry) == AE_IFREG && archive_entry_hardlink(entry) == nullptr;
            if (has_data && archive_entry_size_is_set(entry)
                && static_cast<std::uint64_t>(archive_entry_size(entry)) > cap - total)
                return Error { "the update archive unpacks to more than its size limit" };
            if (archive_write_header(writer.handle, entry) != ARCHIVE_OK)
                return write_error(writer.handle);
            if (has_data) {
                if (auto copied = copy_data(reader.handle, writer.handle, total, cap); !copied)
                    return copied.error();
            }
            if (archive_write_finish_entry(writer.handle) != ARCHIVE_OK)
                return write_error(writer.handle);
            if (has_data) {
                if (auto whole = check_written_size(name, entry); !whole)
                    return whole.error();
            }
            const auto type = archive_entry_filetype(entry);
            (type == AE_IFDIR ? written.folders : type == AE_IFLNK ? written.links : written.files).insert(name);
        }
        if (status != ARCHIVE_EOF)
            return Error { "the update archive is damaged: " + archive_message(reader.handle) };
        if (archive_write_close(writer.handle) != ARCHIVE_OK)
            return write_error(writer.handle);
        return {};
    }

    Result<void> os_error(const std::string& what, int number)
    {
        return Error { what + ": " + velnor::os_error_text(number) };
    }

} // namespace

Result<void> extract(ByteSpan archive, const fs::path& into, std::uint64_t max_total_bytes)
{
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(into, error)))
        return Error { "the folder to unpack the update into does not exist" };
    if (!fs::is_empty(into, error) || error)
        return Error { "the folder to unpack the update into is not empty" };

    // The writer resolves names against the current folder. A thread of our own gets a
    // current folder of its own (unshare of CLONE_FS), so the process's is never touched.
    Result<void> result = Error { "the update extraction did not run" };
    std::thread worker([&] {
        if (unshare(CLONE_FS) != 0) {
            result = os_error("the update extraction could not start", errno);
            return;
        }
        if (chdir(into.c_str()) != 0) {
            result = os_error("the update folder cannot be entered", errno);
            return;
        }
        umask(022);
        result = extract_here(archive, max_total_bytes);
    });
    worker.join();
    return result;
}

Result<void> check_holds(const fs::path& tree, std::string_view relative_path)
{
    auto name = clean_name(relative_path, "the executable");
    if (!name || name->empty())
        return Error { "the executable's path is not a path inside the install" };
    struct stat info { };
    const auto path = tree / *name;
    if (lstat(path.c_str(), &info) != 0)
        return Error { "the update does not hold the application's executable " + *name };
    if (!S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) == 0)
        return Error { "the update's " + *name + " is not an executable file" };
    return {};
}

namespace detail {

    SwapCalls system_swap_calls()
    {
        SwapCalls calls;
        calls.exchange = [](const fs::path& from, const fs::path& to) {
            return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
        };
        calls.rename = [](const fs::path& from, const fs::path& to) {
            return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
        };
        return calls;
    }

    // What each interruption leaves (`work` always holds the marker, so a later start knows it):
    // - before the exchange: the old version whole at `prefix`, the new one at `work`/new;
    // - the exchange is one atomic step: `prefix` holds the old or the new version, whole;
    // - after it: the new version at `prefix`, the old one at `work`/new until removed.
    // Without the exchange (a file system that lacks it) two renames are made:
    // - after the first: no `prefix`, the old version whole at `work`/old, the new whole at
    //   `work`/new; the one window in which `prefix` is missing, which a later start repairs
    //   (restore_interrupted_swap);
    // - after the second: the new version at `prefix`, the old at `work`/old until removed.
    // When the second rename fails the first is undone.
    Result<fs::path> swap_in(const fs::path& prefix, const fs::path& work, const SwapCalls& calls)
    {
        // "/opt/velnor/" names the same folder as "/opt/velnor".
        const auto without_slash = [](const fs::path& path) {
            auto normal = path.lexically_normal();
            return normal.has_filename() ? normal : normal.parent_path();
        };
        const auto old_path = without_slash(prefix);
        const auto work_path = without_slash(work);
        if (old_path.parent_path() != work_path.parent_path() || old_path == work_path)
            return Error { "the update must be unpacked beside the install prefix" };
        const auto new_path = work_path / "new";
        std::error_code error;
        if (!fs::is_directory(fs::symlink_status(old_path, error)))
            return Error { "the install prefix is not a folder" };
        if (!fs::is_directory(fs::symlink_status(new_path, error)))
            return Error { "the unpacked update is not a folder" };

        const int exchanged = calls.exchange(new_path, old_path);
        if (exchanged == 0)
            return new_path;
        if (exchanged != EINVAL && exchanged != ENOSYS && exchanged != EOPNOTSUPP)
            return os_error("the update could not be swapped in", exchanged).error();

        const auto aside = work_path / "old";
        if (const int moved = calls.rename(old_path, aside); moved != 0)
            return os_error("the installed version could not be moved aside", moved).error();
        if (const int placed = calls.rename(new_path, old_path); placed != 0) {
            if (const int back = calls.rename(aside, old_path); back != 0)
                return Error { "the update could not be moved into place (" + velnor::os_error_text(placed)
                    + ") and the installed version stays at " + aside.string() + " (" + velnor::os_error_text(back)
                    + ")" };
            return os_error("the update could not be moved into place", placed).error();
        }
        return aside;
    }

} // namespace detail

namespace {

    // The folder holding `relative` inside the tree open as `root`, opened without following a
    // link at any step, so that a folder swapped for a link is never entered.
    Result<Descriptor> open_parent(int root, const std::string& relative)
    {
        Descriptor current { dup(root) };
        if (current.fd < 0)
            return os_error("a folder cannot be opened", errno).error();
        const auto parts = components(relative);
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            const std::string part(parts[i]);
            const int next = openat(current.fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0)
                return os_error("the folder " + printable(part) + " cannot be opened", errno).error();
            close(current.fd);
            current.fd = next;
        }
        return current;
    }

    // Writes everything under `tree` (and the folders themselves) to the disk, so the swap
    // never publishes a tree whose data a power cut could still lose. `entries` are those the
    // layout check listed: each folder before what it holds, so the reverse flushes contents
    // first.
    Result<void> flush_tree(const fs::path& tree, const std::vector<std::string>& entries)
    {
        Descriptor root { open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) };
        if (root.fd < 0)
            return os_error("the unpacked update cannot be opened", errno);
        for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
            auto parent = open_parent(root.fd, *entry);
            if (!parent)
                return parent.error();
            const auto name = std::string(components(*entry).back());
            Descriptor file { openat(parent->fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) };
            if (file.fd < 0)
                return os_error("the update's " + printable(*entry) + " cannot be opened", errno);
            if (fsync(file.fd) != 0)
                return errno == ENOSPC || errno == EDQUOT
                    ? Error { "the update could not be written: not enough space" }
                    : os_error("the update could not be written to disk", errno);
        }
        if (fsync(root.fd) != 0)
            return os_error("the update could not be written to disk", errno);
        return {};
    }

    // Removes from the old tree at `old` exactly the entries the layout named before the swap:
    // files by name, folders only once empty. Answers whether the tree is gone; when it is not,
    // what is left arrived from elsewhere and stays.
    bool remove_named(const fs::path& old, const std::vector<std::string>& entries)
    {
        Descriptor root { open(old.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) };
        if (root.fd < 0)
            return false;
        for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
            auto parent = open_parent(root.fd, *entry);
            if (!parent)
                continue;
            const auto name = std::string(components(*entry).back());
            struct stat info { };
            if (fstatat(parent->fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            unlinkat(parent->fd, name.c_str(), S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0);
        }
        return rmdir(old.c_str()) == 0;
    }

    // The update folder's first content, so that only folders we made are ever swept.
    Result<void> write_marker(const fs::path& work)
    {
        Descriptor marker { open(
            (work / UPDATE_MARKER).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600) };
        if (marker.fd < 0)
            return os_error("the folder for the update cannot be marked", errno);
        if (write(marker.fd, UPDATE_MARKER_TEXT.data(), UPDATE_MARKER_TEXT.size())
            != static_cast<ssize_t>(UPDATE_MARKER_TEXT.size()))
            return Error { "the folder for the update cannot be marked: not enough space" };
        if (fsync(marker.fd) != 0)
            return os_error("the folder for the update cannot be marked", errno);
        return {};
    }

    void flush_folder(const fs::path& folder)
    {
        Descriptor descriptor { open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) };
        if (descriptor.fd >= 0)
            fsync(descriptor.fd);
    }

} // namespace

Result<Installed> install_archive(ByteSpan verified_archive, const fs::path& prefix,
    std::string_view executable_relative_path, const Layout& layout, std::uint64_t max_total_bytes)
{
    return detail::install_archive(verified_archive, prefix, executable_relative_path, layout, max_total_bytes,
        detail::system_swap_calls(), [] {});
}

Result<Installed> detail::install_archive(ByteSpan verified_archive, const fs::path& prefix,
    std::string_view executable_relative_path, const Layout& layout, std::uint64_t max_total_bytes,
    const SwapCalls& calls, const std::function<void()>& unpacked_hook)
{
    std::error_code error;
    const auto real_prefix = fs::canonical(prefix, error);
    if (error)
        return os_error("the install prefix cannot be found", error.value()).error();
    struct stat prefix_info { };
    if (lstat(real_prefix.c_str(), &prefix_info) != 0 || !S_ISDIR(prefix_info.st_mode))
        return Error { "the install prefix is not a folder" };
    if (real_prefix == real_prefix.root_path())
        return Error { "the install prefix cannot be the root folder" };
    if (auto name = clean_name(executable_relative_path, "the executable"); !name || name->empty())
        return Error { "the executable's path is not a path inside the install" };
    const auto not_ours = [](const Error& why) {
        return Error { "the install folder " + why.message + ", so replacing it would take other files with it" };
    };
    if (auto ours = own_entries(real_prefix, layout); !ours)
        return not_ours(ours.error());

    // The update folder is made in the prefix's own folder, so the swap is a rename on one file
    // system; the leading dot keeps it out of ordinary listings.
    auto pattern = detail::update_folder_pattern(real_prefix);
    if (!mkdtemp(pattern.data()))
        return os_error("the folder for the update cannot be made", errno).error();
    const fs::path work = pattern;
    const auto fresh = work / "new";
    const auto abandon = [&](const Error& why) -> Result<Installed> {
        fs::remove_all(work, error);
        return why;
    };

    if (auto marked = write_marker(work); !marked)
        return abandon(marked.error());
    if (mkdir(fresh.c_str(), 0700) != 0)
        return abandon(os_error("the folder for the update cannot be made", errno).error());
    if (auto unpacked = extract(verified_archive, fresh, max_total_bytes); !unpacked)
        return abandon(unpacked.error());
    if (auto holds = check_holds(fresh, executable_relative_path); !holds)
        return abandon(holds.error());
    // The tree that takes the prefix's place must pass the rule the next update applies to it.
    auto staged = own_entries(fresh, layout);
    if (!staged)
        return abandon(Error { "the update " + staged.error().message + ", so no later update could replace it" });
    if (auto flushed = flush_tree(fresh, *staged); !flushed)
        return abandon(flushed.error());
    // mkdir made a private folder; the new prefix gets the old one's permissions.
    if (chmod(fresh.c_str(), prefix_info.st_mode & 07777) != 0)
        return abandon(os_error("the update folder's permissions cannot be set", errno).error());

    unpacked_hook();
    // Unpacking takes a while: whatever arrived in the prefix meanwhile is judged now, and only
    // what this last look names is ever removed.
    auto owned = own_entries(real_prefix, layout);
    if (!owned)
        return abandon(not_ours(owned.error()));
    auto swapped = detail::swap_in(real_prefix, work, calls);
    if (!swapped) {
        // Only when the prefix is back in place is the update folder of no further use; else it
        // holds the old version, which the next start puts back.
        if (fs::is_directory(fs::symlink_status(real_prefix, error)))
            return abandon(swapped.error());
        return swapped.error();
    }
    flush_folder(real_prefix.parent_path());

    Installed installed;
    if (!remove_named(*swapped, *owned)) {
        // Something not ours is in the old tree: it is kept whole, under a name that says what
        // it is and without the marker, so no sweep ever takes it.
        static std::atomic<unsigned> counter { 0 };
        fs::path aside;
        do {
            aside = detail::old_tree(real_prefix, getpid(), counter++);
        } while (fs::exists(fs::symlink_status(aside, error)));
        if (::rename(swapped->c_str(), aside.c_str()) == 0) {
            installed.old_version_kept_at = aside;
        } else {
            installed.old_version_kept_at = *swapped;
            unlink((work / UPDATE_MARKER).c_str());
            return installed;
        }
    }
    fs::remove_all(work, error);
    return installed;
}

Result<fs::path> install_prefix_of(const fs::path& executable, std::string_view executable_relative_path)
{
    auto name = clean_name(executable_relative_path, "the executable");
    if (!name || name->empty())
        return Error { "the executable's path is not a path inside the install" };
    const auto path = executable.lexically_normal();
    if (!path.is_absolute())
        return Error { "the running executable's path is not absolute" };
    auto prefix = path;
    const auto wanted = components(*name);
    for (auto part = wanted.rbegin(); part != wanted.rend(); ++part) {
        if (prefix.filename() != *part)
            return Error { "the running copy is not inside an install, so it cannot update" };
        prefix = prefix.parent_path();
    }
    if (prefix == prefix.root_path())
        return Error { "the running copy is not inside an install, so it cannot update" };
    return prefix;
}

} // namespace shell::update
