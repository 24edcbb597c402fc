// Fuzzes the judgement of a loopback request line, and the answer built from it.
// The first byte picks how much of a fixed state the line must match, so the fuzzer also meets
// states that it can reach by copying them from the input.
#include "desktopauth/callback.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view full_state = "Zq3-_x9Yb2Kc8Vd1We7Ua0Tf6Sg5Rh4Q";

bool is_code(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text) {
        bool allowed
            = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!allowed)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::string_view state = full_state.substr(0, data[0] % (full_state.size() + 1));
    std::string_view line(reinterpret_cast<const char*>(data + 1), size - 1);

    using desktopauth::AuthApp;
    using Kind = desktopauth::CallbackOutcome::Kind;
    auto outcome = desktopauth::parse_callback_as<AuthApp>(line, state);

    // Only a GET of a callback target can be anything but "not a callback", and an accepted code
    // is always a non-empty run of the code alphabet found in the line.
    if (outcome.kind != Kind::NotCallback && !line.starts_with("GET /callback?"))
        std::abort();
    if (outcome.kind == Kind::Accepted && (!is_code(outcome.text) || line.find(outcome.text) == std::string_view::npos))
        std::abort();
    if (outcome.kind == Kind::NotCallback && !outcome.text.empty())
        std::abort();

    // Content-Length must equal the body's length, and the code never shapes the page.
    std::string answer = desktopauth::callback_answer_as<AuthApp>(outcome);
    auto header_end = answer.find("\r\n\r\n");
    auto length_at = answer.find("Content-Length: ");
    if (header_end == std::string::npos || length_at == std::string::npos)
        std::abort();
    std::size_t declared = std::strtoul(answer.c_str() + length_at + 16, nullptr, 10);
    if (declared != answer.size() - header_end - 4)
        std::abort();
    if (outcome.kind == Kind::Accepted && answer != desktopauth::callback_answer_as<AuthApp>({ Kind::Accepted, "x" }))
        std::abort();
    return 0;
}
