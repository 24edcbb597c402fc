#include "viewer/save.hpp"

#include "downloads/files.hpp"
#include "downloads/folders.hpp"
#include "downloads/saving.hpp"
#include "downloads/state.hpp"
#include "velnor/create.hpp"
#include "velnor/replace.hpp"
#include "viewer/viewer.hpp"

namespace viewer {

velnor::Result<shell::Json> email_save_attachment(shell::App app, const shell::Window& window, std::uint64_t index)
{
    // Copied out, so that the lock is not held across the dialog and the write.
    auto found = app.state<Emails>().attachment(window.label(), index);
    if (auto* missing = std::get_if<Emails::Missing>(&found))
        return velnor::Error { *missing == Emails::Missing::NoEmail ? "no email" : "no attachment" };
    auto& attachment = std::get<Emails::Attachment>(found);
    const std::string_view bytes(reinterpret_cast<const char*>(attachment.body.data()), attachment.body.size());

    std::filesystem::path target;
    if (auto folder = downloads::chosen_folder(app)) {
        // A file that appears under the free name before the write is never replaced: the
        // write fails on it and the next free name is taken.
        auto written = downloads::create_free(*folder, attachment.name,
            [&](const std::filesystem::path& target) { return velnor::create_file(target, bytes); });
        if (!written)
            return written.error();
        target = std::move(*written);
    } else {
        // One save dialog per viewer window at a time; asking again meanwhile is a cancel.
        auto place = app.state<downloads::Downloads>().open_dialog(downloads::PageDialog::Save, window.label());
        if (!place)
            return shell::Json(nullptr);
        auto chosen = downloads::ask_where(app, attachment.name, window);
        place = {};
        if (!chosen)
            return shell::Json(nullptr);
        auto written = velnor::replace_file(*chosen, bytes);
        if (!written)
            return written.error();
        target = std::move(*chosen);
    }
    app.state<downloads::Downloads>().remember(target);

    // The texts the download's payload is made of, in this answer's own order.
    downloads::SavedTexts texts = downloads::saved_texts(target);
    const Saved saved { std::move(texts.name), std::move(texts.path), std::move(texts.folder) };
    return shell::Json { { "name", saved.name }, { "path", saved.path }, { "folder", saved.folder } };
}

} // namespace viewer
