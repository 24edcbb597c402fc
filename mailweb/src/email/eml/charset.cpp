/*
 * Decodes text in a named character set to UTF-8. decode_text lower-cases and trims the label,
 * then looks it up in a fixed table that maps it either to a decoder of this file or to a
 * substitute iconv charset. Other plausible names go to iconv under their own name. Everything
 * else is read as UTF-8 when the bytes are valid, else as Windows-1252. The byte-level decoders
 * share append_utf8, and the iconv path resumes after bad bytes and revalidates its output, so
 * decoding never fails.
 */
#include "email/eml/charset.hpp"

#include "velnor/text.hpp"

#include <array>
#include <cerrno>
#include <iconv.h>
#include <string_view>

namespace email {

namespace {

    // Appended by the iconv and UTF-16 paths in place of input they cannot decode.
    constexpr std::string_view replacement = "\xEF\xBF\xBD";

    // Encodes one code point as one to four UTF-8 bytes, with the length chosen by its range. For
    // example, 0xE9 is below 0x800, so it becomes 0xC0|(0xE9>>6)=0xC3 followed by
    // 0x80|(0xE9&0x3F)=0xA9.
    void append_utf8(std::string& out, char32_t code_point)
    {
        if (code_point < 0x80) {
            out += static_cast<char>(code_point);
        } else if (code_point < 0x800) {
            out += static_cast<char>(0xC0 | (code_point >> 6));
            out += static_cast<char>(0x80 | (code_point & 0x3F));
        } else if (code_point < 0x10000) {
            out += static_cast<char>(0xE0 | (code_point >> 12));
            out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code_point & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code_point >> 18));
            out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code_point & 0x3F));
        }
    }

    // The WHATWG index for bytes 0x80-0x9F of windows-1252; the five bytes the code page leaves
    // undefined map to the C1 control of the same value.
    constexpr std::array<char16_t, 32> windows_1252_high = {
        0x20AC,
        0x0081,
        0x201A,
        0x0192,
        0x201E,
        0x2026,
        0x2020,
        0x2021,
        0x02C6,
        0x2030,
        0x0160,
        0x2039,
        0x0152,
        0x008D,
        0x017D,
        0x008F,
        0x0090,
        0x2018,
        0x2019,
        0x201C,
        0x201D,
        0x2022,
        0x2013,
        0x2014,
        0x02DC,
        0x2122,
        0x0161,
        0x203A,
        0x0153,
        0x009D,
        0x017E,
        0x0178,
    };

    // Views the same memory as characters without copying, so the result is valid only while the
    // bytes are.
    std::string_view as_chars(std::span<const std::uint8_t> bytes)
    {
        return { reinterpret_cast<const char*>(bytes.data()), bytes.size() };
    }

    // Strips spaces, tabs and double quotes from both ends before lower-casing, so ` "UTF-8" `
    // matches the table entry "utf-8".
    std::string lower_trimmed(std::string_view label)
    {
        while (!label.empty() && (label.front() == ' ' || label.front() == '\t' || label.front() == '"'))
            label.remove_prefix(1);
        while (!label.empty() && (label.back() == ' ' || label.back() == '\t' || label.back() == '"'))
            label.remove_suffix(1);
        return velnor::ascii_lower(label);
    }

    enum class Family { Utf8, Windows1252, AsciiLabel, Utf16Le, Utf16Be, Utf16, Iconv, Unknown };

    struct Label {
        std::string_view name;
        Family family;
        // Read only for Iconv entries: it is the charset handed to iconv_open, which may differ
        // from the label.
        std::string_view iconv_name = {};
    };

    // Labels with a decoder of our own, and the common labels whose browser meaning differs from
    // the iconv charset of the same name (a superset that browsers decode instead).
    constexpr std::array labels = {
        Label { "utf-8", Family::Utf8 },
        Label { "utf8", Family::Utf8 },
        Label { "unicode-1-1-utf-8", Family::Utf8 },
        Label { "x-unicode20utf8", Family::Utf8 },
        Label { "us-ascii", Family::AsciiLabel },
        Label { "ascii", Family::AsciiLabel },
        Label { "us", Family::AsciiLabel },
        Label { "ansi_x3.4-1968", Family::AsciiLabel },
        Label { "iso-8859-1", Family::Windows1252 },
        Label { "iso8859-1", Family::Windows1252 },
        Label { "iso_8859-1", Family::Windows1252 },
        Label { "iso_8859-1:1987", Family::Windows1252 },
        Label { "iso-ir-100", Family::Windows1252 },
        Label { "latin1", Family::Windows1252 },
        Label { "l1", Family::Windows1252 },
        Label { "csisolatin1", Family::Windows1252 },
        Label { "cp819", Family::Windows1252 },
        Label { "ibm819", Family::Windows1252 },
        Label { "cp1252", Family::Windows1252 },
        Label { "windows-1252", Family::Windows1252 },
        Label { "x-cp1252", Family::Windows1252 },
        Label { "utf-16le", Family::Utf16Le },
        Label { "utf-16be", Family::Utf16Be },
        Label { "utf-16", Family::Utf16 },
        Label { "ucs-2", Family::Utf16 },
        Label { "unicode", Family::Utf16 },
        Label { "iso-8859-9", Family::Iconv, "WINDOWS-1254" },
        Label { "latin5", Family::Iconv, "WINDOWS-1254" },
        Label { "iso-8859-11", Family::Iconv, "CP874" },
        Label { "tis-620", Family::Iconv, "CP874" },
        Label { "iso-8859-8-i", Family::Iconv, "ISO-8859-8" },
        Label { "gb2312", Family::Iconv, "GB18030" },
        Label { "gbk", Family::Iconv, "GB18030" },
        Label { "x-gbk", Family::Iconv, "GB18030" },
        Label { "chinese", Family::Iconv, "GB18030" },
        Label { "csgb2312", Family::Iconv, "GB18030" },
        Label { "ks_c_5601-1987", Family::Iconv, "CP949" },
        Label { "ks_c_5601-1989", Family::Iconv, "CP949" },
        Label { "ksc5601", Family::Iconv, "CP949" },
        Label { "euc-kr", Family::Iconv, "CP949" },
        Label { "korean", Family::Iconv, "CP949" },
        Label { "shift_jis", Family::Iconv, "CP932" },
        Label { "shift-jis", Family::Iconv, "CP932" },
        Label { "sjis", Family::Iconv, "CP932" },
        Label { "x-sjis", Family::Iconv, "CP932" },
        Label { "ms932", Family::Iconv, "CP932" },
        Label { "ms_kanji", Family::Iconv, "CP932" },
        Label { "windows-31j", Family::Iconv, "CP932" },
        Label { "big5", Family::Iconv, "BIG5-HKSCS" },
        Label { "x-x-big5", Family::Iconv, "BIG5-HKSCS" },
        Label { "cn-big5", Family::Iconv, "BIG5-HKSCS" },
        Label { "macintosh", Family::Iconv, "MACINTOSH" },
        Label { "x-mac-roman", Family::Iconv, "MACINTOSH" },
    };

    // Labels that reach iconv are restricted to the characters of registered charset names, so a
    // label cannot carry iconv's "//" conversion options or anything else.
    bool plausible_charset_name(std::string_view name)
    {
        // The name is already lower-cased, so upper-case letters need no test here. "iso-2022-jp"
        // passes, while "utf-7//ignore" fails at its first '/'.
        if (name.empty() || name.size() > 40)
            return false;
        for (const char c : name) {
            const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.'
                || c == ':' || c == '+';
            if (!ok)
                return false;
        }
        return true;
    }

    std::string utf8_or_windows_1252(std::span<const std::uint8_t> bytes)
    {
        const std::string_view text = as_chars(bytes);
        // The Windows-1252 decoder maps every byte, so this fallback cannot fail.
        if (velnor::is_valid_utf8(text))
            return std::string(text);
        return windows_1252_to_utf8(bytes);
    }

    // Owns one iconv descriptor and closes it once on destruction. A failed iconv_open yields
    // (iconv_t)-1, which is never closed, and copying is deleted so the handle can never be closed
    // twice.
    struct IconvHandle {
        iconv_t handle;
        explicit IconvHandle(iconv_t h)
            : handle(h)
        {
        }
        IconvHandle(const IconvHandle&) = delete;
        IconvHandle& operator=(const IconvHandle&) = delete;
        ~IconvHandle()
        {
            if (handle != reinterpret_cast<iconv_t>(-1))
                iconv_close(handle);
        }
        bool ok() const { return handle != reinterpret_cast<iconv_t>(-1); }
    };

    // Converts with iconv, replacing each byte that starts an invalid sequence with U+FFFD and
    // going on after it. Returns false when iconv does not know the charset.
    bool convert_with_iconv(std::span<const std::uint8_t> bytes, const std::string& charset, std::string& out)
    {
        IconvHandle converter(iconv_open("UTF-8", charset.c_str()));
        if (!converter.ok())
            return false;
        out.clear();
        out.reserve(bytes.size() + bytes.size() / 2 + 16);
        // iconv's POSIX signature takes char** for its input, which it advances past the converted
        // bytes.
        char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
        std::size_t in_left = bytes.size();
        // Output goes through a fixed 16 KiB buffer that is emptied into out after every call, so
        // input of any size converts in pieces.
        char buffer[16384];
        while (in_left > 0) {
            char* out_ptr = buffer;
            std::size_t out_left = sizeof buffer;
            const char* before = in;
            const std::size_t result = iconv(converter.handle, &in, &in_left, &out_ptr, &out_left);
            const int error = result == static_cast<std::size_t>(-1) ? errno : 0;
            // Even on failure, iconv has converted everything before the problem, so that output
            // is kept.
            out.append(buffer, static_cast<std::size_t>(out_ptr - buffer));
            if (result != static_cast<std::size_t>(-1))
                continue;
            // A full buffer after some progress just needs another round with the emptied buffer.
            // An E2BIG that moved nothing would loop forever, so it falls through to the failure
            // path instead.
            if (error == E2BIG && (in != before || out_ptr != buffer))
                continue;
            out += replacement;
            // After the replacement, only EILSEQ skips the single offending byte and resumes; any
            // other error ends the conversion there.
            if (error != EILSEQ)
                break; // an incomplete sequence at the end, or a converter failure
            ++in;
            --in_left;
        }
        // A call with no input lets a stateful converter write its closing shift sequence, which
        // is appended as well.
        char* out_ptr = buffer;
        std::size_t out_left = sizeof buffer;
        iconv(converter.handle, nullptr, nullptr, &out_ptr, &out_left);
        out.append(buffer, static_cast<std::size_t>(out_ptr - buffer));
        // Ensures valid UTF-8 whatever the converter produced.
        if (!velnor::is_valid_utf8(out))
            out = velnor::utf8_lossy(out);
        return true;
    }

} // namespace

// Bytes below 0x80 stay as they are, 0x80-0x9F go through the table, and 0xA0-0xFF become the code
// point of the same value. For example, 0xA9 becomes the two bytes 0xC2 0xA9.
std::string windows_1252_to_utf8(std::span<const std::uint8_t> bytes)
{
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (const std::uint8_t byte : bytes) {
        if (byte < 0x80)
            out += static_cast<char>(byte);
        else if (byte < 0xA0)
            append_utf8(out, windows_1252_high[byte - 0x80]);
        else
            append_utf8(out, byte);
    }
    return out;
}

std::string latin1_to_utf8(std::span<const std::uint8_t> bytes)
{
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    // Every byte from 0x80 up takes two bytes of UTF-8, so the output is at most twice the input.
    for (const std::uint8_t byte : bytes)
        append_utf8(out, byte);
    return out;
}

std::string utf16_to_utf8(std::span<const std::uint8_t> bytes, bool big_endian)
{
    std::string out;
    out.reserve(bytes.size());
    const std::size_t units = bytes.size() / 2;
    auto unit = [&](std::size_t i) -> char16_t {
        const std::uint8_t first = bytes[2 * i];
        const std::uint8_t second = bytes[2 * i + 1];
        // Assembles a unit from two bytes in the chosen order. The bytes 0x41 0x00 give 0x0041
        // little-endian and 0x4100 big-endian.
        return big_endian ? static_cast<char16_t>(first << 8 | second) : static_cast<char16_t>(second << 8 | first);
    };
    for (std::size_t i = 0; i < units; ++i) {
        const char16_t value = unit(i);
        // A high surrogate followed by a low one combines into one code point, and both units are
        // consumed. For example, 0xD83D then 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (value >= 0xD800 && value <= 0xDBFF && i + 1 < units) {
            const char16_t low = unit(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((static_cast<char32_t>(value) - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        // Reached by a lone low surrogate, by a high surrogate not followed by a low one, and by a
        // high surrogate in the last unit.
        if (value >= 0xD800 && value <= 0xDFFF)
            out += replacement;
        else
            append_utf8(out, value);
    }
    return out;
}

std::string decode_text(std::span<const std::uint8_t> bytes, std::string_view charset)
{
    // Lookup is on the trimmed, lower-cased label, and the first matching table entry wins.
    const std::string name = lower_trimmed(charset);
    Family family = Family::Unknown;
    std::string iconv_name;
    for (const Label& label : labels) {
        if (label.name == name) {
            family = label.family;
            iconv_name = label.iconv_name;
            break;
        }
    }
    // A name outside the table is still tried with iconv under its own lower-cased spelling, but
    // only if its characters could form a charset name. An empty label fails that test and stays
    // Unknown.
    if (family == Family::Unknown && plausible_charset_name(name)) {
        family = Family::Iconv;
        iconv_name = name;
    }

    switch (family) {
    case Family::Utf8:
        // Invalid sequences become replacement characters rather than switching to another
        // charset.
        return velnor::utf8_lossy(as_chars(bytes));
    case Family::Windows1252:
        return windows_1252_to_utf8(bytes);
    case Family::AsciiLabel:
        // Text labelled ASCII that holds valid UTF-8 was almost always written as UTF-8.
        return utf8_or_windows_1252(bytes);
    case Family::Utf16Le:
        return utf16_to_utf8(bytes, false);
    case Family::Utf16Be:
        return utf16_to_utf8(bytes, true);
    case Family::Utf16:
        // A byte-order mark decides; without one, little-endian as browsers assume.
        if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF)
            return utf16_to_utf8(bytes.subspan(2), true);
        if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
            return utf16_to_utf8(bytes.subspan(2), false);
        return utf16_to_utf8(bytes, false);
    case Family::Iconv: {
        std::string out;
        // Substitute names from the table, such as "WINDOWS-1254", fall back the same way if this
        // iconv lacks them.
        if (convert_with_iconv(bytes, iconv_name, out))
            return out;
        return utf8_or_windows_1252(bytes);
    }
    case Family::Unknown:
        break;
    }
    return utf8_or_windows_1252(bytes);
}

} // namespace email
