// The own-prefix rule: what an install of the application lays out, named. Anything else in a
// prefix is another's: a shared prefix (/usr/local, ~/.local) holds the user's own programs,
// other applications' entries and icons, and replacing the prefix whole would take them along.
// Links count as another's too: an install lays out none.

#include "shell/update.hpp"

#include <algorithm>
#include <functional>
#include <set>

namespace fs = std::filesystem;

namespace shell::update {

namespace {

    using Type = fs::file_type;

    const std::set<std::string> PREFIX_FOLDERS { "bin", "share" };
    const std::set<std::string> SHARE_FOLDERS { "applications", "icons" };
    constexpr const char* ICON_THEME = "hicolor";
    constexpr const char* ICON_CONTEXT = "apps";
    const std::set<std::string> ICON_EXTENSIONS { ".png", ".svg" };
    // The caches desktop tools write over what an install lays out, when packaging runs them:
    // update-desktop-database in share/applications, gtk-update-icon-cache in the icon theme.
    // They index only our own entries, so they are ours. An update drops them with the old
    // tree and leaves them to those tools to write again when next run, rather than rebuilding
    // them here: carried over they would index the old entries, not the new ones.
    constexpr const char* DESKTOP_CACHE = "mimeinfo.cache";
    constexpr const char* ICON_CACHE = "icon-theme.cache";

    using Accept = std::function<bool(const std::string& name, Type type)>;

    // Lists `folder` (relative to `tree`) into `entries` when `ours` accepts each of its
    // entries by name and type (a link is of its own type, never its target's); answers the
    // sub-folders, to be judged in turn.
    Result<std::vector<fs::path>> only(
        const fs::path& tree, const fs::path& folder, const Accept& ours, std::vector<std::string>& entries)
    {
        std::error_code error;
        std::vector<std::pair<std::string, Type>> found;
        for (fs::directory_iterator it(tree / folder, error), end; !error && it != end; it.increment(error)) {
            const auto type = it->symlink_status(error).type();
            if (error)
                break;
            found.emplace_back(it->path().filename().string(), type);
        }
        if (error)
            return Error { "cannot be read (\"" + (tree / folder).string() + "\")" };
        // A stable order, so the list reads the same on every run.
        std::sort(found.begin(), found.end());
        std::vector<fs::path> folders;
        for (const auto& [name, type] : found) {
            const auto relative = folder / name;
            if (!ours(name, type))
                return Error { "holds more than the application (\"" + (tree / relative).string() + "\")" };
            entries.push_back(relative.string());
            if (type == Type::directory)
                folders.push_back(relative);
        }
        return folders;
    }

    Accept named_folder(const std::set<std::string>& names)
    {
        return [&names](const std::string& name, Type type) { return type == Type::directory && names.contains(name); };
    }

} // namespace

Result<std::vector<std::string>> own_entries(const fs::path& tree, const Layout& layout)
{
    const auto desktop_entry = layout.identifier + ".desktop";
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(tree / "share" / "applications" / desktop_entry, error)))
        return Error { "does not hold the desktop entry share/applications/" + desktop_entry };

    std::vector<std::string> entries;
    auto top = only(tree, {}, named_folder(PREFIX_FOLDERS), entries);
    if (!top)
        return top.error();
    for (const auto& folder : *top) {
        if (folder == "bin") {
            auto none = only(
                tree, folder,
                [&](const std::string& name, Type type) {
                    return type == Type::regular
                        && std::find(layout.programs.begin(), layout.programs.end(), name) != layout.programs.end();
                },
                entries);
            if (!none)
                return none.error();
            continue;
        }
        auto share = only(tree, folder, named_folder(SHARE_FOLDERS), entries);
        if (!share)
            return share.error();
        for (const auto& kind : *share) {
            if (kind.filename() == "applications") {
                auto none = only(
                    tree, kind,
                    [&](const std::string& name, Type type) {
                        return type == Type::regular && (name == desktop_entry || name == DESKTOP_CACHE);
                    },
                    entries);
                if (!none)
                    return none.error();
                continue;
            }
            // share/icons: the one theme, its size folders, their apps folders, and in those only
            // the application's icons.
            auto themes = only(
                tree, kind,
                [](const std::string& name, Type type) { return type == Type::directory && name == ICON_THEME; },
                entries);
            if (!themes)
                return themes.error();
            for (const auto& theme : *themes) {
                auto sizes = only(
                    tree, theme,
                    [](const std::string& name, Type type) {
                        return type == Type::directory || (type == Type::regular && name == ICON_CACHE);
                    },
                    entries);
                if (!sizes)
                    return sizes.error();
                for (const auto& size : *sizes) {
                    auto contexts = only(
                        tree, size,
                        [](const std::string& name, Type type) {
                            return type == Type::directory && name == ICON_CONTEXT;
                        },
                        entries);
                    if (!contexts)
                        return contexts.error();
                    for (const auto& context : *contexts) {
                        auto none = only(
                            tree, context,
                            [&](const std::string& name, Type type) {
                                const fs::path file(name);
                                return type == Type::regular && file.stem() == layout.identifier
                                    && ICON_EXTENSIONS.contains(file.extension().string());
                            },
                            entries);
                        if (!none)
                            return none.error();
                    }
                }
            }
        }
    }
    return entries;
}

} // namespace shell::update
