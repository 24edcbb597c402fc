/*
 * Sorts launch arguments and opened URLs into email files and files to attach. argument_path
 * decides which arguments name a path. is_email_file checks the extension. sort_into places an
 * email file first and only otherwise considers a regular file for attaching.
 */
#include "core/launch.hpp"

#include "velnor/text.hpp"

namespace launch {

namespace {

    bool is_normal_name(const std::filesystem::path& name) { return !name.empty() && name != "." && name != ".."; }

    // Uses the error_code overload, so a missing or inaccessible path gives false instead of
    // throwing.
    bool names_regular_file(const std::filesystem::path& path)
    {
        std::error_code error;
        return std::filesystem::is_regular_file(path, error);
    }

    void sort_into(Items& items, std::filesystem::path path, bool may_attach)
    {
        if (is_email_file(path))
            items.email_files.push_back(std::move(path));
        else if (may_attach && names_regular_file(path))
            items.files_to_attach.push_back(std::move(path));
    }

} // namespace

// Flags give nothing. Text that is not a URL is taken as a path. A file URL is converted. A
// one-letter scheme, as in "c:/x", keeps the raw text as the path. Any other URL gives nothing.
std::optional<std::filesystem::path> argument_path(const std::string& arg)
{
    if (arg.starts_with("-"))
        return std::nullopt;
    auto url = url::Url::parse(arg);
    if (!url)
        return std::filesystem::path(arg);
    if (url->scheme() == "file")
        return url->to_file_path();
    if (url->scheme().size() == 1)
        return std::filesystem::path(arg);
    return std::nullopt;
}

// Needs a normal name, a dot that is not the first byte, and a 3-byte valid UTF-8 extension
// compared in lowercase. "Note.EML" counts, while ".eml" and "a.emlx" do not.
bool is_email_file(const std::filesystem::path& path)
{
    const std::filesystem::path name = path.filename();
    if (!is_normal_name(name))
        return false;
    const std::string& text = name.native();
    const std::size_t dot = text.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    const std::string_view extension = std::string_view(text).substr(dot + 1);
    if (extension.size() != 3 || !velnor::is_valid_utf8(extension))
        return false;
    const std::string lower = velnor::ascii_lower(extension);
    return lower == "eml" || lower == "msg";
}

std::string file_name(const std::filesystem::path& path)
{
    const std::filesystem::path name = path.filename();
    return is_normal_name(name) ? velnor::path_text(name) : std::string();
}

Items items_in_args(const std::vector<std::string>& args)
{
    Items items;
    for (const auto& arg : args) {
        if (auto path = argument_path(arg))
            sort_into(items, std::move(*path), !velnor::starts_with_ignoring_ascii_case(arg, "mailto:"));
    }
    return items;
}

Items items_in_urls(const std::vector<url::Url>& urls)
{
    Items items;
    for (const auto& url : urls) {
        // Only file URLs are considered, and one that does not convert to a path is skipped.
        if (url.scheme() != "file")
            continue;
        if (auto path = url.to_file_path())
            sort_into(items, std::move(*path), true);
    }
    return items;
}

} // namespace launch
