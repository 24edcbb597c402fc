// The Outlook reader on arbitrary bytes: no input may crash it, and every model it gives
// keeps its attachment list and bodies in step.
#include "msg/msg.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto email = msg::read(std::span(data, size));
    if (!email)
        return 0;
    if (email->files.size() != email->page.attachments.size())
        __builtin_trap();
    for (std::size_t i = 0; i < email->files.size(); ++i) {
        if (email->files[i].size() != email->page.attachments[i].size)
            __builtin_trap();
    }
    if (email::to_json(email->page).empty())
        __builtin_trap();
    return 0;
}
