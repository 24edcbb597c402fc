#include "email/html.hpp"
#include "email/html_parse.hpp"
#include "email/sanitize_policy.hpp"

#include "velnor/text.hpp"

#include <gumbo.h>

#include <cstring>
#include <vector>

namespace email {

namespace {

    using detail::Attribute;

    // Appends `text` with the characters the HTML standard's serialisation escapes: "&", "<",
    // ">" and U+00A0 everywhere, and '"' as well inside attribute values.
    template <bool in_attribute> void append_escaped(std::string& out, std::string_view text)
    {
        std::size_t run = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            const char* entity = nullptr;
            std::size_t consumed = 1;
            switch (c) {
            case '&':
                entity = "&amp;";
                break;
            case '<':
                entity = "&lt;";
                break;
            case '>':
                entity = "&gt;";
                break;
            case '"':
                if (in_attribute)
                    entity = "&quot;";
                break;
            case '\xC2':
                if (i + 1 < text.size() && text[i + 1] == '\xA0') {
                    entity = "&nbsp;";
                    consumed = 2;
                }
                break;
            default:
                break;
            }
            if (!entity)
                continue;
            out.append(text.data() + run, i - run);
            out += entity;
            i += consumed - 1;
            run = i + 1;
        }
        out.append(text.data() + run, text.size() - run);
    }

    bool contains_style_end_tag(std::string_view text)
    {
        for (std::size_t at = text.find("</"); at != std::string_view::npos; at = text.find("</", at + 2)) {
            if (velnor::starts_with_ignoring_ascii_case(text.substr(at + 2), "style"))
                return true;
        }
        return false;
    }

    void write_start_tag(std::string& out, const GumboElement& element, std::uint64_t allowed)
    {
        out += '<';
        out += gumbo_normalized_tagname(element.tag);
        const GumboVector& attributes = element.attributes;
        for (unsigned i = 0; i < attributes.length; ++i) {
            const auto* attribute = static_cast<const GumboAttribute*>(attributes.data[i]);
            if (attribute->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE)
                continue;
            const Attribute kind = detail::attribute_from_name(attribute->name);
            if (!detail::is_allowed(allowed, kind))
                continue;
            if (detail::is_url_attribute(kind) && !detail::has_allowed_scheme(attribute->value))
                continue;
            out += ' ';
            out += attribute->name;
            out += "=\"";
            append_escaped<true>(out, attribute->value);
            out += '"';
        }
        // Links open in the system browser; the opened page learns neither the opener nor
        // where the link was.
        if (element.tag == GUMBO_TAG_A)
            out += " rel=\"noopener noreferrer\"";
        out += '>';
        // The parser drops one line feed right after a pre start tag, so one is written to
        // keep a leading line feed of the content.
        if (element.tag == GUMBO_TAG_PRE)
            out += '\n';
    }

    struct Frame {
        const GumboVector* children;
        unsigned next = 0;
        // Set when the element was written, so its end tag is due.
        const char* end_tag = nullptr;
        // Set for a written style element, whose text is CSS written verbatim.
        bool raw_text = false;
    };

    // Walks the tree without recursion, writing what the policy keeps. An element outside the
    // list is unwrapped; script, and svg and math with everything in their namespaces, go
    // with their content, since foreign content that is unwrapped parses differently when a
    // browser reads the result again.
    void serialize_clean(std::string& out, const GumboNode& root)
    {
        std::vector<Frame> stack;
        stack.push_back(Frame { &root.v.element.children });
        std::size_t depth = 0;
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (frame.next == frame.children->length) {
                if (frame.end_tag) {
                    out += "</";
                    out += frame.end_tag;
                    out += '>';
                    --depth;
                }
                stack.pop_back();
                continue;
            }
            const auto* node = static_cast<const GumboNode*>(frame.children->data[frame.next++]);
            switch (node->type) {
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE: {
                const std::string_view text = node->v.text.text;
                if (!frame.raw_text)
                    append_escaped<false>(out, text);
                else if (!contains_style_end_tag(text))
                    out += text;
                break;
            }
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE: {
                const GumboElement& element = node->v.element;
                // A title names the page a newsletter was written as, not anything the reader
                // should see in the message; outside the list, its text would land in the body.
                if (element.tag_namespace != GUMBO_NAMESPACE_HTML || element.tag == GUMBO_TAG_SCRIPT
                    || element.tag == GUMBO_TAG_TITLE)
                    break;
                const std::uint64_t allowed = depth < max_element_depth ? detail::allowed_attributes(element.tag) : 0;
                Frame child { &element.children };
                if (allowed) {
                    write_start_tag(out, element, allowed);
                    if (detail::is_void(element.tag))
                        break;
                    child.end_tag = gumbo_normalized_tagname(element.tag);
                    child.raw_text = element.tag == GUMBO_TAG_STYLE;
                    ++depth;
                }
                stack.push_back(child);
                break;
            }
            case GUMBO_NODE_DOCUMENT:
            case GUMBO_NODE_CDATA:
            case GUMBO_NODE_COMMENT:
                break;
            }
        }
    }

    // What a body the parser cannot take within its bounds shows instead: its text, escaped.
    std::string as_escaped_text(std::string_view html)
    {
        std::string out = "<pre>\n";
        out.reserve(html.size() + html.size() / 8 + 16);
        if (velnor::is_valid_utf8(html))
            append_escaped<false>(out, html);
        else
            append_escaped<false>(out, velnor::utf8_lossy(html));
        out += "</pre>";
        return out;
    }

} // namespace

std::string sanitize(std::string_view html)
{
    if (html.size() > max_html_bytes)
        return as_escaped_text(html);
    auto fragment = detail::ParsedFragment::parse(html, detail::budget_for(html.size()));
    if (!fragment)
        return as_escaped_text(html);
    std::string out;
    out.reserve(html.size());
    serialize_clean(out, fragment->root());
    return out;
}

} // namespace email
