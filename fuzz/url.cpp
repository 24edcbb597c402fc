// Feeds arbitrary bytes to the URL parser. The input is a base URL, a newline and a reference;
// every URL that comes out must read back as itself.
#include "url/url.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

void check(const url::Url& parsed)
{
    auto again = url::Url::parse(parsed.text());
    if (!again || !(*again == parsed))
        __builtin_trap();
    (void)parsed.origin();
    (void)parsed.query_pairs();
    (void)parsed.to_file_path();
    auto copy = parsed;
    copy.append_query_pair(parsed.path(), parsed.text());
    if (!url::Url::parse(copy.text()))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto newline = input.find('\n');
    auto base_text = input.substr(0, newline);
    auto reference = newline == std::string_view::npos ? std::string_view {} : input.substr(newline + 1);

    if (url::form_decode(url::form_encode(input)) != input)
        __builtin_trap();
    (void)url::parse_form(input);

    auto base = url::Url::parse(base_text);
    if (base) {
        check(*base);
        if (auto joined = base->join(reference))
            check(*joined);
    }
    if (auto whole = url::Url::parse(input))
        check(*whole);
    return 0;
}
