#include "email/email.hpp"

#include "velnor/text.hpp"

#include <nlohmann/json.hpp>

namespace email {

namespace {

    using Json = nlohmann::ordered_json;

    // JSON text must be Unicode; bytes that are not UTF-8 become U+FFFD. Valid text, the usual
    // case, moves in without a copy, which matters for an HTML body of many megabytes.
    Json text_value(std::string text)
    {
        if (!velnor::is_valid_utf8(text))
            text = velnor::utf8_lossy(text);
        return Json(std::move(text));
    }

    Json optional_value(std::optional<std::string>& text)
    {
        return text ? text_value(std::move(*text)) : Json(nullptr);
    }

    // Compact, as the shell sends a command's answer to the page.
    std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

} // namespace

nlohmann::ordered_json page_json(EmailPage page)
{
    Json attachments = Json::array();
    for (AttachmentInfo& attachment : page.attachments) {
        Json entry = Json::object();
        entry["name"] = text_value(std::move(attachment.name));
        entry["size"] = attachment.size;
        entry["mime"] = text_value(std::move(attachment.mime));
        if (attachment.incomplete)
            entry["incomplete"] = true;
        attachments.push_back(std::move(entry));
    }
    Json json = Json::object();
    json["subject"] = text_value(std::move(page.subject));
    json["from"] = text_value(std::move(page.from));
    json["to"] = text_value(std::move(page.to));
    json["cc"] = text_value(std::move(page.cc));
    json["date"] = optional_value(page.date);
    json["html"] = optional_value(page.html);
    json["text"] = optional_value(page.text);
    json["attachments"] = std::move(attachments);
    json["remoteContent"] = page.remote_content;
    if (page.incomplete)
        json["incomplete"] = true;
    return json;
}

std::string to_json(const EmailPage& page) { return compact(page_json(page)); }

std::string json_string(std::string_view text) { return compact(text_value(std::string(text))); }

} // namespace email
