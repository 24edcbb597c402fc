#include "url/url.hpp"

#include <glib.h>

#include <memory>

namespace url {

namespace {

    struct UriDeleter {
        void operator()(GUri* uri) const { g_uri_unref(uri); }
    };
    using UriPtr = std::unique_ptr<GUri, UriDeleter>;

    constexpr auto PARSE_FLAGS
        = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED | G_URI_FLAGS_NON_DNS);

    std::optional<int> default_port(std::string_view scheme)
    {
        if (scheme == "http" || scheme == "ws")
            return 80;
        if (scheme == "https" || scheme == "wss")
            return 443;
        if (scheme == "ftp")
            return 21;
        return std::nullopt;
    }

    bool is_special(std::string_view scheme)
    {
        return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp"
            || scheme == "file";
    }

    std::string lower(std::string_view text)
    {
        std::string out(text);
        for (auto& c : out)
            c = g_ascii_tolower(c);
        return out;
    }

    std::optional<std::string> optional_text(const char* text)
    {
        if (!text)
            return std::nullopt;
        return std::string(text);
    }

} // namespace

std::optional<Url> Url::parse(std::string_view text)
{
    std::string copy(text);
    if (copy.find('\0') != std::string::npos)
        return std::nullopt;
    UriPtr uri(g_uri_parse(copy.c_str(), PARSE_FLAGS, nullptr));
    if (!uri)
        return std::nullopt;
    Url result;
    result.m_scheme = lower(g_uri_get_scheme(uri.get()));
    result.m_userinfo = optional_text(g_uri_get_userinfo(uri.get()));
    result.m_host = optional_text(g_uri_get_host(uri.get()));
    if (result.m_host && is_special(result.m_scheme))
        *result.m_host = lower(*result.m_host);
    if (result.m_host && result.m_host->find(':') != std::string::npos)
        *result.m_host = "[" + *result.m_host + "]";
    int port = g_uri_get_port(uri.get());
    if (port >= 0 && default_port(result.m_scheme) != port)
        result.m_port = port;
    result.m_path = g_uri_get_path(uri.get());
    if (result.m_path.empty() && result.m_host && is_special(result.m_scheme))
        result.m_path = "/";
    result.m_query = optional_text(g_uri_get_query(uri.get()));
    result.m_fragment = optional_text(g_uri_get_fragment(uri.get()));
    result.serialise();
    return result;
}

std::optional<Url> Url::join(std::string_view reference) const
{
    std::string copy(reference);
    if (copy.find('\0') != std::string::npos)
        return std::nullopt;
    char* joined = g_uri_resolve_relative(m_text.c_str(), copy.c_str(), PARSE_FLAGS, nullptr);
    if (!joined)
        return std::nullopt;
    auto result = parse(joined);
    g_free(joined);
    return result;
}

void Url::serialise()
{
    m_text = m_scheme + ":";
    if (m_host) {
        m_text += "//";
        if (m_userinfo)
            m_text += *m_userinfo + "@";
        m_text += *m_host;
        if (m_port)
            m_text += ":" + std::to_string(*m_port);
    }
    m_text += m_path;
    if (m_query)
        m_text += "?" + *m_query;
    if (m_fragment)
        m_text += "#" + *m_fragment;
}

std::string Url::origin() const
{
    bool tuple_origin = m_scheme == "http" || m_scheme == "https" || m_scheme == "ws" || m_scheme == "wss"
        || m_scheme == "ftp" || m_scheme == "velnor";
    if (!tuple_origin || !m_host)
        return "null";
    std::string text = m_scheme + "://" + *m_host;
    if (m_port)
        text += ":" + std::to_string(*m_port);
    return text;
}

void Url::append_query_pair(std::string_view name, std::string_view value)
{
    std::string pair = form_encode(name) + "=" + form_encode(value);
    if (m_query && !m_query->empty())
        *m_query += "&" + pair;
    else
        m_query = pair;
    serialise();
}

std::vector<std::pair<std::string, std::string>> Url::query_pairs() const
{
    return parse_form(m_query.value_or(std::string {}));
}

std::optional<std::filesystem::path> Url::to_file_path() const
{
    if (m_scheme != "file" || !m_host || (!m_host->empty() && *m_host != "localhost"))
        return std::nullopt;
    if (m_path.empty() || m_path.front() != '/')
        return std::nullopt;
    std::string decoded;
    for (std::size_t i = 0; i < m_path.size(); ++i) {
        if (m_path[i] == '%' && i + 2 < m_path.size() && g_ascii_isxdigit(m_path[i + 1])
            && g_ascii_isxdigit(m_path[i + 2])) {
            decoded
                += static_cast<char>(g_ascii_xdigit_value(m_path[i + 1]) * 16 + g_ascii_xdigit_value(m_path[i + 2]));
            i += 2;
        } else {
            decoded += m_path[i];
        }
    }
    // A NUL byte would cut the path short in every system call that receives it.
    if (decoded.find('\0') != std::string::npos)
        return std::nullopt;
    return std::filesystem::path(decoded);
}

} // namespace url
