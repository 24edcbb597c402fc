// Feeds arbitrary bytes to the reader of the download folder setting. A folder that comes out
// must survive being written back and read again, and every file name made from it must be a
// plain one that the file system takes.
#include "downloads/folders.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto folder = downloads::parse_setting(bytes);
    if (!folder)
        return 0;
    auto again = downloads::parse_setting(downloads::setting_text(std::filesystem::path(*folder)));
    if (!again || *again != *folder)
        __builtin_trap();
    const downloads::SafeName safe = downloads::safe_name(*folder);
    const std::string& name = safe.text();
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos
        || name.find('\0') != std::string::npos || name.size() > downloads::NAME_LIMIT)
        __builtin_trap();
    return 0;
}
