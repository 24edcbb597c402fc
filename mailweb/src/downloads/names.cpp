#include "downloads/names.hpp"

#include "velnor/path_parts.hpp"
#include "velnor/text.hpp"

#include <algorithm>
#include <array>

namespace downloads {

namespace {

    // Unicode's format controls (category Cf, Unicode 15.0). They are invisible, and the
    // bidirectional ones reorder what follows them, so that "rtl\u202Egnp.exe" reads as a picture.
    constexpr std::array<std::pair<char32_t, char32_t>, 21> FORMAT_CONTROLS { {
        { 0x00AD, 0x00AD },
        { 0x0600, 0x0605 },
        { 0x061C, 0x061C },
        { 0x06DD, 0x06DD },
        { 0x070F, 0x070F },
        { 0x0890, 0x0891 },
        { 0x08E2, 0x08E2 },
        { 0x180E, 0x180E },
        { 0x200B, 0x200F },
        { 0x202A, 0x202E },
        { 0x2060, 0x2064 },
        { 0x2066, 0x206F },
        { 0xFEFF, 0xFEFF },
        { 0xFFF9, 0xFFFB },
        { 0x110BD, 0x110BD },
        { 0x110CD, 0x110CD },
        { 0x13430, 0x1343F },
        { 0x1BCA0, 0x1BCA3 },
        { 0x1D173, 0x1D17A },
        { 0xE0001, 0xE0001 },
        { 0xE0020, 0xE007F },
    } };

    // Control characters (C0, DEL, C1) and format controls. A NUL would cut the name short at
    // the system call; the others hide or disguise what the name says.
    bool unfit_for_names(char32_t c)
    {
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            return true;
        for (const auto& [first, last] : FORMAT_CONTROLS) {
            if (c < first)
                return false;
            if (c <= last)
                return true;
        }
        return false;
    }

    // Valid UTF-8 with every character unfit for names replaced by "_" (a bad byte becomes
    // U+FFFD, which is fit).
    std::string without_controls(std::string_view text)
    {
        std::string out;
        out.reserve(text.size());
        for (std::size_t at = 0; at < text.size();) {
            const velnor::Character c = velnor::decode_utf8(text.substr(at));
            if (unfit_for_names(c.code_point))
                out += '_';
            else if (c.valid)
                out.append(text.substr(at, c.length));
            else
                out += "\xEF\xBF\xBD";
            at += c.length;
        }
        return out;
    }

    // The longest start of valid UTF-8 `text` within `limit` bytes that ends between characters.
    std::string_view cut(std::string_view text, std::size_t limit)
    {
        if (text.size() <= limit)
            return text;
        std::size_t end = limit;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        return text.substr(0, end);
    }

    // `stem`, `middle` and `extension` joined within `limit` bytes: the stem is shortened when
    // they do not fit; when not even one character of it would be left, the extension is
    // shortened with it and `middle` goes at the end.
    std::string join_within(
        std::string_view stem, std::string_view middle, std::string_view extension, std::size_t limit)
    {
        if (stem.size() + middle.size() + extension.size() <= limit)
            return std::string(stem).append(middle).append(extension);
        if (middle.size() + extension.size() < limit) {
            const std::string_view kept = cut(stem, limit - middle.size() - extension.size());
            if (!kept.empty())
                return std::string(kept).append(middle).append(extension);
        }
        const std::string whole = std::string(stem).append(extension);
        return std::string(cut(whole, limit - middle.size())).append(middle);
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

SafeName safe_name(std::string_view proposed)
{
    auto last = velnor::plain_last(proposed);
    if (!last)
        return SafeName("download");
    const std::string text = velnor::utf8_lossy(*last);
    // A name of white space alone (U+3000 among it) shows nothing to tell the file by; a
    // download's name is trimmed before it gets here, an attachment's is not.
    if (velnor::is_blank(text))
        return SafeName("download");
    std::string name = without_controls(text);
    if (name == "." || name == "..")
        return SafeName("download");
    if (name.size() <= NAME_LIMIT)
        return SafeName(std::move(name));
    // Shortened further than the limit, so that its numbered copies need not be shortened again.
    const auto [stem, extension] = stem_and_extension(name);
    return SafeName(join_within(stem, "", extension, NAME_LIMIT - NUMBER_ROOM));
}

velnor::Result<std::filesystem::path> free_name(const std::filesystem::path& folder, const SafeName& name)
{
    std::filesystem::path candidate = folder / name.text();
    if (!taken(candidate))
        return candidate;
    const auto [stem, extension] = stem_and_extension(name.text());
    for (int n = 1; n <= NUMBERED_NAMES; ++n) {
        candidate = folder / join_within(stem, " (" + std::to_string(n) + ")", extension, NAME_LIMIT);
        if (!taken(candidate))
            return candidate;
    }
    return velnor::Error { "no free name for \"" + name.text() + "\" in " + velnor::path_text(folder) + ": it and "
        + std::to_string(NUMBERED_NAMES) + " numbered names are taken" };
}

} // namespace downloads
