#pragma once

// URLs as the application reads and writes them, parsed and serialised as the WHATWG URL
// standard says, as the web view does: lower-cased scheme and host, default ports dropped,
// dot segments resolved, origins, form encoding. Host names beyond ASCII go through GLib's IDNA.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace url {

namespace detail {
    struct Record;
}

class Url {
public:
    // An absolute URL, or none when the text does not parse as one.
    static std::optional<Url> parse(std::string_view text);

    // Resolves a reference against this URL; none when the result is no URL.
    std::optional<Url> join(std::string_view reference) const;

    const std::string& scheme() const { return m_scheme; }
    // "username[:password]" as written in the URL, absent when both are empty.
    const std::optional<std::string>& userinfo() const { return m_userinfo; }
    // Absent for URLs without an authority (mailto:, tel:, data:); may be empty (file:///).
    const std::optional<std::string>& host() const { return m_host; }
    // Absent when the URL names none or names the scheme's default port.
    std::optional<int> port() const { return m_port; }
    const std::string& path() const { return m_path; }
    const std::optional<std::string>& query() const { return m_query; }
    const std::optional<std::string>& fragment() const { return m_fragment; }

    // The serialised form.
    const std::string& text() const { return m_text; }
    // "scheme://host[:port]" for http, https, ws, wss, ftp and the shell's scheme; "null" otherwise.
    std::string origin() const;

    // Appends one pair in the form encoding, joined with "&" or starting the query.
    void append_query_pair(std::string_view name, std::string_view value);
    // The query read as form-encoded pairs (empty pieces skipped, "+" as space).
    std::vector<std::pair<std::string, std::string>> query_pairs() const;

    // The local path of a file URL whose host is empty or "localhost".
    std::optional<std::filesystem::path> to_file_path() const;

    bool operator==(const Url& other) const { return m_text == other.m_text; }

private:
    static Url from_record(const detail::Record& record);
    detail::Record to_record() const;
    void serialise();

    std::string m_scheme;
    std::optional<std::string> m_userinfo;
    std::optional<std::string> m_host;
    std::optional<int> m_port;
    std::string m_path;
    std::optional<std::string> m_query;
    std::optional<std::string> m_fragment;
    std::string m_text;
};

// application/x-www-form-urlencoded: ASCII alphanumerics and "*-._" stay, space becomes "+",
// every other byte "%XX" with upper-case hexadecimal digits.
std::string form_encode(std::string_view text);
// "+" becomes a space and "%XX" a byte; malformed escapes stay as they are.
std::string form_decode(std::string_view text);
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query);

} // namespace url
