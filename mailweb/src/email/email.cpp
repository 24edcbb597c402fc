#include "email/email.hpp"
#include "email/html.hpp"
#include "velnor/text.hpp"

#include <cassert>
#include <utility>

namespace email {

namespace {

    // The code point of the UTF-8 sequence of `length` bytes at `bytes`, or -1 when the bytes
    // are not one well-formed sequence.
    long decode(std::string_view bytes)
    {
        const auto lead = static_cast<unsigned char>(bytes[0]);
        if (bytes.size() == 1)
            return lead < 0x80 ? lead : -1;
        const unsigned char lead_mask = bytes.size() == 2 ? 0x1F : bytes.size() == 3 ? 0x0F : 0x07;
        const unsigned char lead_tag = bytes.size() == 2 ? 0xC0 : bytes.size() == 3 ? 0xE0 : 0xF0;
        if ((lead & ~lead_mask) != lead_tag)
            return -1;
        long value = lead & lead_mask;
        for (std::size_t i = 1; i < bytes.size(); ++i) {
            const auto next = static_cast<unsigned char>(bytes[i]);
            if ((next & 0xC0) != 0x80)
                return -1;
            value = (value << 6) | (next & 0x3F);
        }
        return value;
    }

    bool is_white_space(long c) { return c >= 0 && velnor::is_white_space(static_cast<char32_t>(c)); }

    std::size_t sequence_length(unsigned char lead)
    {
        if (lead < 0xC0)
            return 1;
        if (lead < 0xE0)
            return 2;
        if (lead < 0xF0)
            return 3;
        return 4;
    }

    std::string_view trim_white_space(std::string_view text)
    {
        while (!text.empty()) {
            const std::size_t length = std::min(sequence_length(static_cast<unsigned char>(text.front())), text.size());
            if (!is_white_space(decode(text.substr(0, length))))
                break;
            text.remove_prefix(length);
        }
        while (!text.empty()) {
            std::size_t length = 1;
            while (length < 4 && length < text.size()
                && (static_cast<unsigned char>(text[text.size() - length]) & 0xC0) == 0x80)
                ++length;
            if (!is_white_space(decode(text.substr(text.size() - length))))
                break;
            text.remove_suffix(length);
        }
        return text;
    }

} // namespace

std::string person(const std::optional<std::string>& name, const std::optional<std::string>& address)
{
    const std::string_view trimmed_name = name ? trim_white_space(*name) : std::string_view {};
    const std::string_view trimmed_address = address ? trim_white_space(*address) : std::string_view {};
    if (trimmed_name.empty())
        return std::string(trimmed_address);
    if (trimmed_address.empty() || trimmed_name == trimmed_address)
        return std::string(trimmed_name);
    std::string formatted;
    formatted.reserve(trimmed_name.size() + trimmed_address.size() + 3);
    formatted.append(trimmed_name).append(" <").append(trimmed_address).append(">");
    return formatted;
}

Email finish(Headers headers, std::optional<std::string> html, std::optional<std::string> text,
    std::span<const Inline> inlines, std::vector<AttachmentInfo> attachments, std::vector<Bytes> files)
{
    assert(files.size() == attachments.size());
    Email email;
    EmailPage& page = email.page;
    page.subject = std::move(headers.subject);
    page.from = std::move(headers.from);
    page.to = std::move(headers.to);
    page.cc = std::move(headers.cc);
    page.date = std::move(headers.date);
    page.attachments = std::move(attachments);
    email.files = std::move(files);
    if (!html) {
        page.text = std::move(text);
        return email;
    }
    const std::string working = embed_inline_images(std::move(*html), inlines);
    page.html = sanitize(working);
    page.remote_content = has_remote_content(*page.html);
    return email;
}

} // namespace email
