/*
 * Parses a URL string into a Record with the URL standard's basic URL parser, and serialises a
 * Record back to text. parse first cleans the input. A Parser then walks it one byte at a time
 * through a state machine. Each state either consumes the byte, collects it in the shared buffer,
 * or moves m_pointer back so that another state rereads it. A relative input copies scheme,
 * authority, path and query from the base Record as the states decide; the base is only read. Host
 * text goes to parse_host, and each component is percent-encoded with its own encode set as it is
 * written.
 */
#include "url/record.hpp"

#include "url/host.hpp"

#include <velnor/percent.hpp>
#include <velnor/text.hpp>

#include <cstdint>

namespace url::detail {

namespace {

    // Inputs are bytes; the standard's code points are their UTF-8 sequences. Every encode set
    // holds all non-ASCII code points, so encoding byte by byte gives the same text.
    enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

    // URL standard, "percent-encode sets"
    bool in_encode_set(unsigned char c, EncodeSet set)
    {
        // Controls, DEL and each byte of a multi-byte UTF-8 sequence are in every set. Beyond
        // that, each set adds characters to a smaller one: Query to C0Control, SpecialQuery and
        // Path to Query, and Userinfo to Path.
        if (c <= 0x1F || c >= 0x7F)
            return true;
        switch (set) {
        case EncodeSet::C0Control:
            return false;
        case EncodeSet::Fragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::Query:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case EncodeSet::SpecialQuery:
            return in_encode_set(c, EncodeSet::Query) || c == '\'';
        case EncodeSet::Path:
            return in_encode_set(c, EncodeSet::Query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
        case EncodeSet::Userinfo:
            return in_encode_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@'
                || (c >= '[' && c <= ']') || c == '|';
        }
        return true;
    }

    void append_encoded(std::string& out, char c, EncodeSet set)
    {
        auto byte = static_cast<unsigned char>(c);
        if (!in_encode_set(byte, set)) {
            out += c;
            return;
        }
        velnor::append_percent_encoded(out, byte);
    }

    bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
    char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

    // URL standard, "Windows drive letter"
    bool is_windows_drive_letter(std::string_view text)
    {
        return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
    }

    bool is_normalized_windows_drive_letter(std::string_view text)
    {
        return is_windows_drive_letter(text) && text[1] == ':';
    }

    // URL standard, "starts with a Windows drive letter"
    bool starts_with_windows_drive_letter(std::string_view text)
    {
        // "c:" alone counts, as does "c:" followed by a path, query or fragment delimiter. "c:x"
        // does not.
        if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2)))
            return false;
        if (text.size() == 2)
            return true;
        char third = text[2];
        return third == '/' || third == '\\' || third == '?' || third == '#';
    }

    // `lower` must already be lower case; only `text` is folded.
    bool equals_ignoring_case(std::string_view text, std::string_view lower)
    {
        if (text.size() != lower.size())
            return false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (ascii_lower(text[i]) != lower[i])
                return false;
        }
        return true;
    }

    // URL standard, "single-dot and double-dot path segments"
    bool is_single_dot(std::string_view segment) { return segment == "." || equals_ignoring_case(segment, "%2e"); }

    bool is_double_dot(std::string_view segment)
    {
        return segment == ".." || equals_ignoring_case(segment, ".%2e") || equals_ignoring_case(segment, "%2e.")
            || equals_ignoring_case(segment, "%2e%2e");
    }

    // URL standard, "shorten a URL's path"
    void shorten_path(Record& url)
    {
        // A file path holding only a normalised drive letter such as "C:" is left alone, so ".."
        // cannot climb above the drive.
        if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0]))
            return;
        if (!url.path.empty())
            url.path.pop_back();
    }

    bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

    // Leading and trailing C0 controls and spaces go, and so does every tab and newline.
    std::string prepare_input(std::string_view input)
    {
        // Every byte up to 0x20 is trimmed from both ends. Inside the input only tab, LF and CR
        // are removed, and an inner space stays.
        while (!input.empty() && is_c0_control_or_space(input.front()))
            input.remove_prefix(1);
        while (!input.empty() && is_c0_control_or_space(input.back()))
            input.remove_suffix(1);
        std::string out;
        out.reserve(input.size());
        for (char c : input) {
            if (c != '\t' && c != '\n' && c != '\r')
                out += c;
        }
        // Invalid UTF-8 is replaced here, once, so the states never need to deal with it.
        return velnor::is_valid_utf8(out) ? out : velnor::utf8_lossy(out);
    }

    enum class State {
        SchemeStart,
        Scheme,
        NoScheme,
        SpecialRelativeOrAuthority,
        PathOrAuthority,
        Relative,
        RelativeSlash,
        SpecialAuthoritySlashes,
        SpecialAuthorityIgnoreSlashes,
        Authority,
        Host,
        Port,
        File,
        FileSlash,
        FileHost,
        PathStart,
        Path,
        OpaquePath,
        Query,
        Fragment,
    };

    // The end of the input reads as END, which no byte equals: bytes read as 0 to 255, NUL included.
    constexpr int END = -1;

    // Holds one parse: the cleaned input, the read position, the current state, the buffer shared
    // between states, and the flags of the authority and host states.
    class Parser {
    public:
        Parser(std::string input, const Record* base)
            : m_input(std::move(input))
            , m_base(base)
        {
        }

        std::optional<Record> run();

    private:
        int at(std::ptrdiff_t index) const
        {
            // Negative indices also read as END, so a pointer stepped back below zero never reads
            // out of range.
            if (index < 0 || index >= static_cast<std::ptrdiff_t>(m_input.size()))
                return END;
            return static_cast<unsigned char>(m_input[static_cast<std::size_t>(index)]);
        }
        // The input after the current byte, empty at or past the end. It serves as lookahead, for
        // example to see a second '/'.
        std::string_view remaining() const
        {
            auto next = static_cast<std::size_t>(m_pointer + 1);
            return next < m_input.size() ? std::string_view(m_input).substr(next) : std::string_view {};
        }
        // The input from the current byte on, used by the Windows drive letter tests.
        std::string_view from_pointer() const
        {
            auto here = static_cast<std::size_t>(m_pointer);
            return here < m_input.size() ? std::string_view(m_input).substr(here) : std::string_view {};
        }

        // Each step handles the code point `c` in the current state; false means failure.
        bool step(int c);
        bool scheme_start(int c);
        bool scheme(int c);
        bool no_scheme(int c);
        bool relative(int c);
        bool relative_slash(int c);
        bool authority(int c);
        bool host(int c);
        bool port(int c);
        bool file(int c);
        bool file_slash(int c);
        bool file_host(int c);
        bool path_start(int c);
        bool path(int c);
        bool opaque_path(int c);
        bool query(int c);

        bool special() const { return is_special_scheme(m_url.scheme); }
        bool is_slash(int c) const { return c == '/' || (special() && c == '\\'); }

        std::string m_input;
        const Record* m_base;
        Record m_url;
        State m_state = State::SchemeStart;
        // Signed because states set it to -1 or step it back, and run's increment then brings it
        // to the byte to read.
        std::ptrdiff_t m_pointer = 0;
        // Collects scheme, userinfo, host, port, drive letter, path segment or query bytes. Each
        // state that fills it clears it once the text is used.
        std::string m_buffer;
        // Set by the first '@' in the authority. A later '@' is kept in the userinfo as "%40".
        bool m_at_sign_seen = false;
        // Inside "[...]" a ':' belongs to the IPv6 address and does not start the port.
        bool m_inside_brackets = false;
        // After the first ':' of the userinfo, bytes go to the password, and later colons are
        // encoded.
        bool m_password_token_seen = false;
    };

    std::optional<Record> Parser::run()
    {
        // A state may step back to read a code point again, even the end, in another state.
        for (;; ++m_pointer) {
            if (!step(at(m_pointer)))
                return std::nullopt;
            // The end is read as END. If that state steps back, the pointer drops below the size
            // and the loop reads END again in the new state. Only when a step leaves the pointer
            // at or past the end is the record complete.
            if (m_pointer >= static_cast<std::ptrdiff_t>(m_input.size()))
                return m_url;
        }
    }

    bool Parser::step(int c)
    {
        switch (m_state) {
        case State::SchemeStart:
            return scheme_start(c);
        case State::Scheme:
            return scheme(c);
        case State::NoScheme:
            return no_scheme(c);
        case State::SpecialRelativeOrAuthority:
            // Two slashes after a scheme that matches the base's start an authority. Anything else
            // is reread as relative to the base.
            if (c == '/' && remaining().starts_with('/')) {
                m_state = State::SpecialAuthorityIgnoreSlashes;
                ++m_pointer;
            } else {
                m_state = State::Relative;
                --m_pointer;
            }
            return true;
        case State::PathOrAuthority:
            if (c == '/') {
                m_state = State::Authority;
            } else {
                m_state = State::Path;
                --m_pointer;
            }
            return true;
        case State::Relative:
            return relative(c);
        case State::RelativeSlash:
            return relative_slash(c);
        case State::SpecialAuthoritySlashes:
            m_state = State::SpecialAuthorityIgnoreSlashes;
            // Both slashes are skipped when present. Otherwise the byte is reread, because missing
            // slashes are tolerated.
            if (c == '/' && remaining().starts_with('/'))
                ++m_pointer;
            else
                --m_pointer;
            return true;
        case State::SpecialAuthorityIgnoreSlashes:
            if (c != '/' && c != '\\') {
                m_state = State::Authority;
                --m_pointer;
            }
            return true;
        case State::Authority:
            return authority(c);
        case State::Host:
            return host(c);
        case State::Port:
            return port(c);
        case State::File:
            return file(c);
        case State::FileSlash:
            return file_slash(c);
        case State::FileHost:
            return file_host(c);
        case State::PathStart:
            return path_start(c);
        case State::Path:
            return path(c);
        case State::OpaquePath:
            return opaque_path(c);
        case State::Query:
            return query(c);
        case State::Fragment:
            // The state that saw '#' set the fragment to an empty string, so it can be appended to
            // here.
            if (c != END)
                append_encoded(*m_url.fragment, static_cast<char>(c), EncodeSet::Fragment);
            return true;
        }
        return false;
    }

    bool Parser::scheme_start(int c)
    {
        // A scheme must start with a letter. Otherwise the byte is reread as the start of a
        // relative URL.
        if (c != END && is_ascii_alpha(static_cast<char>(c))) {
            m_buffer += ascii_lower(static_cast<char>(c));
            m_state = State::Scheme;
        } else {
            m_state = State::NoScheme;
            --m_pointer;
        }
        return true;
    }

    bool Parser::scheme(int c)
    {
        if (c != END
            && (is_ascii_alpha(static_cast<char>(c)) || is_ascii_digit(static_cast<char>(c)) || c == '+' || c == '-'
                || c == '.')) {
            m_buffer += ascii_lower(static_cast<char>(c));
            return true;
        }
        // Any other byte, such as the '/' in "abc/def", means the letters read were no scheme.
        // m_pointer becomes -1 so that run's increment restarts at 0.
        if (c != ':') {
            // No scheme after all: start over, reading the whole input as relative.
            m_buffer.clear();
            m_state = State::NoScheme;
            m_pointer = -1;
            return true;
        }
        m_url.scheme = std::move(m_buffer);
        m_buffer.clear();
        // file has states of its own. A special scheme shared with the base may be relative, and
        // other special schemes expect "//". A non-special scheme has an authority or path only if
        // a '/' follows; otherwise its path is opaque, as in "mailto:x".
        if (m_url.scheme == "file") {
            m_state = State::File;
        } else if (special() && m_base && m_base->scheme == m_url.scheme) {
            m_state = State::SpecialRelativeOrAuthority;
        } else if (special()) {
            m_state = State::SpecialAuthoritySlashes;
        } else if (remaining().starts_with('/')) {
            m_state = State::PathOrAuthority;
            ++m_pointer;
        } else {
            m_url.has_opaque_path = true;
            m_state = State::OpaquePath;
        }
        return true;
    }

    bool Parser::no_scheme(int c)
    {
        // Without a base, or with an opaque-path base and anything but a fragment, there is
        // nothing to resolve against.
        if (!m_base || (m_base->has_opaque_path && c != '#'))
            return false;
        // Only the fragment can change on an opaque-path base, so "#f" against "mailto:x" keeps
        // the path and query.
        if (m_base->has_opaque_path) {
            m_url.scheme = m_base->scheme;
            m_url.has_opaque_path = true;
            m_url.opaque_path = m_base->opaque_path;
            m_url.query = m_base->query;
            m_url.fragment = "";
            m_state = State::Fragment;
            return true;
        }
        m_state = m_base->scheme == "file" ? State::File : State::Relative;
        --m_pointer;
        return true;
    }

    bool Parser::relative(int c)
    {
        m_url.scheme = m_base->scheme;
        if (is_slash(c)) {
            m_state = State::RelativeSlash;
            return true;
        }
        // Any byte other than a slash keeps the base's authority, path and query. '?' replaces
        // only the query and '#' adds a fragment. END leaves a copy of the base without its
        // fragment.
        m_url.username = m_base->username;
        m_url.password = m_base->password;
        m_url.host = m_base->host;
        m_url.port = m_base->port;
        m_url.path = m_base->path;
        m_url.query = m_base->query;
        if (c == '?') {
            m_url.query = "";
            m_state = State::Query;
        } else if (c == '#') {
            m_url.fragment = "";
            m_state = State::Fragment;
        } else if (c != END) {
            m_url.query.reset();
            shorten_path(m_url);
            m_state = State::Path;
            --m_pointer;
        }
        return true;
    }

    bool Parser::relative_slash(int c)
    {
        // After a first slash, a second one starts a new authority. Anything else is a path from
        // the base's root.
        if (special() && (c == '/' || c == '\\')) {
            m_state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
            m_state = State::Authority;
        } else {
            m_url.username = m_base->username;
            m_url.password = m_base->password;
            m_url.host = m_base->host;
            m_url.port = m_base->port;
            m_state = State::Path;
            --m_pointer;
        }
        return true;
    }

    bool Parser::authority(int c)
    {
        if (c == '@') {
            if (m_at_sign_seen)
                m_buffer.insert(0, "%40");
            m_at_sign_seen = true;
            // Each '@' flushes the buffer into the userinfo: bytes go to the username until the
            // first ':', then to the password.
            for (char b : m_buffer) {
                if (b == ':' && !m_password_token_seen) {
                    m_password_token_seen = true;
                    continue;
                }
                append_encoded(m_password_token_seen ? m_url.password : m_url.username, b, EncodeSet::Userinfo);
            }
            m_buffer.clear();
            return true;
        }
        if (c == END || is_slash(c) || c == '?' || c == '#') {
            if (m_at_sign_seen && m_buffer.empty())
                return false;
            // Steps back by the buffer's length plus the delimiter, so after run's increment the
            // Host state rereads the text after the last '@'.
            m_pointer -= static_cast<std::ptrdiff_t>(m_buffer.size()) + 1;
            m_buffer.clear();
            m_state = State::Host;
            return true;
        }
        m_buffer += static_cast<char>(c);
        return true;
    }

    bool Parser::host(int c)
    {
        if (c == ':' && !m_inside_brackets) {
            if (m_buffer.empty())
                return false;
            // Non-special schemes get opaque host parsing.
            auto parsed = parse_host(m_buffer, !special());
            if (!parsed)
                return false;
            m_url.host = std::move(*parsed);
            m_buffer.clear();
            m_state = State::Port;
            return true;
        }
        if (c == END || is_slash(c) || c == '?' || c == '#') {
            // The delimiter is stepped back over so that PathStart reads it.
            --m_pointer;
            if (special() && m_buffer.empty())
                return false;
            auto parsed = parse_host(m_buffer, !special());
            if (!parsed)
                return false;
            m_url.host = std::move(*parsed);
            m_buffer.clear();
            m_state = State::PathStart;
            return true;
        }
        if (c == '[')
            m_inside_brackets = true;
        if (c == ']')
            m_inside_brackets = false;
        m_buffer += static_cast<char>(c);
        return true;
    }

    bool Parser::port(int c)
    {
        if (c != END && is_ascii_digit(static_cast<char>(c))) {
            // Leading zeros may be many; only the value is bounded, so longer digit runs fail early.
            if (m_buffer == "0")
                m_buffer.clear();
            m_buffer += static_cast<char>(c);
            return m_buffer.size() <= 5;
        }
        if (c == END || is_slash(c) || c == '?' || c == '#') {
            if (!m_buffer.empty()) {
                // stoi cannot overflow here: five digits at most give 99999, and anything above
                // 65535 fails.
                int value = std::stoi(m_buffer);
                if (value > 65535)
                    return false;
                if (default_port(m_url.scheme) == value)
                    m_url.port.reset();
                else
                    m_url.port = value;
                m_buffer.clear();
            }
            m_state = State::PathStart;
            --m_pointer;
            return true;
        }
        // Any other byte in the port, such as a letter, fails.
        return false;
    }

    bool Parser::file(int c)
    {
        m_url.scheme = "file";
        // A file URL always has a host, the empty string unless one is given.
        m_url.host = "";
        if (c == '/' || c == '\\') {
            m_state = State::FileSlash;
            return true;
        }
        if (m_base && m_base->scheme == "file") {
            m_url.host = m_base->host;
            m_url.path = m_base->path;
            m_url.query = m_base->query;
            if (c == '?') {
                m_url.query = "";
                m_state = State::Query;
            } else if (c == '#') {
                m_url.fragment = "";
                m_state = State::Fragment;
            } else if (c != END) {
                m_url.query.reset();
                // A relative input that starts with a drive letter replaces the whole base path
                // instead of one segment.
                if (!starts_with_windows_drive_letter(from_pointer()))
                    shorten_path(m_url);
                else
                    m_url.path.clear();
                m_state = State::Path;
                --m_pointer;
            }
            return true;
        }
        m_state = State::Path;
        --m_pointer;
        return true;
    }

    bool Parser::file_slash(int c)
    {
        if (c == '/' || c == '\\') {
            m_state = State::FileHost;
            return true;
        }
        if (m_base && m_base->scheme == "file") {
            m_url.host = m_base->host;
            // For "/x" against a file base on a drive, the base's drive letter is kept as the
            // first segment unless the input names its own.
            if (!starts_with_windows_drive_letter(from_pointer()) && !m_base->path.empty()
                && is_normalized_windows_drive_letter(m_base->path[0]))
                m_url.path.push_back(m_base->path[0]);
        }
        m_state = State::Path;
        --m_pointer;
        return true;
    }

    bool Parser::file_host(int c)
    {
        if (c != END && c != '/' && c != '\\' && c != '?' && c != '#') {
            m_buffer += static_cast<char>(c);
            return true;
        }
        --m_pointer;
        if (is_windows_drive_letter(m_buffer)) {
            // The drive letter stays in the buffer and becomes the first path segment.
            m_state = State::Path;
            return true;
        }
        if (m_buffer.empty()) {
            m_url.host = "";
            m_state = State::PathStart;
            return true;
        }
        auto parsed = parse_host(m_buffer, false);
        if (!parsed)
            return false;
        // localhost is the same as no host for file URLs.
        m_url.host = *parsed == "localhost" ? "" : std::move(*parsed);
        m_buffer.clear();
        m_state = State::PathStart;
        return true;
    }

    bool Parser::path_start(int c)
    {
        // Special schemes always have a path, and a leading slash or backslash is consumed as the
        // segment separator.
        if (special()) {
            m_state = State::Path;
            if (c != '/' && c != '\\')
                --m_pointer;
        } else if (c == '?') {
            m_url.query = "";
            m_state = State::Query;
        } else if (c == '#') {
            m_url.fragment = "";
            m_state = State::Fragment;
        } else if (c != END) {
            m_state = State::Path;
            if (c != '/')
                --m_pointer;
        }
        return true;
    }

    bool Parser::path(int c)
    {
        if (c == END || is_slash(c) || c == '?' || c == '#') {
            bool slash = is_slash(c);
            // ".." removes the last segment. At the end, or before '?' or '#', an empty segment is
            // added, so "/a/b/.." ends in "/a/". A lone "." does the same without removing
            // anything.
            if (is_double_dot(m_buffer)) {
                shorten_path(m_url);
                if (!slash)
                    m_url.path.emplace_back();
            } else if (is_single_dot(m_buffer)) {
                if (!slash)
                    m_url.path.emplace_back();
            } else {
                // A first file path segment that is a drive letter is normalised, "c|" becoming
                // "c:".
                if (m_url.scheme == "file" && m_url.path.empty() && is_windows_drive_letter(m_buffer))
                    m_buffer[1] = ':';
                m_url.path.push_back(std::move(m_buffer));
            }
            // The move leaves m_buffer in an unspecified state, and clearing it gives an empty
            // buffer for the next segment.
            m_buffer.clear();
            if (c == '?') {
                m_url.query = "";
                m_state = State::Query;
            } else if (c == '#') {
                m_url.fragment = "";
                m_state = State::Fragment;
            }
            return true;
        }
        // Bytes are encoded as they arrive, so dot segments are compared in encoded form, which is
        // why "%2e" forms are matched.
        append_encoded(m_buffer, static_cast<char>(c), EncodeSet::Path);
        return true;
    }

    bool Parser::opaque_path(int c)
    {
        if (c == '?') {
            m_url.query = "";
            m_state = State::Query;
        } else if (c == '#') {
            m_url.fragment = "";
            m_state = State::Fragment;
        } else if (c == ' ') {
            // A space right before the query or fragment is encoded, so that it survives their removal.
            int next = at(m_pointer + 1);
            m_url.opaque_path += next == '?' || next == '#' ? "%20" : " ";
        } else if (c != END) {
            // Only controls and non-ASCII bytes are encoded in an opaque path, so "mailto:a b"
            // keeps its space.
            append_encoded(m_url.opaque_path, static_cast<char>(c), EncodeSet::C0Control);
        }
        return true;
    }

    bool Parser::query(int c)
    {
        // The query is collected raw and encoded all at once at its end; the special set also
        // encodes '\''. Whichever state entered Query has already set the query to an empty
        // string.
        if (c == END || c == '#') {
            auto set = special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
            for (char b : m_buffer)
                append_encoded(*m_url.query, b, set);
            m_buffer.clear();
            if (c == '#') {
                m_url.fragment = "";
                m_state = State::Fragment;
            }
            return true;
        }
        m_buffer += static_cast<char>(c);
        return true;
    }

} // namespace

bool is_special_scheme(std::string_view scheme)
{
    // The six schemes that get non-opaque host parsing, a required path, and '\\' read as '/'.
    return scheme == "http" || scheme == "https" || scheme == "file" || scheme == "ws" || scheme == "wss"
        || scheme == "ftp";
}

std::optional<int> default_port(std::string_view scheme)
{
    // Only these four schemes return a port, so no port is dropped as a default for any other
    // scheme.
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

std::string Record::path_text() const
{
    // An opaque path is returned as it is. Otherwise each segment is preceded by '/', so ["a",""]
    // gives "/a/" and an empty list gives "".
    if (has_opaque_path)
        return opaque_path;
    std::string out;
    for (const auto& segment : path) {
        out += '/';
        out += segment;
    }
    return out;
}

// URL standard, "URL serializer"
std::string Record::serialise() const
{
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        // Userinfo and its '@' appear only when the username or password is non-empty, and the
        // password's ':' only when the password is non-empty.
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty())
                out += ":" + password;
            out += "@";
        }
        out += *host;
        if (port)
            out += ":" + std::to_string(*port);
    } else if (!has_opaque_path && path.size() > 1 && path[0].empty()) {
        // Without this, the path's leading "//" would read back as an authority.
        out += "/.";
    }
    out += path_text();
    if (query)
        out += "?" + *query;
    if (fragment)
        out += "#" + *fragment;
    return out;
}

std::optional<Record> parse(std::string_view input, const Record* base)
{
    // base may be null. It is only read and must stay valid for the call.
    return Parser(prepare_input(input), base).run();
}

} // namespace url::detail
