/*
 * Finds the user's download folder from the user-dirs.dirs settings file, read as lines of
 * NAME="value" shell assignments. line_folder parses each line alone and accepts only a quoted
 * value that is absolute or begins with $HOME; user_folder keeps the last usable line for the
 * name. downloads_folder falls back to Downloads under HOME, then under USERPROFILE.
 */
#include "velnor/user_folders.hpp"

#include "velnor/file.hpp"
#include "velnor/xdg.hpp"

#include <cstdlib>
#include <string>

namespace velnor {

namespace {

    // The settings file is a few lines; anything much larger is not one.
    constexpr std::size_t USER_DIRS_LIMIT = 64 * 1024;

    std::string_view skip_blanks(std::string_view text)
    {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
            text.remove_prefix(1);
        return text;
    }

    // The text between the quotes of a double-quoted shell word that ends the line, its escapes
    // undone; none for anything else.
    std::optional<std::string> quoted(std::string_view text)
    {
        if (text.empty() || text.front() != '"')
            return std::nullopt;
        std::string value;
        for (std::size_t at = 1; at < text.size(); ++at) {
            const char c = text[at];
            if (c == '"') {
                // Anything but blanks after the closing quote makes the line unusable, so
                // "$HOME/x" # note is refused.
                if (!skip_blanks(text.substr(at + 1)).empty())
                    return std::nullopt;
                return value;
            }
            if (c == '\\' && at + 1 < text.size()) {
                const char next = text[at + 1];
                // Only the escapes a double-quoted shell word gives meaning to are undone; a
                // backslash before n stays as both characters.
                if (next == '\\' || next == '"' || next == '$' || next == '`') {
                    value += next;
                    ++at;
                    continue;
                }
            }
            value += c;
        }
        // An opening quote with no closing one gives none.
        return std::nullopt;
    }

    // One line's folder for `name`; none when the line does not set it in a usable form.
    std::optional<std::filesystem::path> line_folder(
        std::string_view line, std::string_view name, const std::optional<std::filesystem::path>& home)
    {
        line = skip_blanks(line);
        if (line.substr(0, name.size()) != name)
            return std::nullopt;
        line = skip_blanks(line.substr(name.size()));
        if (line.empty() || line.front() != '=')
            return std::nullopt;
        auto value = quoted(skip_blanks(line.substr(1)));
        if (!value)
            return std::nullopt;
        // Trailing slashes are dropped, but a lone "/" stays.
        while (value->size() > 1 && value->back() == '/')
            value->pop_back();
        constexpr std::string_view HOME = "$HOME";
        // "$HOME" matches only as a whole word: "$HOMEDIR/x" is refused rather than read as home
        // plus "DIR".
        if (value->starts_with(HOME) && (value->size() == HOME.size() || (*value)[HOME.size()] == '/')) {
            if (!home)
                return std::nullopt;
            const std::string rest = value->substr(HOME.size());
            // Example: with home /h, "$HOME/Downloads" gives /h/Downloads and "$HOME" gives /h.
            return rest.empty() ? *home : *home / rest.substr(1);
        }
        if (value->starts_with('/'))
            return std::filesystem::path(*value);
        return std::nullopt;
    }

} // namespace

std::optional<std::filesystem::path> user_folder(
    std::string_view text, std::string_view name, const std::optional<std::filesystem::path>& home)
{
    std::optional<std::filesystem::path> found;
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (auto folder = line_folder(text.substr(0, end), name, home))
            found = std::move(folder);
        text = end == std::string_view::npos ? std::string_view {} : text.substr(end + 1);
    }
    return found;
}

std::filesystem::path downloads_folder()
{
    if (auto config = xdg::config_home()) {
        if (auto text = read_bounded(*config / "user-dirs.dirs", USER_DIRS_LIMIT)) {
            if (auto folder = user_folder(*text, "XDG_DOWNLOAD_DIR", xdg::home()))
                return *folder;
        }
    }
    if (auto home = xdg::home())
        return *home / "Downloads";
    const char* profile = std::getenv("USERPROFILE");
    // With neither variable set, the result is the relative path Downloads.
    return std::filesystem::path(profile ? profile : "") / "Downloads";
}

} // namespace velnor
