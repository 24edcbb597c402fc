#include "url/url.hpp"

#include <velnor/percent.hpp>
#include <velnor/text.hpp>

#include <algorithm>

namespace url {

namespace {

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
            velnor::append_percent_encoded(out, byte);
        }
    }
    return out;
}

std::string form_decode(std::string_view text)
{
    // "+" is a space before any escape is read, so that "%2B" still gives "+".
    std::string spaced(text);
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    return velnor::percent_decode(spaced);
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
