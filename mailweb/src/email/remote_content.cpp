#include "email/html.hpp"

#include <array>
#include <string>

namespace email {

bool has_remote_content(std::string_view cleaned_html)
{
    std::string lower(cleaned_html);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + ('a' - 'A'));
    }
    const std::string_view text = lower;
    // The cleaned markup writes attributes as name="value", so these catch src and
    // background attributes, url() in style attributes, and url() and @import in style
    // blocks. Text that merely reads like them counts too.
    constexpr std::array<std::string_view, 4> patterns { "src=", "background=", "url(", "@import" };
    // Inside an attribute value the markup writes a double quote as this reference, so a
    // style attribute's url("...") reads url(&quot;...; it is skipped like the quote itself.
    constexpr std::string_view escaped_quote = "&quot;";
    for (std::string_view pattern : patterns) {
        for (std::size_t at = text.find(pattern); at != std::string_view::npos;
             at = text.find(pattern, at + pattern.size())) {
            std::size_t rest = at + pattern.size();
            for (;;) {
                if (rest < text.size() && (text[rest] == ' ' || text[rest] == '"' || text[rest] == '\''))
                    ++rest;
                else if (text.substr(rest).starts_with(escaped_quote))
                    rest += escaped_quote.size();
                else
                    break;
            }
            const std::string_view tail = text.substr(rest);
            if (tail.starts_with("http:") || tail.starts_with("https:") || tail.starts_with("//"))
                return true;
        }
    }
    return false;
}

} // namespace email
