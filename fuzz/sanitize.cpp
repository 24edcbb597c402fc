// Fuzzes the HTML clean-up: the input is an HTML body, or a JSON file of XSS vectors whose
// every "html" entry is a body. Each body goes through email::finish with one inline image
// it can refer to as "cid:a", and the cleaned result, parsed again, must hold no script,
// no event handler and no foreign content.

#include "email/email.hpp"

#include <gumbo.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void check_clean(const std::string& cleaned)
{
    GumboOptions options = kGumboDefaultOptions;
    options.fragment_context = GUMBO_TAG_DIV;
    GumboOutput* output = gumbo_parse_with_options(&options, cleaned.data(), cleaned.size());
    std::vector<const GumboNode*> pending { output->root };
    while (!pending.empty()) {
        const GumboNode* node = pending.back();
        pending.pop_back();
        if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE)
            continue;
        const GumboElement& element = node->v.element;
        const bool active = element.tag == GUMBO_TAG_SCRIPT || element.tag_namespace != GUMBO_NAMESPACE_HTML
            || element.tag == GUMBO_TAG_IFRAME || element.tag == GUMBO_TAG_OBJECT || element.tag == GUMBO_TAG_EMBED;
        bool handler = false;
        for (unsigned i = 0; i < element.attributes.length; ++i) {
            const char* name = static_cast<const GumboAttribute*>(element.attributes.data[i])->name;
            handler = handler || (name[0] == 'o' && name[1] == 'n');
        }
        if (active || handler) {
            std::fprintf(stderr, "cleaned markup is still active:\n%s\n", cleaned.c_str());
            std::abort();
        }
        for (unsigned i = 0; i < element.children.length; ++i)
            pending.push_back(static_cast<const GumboNode*>(element.children.data[i]));
    }
    gumbo_destroy_output(&options, output);
}

void clean(const std::string& html)
{
    const std::vector<std::uint8_t> pixel(
        html.begin(), html.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(html.size(), 16)));
    const email::Inline image { "<a>", "image/png", pixel };
    const email::Email result = email::finish({}, html, std::nullopt, std::span(&image, 1), {}, {});
    check_clean(*result.page.html);
    (void)email::to_json(result.page);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    clean(input);
    if (!input.empty() && input.front() == '{') {
        const auto document = nlohmann::json::parse(input, nullptr, false);
        if (document.is_object() && document.contains("vectors") && document["vectors"].is_array()) {
            for (const auto& vector : document["vectors"]) {
                if (vector.is_object() && vector.contains("html") && vector["html"].is_string())
                    clean(vector["html"].get<std::string>());
            }
        }
    }
    return 0;
}
