/*
 * Describes saved files to pages, runs the save dialog and reveals files in the file manager.
 * ask_where starts in the folder remembered in the Downloads state while it is still a directory,
 * and stores the chosen file's parent back. reveal_if_allowed judges canonical paths, and
 * mail_reveal runs it on the state's path lane and answers the page from there.
 */
#include "downloads/saving.hpp"

#include "core/windows.hpp"
#include "downloads/folders.hpp"
#include "downloads/state.hpp"
#include "velnor/path_parts.hpp"
#include "velnor/text.hpp"

namespace downloads {

using shell::Json;

SavedTexts saved_texts(const std::filesystem::path& path)
{
    const std::string& native = path.native();
    return SavedTexts {
        velnor::utf8_lossy(velnor::parent_of(native).value_or("")),
        velnor::utf8_lossy(velnor::plain_last(native).value_or("")),
        velnor::path_text(path),
    };
}

Json saved_payload(const std::filesystem::path& path)
{
    SavedTexts texts = saved_texts(path);
    Json payload = Json::object();
    payload["folder"] = std::move(texts.folder);
    payload["name"] = std::move(texts.name);
    payload["path"] = std::move(texts.path);
    return payload;
}

std::optional<std::filesystem::path> ask_where(
    shell::App app, const SafeName& suggested, std::optional<shell::Window> parent)
{
    Downloads& state = app.state<Downloads>();
    // An error from is_directory counts as not a directory, so the default folder is kept.
    std::filesystem::path start = folder();
    if (auto last = state.last_dir()) {
        std::error_code error;
        if (std::filesystem::is_directory(*last, error))
            start = *last;
    }

    shell::SaveDialog dialog;
    dialog.title = "Save download";
    dialog.file_name = suggested.text();
    dialog.directory = start;
    if (!parent)
        parent = core::front_mailbox(app);
    if (parent)
        dialog.parent = parent->label();

    auto chosen = app->save_dialog(std::move(dialog));
    if (!chosen)
        return std::nullopt;
    // A chosen path without a parent, or with an empty one, leaves the remembered folder
    // unchanged.
    if (auto folder = velnor::parent_of(chosen->native()); folder && !folder->empty())
        state.set_last_dir(*folder);
    return chosen;
}

void reveal(shell::App app, const std::filesystem::path& path) { app->reveal(path); }

namespace {

    // Whether `inner` lies below `outer`, component by component: "/a/Downloads2/x" is not
    // inside "/a/Downloads", and the folder itself is not inside itself.
    bool strictly_inside(const std::filesystem::path& inner, const std::filesystem::path& outer)
    {
        auto i = inner.begin();
        for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
            if (o->empty() && std::next(o) == outer.end())
                break; // a trailing separator of the folder
            if (i == inner.end() || *i != *o)
                return false;
        }
        // `i` now stands at the first component past the folder: "/a/Downloads/x" against
        // "/a/Downloads" leaves it at "x" (true), while the folder itself, or the folder with a
        // trailing separator, leaves it at the end or at an empty component (false).
        return i != inner.end() && !i->empty();
    }

    bool regular_file(const std::filesystem::path& path)
    {
        std::error_code error;
        return std::filesystem::is_regular_file(path, error);
    }

} // namespace

bool reveal_if_allowed(shell::App app, const std::filesystem::path& path)
{
    std::error_code error;
    // Links and ".." are resolved, so a link inside the folder that points out of it is judged by
    // its target; a path that does not exist fails here.
    const auto canonical = std::filesystem::canonical(path, error);
    if (error)
        return false;
    std::error_code folder_error;
    const auto downloads_folder = std::filesystem::canonical(folder(), folder_error);
    // When the default folder cannot be made canonical, only files registered as saved are
    // allowed.
    const bool allowed
        = (!folder_error && strictly_inside(canonical, downloads_folder)) || app.state<Downloads>().saved(canonical);
    if (!allowed || !regular_file(canonical))
        return false;
    reveal(app, canonical);
    return true;
}

void mail_reveal(shell::App app, std::filesystem::path path, shell::Responder responder)
{
    // Exactly one of the queued look and the refusal below resolves the responder, since a refused
    // look is dropped without running.
    auto answer = std::make_shared<shell::Responder>(std::move(responder));
    const bool queued = app.state<Downloads>().look_at_path(
        [app, path = std::move(path), answer] { answer->resolve(reveal_if_allowed(app, path)); });
    if (!queued)
        answer->resolve(false);
}

} // namespace downloads
