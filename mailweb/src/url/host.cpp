/*
 * Turns a URL's host text into its serialised form. A bracketed input goes through the IPv6 parser
 * and serializer. An opaque host is only checked for forbidden bytes and percent-encoded. Any
 * other input is percent-decoded, read as UTF-8, mapped to ASCII through GLib's IDNA and checked
 * for forbidden domain bytes; when its last label is a number, it is reparsed as IPv4. The helpers
 * keep no state, and each reports failure as an empty optional that parse_host passes on. Strings
 * allocated by GLib are held in GText, so they are freed on every return path.
 */
#include "url/host.hpp"

#include <glib.h>
#include <velnor/percent.hpp>
#include <velnor/text.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace url::detail {

namespace {

    // Lets unique_ptr release strings that GLib allocated, which must be freed with g_free rather
    // than delete.
    struct GFreeDeleter {
        void operator()(char* text) const { g_free(text); }
    };
    using GText = std::unique_ptr<char, GFreeDeleter>;

    bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
    // g_ascii_isxdigit does not depend on the locale, so only 0-9, a-f and A-F count.
    bool is_ascii_hex_digit(char c) { return g_ascii_isxdigit(c); }

    // Empty parts are kept, so "a..b" gives three parts and "" gives one empty part. The result is
    // never empty, which lets callers use back() without a check. The views point into `text`,
    // which must outlive them.
    std::vector<std::string_view> split(std::string_view text, char separator)
    {
        std::vector<std::string_view> parts;
        std::size_t start = 0;
        while (true) {
            auto end = text.find(separator, start);
            parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
            if (end == std::string_view::npos)
                return parts;
            start = end + 1;
        }
    }

    // URL standard, "forbidden host code point"
    bool is_forbidden_host_byte(unsigned char c)
    {
        switch (c) {
        case 0x00:
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
        }
    }

    // URL standard, "forbidden domain code point"
    bool is_forbidden_domain_byte(unsigned char c)
    {
        // Adds every C0 control, '%' and DEL to the host set. parse_host applies it only after
        // percent-decoding and IDNA mapping, to the text the host will hold.
        return is_forbidden_host_byte(c) || c <= 0x1F || c == '%' || c == 0x7F;
    }

    // URL standard, "IPv4 number parser"; values past 2^32 saturate, which every
    // caller rejects.
    std::optional<uint64_t> parse_ipv4_number(std::string_view input)
    {
        // An empty part fails. A single trailing empty part has already been dropped by
        // parse_ipv4.
        if (input.empty())
            return std::nullopt;
        unsigned radix = 10;
        // A "0x" or "0X" prefix selects hex, and a leading 0 followed by more digits selects
        // octal. So "0x1F" gives 31, "017" gives 15, and "0" alone stays decimal zero. "0x" alone
        // leaves nothing to read and gives zero.
        if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
            input.remove_prefix(2);
            radix = 16;
        } else if (input.size() >= 2 && input[0] == '0') {
            input.remove_prefix(1);
            radix = 8;
        }
        uint64_t value = 0;
        for (char c : input) {
            int digit = g_ascii_xdigit_value(c);
            // g_ascii_xdigit_value also accepts hex letters, so in radix 8 and 10 the extra digit
            // test rejects them. A digit at or above the radix, like '8' in octal, also fails.
            if (digit < 0 || static_cast<unsigned>(digit) >= radix || (radix != 16 && !is_ascii_digit(c)))
                return std::nullopt;
            value = value * radix + static_cast<unsigned>(digit);
            // Capping at 2^32 stops long inputs from overflowing uint64, and the capped value
            // still fails every limit that parse_ipv4 checks.
            if (value > UINT32_MAX)
                value = uint64_t(UINT32_MAX) + 1;
        }
        return value;
    }

    std::string serialise_ipv4(uint32_t address)
    {
        return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "."
            + std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
    }

    // URL standard, "IPv4 parser"
    std::optional<std::string> parse_ipv4(std::string_view input)
    {
        auto parts = split(input, '.');
        if (parts.back().empty() && parts.size() > 1)
            parts.pop_back();
        if (parts.size() > 4)
            return std::nullopt;
        std::vector<uint64_t> numbers;
        for (auto part : parts) {
            auto number = parse_ipv4_number(part);
            if (!number)
                return std::nullopt;
            numbers.push_back(*number);
        }
        // Every part except the last must fit in one byte.
        for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
            if (numbers[i] > 255)
                return std::nullopt;
        }
        // The last part fills the bytes the others leave, so with n parts it must be below
        // 2^(8*(5-n)). One part may go up to 2^32-1, and the fourth of four parts up to 255. For
        // example, "1.65536" has a limit of 2^24 and gives 1.1.0.0.
        uint64_t limit = uint64_t(1) << (8 * (5 - numbers.size()));
        if (numbers.back() >= limit)
            return std::nullopt;
        uint64_t address = numbers.back();
        // The leading parts take the high bytes in order: part i is shifted left by 8*(3-i).
        for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
            address += numbers[i] << (8 * (3 - i));
        return serialise_ipv4(static_cast<uint32_t>(address));
    }

    // URL standard, "IPv6 parser"
    std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view input)
    {
        std::array<uint16_t, 8> address {};
        std::size_t piece = 0;
        // Holds the piece index just after "::". The final swap loop uses it to move the pieces
        // read after it to the end.
        std::optional<std::size_t> compress;
        std::size_t i = 0;
        // at returns NUL past the end, so lookahead needs no bounds check. ended is what really
        // tests for the end, since a NUL byte inside the input also reads as '\0'.
        auto at = [&](std::size_t index) { return index < input.size() ? input[index] : '\0'; };
        auto ended = [&] { return i >= input.size(); };

        // A leading ':' is allowed only as part of "::".
        if (at(i) == ':') {
            if (at(i + 1) != ':')
                return std::nullopt;
            i += 2;
            compress = ++piece;
        }
        while (!ended()) {
            if (piece == 8)
                return std::nullopt;
            // A second "::" fails. The first ':' of a "::" in the middle was already consumed
            // after the piece before it, so only the second is read here.
            if (at(i) == ':') {
                if (compress)
                    return std::nullopt;
                ++i;
                compress = ++piece;
                continue;
            }
            unsigned value = 0;
            std::size_t length = 0;
            // At most four hex digits make a piece. A fifth leaves a hex digit at i, which then
            // fails as neither '.' nor ':'.
            while (length < 4 && !ended() && is_ascii_hex_digit(at(i))) {
                value = value * 16 + static_cast<unsigned>(g_ascii_xdigit_value(at(i)));
                ++i;
                ++length;
            }
            if (at(i) == '.' && !ended()) {
                // An IPv4 address in the last two pieces.
                if (length == 0)
                    return std::nullopt;
                // The digits just read were the start of an embedded IPv4 address, so i steps back
                // to reread them as decimal.
                i -= length;
                // Two pieces must remain to hold the four IPv4 bytes.
                if (piece > 6)
                    return std::nullopt;
                std::size_t numbers_seen = 0;
                while (!ended()) {
                    std::optional<unsigned> ipv4_piece;
                    if (numbers_seen > 0) {
                        if (at(i) == '.' && numbers_seen < 4)
                            ++i;
                        else
                            return std::nullopt;
                    }
                    if (ended() || !is_ascii_digit(at(i)))
                        return std::nullopt;
                    while (!ended() && is_ascii_digit(at(i))) {
                        unsigned number = static_cast<unsigned>(at(i) - '0');
                        // A leading zero followed by another digit fails, so "01" is rejected
                        // while "0" alone is accepted.
                        if (!ipv4_piece)
                            ipv4_piece = number;
                        else if (*ipv4_piece == 0)
                            return std::nullopt;
                        else
                            ipv4_piece = *ipv4_piece * 10 + number;
                        if (*ipv4_piece > 255)
                            return std::nullopt;
                        ++i;
                    }
                    address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *ipv4_piece);
                    ++numbers_seen;
                    if (numbers_seen == 2 || numbers_seen == 4)
                        ++piece;
                }
                if (numbers_seen != 4)
                    return std::nullopt;
                break;
            }
            // A ':' must be followed by more input: "1:" fails, while a piece that simply reaches
            // the end is accepted.
            if (at(i) == ':' && !ended()) {
                ++i;
                if (ended())
                    return std::nullopt;
            } else if (!ended()) {
                return std::nullopt;
            }
            address[piece] = static_cast<uint16_t>(value);
            ++piece;
        }
        // With "::", the pieces read after it move to the end and zeros fill the gap. For "1::2",
        // compress is 2 and piece ends at 3. One swap moves the 2 from index 2 to index 7, giving
        // 1:0:0:0:0:0:0:2.
        if (compress) {
            std::size_t swaps = piece - *compress;
            piece = 7;
            while (piece != 0 && swaps > 0) {
                std::swap(address[piece], address[*compress + swaps - 1]);
                --piece;
                --swaps;
            }
        } else if (piece != 8) {
            return std::nullopt;
        }
        return address;
    }

    // URL standard, "IPv6 serializer": the first longest run of two or more
    // zero pieces becomes "::".
    std::string serialise_ipv6(const std::array<uint16_t, 8>& address)
    {
        std::optional<std::size_t> compress;
        // Starting at 1 means a lone zero piece is never compressed. The strict > keeps the first
        // of equally long runs.
        std::size_t longest = 1;
        for (std::size_t i = 0; i < 8;) {
            std::size_t run = 0;
            while (i + run < 8 && address[i + run] == 0)
                ++run;
            if (run > longest) {
                longest = run;
                compress = i;
            }
            i += run > 0 ? run : 1;
        }
        std::string out;
        bool ignore_zero = false;
        char buffer[8];
        for (std::size_t i = 0; i < 8; ++i) {
            // After the "::", the zeros it stands for are skipped. The first non-zero piece ends
            // the skipping.
            if (ignore_zero && address[i] == 0)
                continue;
            ignore_zero = false;
            if (compress == i) {
                // At index 0 both colons are written here. Elsewhere the piece before has already
                // written one. So [1,0,0,0,0,0,0,2] gives "1::2".
                out += i == 0 ? "::" : ":";
                ignore_zero = true;
                continue;
            }
            // Lower-case hex without leading zeros. "ffff" plus its NUL fits in the eight-byte
            // buffer.
            g_snprintf(buffer, sizeof buffer, "%x", address[i]);
            out += buffer;
            if (i != 7)
                out += ':';
        }
        return out;
    }

    bool is_ascii(std::string_view text)
    {
        for (char c : text) {
            if (static_cast<unsigned char>(c) >= 0x80)
                return false;
        }
        return true;
    }

    bool starts_with_ace_prefix(std::string_view label)
    {
        // The comparison ignores case, so "XN--" counts too.
        return label.size() >= 4 && g_ascii_strncasecmp(label.data(), "xn--", 4) == 0;
    }

    // A label in ACE form that GLib kept must decode to something beyond ASCII that encodes back
    // to the same label; otherwise no IDNA mapping could have produced it.
    bool is_valid_ace_label(std::string_view label)
    {
        // GLib reads C strings, so the label is copied to get a terminator.
        std::string text(label);
        GText unicode(g_hostname_to_unicode(text.c_str()));
        // Fails when GLib cannot decode the label, or when the decoded text is empty or all ASCII.
        if (!unicode || !*unicode || is_ascii(unicode.get()))
            return false;
        GText again(g_hostname_to_ascii(unicode.get()));
        // Case is ignored because the label may hold capitals that GLib's output does not.
        return again && g_ascii_strcasecmp(again.get(), text.c_str()) == 0;
    }

    // URL standard, "domain to ASCII". An ASCII domain is only lower-cased,
    // ACE labels included. Other domains go through GLib's IDNA, which is that of RFC 3490
    // (nameprep) and agrees with UTS #46 on the common cases; the tests list where it does not.
    std::optional<std::string> domain_to_ascii(std::string_view domain)
    {
        std::string result;
        // ASCII input never reaches GLib, so an "xn--" label in it is kept unchecked and only
        // lower-cased.
        if (is_ascii(domain)) {
            result = domain;
        } else {
            std::string text(domain);
            GText ascii(g_hostname_to_ascii(text.c_str()));
            if (!ascii)
                return std::nullopt;
            result = ascii.get();
            // GLib can pass ACE labels through unchanged, so each one in its result is checked
            // again.
            for (auto label : split(result, '.')) {
                if (starts_with_ace_prefix(label) && !is_valid_ace_label(label))
                    return std::nullopt;
            }
        }
        for (auto& c : result)
            c = g_ascii_tolower(c);
        // An empty domain fails, whether the input was empty or the mapping produced nothing.
        if (result.empty())
            return std::nullopt;
        return result;
    }

    // URL standard, "opaque-host parser"
    std::optional<std::string> parse_opaque_host(std::string_view input)
    {
        std::string out;
        for (char c : input) {
            auto byte = static_cast<unsigned char>(c);
            // Forbidden host bytes fail, but '%' is allowed. Controls and bytes from 0x7F up are
            // percent-encoded one by one, so UTF-8 "é" becomes "%C3%A9".
            if (is_forbidden_host_byte(byte))
                return std::nullopt;
            if (byte <= 0x1F || byte >= 0x7F) {
                velnor::append_percent_encoded(out, byte);
            } else {
                out += c;
            }
        }
        return out;
    }

    // True when the domain's last label is a number, so the host must be read as IPv4.
    bool ends_in_number(std::string_view domain)
    {
        auto parts = split(domain, '.');
        // One trailing empty label is ignored, so "1.2.3.4." counts. An empty domain has a single
        // empty part and gives false.
        if (parts.back().empty()) {
            if (parts.size() == 1)
                return false;
            parts.pop_back();
        }
        auto last = parts.back();
        if (!last.empty()) {
            bool digits = true;
            for (char c : last)
                digits = digits && is_ascii_digit(c);
            if (digits)
                return true;
        }
        // A "0x" label counts only if the rest is hex digits. So "0x" alone counts, and "0xg" does
        // not.
        if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
            for (char c : last.substr(2)) {
                if (!is_ascii_hex_digit(c))
                    return false;
            }
            return true;
        }
        return false;
    }

} // namespace

std::optional<std::string> parse_host(std::string_view input, bool is_opaque)
{
    // A leading '[' commits to IPv6: a missing ']' fails instead of falling back to a domain.
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2)
            return std::nullopt;
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address)
            return std::nullopt;
        return "[" + serialise_ipv6(*address) + "]";
    }
    // Opaque hosts skip decoding and IDNA. Bracketed IPv6 has already been handled above for both
    // kinds.
    if (is_opaque)
        return parse_opaque_host(input);
    // The domain is read as UTF-8 with U+FFFD for invalid sequences, which no IDNA mapping
    // accepts. A NUL byte is checked first because GLib reads C strings.
    std::string decoded = velnor::percent_decode(input);
    if (decoded.find('\0') != std::string::npos)
        return std::nullopt;
    decoded = velnor::utf8_lossy(decoded);
    auto ascii = domain_to_ascii(decoded);
    if (!ascii)
        return std::nullopt;
    for (char c : *ascii) {
        if (is_forbidden_domain_byte(static_cast<unsigned char>(c)))
            return std::nullopt;
    }
    // A numeric last label makes the whole host IPv4 or nothing. "example.1" fails instead of
    // being kept as a domain.
    if (ends_in_number(*ascii))
        return parse_ipv4(*ascii);
    return ascii;
}

} // namespace url::detail
