#include "email/html.hpp"

#include <sodium.h>

namespace email {

namespace {

    // The search resumes after each match, so matches do not overlap: "aaaa" holds "aa" twice, not
    // three times.
    std::size_t count_matches(std::string_view text, std::string_view needle)
    {
        std::size_t count = 0;
        for (std::size_t at = text.find(needle); at != std::string_view::npos;
             at = text.find(needle, at + needle.size()))
            ++count;
        return count;
    }

    // "data:", the media type, ";base64," and the RFC 4648 §4 encoding with padding.
    std::string data_url(const Inline& image)
    {
        std::string url = "data:" + image.mime + ";base64,";
        const std::size_t prefix = url.size();
        // The encoded length includes room for the encoder's terminating NUL, which is trimmed off
        // afterwards.
        const std::size_t encoded = sodium_base64_ENCODED_LEN(image.data.size(), sodium_base64_VARIANT_ORIGINAL);
        url.resize(prefix + encoded);
        sodium_bin2base64(
            url.data() + prefix, encoded, image.data.data(), image.data.size(), sodium_base64_VARIANT_ORIGINAL);
        url.resize(prefix + encoded - 1); // the encoder's terminating NUL
        return url;
    }

    // `result_size` only reserves capacity. Like `count_matches`, the loop resumes after each
    // replaced match, so it replaces exactly the matches that were counted.
    std::string replace_all(
        std::string_view text, std::string_view needle, std::string_view replacement, std::size_t result_size)
    {
        std::string out;
        out.reserve(result_size);
        std::size_t from = 0;
        for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, from)) {
            out.append(text.data() + from, at - from);
            out += replacement;
            from = at + needle.size();
        }
        out.append(text.data() + from, text.size() - from);
        return out;
    }

} // namespace

// For example, "<<>id<>>" gives "id", and an id made only of brackets gives an empty view.
std::string_view strip_angle_brackets(std::string_view content_id)
{
    while (!content_id.empty() && (content_id.front() == '<' || content_id.front() == '>'))
        content_id.remove_prefix(1);
    while (!content_id.empty() && (content_id.back() == '<' || content_id.back() == '>'))
        content_id.remove_suffix(1);
    return content_id;
}

std::string embed_inline_images(std::string html, std::span<const Inline> inlines)
{
    for (const Inline& image : inlines) {
        if (!image.mime.starts_with("image/") || image.data.size() > max_inline_image_bytes)
            continue;
        const std::string reference = "cid:" + std::string(strip_angle_brackets(image.cid));
        const std::size_t matches = count_matches(html, reference);
        if (matches == 0)
            continue;
        const std::string url = data_url(image);
        // A body that names one image many times would otherwise grow by megabytes per
        // reference; past the size cap the references stay as they are.
        const std::size_t result_size = html.size() - matches * reference.size() + matches * url.size();
        // A rewrite that does not grow the body is always done, even when the body is already past
        // the cap.
        if (result_size > html.size() && result_size > max_html_bytes)
            continue;
        html = replace_all(html, reference, url, result_size);
    }
    return html;
}

} // namespace email
