// Feeds arbitrary bytes to the reader of the service manager's listing, and to the /proc
// entry reader with the bytes split at the first NUL into stat and statm.
#include "memory/memory.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t lines = 1;
    for (char c : input)
        lines += c == '\n';
    const auto services = memory::parse_services(input);
    if (services.size() > lines)
        __builtin_trap();
    for (auto pid : services) {
        if (pid == 0)
            __builtin_trap();
    }

    const auto nul = input.find('\0');
    const auto stat = input.substr(0, nul);
    const auto statm = nul == std::string_view::npos ? std::string_view {} : input.substr(nul + 1);
    (void)memory::read_process(1, stat, statm, 4096);
    return 0;
}
