/*
 * Keeps the download folder setting in "downloads.json" in the configuration folder. The file is
 * read and parsed again at each use, and it is rewritten whole by replacing it. Any failure while
 * reading means "ask each time". The folder commands for the page are built on these functions.
 */
#include "downloads/folders.hpp"

#include "downloads/files.hpp"
#include "downloads/state.hpp"
#include "velnor/file.hpp"
#include "velnor/replace.hpp"
#include "velnor/text.hpp"
#include "velnor/user_folders.hpp"
#include "velnor/xdg.hpp"

namespace downloads {

using shell::Json;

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
    // No callback and no exceptions: text that is not JSON gives a discarded value instead of
    // throwing.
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
    // "No folder" is written as null, which reads back as ask each time.
    object["folder"] = folder ? Json(velnor::path_text(*folder)) : Json(nullptr);
    return object.dump();
}

std::optional<std::filesystem::path> chosen_folder(shell::App app)
{
    auto file = settings_file(app);
    if (!file)
        return std::nullopt;
    // A file that is missing, unreadable or larger than SETTINGS_LIMIT yields nothing here.
    auto bytes = velnor::read_bounded(*file, SETTINGS_LIMIT);
    if (!bytes)
        return std::nullopt;
    auto text = parse_setting(*bytes);
    if (!text)
        return std::nullopt;
    std::filesystem::path path(*text);
    std::error_code error;
    // The overload that takes an error_code never throws. A folder that has since been removed, or
    // that is a plain file, reads as none.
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
    // The configuration folder may not exist yet, so it is created before the file is replaced.
    std::filesystem::create_directories(file->parent_path(), error);
    if (error)
        return velnor::Error::from_errno(error.value());
    return velnor::replace_file(*file, setting_text(folder));
}

std::filesystem::path folder() { return velnor::downloads_folder(); }

std::filesystem::path staging(shell::App app)
{
    if (auto cache = app->cache_dir())
        return *cache / "downloading";
    // Used only when the application has no cache folder.
    return velnor::xdg::temporary() / "velnor-mail" / "downloading";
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

velnor::Result<Json> choose_download_folder(shell::App app, const std::string& asking)
{
    // The window already has a picker open, so this call answers null without showing another one.
    const auto place = app.state<Downloads>().open_dialog(PageDialog::Folder, asking);
    if (!place)
        return Json(nullptr);
    shell::FolderDialog dialog;
    dialog.title = "Choose a folder for downloads";
    // The picker opens at the chosen folder, or at the user's Downloads folder when nothing is
    // chosen.
    dialog.directory = chosen_folder(app).value_or(folder());
    // The picker gets the "mail" window as its parent only while that window exists.
    if (app->window("mail"))
        dialog.parent = "mail";
    auto picked = app->folder_dialog(std::move(dialog));
    // A cancelled picker answers null and leaves the setting unchanged.
    if (!picked)
        return Json(nullptr);
    auto written = set_chosen_folder(app, *picked);
    if (!written)
        return written.error();
    return Json(velnor::path_text(*picked));
}

} // namespace downloads
