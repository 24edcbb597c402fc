#include "email/eml/eml.hpp"

#include "email/eml/charset.hpp"
#include "email/eml/gmime_support.hpp"
#include "email/eml/references.hpp"
#include "email/eml/structure.hpp"
#include "velnor/text.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace email {

namespace {

    using mime::BodyKind;
    using mime::Part;
    using mime::Structure;

    // Attachments up to this size that the HTML references by Content-ID are inline images.
    constexpr std::size_t max_inline_bytes = 5'242'880;

    constexpr std::string_view linear_space = " \t\r\n";

    std::string_view trim(std::string_view text)
    {
        const std::size_t first = text.find_first_not_of(linear_space);
        if (first == std::string_view::npos)
            return {};
        return text.substr(first, text.find_last_not_of(linear_space) - first + 1);
    }

    GMimeHeaderList* headers_of(GMimeObject* object)
    {
        return object ? g_mime_object_get_header_list(object) : nullptr;
    }

    // The transfer-decoded body of a leaf part, held in GMime's memory stream so that texts and
    // inline images read it in place.
    class DecodedContent {
    public:
        explicit DecodedContent(GMimeObject* object)
        {
            GMimeDataWrapper* content = GMIME_IS_PART(object) ? g_mime_part_get_content(GMIME_PART(object)) : nullptr;
            if (content == nullptr)
                return;
            m_stream.reset(g_mime_stream_mem_new());
            if (g_mime_data_wrapper_write_to_stream(content, m_stream.get()) < 0)
                m_stream.reset();
        }

        std::span<const std::uint8_t> bytes() const
        {
            GByteArray* array = m_stream ? g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(m_stream.get())) : nullptr;
            if (array == nullptr || array->len == 0)
                return {};
            return { array->data, array->len };
        }

    private:
        mime::Owned<GMimeStream> m_stream;
    };

    Bytes decoded_content(GMimeObject* object)
    {
        const DecodedContent content(object);
        const auto bytes = content.bytes();
        return Bytes(bytes.begin(), bytes.end());
    }

    std::string decoded_text(GMimeObject* object)
    {
        const DecodedContent content(object);
        const char* charset = g_mime_object_get_content_type_parameter(object, "charset");
        return decode_text(content.bytes(), charset ? charset : "");
    }

    // RFC 2045 token characters: printable ASCII except the tspecials.
    bool is_token_char(char c) { return c > 0x20 && c < 0x7F && std::strchr("()<>@,;:\\\"/[]?=", c) == nullptr; }

    // The media type of the part's last Content-Type field, in lower case: the type, "/" and the
    // subtype, which is empty when the field names none. Nothing when there is no such field or
    // it names no type.
    std::optional<std::string> media_type_of(GMimeObject* object)
    {
        GMimeHeader* header = mime::last_header(headers_of(object), "Content-Type");
        const char* raw = header ? g_mime_header_get_raw_value(header) : nullptr;
        if (raw == nullptr)
            return std::nullopt;
        std::string_view value(raw);
        auto skip_space = [&] {
            while (!value.empty() && linear_space.find(value.front()) != std::string_view::npos)
                value.remove_prefix(1);
        };
        auto read_token = [&] {
            std::size_t length = 0;
            while (length < value.size() && is_token_char(value[length]))
                ++length;
            std::string token = velnor::ascii_lower(value.substr(0, length));
            value.remove_prefix(length);
            return token;
        };
        skip_space();
        const std::string type = read_token();
        if (type.empty())
            return std::nullopt;
        skip_space();
        std::string subtype;
        if (!value.empty() && value.front() == '/') {
            value.remove_prefix(1);
            skip_space();
            subtype = read_token();
        }
        return type + "/" + subtype;
    }

    std::optional<std::string> content_id_of(GMimeObject* object)
    {
        GMimeHeader* header = mime::last_header(headers_of(object), "Content-ID");
        if (header == nullptr)
            return std::nullopt;
        const std::string value = mime::text_of(g_mime_header_get_value(header));
        const std::string_view id = trim(value);
        // An empty id would make every "cid:" in the HTML look like a reference to this part.
        if (id.empty())
            return std::nullopt;
        return std::string(id);
    }

    std::optional<std::string> last_subject(GMimeObject* object)
    {
        GMimeHeader* header = mime::last_header(headers_of(object), "Subject");
        if (header == nullptr)
            return std::nullopt;
        return mime::text_of(g_mime_header_get_value(header));
    }

    // GMime refuses a mailbox whose address is empty, as in `"MAILER-DAEMON" <>` on bounces,
    // and drops it with its name. Each empty angle address outside quoted strings and comments
    // is written as an empty quoted local part instead, which GMime reads as the address `""`.
    constexpr std::string_view empty_address = "\"\"";

    std::string with_empty_addresses_quoted(std::string_view raw)
    {
        std::string out;
        out.reserve(raw.size() + 8);
        bool quoted = false;
        std::size_t comment_depth = 0;
        for (std::size_t at = 0; at < raw.size(); ++at) {
            const char c = raw[at];
            out += c;
            if (c == '\\' && (quoted || comment_depth > 0) && at + 1 < raw.size()) {
                out += raw[++at];
            } else if (quoted) {
                quoted = c != '"';
            } else if (c == '(') {
                ++comment_depth;
            } else if (comment_depth > 0) {
                if (c == ')')
                    --comment_depth;
            } else if (c == '"') {
                quoted = true;
            } else if (c == '<') {
                const std::size_t close = raw.find_first_not_of(" \t\r\n", at + 1);
                if (close != std::string_view::npos && raw[close] == '>') {
                    out += empty_address;
                    out += '>';
                    at = close;
                }
            }
        }
        return out;
    }

    std::string format_addresses(InternetAddressList* list)
    {
        std::string out;
        bool first = true;
        auto add = [&](InternetAddress* address) {
            if (!INTERNET_ADDRESS_IS_MAILBOX(address))
                return;
            const char* name = internet_address_get_name(address);
            const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
            const std::optional<std::string> display = name ? std::optional(mime::text_of(name)) : std::nullopt;
            const std::optional<std::string> mailbox
                = addr && addr != empty_address ? std::optional(mime::text_of(addr)) : std::nullopt;
            const std::string formatted = person(display, mailbox);
            // A bare `<>` has nothing to show.
            if (formatted.empty() && addr && addr == empty_address)
                return;
            if (!first)
                out += ", ";
            first = false;
            out += formatted;
        };
        const int count = list ? internet_address_list_length(list) : 0;
        for (int i = 0; i < count; ++i) {
            InternetAddress* address = internet_address_list_get_address(list, i);
            if (INTERNET_ADDRESS_IS_GROUP(address)) {
                InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address));
                const int member_count = members ? internet_address_list_length(members) : 0;
                for (int j = 0; j < member_count; ++j)
                    add(internet_address_list_get_address(members, j));
            } else {
                add(address);
            }
        }
        return out;
    }

    std::string address_header(GMimeHeaderList* headers, std::string_view name)
    {
        GMimeHeader* header = mime::last_header(headers, name);
        const char* raw = header ? g_mime_header_get_raw_value(header) : nullptr;
        if (raw == nullptr)
            return {};
        mime::Owned<InternetAddressList> list(
            internet_address_list_parse(nullptr, with_empty_addresses_quoted(raw).c_str()));
        return format_addresses(list.get());
    }

    std::optional<std::string> date_header(GMimeHeaderList* headers)
    {
        GMimeHeader* header = mime::last_header(headers, "Date");
        const char* raw = header ? g_mime_header_get_raw_value(header) : nullptr;
        if (raw == nullptr)
            return std::nullopt;
        GDateTime* date = g_mime_utils_header_decode_date(raw);
        std::optional<std::string> text = mime::rfc3339(date);
        if (date != nullptr)
            g_date_time_unref(date);
        return text;
    }

    std::optional<std::size_t> first_header_offset(GMimeObject* object)
    {
        GMimeHeaderList* headers = headers_of(object);
        std::optional<std::size_t> first;
        const int count = headers ? g_mime_header_list_get_count(headers) : 0;
        for (int i = 0; i < count; ++i) {
            const gint64 offset = g_mime_header_get_offset(g_mime_header_list_get_header_at(headers, i));
            if (offset >= 0 && (!first || static_cast<std::size_t>(offset) < *first))
                first = static_cast<std::size_t>(offset);
        }
        return first;
    }

    // Where the header block that holds `offset` ends: just after its blank line.
    std::optional<std::size_t> end_of_header_block(std::string_view input, std::size_t offset)
    {
        for (std::size_t at = input.find('\n', offset); at != std::string_view::npos; at = input.find('\n', at + 1)) {
            if (at + 1 < input.size() && input[at + 1] == '\n')
                return at + 2;
            if (at + 2 < input.size() && input[at + 1] == '\r' && input[at + 2] == '\n')
                return at + 3;
        }
        return std::nullopt;
    }

    // Whether `line` is a delimiter line of a boundary: "--boundary", optionally "--", then only
    // linear white space, as GMime matches them.
    bool is_delimiter_of(std::string_view line, std::string_view dashed_boundary)
    {
        if (!line.starts_with(dashed_boundary))
            return false;
        std::string_view rest = line.substr(dashed_boundary.size());
        if (rest.starts_with("--"))
            rest.remove_prefix(2);
        return rest.find_first_not_of(linear_space) == std::string_view::npos;
    }

    struct Span {
        std::size_t start = 0;
        std::size_t end = 0;
    };

    // Where the raw source of an attached message (a message part) lies, from the start of its
    // header to its end: the line break before the delimiter that closes the enclosing multipart
    // belongs to the delimiter (RFC 2046 section 5.1.1). Without a closing delimiter it runs to
    // the end of the input.
    std::optional<Span> attached_message_span(const Structure& structure, std::size_t index, std::string_view input)
    {
        const Part& part = structure.parts[index];
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part.object));
        std::optional<std::size_t> start;
        if (inner != nullptr) {
            start = first_header_offset(GMIME_OBJECT(inner));
            const auto body_start = first_header_offset(g_mime_message_get_mime_part(inner));
            if (body_start && (!start || *body_start < *start))
                start = body_start;
        }
        if (!start) {
            // A message without a header of its own starts after the part's header block.
            const auto own = first_header_offset(part.object);
            if (own)
                start = end_of_header_block(input, *own);
        }
        if (!start || *start > input.size())
            return std::nullopt;

        std::vector<std::string> delimiters;
        for (auto parent = part.parent; parent; parent = structure.parts[*parent].parent) {
            const char* boundary
                = g_mime_object_get_content_type_parameter(structure.parts[*parent].object, "boundary");
            if (boundary != nullptr)
                delimiters.push_back(std::string("--") + boundary);
        }
        std::size_t end = input.size();
        for (std::size_t line_start = *start; !delimiters.empty() && line_start < input.size();) {
            std::size_t line_end = input.find('\n', line_start);
            if (line_end == std::string_view::npos)
                line_end = input.size();
            const std::string_view line = input.substr(line_start, line_end - line_start);
            if (line.starts_with("--")) {
                const bool closes = std::any_of(delimiters.begin(), delimiters.end(),
                    [&](const std::string& delimiter) { return is_delimiter_of(line, delimiter); });
                if (closes) {
                    end = line_start;
                    if (end > *start && input[end - 1] == '\n')
                        --end;
                    if (end > *start && input[end - 1] == '\r')
                        --end;
                    break;
                }
            }
            line_start = line_end + 1;
        }
        return Span { *start, end };
    }

    Bytes attached_message_source(const Structure& structure, std::size_t index, std::string_view input)
    {
        const Part& part = structure.parts[index];
        if (!GMIME_IS_MESSAGE_PART(part.object))
            return decoded_content(part.object); // transfer-encoded: the decoded bytes are the source
        const auto span = attached_message_span(structure, index, input);
        if (!span)
            return {};
        return Bytes(input.begin() + static_cast<std::ptrdiff_t>(span->start),
            input.begin() + static_cast<std::ptrdiff_t>(span->end));
    }

    // Where a leaf part's content lies in the input (parsed from `source`), as GMime bounded
    // it; none for a part without content or whose content is no window onto the input.
    std::optional<Span> content_span(GMimeObject* object, std::string_view input, GMimeStream* source)
    {
        GMimeDataWrapper* content = GMIME_IS_PART(object) ? g_mime_part_get_content(GMIME_PART(object)) : nullptr;
        GMimeStream* stream = content ? g_mime_data_wrapper_get_stream(content) : nullptr;
        if (stream == nullptr || stream->super_stream != source || stream->bound_start < 0)
            return std::nullopt;
        // A stream without an end bound runs to the end of the input.
        const auto end = stream->bound_end < 0 ? input.size()
                                               : std::min(static_cast<std::size_t>(stream->bound_end), input.size());
        return Span { std::min(static_cast<std::size_t>(stream->bound_start), end), end };
    }

    // Whether base64 content stops inside a four-character group: a cut, since every encoder
    // ends on a whole group. Characters outside the alphabet do not count, as the decoder
    // skips them.
    bool stops_mid_quantum(GMimeObject* object, std::string_view content)
    {
        if (!GMIME_IS_PART(object)
            || g_mime_part_get_content_encoding(GMIME_PART(object)) != GMIME_CONTENT_ENCODING_BASE64)
            return false;
        const auto counted = std::count_if(content.begin(), content.end(),
            [](char c) { return g_ascii_isalnum(c) || c == '+' || c == '/' || c == '='; });
        return counted % 4 != 0;
    }

    // The part the end of the input cut short: the last part in the order of the input (every
    // multipart open at a cut encloses it), when its content runs to the end of the input (or
    // never began) and the message ended inside, or its base64 stops mid-group. None when the
    // cut fell between parts or the message is whole.
    std::optional<std::size_t> cut_part(const Structure& structure, std::string_view input, const mime::Parsed& parsed)
    {
        if (structure.parts.empty())
            return std::nullopt;
        const std::size_t last = structure.parts.size() - 1;
        const Part& part = structure.parts[last];
        if (part.kind == BodyKind::Multipart)
            return std::nullopt;
        const std::optional<Span> span = GMIME_IS_MESSAGE_PART(part.object)
            ? attached_message_span(structure, last, input)
            : content_span(part.object, input, parsed.input.get());
        // A part whose content cannot be placed was cut before its content began.
        if (span && span->end < input.size())
            return std::nullopt;
        if (parsed.truncated
            || (span && stops_mid_quantum(part.object, input.substr(span->start, span->end - span->start))))
            return last;
        return std::nullopt;
    }

    std::optional<std::string> attached_message_subject(const Part& part, const Bytes& source)
    {
        if (GMIME_IS_MESSAGE_PART(part.object)) {
            GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part.object));
            return inner ? last_subject(GMIME_OBJECT(inner)) : std::nullopt;
        }
        // A transfer-encoded message: only its header block is parsed, for the Subject.
        const std::string_view text(reinterpret_cast<const char*>(source.data()), source.size());
        const std::size_t header_end = end_of_header_block(text, 0).value_or(text.size());
        const auto header = std::span(source).first(header_end);
        mime::Parsed parsed = mime::parse_message(header);
        return parsed.message ? last_subject(GMIME_OBJECT(parsed.message.get())) : std::nullopt;
    }

    Bytes to_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

    // The body an attachment hands over: decoded text as UTF-8 for text parts, decoded bytes for
    // binary parts, the raw source for attached messages, nothing for a multipart.
    Bytes attachment_body(const Structure& structure, std::size_t index, std::string_view input)
    {
        const Part& part = structure.parts[index];
        switch (part.kind) {
        case BodyKind::Text:
        case BodyKind::Html:
            return to_bytes(decoded_text(part.object));
        case BodyKind::Binary:
            return decoded_content(part.object);
        case BodyKind::Message:
            return attached_message_source(structure, index, input);
        case BodyKind::Multipart:
            break;
        }
        return {};
    }

    std::string attachment_name(const Part& part, const Bytes& body, std::size_t position)
    {
        GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(part.object);
        if (disposition != nullptr) {
            if (const char* filename
                = mime::first_parameter(g_mime_content_disposition_get_parameters(disposition), "filename"))
                return mime::text_of(filename);
        }
        if (auto name = mime::content_type_parameter(part.object, "name"))
            return *name;
        if (part.kind == BodyKind::Message) {
            if (auto subject = attached_message_subject(part, body))
                return *subject + ".eml";
        }
        return "Attachment " + std::to_string(position);
    }

} // namespace

std::optional<Email> read_eml(std::span<const std::uint8_t> bytes)
{
    mime::Parsed parsed = mime::parse_message(bytes);
    if (!parsed.message)
        return std::nullopt;
    GMimeMessage* message = parsed.message.get();
    const std::string_view input(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const Structure structure = mime::body_structure(message);
    const auto& parts = structure.parts;

    std::optional<std::string> html;
    if (!structure.html_body.empty() && parts[structure.html_body.front()].kind == BodyKind::Html)
        html = decoded_text(parts[structure.html_body.front()].object);

    std::optional<std::string> text;
    if (!html && !structure.text_body.empty()) {
        const Part& part = parts[structure.text_body.front()];
        if (part.kind == BodyKind::Text || part.kind == BodyKind::Html)
            text = decoded_text(part.object);
    }

    ReferenceFinder finder(html ? std::string_view(*html) : std::string_view());

    // The inline collector. Candidates that the last step would pass over unused (no HTML, not
    // an image, too large, not referenced) are not handed to it. The decoded bodies stay here
    // until finish has returned, since the candidates only borrow them.
    std::vector<DecodedContent> inline_bodies;
    std::vector<std::pair<std::string, std::string>> inline_labels;
    for (const Part& part : parts) {
        if (!html || part.kind != BodyKind::Binary)
            continue;
        auto cid = content_id_of(part.object);
        auto media = cid ? media_type_of(part.object) : std::nullopt;
        if (!cid || !media || !media->starts_with("image/"))
            continue;
        DecodedContent body(part.object);
        if (body.bytes().size() > max_inline_bytes || !finder.references(*cid))
            continue;
        inline_labels.emplace_back(std::move(*cid), std::move(*media));
        inline_bodies.push_back(std::move(body));
    }
    std::vector<Inline> inlines;
    inlines.reserve(inline_bodies.size());
    for (std::size_t i = 0; i < inline_bodies.size(); ++i)
        inlines.push_back(Inline { inline_labels[i].first, inline_labels[i].second, inline_bodies[i].bytes() });

    const std::optional<std::size_t> cut = cut_part(structure, input, parsed);
    std::vector<AttachmentInfo> attachments;
    std::vector<Bytes> files;
    std::size_t position = 0;
    for (const std::size_t index : structure.attachments) {
        ++position;
        const Part& part = parts[index];
        Bytes body = attachment_body(structure, index, input);
        // An attachment that the HTML shows by its Content-ID is an inline image, whatever its
        // media type.
        if (html && body.size() <= max_inline_bytes) {
            if (const auto cid = content_id_of(part.object); cid && finder.references(*cid))
                continue;
        }
        AttachmentInfo info;
        info.name = attachment_name(part, body, position);
        info.size = body.size();
        info.mime = media_type_of(part.object).value_or("application/octet-stream");
        info.incomplete = cut == index;
        attachments.push_back(std::move(info));
        files.push_back(std::move(body));
    }

    GMimeHeaderList* headers = headers_of(GMIME_OBJECT(message));
    Headers texts;
    texts.subject = last_subject(GMIME_OBJECT(message)).value_or("");
    texts.from = address_header(headers, "From");
    texts.to = address_header(headers, "To");
    texts.cc = address_header(headers, "Cc");
    texts.date = date_header(headers);

    Email email
        = finish(std::move(texts), std::move(html), std::move(text), inlines, std::move(attachments), std::move(files));
    email.page.incomplete = parsed.truncated || cut.has_value();
    return email;
}

std::optional<std::string> message_date(std::span<const std::uint8_t> bytes)
{
    mime::Parsed parsed = mime::parse_message(bytes);
    if (!parsed.message)
        return std::nullopt;
    return date_header(headers_of(GMIME_OBJECT(parsed.message.get())));
}

} // namespace email
