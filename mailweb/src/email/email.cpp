/*
 * Builds the display form of a person and assembles the final Email from a reader's results.
 * Header texts, attachment infos and their bodies are moved in as they are. When HTML exists, it
 * has its inline images embedded, is sanitized and is checked for remote content, and the plain
 * text is dropped.
 */
#include "email/email.hpp"
#include "email/html.hpp"
#include "velnor/text.hpp"

#include <cassert>
#include <utility>

namespace email {

namespace {

    // `text` without the Unicode white space at either end. A bad byte is no white space.
    std::string_view trim_white_space(std::string_view text)
    {
        // Start begins past the end and end at zero, so text that is all white space gives an
        // empty view; "  ab " gives start 2 and end 4, so "ab".
        std::size_t start = text.size(), end = 0;
        for (std::size_t at = 0; at < text.size();) {
            const velnor::Character c = velnor::decode_utf8(text.substr(at));
            if (!velnor::is_white_space(c.code_point)) {
                start = std::min(start, at);
                end = at + c.length;
            }
            at += c.length;
        }
        return start < end ? text.substr(start, end - start) : std::string_view {};
    }

} // namespace

std::string person(const std::optional<std::string>& name, const std::optional<std::string>& address)
{
    const std::string_view trimmed_name = name ? trim_white_space(*name) : std::string_view {};
    const std::string_view trimmed_address = address ? trim_white_space(*address) : std::string_view {};
    if (trimmed_name.empty())
        return std::string(trimmed_address);
    // A name equal to its address is shown once, not as "a@x <a@x>".
    if (trimmed_address.empty() || trimmed_name == trimmed_address)
        return std::string(trimmed_name);
    std::string formatted;
    // Three more bytes for " <" and ">": "Ann" and "a@x" give "Ann <a@x>".
    formatted.reserve(trimmed_name.size() + trimmed_address.size() + 3);
    formatted.append(trimmed_name).append(" <").append(trimmed_address).append(">");
    return formatted;
}

Email finish(Headers headers, std::optional<std::string> html, std::optional<std::string> text,
    std::span<const Inline> inlines, std::vector<AttachmentInfo> attachments, std::vector<Bytes> files)
{
    // Entry i of files must be the body of attachment i, so both vectors must have the same
    // length.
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
    // Without HTML the text body is kept; with HTML, page.text stays empty even when a text body
    // was read.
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
