#include "url/url.hpp"

#include <velnor/text.hpp>

namespace url {

namespace {

    constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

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

    bool is_ascii_alphanumeric(unsigned char c)
    {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }

} // namespace

// The application/x-www-form-urlencoded byte serializer of the URL standard.
std::string form_encode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (is_ascii_alphanumeric(byte) || c == '*' || c == '-' || c == '.' || c == '_') {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += HEX_DIGITS[byte >> 4];
            out += HEX_DIGITS[byte & 0xF];
        }
    }
    return out;
}

std::string form_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
            continue;
        }
        if (c == '%' && i + 2 < text.size()) {
            int high = hex_value(text[i + 1]);
            int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// The application/x-www-form-urlencoded parser of the URL standard: names and values are
// read as UTF-8, invalid sequences becoming U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view {} : query.substr(amp + 1);
        if (piece.empty())
            continue;
        auto equals = piece.find('=');
        std::string_view name = piece.substr(0, equals);
        std::string_view value = equals == std::string_view::npos ? std::string_view {} : piece.substr(equals + 1);
        pairs.emplace_back(velnor::utf8_lossy(form_decode(name)), velnor::utf8_lossy(form_decode(value)));
    }
    return pairs;
}

} // namespace url
