#pragma once

// The page-facing email model shared by both file readers, and the last step that both
// readers end with: inline images embedded, HTML cleaned, remote content detected.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace email {

using Bytes = std::vector<std::uint8_t>;

struct AttachmentInfo {
    std::string name;
    std::uint64_t size = 0;
    std::string mime;
    // The file ends where the email file was cut short: its body is what was left of it.
    bool incomplete = false;

    bool operator==(const AttachmentInfo&) const = default;
};

struct EmailPage {
    std::string subject;
    std::string from;
    std::string to;
    std::string cc;
    std::optional<std::string> date;
    std::optional<std::string> html;
    std::optional<std::string> text;
    std::vector<AttachmentInfo> attachments;
    bool remote_content = false;
    // The email file was cut short: some of the message is missing.
    bool incomplete = false;

    bool operator==(const EmailPage&) const = default;
};

struct Email {
    EmailPage page;
    // Entry i is the body of page.attachments[i]; never sent to a page.
    std::vector<Bytes> files;
};

// One inline-image candidate. `data` is borrowed from the message being read.
struct Inline {
    std::string cid;
    std::string mime;
    std::span<const std::uint8_t> data;
};

struct Headers {
    std::string subject;
    std::string from;
    std::string to;
    std::string cc;
    std::optional<std::string> date;
};

std::string person(const std::optional<std::string>& name, const std::optional<std::string>& address);

Email finish(Headers headers, std::optional<std::string> html, std::optional<std::string> text,
    std::span<const Inline> inlines, std::vector<AttachmentInfo> attachments, std::vector<Bytes> files);

// The page as the viewer page reads it, the one JSON form of the model: "subject", "from",
// "to", "cc", "date", "html", "text", "attachments" (each "name", "size", "mime", and
// "incomplete": true for an incomplete one) and "remoteContent", then "incomplete": true for an
// email cut short, in that order; an absent text is null, and every text is valid UTF-8 (invalid
// bytes become U+FFFD). A whole email and a whole attachment carry no "incomplete" at all. The
// page is taken by value so that its long texts move.
nlohmann::ordered_json page_json(EmailPage page);

// page_json written compactly: the exact bytes the viewer page receives.
std::string to_json(const EmailPage& page);

// A JSON string literal of the text as page_json writes strings.
std::string json_string(std::string_view text);

} // namespace email
