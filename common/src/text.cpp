#include "velnor/text.hpp"

#include "velnor/result.hpp"

#include <cstdint>
#include <cstring>

namespace velnor {

namespace {

    // Reads one UTF-8 sequence at the start of `bytes` (not empty). `length` is the bytes it
    // covers: the whole sequence when valid, else the maximal invalid subpart, which becomes one
    // U+FFFD as the WHATWG decoder does. Overlong forms, surrogates and values past U+10FFFF are
    // invalid.
    struct Sequence {
        bool valid;
        std::size_t length;
    };

    Sequence read_sequence(std::string_view bytes)
    {
        auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
        const unsigned char lead = byte(0);
        if (lead < 0x80)
            return { true, 1 };
        std::size_t needed = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            needed = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 2;
            if (lead == 0xE0)
                low = 0xA0;
            if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            needed = 3;
            if (lead == 0xF0)
                low = 0x90;
            if (lead == 0xF4)
                high = 0x8F;
        } else {
            return { false, 1 };
        }
        std::size_t i = 1;
        for (; i <= needed && i < bytes.size(); ++i) {
            const unsigned char next = byte(i);
            if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF))
                return { false, i };
        }
        return { i == needed + 1, i };
    }

    // The length of the run of ASCII bytes at the start of `bytes`, read a word at a time: mail
    // bodies and markup, inline images in base64 above all, are mostly ASCII, and the email page's
    // text is checked whole each time a viewer asks for it.
    std::size_t ascii_run(std::string_view bytes)
    {
        constexpr std::uint64_t HIGH_BITS = 0x8080808080808080u;
        std::size_t run = 0;
        for (std::uint64_t word; run + sizeof word <= bytes.size(); run += sizeof word) {
            std::memcpy(&word, bytes.data() + run, sizeof word);
            if (word & HIGH_BITS)
                break;
        }
        while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80)
            ++run;
        return run;
    }

} // namespace

Character decode_utf8(std::string_view bytes)
{
    const Sequence sequence = read_sequence(bytes);
    if (!sequence.valid)
        return { U'\uFFFD', sequence.length, false };
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (sequence.length == 1)
        return { lead, 1, true };
    char32_t value = lead & (0x7F >> sequence.length);
    for (std::size_t i = 1; i < sequence.length; ++i)
        value = value << 6 | (static_cast<unsigned char>(bytes[i]) & 0x3F);
    return { value, sequence.length, true };
}

bool is_valid_utf8(std::string_view bytes)
{
    while (!bytes.empty()) {
        bytes.remove_prefix(ascii_run(bytes));
        if (bytes.empty())
            break;
        const Sequence sequence = read_sequence(bytes);
        if (!sequence.valid)
            return false;
        bytes.remove_prefix(sequence.length);
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const Sequence sequence = read_sequence(bytes);
        if (sequence.valid)
            out.append(bytes.substr(0, sequence.length));
        else
            out += "\xEF\xBF\xBD";
        bytes.remove_prefix(sequence.length);
    }
    return out;
}

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

std::string clip(std::string_view text, std::size_t limit)
{
    const std::string valid = is_valid_utf8(text) ? std::string(text) : utf8_lossy(text);
    std::size_t count = 0;
    std::size_t position = 0;
    while (position < valid.size()) {
        if (count == limit)
            return valid.substr(0, position) + "\xE2\x80\xA6";
        position += read_sequence(std::string_view(valid).substr(position)).length;
        ++count;
    }
    return valid;
}

std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && ascii_lower(text.substr(0, prefix.size())) == ascii_lower(prefix);
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_blank(std::string_view text)
{
    while (!text.empty()) {
        const Character c = decode_utf8(text);
        if (!c.valid || !is_white_space(c.code_point))
            return false;
        text.remove_prefix(c.length);
    }
    return true;
}

} // namespace velnor
