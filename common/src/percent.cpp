/*
 * Percent-encoding helpers: a byte is encoded as % and two upper-case hex digits, and decoding
 * accepts either case. percent_decode keeps any % that does not start a whole escape, while
 * percent_decode_strict returns none for such text.
 */
#include "velnor/percent.hpp"

namespace velnor {

namespace {

    constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

    // The byte of the escape at `text[at]` ("%XY"), or -1 when there is no whole escape there.
    int escape_at(std::string_view text, std::size_t at)
    {
        // Two characters must follow the %, so "%4" at the end of the text is no escape.
        if (text[at] != '%' || at + 2 >= text.size())
            return -1;
        const int high = hex_value(text[at + 1]), low = hex_value(text[at + 2]);
        // Example: "%2f" gives 2 * 16 + 15 = 47.
        return high < 0 || low < 0 ? -1 : high * 16 + low;
    }

} // namespace

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void append_percent_encoded(std::string& out, unsigned char byte)
{
    out += '%';
    out += HEX_DIGITS[byte >> 4];
    out += HEX_DIGITS[byte & 0xF];
}

std::string percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int byte = escape_at(text, i);
        if (byte < 0) {
            out += text[i];
            continue;
        }
        out += static_cast<char>(byte);
        // With the loop's own step this moves past all three characters of the escape.
        i += 2;
    }
    return out;
}

std::optional<std::string> percent_decode_strict(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        const int byte = escape_at(text, i);
        if (byte < 0)
            return std::nullopt;
        out += static_cast<char>(byte);
        i += 2;
    }
    return out;
}

} // namespace velnor
