// The release a signature names. Its trusted comment is the one signed statement of what an
// archive is, so the form is fixed and matched exactly: no leniency for spacing or case, which
// would let two texts name one release, and no search for the right words inside a longer text.

#include "shell/update.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace shell::update {

namespace {

    constexpr std::size_t WORDS = 4;
    // Longer words are cut short in error lines; the comment itself may be kilobytes long.
    constexpr std::size_t SHOWN = 64;

    // The comment split at every single space, so a doubled, leading or trailing space leaves an
    // empty word that the form check refuses.
    std::vector<std::string_view> words_of(std::string_view comment)
    {
        std::vector<std::string_view> words;
        while (words.size() <= WORDS) {
            const auto space = comment.find(' ');
            words.push_back(comment.substr(0, space));
            if (space == std::string_view::npos)
                break;
            comment.remove_prefix(space + 1);
        }
        return words;
    }

    // Visible ASCII only, so a word can be shown on a terminal as it is.
    bool is_word(std::string_view word)
    {
        return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c > ' ' && c < 0x7f; });
    }

    std::string shown(std::string_view word)
    {
        return "\"" + std::string(word.substr(0, SHOWN)) + (word.size() > SHOWN ? "...\"" : "\"");
    }

} // namespace

Result<Release> check_release_comment(std::string_view comment, const Release& expected)
{
    const auto words = words_of(comment);
    if (words.size() != WORDS || !std::all_of(words.begin(), words.end(), is_word))
        return Error { "the update's signed comment is not of the form \"PRODUCT VERSION TARGET MACHINE\"" };
    Release named { std::string(words[0]), std::string(words[1]), std::string(words[2]), std::string(words[3]) };
    if (named.product != expected.product)
        return Error { "the update is signed as a release of " + shown(named.product) + ", not of "
            + shown(expected.product) };
    if (auto valid = compare_versions(named.version, named.version); !valid)
        return Error { "the update's signed version is malformed: " + valid.error().message };
    if (named.version != expected.version)
        return Error { "the update is signed as version " + named.version + ", not as the " + expected.version
            + " the feed offers" };
    if (named.target != expected.target || named.machine != expected.machine)
        return Error { "the update is signed for " + shown(named.target) + " on " + shown(named.machine)
            + ", not for this " + shown(expected.target) + " on " + shown(expected.machine) };
    return named;
}

Result<std::string> read_release_stamp(ByteSpan program, std::string_view product)
{
    const std::string_view bytes(reinterpret_cast<const char*>(program.data()), program.size());
    const auto lead = std::string(product) + " release ";
    // A version is at most eight fields of a few digits; a longer run is not a stamp.
    constexpr std::size_t MAX_VERSION = 64;
    std::optional<std::string> found;
    for (auto at = bytes.find(lead); at != std::string_view::npos; at = bytes.find(lead, at + 1)) {
        const auto start = at + lead.size();
        const auto end = bytes.find('\0', start);
        if (end == std::string_view::npos || end - start > MAX_VERSION)
            continue;
        const auto version = bytes.substr(start, end - start);
        if (!compare_versions(version, version))
            continue;
        if (found && *found != version)
            return Error { "the program carries two versions, " + *found + " and " + std::string(version) };
        found = std::string(version);
    }
    if (!found)
        return Error { "the program carries no \"" + lead + "VERSION\" text" };
    return *found;
}

} // namespace shell::update
