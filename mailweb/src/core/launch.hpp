#pragma once

// What a launch hands the application, sorted once for every feature: the arguments of a first
// or second launch and the URLs of an open request become email files for viewer windows and
// other files to attach to a new message.

#include "url/url.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace launch {

// A launch argument as a path: a file URL converted, a drive-letter path or a plain path
// as given; none for an option or a URL of another scheme.
std::optional<std::filesystem::path> argument_path(const std::string& arg);
// A normal file name whose extension is "eml" or "msg", in any case.
bool is_email_file(const std::filesystem::path& path);
// The path's last component as text when it is a normal file name, else "".
std::string file_name(const std::filesystem::path& path);

struct Items {
    // Email files, in order, whether or not they can be read: the viewer says what it cannot.
    std::vector<std::filesystem::path> email_files;
    // Regular files (symbolic links followed) that are no email files, in order, repeats kept.
    std::vector<std::filesystem::path> files_to_attach;
};

// The items among launch arguments (after the program path) or a second launch's. An argument
// that starts "mailto:" (any case) names no file to attach.
Items items_in_args(const std::vector<std::string>& args);
// The items among the file URLs of an open request.
Items items_in_urls(const std::vector<url::Url>& urls);

} // namespace launch
