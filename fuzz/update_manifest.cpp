// Feeds arbitrary bytes to the update manifest parser. A manifest that parses must hold an
// https address, a version that compares equal to itself, and a signature that parses.
#include "shell/update.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto manifest = shell::update::parse_manifest(input);
    if (!manifest)
        return 0;
    auto same = shell::update::compare_versions(manifest->version, manifest->version);
    if (!same || *same != 0)
        __builtin_trap();
    if (manifest->url.size() < 9 || manifest->url.find("://") != 5)
        __builtin_trap();
    if (!shell::update::parse_signature(manifest->signature))
        __builtin_trap();
    return 0;
}
