#include "email/email.hpp"

#include "velnor/text.hpp"

#include <charconv>

namespace email {

namespace {

    void append_string(std::string& out, std::string_view text)
    {
        static constexpr char hex[] = "0123456789abcdef";
        out += '"';
        std::size_t run = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c >= 0x20 && c != '"' && c != '\\')
                continue;
            out.append(text.data() + run, i - run);
            run = i + 1;
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
                break;
            }
        }
        out.append(text.data() + run, text.size() - run);
        out += '"';
    }

    // JSON text must be Unicode; bytes that are not UTF-8 become U+FFFD.
    void append_text(std::string& out, std::string_view text)
    {
        if (velnor::is_valid_utf8(text))
            append_string(out, text);
        else
            append_string(out, velnor::utf8_lossy(text));
    }

    void append_optional(std::string& out, const std::optional<std::string>& text)
    {
        if (text)
            append_text(out, *text);
        else
            out += "null";
    }

    void append_number(std::string& out, std::uint64_t number)
    {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
        out.append(digits, end);
    }

} // namespace

std::string json_string(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    append_text(out, text);
    return out;
}

std::string to_json(const EmailPage& page)
{
    std::string out;
    out.reserve(256 + page.subject.size() + (page.html ? page.html->size() : 0) + (page.text ? page.text->size() : 0));
    out += "{\"subject\":";
    append_text(out, page.subject);
    out += ",\"from\":";
    append_text(out, page.from);
    out += ",\"to\":";
    append_text(out, page.to);
    out += ",\"cc\":";
    append_text(out, page.cc);
    out += ",\"date\":";
    append_optional(out, page.date);
    out += ",\"html\":";
    append_optional(out, page.html);
    out += ",\"text\":";
    append_optional(out, page.text);
    out += ",\"attachments\":[";
    for (std::size_t i = 0; i < page.attachments.size(); ++i) {
        const AttachmentInfo& attachment = page.attachments[i];
        if (i)
            out += ',';
        out += "{\"name\":";
        append_text(out, attachment.name);
        out += ",\"size\":";
        append_number(out, attachment.size);
        out += ",\"mime\":";
        append_text(out, attachment.mime);
        out += '}';
    }
    out += "],\"remoteContent\":";
    out += page.remote_content ? "true" : "false";
    out += '}';
    return out;
}

} // namespace email
