/*
 * Converts between Url's flat fields and the detail::Record that detail::parse fills and
 * serialises. parse and join both run detail::parse, join with the record rebuilt from this URL as
 * its base, and hand the result to from_record. from_record copies the fields and then sets m_text
 * by going back through to_record and the record's serialiser. Any change to a field, such as
 * append_query_pair makes, must end in serialise, because operator== compares m_text alone.
 */
#include "url/url.hpp"

#include "url/host.hpp"
#include "url/record.hpp"

#include <velnor/percent.hpp>

namespace url {

Url Url::from_record(const detail::Record& record)
{
    Url result;
    result.m_scheme = record.scheme;
    if (!record.username.empty() || !record.password.empty())
        result.m_userinfo = record.password.empty() ? record.username : record.username + ":" + record.password;
    result.m_host = record.host;
    result.m_port = record.port;
    result.m_path = record.path_text();
    result.m_query = record.query;
    result.m_fragment = record.fragment;
    // Must come after every field is set, since the text is built from them.
    result.serialise();
    return result;
}

detail::Record Url::to_record() const
{
    detail::Record record;
    record.scheme = m_scheme;
    if (m_userinfo) {
        // The username never holds a raw ":"; the standard encodes it.
        auto colon = m_userinfo->find(':');
        record.username = m_userinfo->substr(0, colon);
        if (colon != std::string::npos)
            record.password = m_userinfo->substr(colon + 1);
    }
    record.host = m_host;
    record.port = m_port;
    // With no host and a path not starting with '/', as in mailto:, the path is opaque and kept
    // whole. Otherwise it splits at each '/': "/a/b/" gives segments "a", "b" and "", and "/"
    // gives one empty segment.
    if (!m_host && (m_path.empty() || m_path.front() != '/')) {
        record.has_opaque_path = true;
        record.opaque_path = m_path;
    } else {
        std::string_view rest(m_path);
        while (!rest.empty()) {
            rest.remove_prefix(1);
            auto slash = rest.find('/');
            record.path.emplace_back(rest.substr(0, slash));
            rest = slash == std::string_view::npos ? std::string_view {} : rest.substr(slash);
        }
    }
    record.query = m_query;
    record.fragment = m_fragment;
    return record;
}

std::optional<Url> Url::parse(std::string_view text)
{
    auto record = detail::parse(text, nullptr);
    if (!record)
        return std::nullopt;
    return from_record(*record);
}

std::optional<Url> Url::join(std::string_view reference) const
{
    // The record is rebuilt from the fields, since Url keeps none.
    auto base = to_record();
    auto record = detail::parse(reference, &base);
    if (!record)
        return std::nullopt;
    return from_record(*record);
}

void Url::serialise() { m_text = to_record().serialise(); }

std::string Url::origin() const
{
    bool tuple_origin = m_scheme == "http" || m_scheme == "https" || m_scheme == "ws" || m_scheme == "wss"
        || m_scheme == "ftp" || m_scheme == "velnor";
    // A scheme with a tuple origin but no host also gives "null".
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
    // An absent or empty query is replaced by the pair rather than joined, so no leading '&'
    // appears.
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
    // Only file URLs whose host is empty or "localhost" and whose path is absolute map to a local
    // path. The path is decoded with velnor::percent_decode before the NUL check.
    if (m_scheme != "file" || !m_host || (!m_host->empty() && *m_host != "localhost"))
        return std::nullopt;
    if (m_path.empty() || m_path.front() != '/')
        return std::nullopt;
    std::string decoded = velnor::percent_decode(m_path);
    // A NUL byte would cut the path short in every system call that receives it.
    if (decoded.find('\0') != std::string::npos)
        return std::nullopt;
    return std::filesystem::path(decoded);
}

} // namespace url
