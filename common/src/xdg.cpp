/*
 * Reads the XDG base-directory variables from the environment at each call. absolute accepts a
 * variable only when its value starts with '/'; base falls back to a folder under HOME, and list
 * splits a colon-separated value, keeping its absolute entries and using the fallback when none
 * remain.
 */
#include "velnor/xdg.hpp"

#include <cstdlib>
#include <string_view>

namespace velnor::xdg {

namespace {

    std::optional<std::filesystem::path> absolute(const char* variable)
    {
        const char* value = std::getenv(variable);
        // An unset, empty or relative value all count as unset.
        if (!value || value[0] != '/')
            return std::nullopt;
        return std::filesystem::path(value);
    }

    std::optional<std::filesystem::path> base(const char* variable, const char* below_home)
    {
        if (auto set = absolute(variable))
            return set;
        if (auto found = home())
            return *found / below_home;
        // Neither the variable nor HOME is absolute, so there is no folder to give.
        return std::nullopt;
    }

    std::vector<std::filesystem::path> list(const char* variable, std::vector<std::filesystem::path> fallback)
    {
        const char* value = std::getenv(variable);
        std::vector<std::filesystem::path> folders;
        std::string_view rest = value ? value : "";
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            const auto entry = rest.substr(0, colon);
            rest = colon == std::string_view::npos ? std::string_view {} : rest.substr(colon + 1);
            // Example: "rel:/a::/b" gives /a and /b.
            if (!entry.empty() && entry.front() == '/')
                folders.emplace_back(entry);
        }
        // The fallback also applies when the variable is set but names no absolute entry, as with
        // ":relative".
        return folders.empty() ? fallback : folders;
    }

} // namespace

std::optional<std::filesystem::path> home() { return absolute("HOME"); }

std::optional<std::filesystem::path> config_home() { return base("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> data_home() { return base("XDG_DATA_HOME", ".local/share"); }

std::optional<std::filesystem::path> cache_home() { return base("XDG_CACHE_HOME", ".cache"); }

std::optional<std::filesystem::path> state_home() { return base("XDG_STATE_HOME", ".local/state"); }

std::optional<std::filesystem::path> runtime_dir() { return absolute("XDG_RUNTIME_DIR"); }

std::filesystem::path temporary() { return absolute("TMPDIR").value_or("/tmp"); }

std::vector<std::filesystem::path> data_dirs() { return list("XDG_DATA_DIRS", { "/usr/local/share", "/usr/share" }); }

std::vector<std::filesystem::path> config_dirs() { return list("XDG_CONFIG_DIRS", { "/etc/xdg" }); }

} // namespace velnor::xdg
