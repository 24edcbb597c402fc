#include "downloads/folders.hpp"

#include "downloads/path_parts.hpp"
#include "velnor/text.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace downloads {

using shell::Json;

namespace {

    // Reads at most `limit` bytes; none when the file cannot be read or is larger.
    std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return std::nullopt;
        std::string bytes;
        std::array<char, 4096> buffer;
        bool failed = false;
        while (true) {
            const ssize_t count = ::read(fd, buffer.data(), buffer.size());
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0 || bytes.size() + static_cast<std::size_t>(count) > limit) {
                failed = true;
                break;
            }
            if (count == 0)
                break;
            bytes.append(buffer.data(), static_cast<std::size_t>(count));
        }
        ::close(fd);
        if (failed)
            return std::nullopt;
        return bytes;
    }

    bool write_all(int fd, std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t count = ::write(fd, bytes.data(), bytes.size());
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(count));
        }
        return true;
    }

    // Writes the whole text beside `path` and renames it over `path`: a reader sees the old
    // text or the new one, never a truncated file.
    velnor::Result<void> replace_file(const std::filesystem::path& path, std::string_view text)
    {
        std::string partial = path.string() + ".XXXXXX";
        const int fd = ::mkostemp(partial.data(), O_CLOEXEC);
        if (fd < 0)
            return velnor::Error::from_errno(errno);
        const bool written = write_all(fd, text) && ::fsync(fd) == 0;
        const int write_error = errno;
        if (::close(fd) != 0 || !written) {
            const int error = written ? errno : write_error;
            ::unlink(partial.c_str());
            return velnor::Error::from_errno(error);
        }
        if (::rename(partial.c_str(), path.c_str()) != 0) {
            const int error = errno;
            ::unlink(partial.c_str());
            return velnor::Error::from_errno(error);
        }
        return {};
    }

    // Splits a name for numbering: "a.tar.gz" -> "a.tar" and ".gz"; ".profile" and "README"
    // keep the whole name as stem; "notes." -> "notes" and ".".
    std::pair<std::string, std::string> stem_and_extension(const std::string& name)
    {
        const auto dot = name.rfind('.');
        if (dot == std::string::npos || dot == 0)
            return { name, "" };
        return { name.substr(0, dot), name.substr(dot) };
    }

    bool taken(const std::filesystem::path& candidate)
    {
        // The link itself counts: writing through a dangling link would create its target,
        // wherever that lies, instead of a file in the folder.
        std::error_code error;
        return std::filesystem::symlink_status(candidate, error).type() != std::filesystem::file_type::not_found
            && !error;
    }

} // namespace

std::optional<std::filesystem::path> settings_file(shell::App app)
{
    auto folder = app->config_dir();
    if (!folder)
        return std::nullopt;
    return *folder / "downloads.json";
}

std::optional<std::string> parse_setting(std::string_view bytes)
{
    if (!velnor::is_valid_utf8(bytes))
        return std::nullopt;
    const Json value = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    auto found = value.find("folder");
    if (found == value.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

std::string setting_text(const std::optional<std::filesystem::path>& folder)
{
    Json object = Json::object();
    object["folder"] = folder ? Json(velnor::path_text(*folder)) : Json(nullptr);
    return object.dump();
}

std::optional<std::filesystem::path> chosen_folder(shell::App app)
{
    auto file = settings_file(app);
    if (!file)
        return std::nullopt;
    auto bytes = read_small_file(*file, SETTINGS_LIMIT);
    if (!bytes)
        return std::nullopt;
    auto text = parse_setting(*bytes);
    if (!text)
        return std::nullopt;
    std::filesystem::path path(*text);
    std::error_code error;
    if (!std::filesystem::is_directory(path, error))
        return std::nullopt;
    return path;
}

velnor::Result<void> set_chosen_folder(shell::App app, const std::optional<std::filesystem::path>& folder)
{
    auto file = settings_file(app);
    if (!file)
        return velnor::Error { "no settings folder" };
    std::error_code error;
    std::filesystem::create_directories(file->parent_path(), error);
    if (error)
        return velnor::Error::from_errno(error.value());
    return replace_file(*file, setting_text(folder));
}

std::filesystem::path folder()
{
    const char* home = std::getenv("HOME");
    if (!home)
        home = std::getenv("USERPROFILE");
    return std::filesystem::path(home ? home : "") / "Downloads";
}

std::filesystem::path staging(shell::App app)
{
    if (auto cache = app->cache_dir())
        return *cache / "downloading";
    std::error_code error;
    auto temporary = std::filesystem::temp_directory_path(error);
    if (error)
        temporary = "/tmp";
    return temporary / "velnor-mail" / "downloading";
}

std::string safe_name(std::string_view proposed)
{
    auto last = plain_last(proposed);
    if (!last)
        return "download";
    std::string name = velnor::utf8_lossy(*last);
    // A NUL would cut the name short at the system call; other control characters only
    // confuse whoever reads the name later.
    for (char& c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '_';
    }
    if (name.empty() || name == "." || name == "..")
        return "download";
    return name;
}

velnor::Result<std::filesystem::path> free_name(const std::filesystem::path& folder, std::string_view proposed)
{
    const std::string name = safe_name(proposed);
    std::filesystem::path candidate = folder / name;
    if (!taken(candidate))
        return candidate;
    const auto [stem, extension] = stem_and_extension(name);
    for (int n = 1; n <= NUMBERED_NAMES; ++n) {
        candidate = folder / (stem + " (" + std::to_string(n) + ")" + extension);
        if (!taken(candidate))
            return candidate;
    }
    return velnor::Error { "no free name for \"" + name + "\" in " + velnor::path_text(folder) + ": it and "
        + std::to_string(NUMBERED_NAMES) + " numbered names are taken" };
}

velnor::Result<void> write_new(const std::filesystem::path& path, std::string_view bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return velnor::Error::from_errno(errno);
    const bool written = write_all(fd, bytes);
    const int write_error = errno;
    if (::close(fd) != 0 || !written) {
        const int error = written ? errno : write_error;
        ::unlink(path.c_str());
        return velnor::Error::from_errno(error);
    }
    return {};
}

// ---- the folder commands ------------------------------------------------------------------------

Json download_folder_answer(shell::App app)
{
    auto chosen = chosen_folder(app);
    return chosen ? Json(velnor::path_text(*chosen)) : Json(nullptr);
}

velnor::Result<Json> ask_each_download(shell::App app)
{
    auto written = set_chosen_folder(app, std::nullopt);
    if (!written)
        return written.error();
    return Json(nullptr);
}

velnor::Result<Json> choose_download_folder(shell::App app)
{
    shell::FolderDialog dialog;
    dialog.title = "Choose a folder for downloads";
    dialog.directory = chosen_folder(app).value_or(folder());
    if (app->window("mail"))
        dialog.parent = "mail";
    auto picked = app->folder_dialog(std::move(dialog));
    if (!picked)
        return Json(nullptr);
    auto written = set_chosen_folder(app, *picked);
    if (!written)
        return written.error();
    return Json(velnor::path_text(*picked));
}

} // namespace downloads
