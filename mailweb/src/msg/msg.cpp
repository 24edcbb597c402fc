/*
 * Converts an Outlook message file into the email model. read opens the compound file and fills
 * the headers from text properties at the root. Each property is fetched through string, which
 * tries the UTF-16 stream and then the 8-bit stream, both named by stream. The date comes only
 * from the transport headers, via transport_date. The HTML and plain bodies follow. Each
 * attachment storage is then read: an image whose content id the HTML references becomes an inline
 * part, and everything else becomes a listed attachment with its bytes. Everything ends up in
 * email::finish.
 */
#include "msg/msg.hpp"

#include "email/eml/charset.hpp"
#include "email/eml/eml.hpp"
#include "email/eml/references.hpp"
#include "velnor/text.hpp"

#include <cstdio>
#include <utility>
#include <vector>

namespace msg {

namespace {

    // Property ids ([MS-OXPROPS]) and types ([MS-OXCDATA] section 2.11.1).
    constexpr std::uint16_t type_unicode = 0x001F;
    constexpr std::uint16_t type_string8 = 0x001E;
    constexpr std::uint16_t type_binary = 0x0102;
    constexpr std::uint16_t subject_id = 0x0037;
    constexpr std::uint16_t sender_smtp_address_id = 0x5D01;
    constexpr std::uint16_t sender_email_address_id = 0x0C1F;
    constexpr std::uint16_t sender_name_id = 0x0C1A;
    constexpr std::uint16_t display_to_id = 0x0E04;
    constexpr std::uint16_t display_cc_id = 0x0E03;
    constexpr std::uint16_t transport_headers_id = 0x007D;
    constexpr std::uint16_t html_id = 0x1013;
    constexpr std::uint16_t body_id = 0x1000;
    constexpr std::uint16_t attach_data_id = 0x3701;
    constexpr std::uint16_t attach_long_filename_id = 0x3707;
    constexpr std::uint16_t attach_filename_id = 0x3704;
    constexpr std::uint16_t attach_mime_tag_id = 0x370E;
    constexpr std::uint16_t attach_content_id = 0x3712;

    // Root-level storages whose names begin with this prefix are treated as attachments. The
    // fixture appends an eight-digit hex index to it.
    constexpr std::string_view attachment_prefix = "__attach_version1.0_#";

    // Views the bytes as characters without copying; the view is valid only while `bytes` lives.
    std::string_view as_text(const email::Bytes& bytes)
    {
        return { reinterpret_cast<const char*>(bytes.data()), bytes.size() };
    }

    // Strips ASCII white space at both ends, so " x\r\n" gives "x"; a string that is all white
    // space gives an empty view.
    std::string_view trim_ascii_space(std::string_view text)
    {
        constexpr std::string_view space = " \t\r\n\f\v";
        const std::size_t first = text.find_first_not_of(space);
        if (first == std::string_view::npos)
            return {};
        return text.substr(first, text.find_last_not_of(space) - first + 1);
    }

} // namespace

std::optional<std::string> transport_date(std::string_view headers)
{
    std::size_t start = 0;
    // Lines are split on LF, and one CR before the LF is dropped, so both CRLF and LF headers
    // work.
    while (start < headers.size()) {
        std::size_t end = headers.find('\n', start);
        const std::size_t next = end == std::string_view::npos ? headers.size() : end + 1;
        if (end == std::string_view::npos)
            end = headers.size();
        else if (end > start && headers[end - 1] == '\r')
            --end;
        const std::string_view line = headers.substr(start, end - start);
        start = next;
        // A line needs at least one character after "date:"; a bare "Date:" line is skipped.
        if (line.size() < 6 || !velnor::starts_with_ignoring_ascii_case(line, "date:"))
            continue;
        // Rebuilds a minimal message containing only a normalised Date header and an empty body,
        // so the MIME parser's date handling can be reused.
        const std::string message = "Date: " + std::string(trim_ascii_space(line.substr(5))) + "\r\n\r\n";
        // The first matching line decides the result; if its date does not parse, later Date lines
        // are not tried.
        return email::message_date(std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
    }
    return std::nullopt;
}

std::optional<std::string> html_body(const CompoundFile& file)
{
    auto bytes = stream(file, "/", html_id, type_binary);
    // Only a missing binary stream falls back to the text property; an empty binary stream gives
    // an empty body.
    if (!bytes)
        return string(file, "/", html_id);
    // Only one trailing zero byte is removed.
    if (!bytes->empty() && bytes->back() == 0)
        bytes->pop_back();
    if (velnor::is_valid_utf8(as_text(*bytes)))
        return std::string(as_text(*bytes));
    // Bytes that are not valid UTF-8 are taken as ISO-8859-1, one character per byte.
    return email::latin1_to_utf8(*bytes);
}

std::optional<email::Bytes> stream(
    const CompoundFile& file, std::string_view storage, std::uint16_t id, std::uint16_t type)
{
    // Trailing slashes are stripped so that the root "/" becomes "" and the joined path has
    // exactly one separator. For example, "/" with id 0x0037 and type 0x001F gives
    // "/__substg1.0_0037001F".
    while (!storage.empty() && storage.back() == '/')
        storage.remove_suffix(1);
    char name[32];
    std::snprintf(name, sizeof name, "/__substg1.0_%04X%04X", static_cast<unsigned>(id), static_cast<unsigned>(type));
    return file.read_stream(std::string(storage) + name);
}

std::optional<std::string> string(const CompoundFile& file, std::string_view storage, std::uint16_t id)
{
    std::string text;
    // The 8-bit stream is tried only when the UTF-16 stream is absent. An empty UTF-16 stream
    // gives "", which the blank check turns into nothing, so the 8-bit stream is never consulted
    // in that case.
    if (auto wide = stream(file, storage, id, type_unicode))
        text = email::utf16_to_utf8(*wide, false);
    else if (auto narrow = stream(file, storage, id, type_string8))
        text = velnor::utf8_lossy(as_text(*narrow));
    else
        return std::nullopt;
    // Trailing U+0000 characters are removed after conversion, whichever of the two streams
    // supplied the text.
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    if (velnor::is_blank(text))
        return std::nullopt;
    return text;
}

std::optional<email::Email> read(std::span<const std::uint8_t> bytes)
{
    auto opened = CompoundFile::open(bytes);
    if (!opened)
        return std::nullopt;
    const CompoundFile& file = *opened;

    email::Headers headers;
    headers.subject = string(file, "/", subject_id).value_or("");
    // The SMTP address is preferred. The sender email address is used only when that property is
    // missing or blank.
    auto address = string(file, "/", sender_smtp_address_id);
    if (!address)
        address = string(file, "/", sender_email_address_id);
    // An Exchange-style address (no "@") is no address to show.
    if (address && address->find('@') == std::string::npos)
        address.reset();
    headers.from = email::person(string(file, "/", sender_name_id), address);
    headers.to = string(file, "/", display_to_id).value_or("");
    headers.cc = string(file, "/", display_cc_id).value_or("");
    if (const auto transport = string(file, "/", transport_headers_id))
        headers.date = transport_date(*transport);

    std::optional<std::string> html = html_body(file);
    std::optional<std::string> text = string(file, "/", body_id);

    // Without an HTML body the finder gets empty text; no attachment can become inline in that
    // case anyway, because is_inline also requires html.
    email::ReferenceFinder finder(html ? std::string_view(*html) : std::string_view());
    std::vector<email::AttachmentInfo> attachments;
    std::vector<email::Bytes> files;
    std::vector<email::Bytes> inline_bodies;
    std::vector<std::pair<std::string, std::string>> inline_labels;
    // Only root children with the attachment prefix are visited, and streams among them are
    // skipped.
    for (const Entry& entry : file.root_children(attachment_prefix)) {
        if (!entry.is_storage)
            continue;
        auto data = stream(file, entry.path, attach_data_id, type_binary);
        if (!data)
            continue; // attached messages and attachments by reference have no byte array
        auto name = string(file, entry.path, attach_long_filename_id);
        if (!name)
            name = string(file, entry.path, attach_filename_id);
        // The fallback name counts only listed attachments. If the first attachment is listed, the
        // second is inline and the third has no name, the third becomes "Attachment 2".
        if (!name)
            name = "Attachment " + std::to_string(attachments.size() + 1);
        std::string mime = string(file, entry.path, attach_mime_tag_id).value_or("application/octet-stream");
        const auto content_id = string(file, entry.path, attach_content_id);

        // All four conditions must hold. An image whose content id the HTML never references stays
        // a listed attachment.
        const bool is_inline = content_id && html && mime.starts_with("image/") && finder.references(*content_id);
        if (is_inline) {
            // Labels and bodies are pushed in the same branch, so index i in one vector always
            // matches index i in the other.
            inline_labels.emplace_back(*content_id, std::move(mime));
            inline_bodies.push_back(std::move(*data));
            continue;
        }
        attachments.push_back(email::AttachmentInfo { std::move(*name), data->size(), std::move(mime) });
        files.push_back(std::move(*data));
    }

    std::vector<email::Inline> inlines;
    inlines.reserve(inline_bodies.size());
    for (std::size_t i = 0; i < inline_bodies.size(); ++i)
        inlines.push_back(email::Inline { inline_labels[i].first, inline_labels[i].second, inline_bodies[i] });

    // files stays in the same order as attachments, with one set of bytes per entry.
    return email::finish(
        std::move(headers), std::move(html), std::move(text), inlines, std::move(attachments), std::move(files));
}

} // namespace msg
