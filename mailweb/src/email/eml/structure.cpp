/*
 * Turns a parsed GMime message into RFC 8621 body lists. First it builds a flat part table in
 * which each entry points to its parent and children by index. Then the parseStructure walk sorts
 * part indexes into the HTML body, the text body and the attachments. list_parts builds the table
 * depth-first, describe fills each entry's kind, lower-case type, disposition and naming, and
 * parse_structure recurses over the children lists. The parameter helpers reread a Content-Type
 * whose media type lacks a subtype.
 */
#include "email/eml/structure.hpp"

#include "email/eml/limits.hpp"
#include "velnor/text.hpp"

#include <string_view>

namespace email::mime {

namespace {

    // Only media type "message" with one of these four subtypes, in any ASCII case, counts as an
    // attached message.
    bool is_attached_message_type(GMimeContentType* type)
    {
        if (type == nullptr || g_ascii_strcasecmp(g_mime_content_type_get_media_type(type), "message") != 0)
            return false;
        const char* subtype = g_mime_content_type_get_media_subtype(type);
        for (const char* name : { "rfc822", "rfc2822", "global", "news" }) {
            if (subtype != nullptr && g_ascii_strcasecmp(subtype, name) == 0)
                return true;
        }
        return false;
    }

    BodyKind kind_of(GMimeObject* object)
    {
        // Order matters: a multipart or GMime message part is classified by its object, and only
        // then by its Content-Type. Any text type other than html, including one with no subtype,
        // is Text.
        if (GMIME_IS_MULTIPART(object))
            return BodyKind::Multipart;
        if (GMIME_IS_MESSAGE_PART(object))
            return BodyKind::Message;
        GMimeContentType* type = g_mime_object_get_content_type(object);
        // GMime keeps a transfer-encoded attached message as a plain part; it is still a message.
        if (is_attached_message_type(type))
            return BodyKind::Message;
        if (type != nullptr && g_ascii_strcasecmp(g_mime_content_type_get_media_type(type), "text") == 0) {
            const char* subtype = g_mime_content_type_get_media_subtype(type);
            return subtype != nullptr && g_ascii_strcasecmp(subtype, "html") == 0 ? BodyKind::Html : BodyKind::Text;
        }
        return BodyKind::Binary;
    }

    Part describe(GMimeObject* object, std::optional<std::size_t> parent)
    {
        Part part;
        part.object = object;
        part.parent = parent;
        part.kind = kind_of(object);
        GMimeContentType* type = g_mime_object_get_content_type(object);
        if (type != nullptr) {
            const char* media = g_mime_content_type_get_media_type(type);
            const char* subtype = g_mime_content_type_get_media_subtype(type);
            // The type is "media/subtype" in lower case, so "Text/HTML" becomes "text/html". With
            // no content type it is not set here.
            part.type = velnor::ascii_lower(media ? media : "") + "/" + velnor::ascii_lower(subtype ? subtype : "");
        }
        GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
        const char* filename = nullptr;
        if (disposition != nullptr) {
            const char* value = g_mime_content_disposition_get_disposition(disposition);
            // Only the disposition "attachment" sets this; "inline" or any other value leaves it
            // clear.
            part.attachment_disposition = value != nullptr && g_ascii_strcasecmp(value, "attachment") == 0;
            filename = first_parameter(g_mime_content_disposition_get_parameters(disposition), "filename");
        }
        const auto name = content_type_parameter(object, "name");
        // An empty filename or name counts as no name.
        part.named = (filename != nullptr && *filename != '\0') || (name && !name->empty());
        return part;
    }

    // Depth-first, children in order, without looking into attached messages.
    std::vector<Part> list_parts(GMimeObject* root)
    {
        std::vector<Part> parts;
        if (root == nullptr)
            return parts;
        struct Pending {
            GMimeObject* object;
            std::optional<std::size_t> parent;
        };
        // An explicit stack keeps deep nesting off the call stack. Children are pushed last to
        // first, so they pop, and join their parent's children, in order. A parent always has a
        // smaller index, and the root is entry 0.
        std::vector<Pending> stack { { root, std::nullopt } };
        while (!stack.empty()) {
            const Pending next = stack.back();
            stack.pop_back();
            const std::size_t index = parts.size();
            parts.push_back(describe(next.object, next.parent));
            if (next.parent)
                parts[*next.parent].children.push_back(index);
            if (!GMIME_IS_MULTIPART(next.object))
                continue;
            auto* multipart = GMIME_MULTIPART(next.object);
            for (int i = g_mime_multipart_get_count(multipart) - 1; i >= 0; --i) {
                if (GMimeObject* child = g_mime_multipart_get_part(multipart, i))
                    stack.push_back({ child, index });
            }
        }
        return parts;
    }

    bool is_inline_media_type(std::string_view type)
    {
        return type.starts_with("image/") || type.starts_with("audio/") || type.starts_with("video/");
    }

    // RFC 8621 section 4.1.4, parseStructure. A null list stands for the algorithm's null.
    // Nesting is bounded by the parser, which builds no multipart deeper than its limit.
    void parse_structure(const std::vector<Part>& parts, const std::vector<std::size_t>& members,
        std::string_view multipart_type, bool in_alternative, std::vector<std::size_t>* html_body,
        std::vector<std::size_t>* text_body, std::vector<std::size_t>& attachments, std::size_t depth)
    {
        // Members past this depth are sorted into no list.
        if (depth > limits::gmime_max_nesting + 2)
            return;
        const std::size_t text_length = text_body ? text_body->size() : 0;
        const std::size_t html_length = html_body ? html_body->size() : 0;

        for (std::size_t i = 0; i < members.size(); ++i) {
            const Part& part = parts[members[i]];
            const std::string_view type = part.type;
            // To be inline, a part needs no "attachment" disposition and a text or media type.
            // After the first member it also needs a parent other than related, and either a media
            // type or no name. For example, a second, named image is an attachment in
            // multipart/related but inline in multipart/mixed.
            const bool is_inline = !part.attachment_disposition
                && (type == "text/plain" || type == "text/html" || is_inline_media_type(type))
                && (i == 0 || (multipart_type != "related" && (is_inline_media_type(type) || !part.named)));

            if (part.kind == BodyKind::Multipart) {
                const std::string_view subtype = type.substr(type.find('/') + 1);
                // in_alternative stays true for every multipart beneath an alternative, which
                // changes how their inline parts are sorted below.
                parse_structure(parts, part.children, subtype, in_alternative || subtype == "alternative", html_body,
                    text_body, attachments, depth + 1);
            } else if (is_inline) {
                // Within an alternative, each inline part goes only to its own list, with media
                // going to attachments, and the remaining steps are skipped.
                if (multipart_type == "alternative") {
                    // The algorithm assumes both lists exist here; a list an enclosing part has
                    // already given up stays given up.
                    if (type == "text/plain") {
                        if (text_body)
                            text_body->push_back(members[i]);
                    } else if (type == "text/html") {
                        if (html_body)
                            html_body->push_back(members[i]);
                    } else {
                        attachments.push_back(members[i]);
                    }
                    continue;
                }
                // Beneath an alternative but inside another multipart, a plain part drops the HTML
                // list and an HTML part drops the text list. The pointers are copies, so the drop
                // lasts for the rest of this call and the calls it makes, not for the caller.
                if (in_alternative) {
                    if (type == "text/plain")
                        html_body = nullptr;
                    if (type == "text/html")
                        text_body = nullptr;
                }
                if (text_body)
                    text_body->push_back(members[i]);
                if (html_body)
                    html_body->push_back(members[i]);
                // RFC 8621 lists an inline image as an attachment only when one of the body lists
                // is gone, expecting a client to draw every body part. The viewer draws only the
                // first, so an image, audio or video part in a body list would be neither shown nor
                // listed: it is listed as well (and left out again when the HTML embeds it).
                if (is_inline_media_type(type))
                    attachments.push_back(members[i]);
            } else {
                attachments.push_back(members[i]);
            }
        }

        // The lengths taken at entry show what this alternative added. For example, if both start
        // at 0 and the alternative holds only text/html part 3, html_body is [3] and text_body is
        // [], so 3 is appended to text_body too.
        if (multipart_type == "alternative" && text_body && html_body) {
            // Only an HTML part was found: it serves as the text body too, and the other way round.
            if (text_length == text_body->size() && html_length != html_body->size()) {
                for (std::size_t i = html_length; i < html_body->size(); ++i)
                    text_body->push_back((*html_body)[i]);
            }
            if (html_length == html_body->size() && text_length != text_body->size()) {
                for (std::size_t i = text_length; i < text_body->size(); ++i)
                    html_body->push_back((*text_body)[i]);
            }
        }
    }

} // namespace

const char* first_parameter(GMimeParamList* parameters, const char* name)
{
    // Matches the name in any ASCII case and returns the first match. A parameter without a value
    // gives "", and an absent one gives null.
    if (parameters == nullptr)
        return nullptr;
    const int count = g_mime_param_list_length(parameters);
    for (int i = 0; i < count; ++i) {
        GMimeParam* parameter = g_mime_param_list_get_parameter_at(parameters, i);
        const char* parameter_name = parameter ? g_mime_param_get_name(parameter) : nullptr;
        if (parameter_name != nullptr && g_ascii_strcasecmp(parameter_name, name) == 0) {
            const char* value = g_mime_param_get_value(parameter);
            return value ? value : "";
        }
    }
    return nullptr;
}

std::optional<std::string> content_type_parameter(GMimeObject* object, const char* name)
{
    // With no raw Content-Type field on the part there is no answer, even when GMime supplies a
    // default type.
    GMimeHeader* header = last_header(g_mime_object_get_header_list(object), "Content-Type");
    const char* raw = header ? g_mime_header_get_raw_value(header) : nullptr;
    if (raw == nullptr)
        return std::nullopt;
    if (GMimeContentType* type = g_mime_object_get_content_type(object)) {
        if (const char* value = first_parameter(g_mime_content_type_get_parameters(type), name))
            return text_of(value);
    }
    // GMime drops the parameters of a field whose media type has no subtype ("image; name=a");
    // they are read again behind a stand-in type.
    const std::string_view value(raw);
    const std::size_t semicolon = value.find(';');
    // The fallback applies only when a semicolon follows a media type without a slash. For
    // example, "image; name=a.png" is reparsed as "application/octet-stream; name=a.png" and gives
    // "a.png".
    if (semicolon == std::string_view::npos || value.substr(0, semicolon).find('/') != std::string_view::npos)
        return std::nullopt;
    const std::string repaired = "application/octet-stream" + std::string(value.substr(semicolon));
    Owned<GMimeContentType> type(g_mime_content_type_parse(nullptr, repaired.c_str()));
    const char* parameter = type ? first_parameter(g_mime_content_type_get_parameters(type.get()), name) : nullptr;
    return parameter ? std::optional(text_of(parameter)) : std::nullopt;
}

Structure body_structure(GMimeMessage* message)
{
    Structure structure;
    // A message without a MIME part gives an empty table and empty lists.
    structure.parts = list_parts(g_mime_message_get_mime_part(message));
    if (structure.parts.empty())
        return structure;
    // The root is walked as the only member of an outer mixed container, with both lists present.
    const std::vector<std::size_t> root { 0 };
    parse_structure(
        structure.parts, root, "mixed", false, &structure.html_body, &structure.text_body, structure.attachments, 0);
    return structure;
}

} // namespace email::mime
