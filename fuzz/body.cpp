// Feeds arbitrary bytes to the bridge's body decoding, as JSON and as raw bytes. A JSON body
// that decodes must agree with the library's own parser (same value, same key order), and
// one that fails must be one the library refuses too, or one past the depth bound.
#include "shell/body.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {

std::size_t depth_of(const shell::Json& value)
{
    std::size_t deepest = 0;
    std::vector<std::pair<const shell::Json*, std::size_t>> pending { { &value, 0 } };
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        if (!node->is_structured())
            continue;
        deepest = std::max(deepest, depth + 1);
        for (const auto& child : *node)
            pending.emplace_back(&child, depth + 1);
    }
    return deepest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    auto raw = shell::decode_call_body(input, false);
    if (!raw || std::get<shell::Bytes>(*raw).size() != input.size())
        __builtin_trap();

    auto decoded = shell::decode_call_body(input, true);
    if (input.empty())
        return 0;
    shell::Json expected = shell::Json::parse(input, nullptr, false);
    if (decoded) {
        const auto& value = std::get<shell::Json>(*decoded);
        if (expected.is_discarded() || value != expected || value.dump() != expected.dump())
            __builtin_trap();
        if (depth_of(value) > shell::MAX_CALL_DEPTH)
            __builtin_trap();
    } else {
        const auto& error = decoded.error();
        const bool too_deep = error.message == "the call's body is nested too deeply";
        if (!expected.is_discarded() && !too_deep)
            __builtin_trap();
        if (too_deep && !expected.is_discarded() && depth_of(expected) <= shell::MAX_CALL_DEPTH)
            __builtin_trap();
    }
    return 0;
}
