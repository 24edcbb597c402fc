// Feeds arbitrary bytes to the minisign signature and public key parsers, and to the check of
// a release's trusted comment. A signature that parses is then checked against a fixed key over
// the input itself, which must refuse it (nobody holds that key's secret) without crashing.
#include "shell/update.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const shell::update::Release expected { "velnor-mail", "0.1.37", "linux", "x86_64" };
    (void)shell::update::parse_public_key(input);
    (void)shell::update::check_release_comment(input, expected);
    auto signature = shell::update::parse_signature(input);
    if (!signature)
        return 0;
    (void)shell::update::check_release_comment(signature->trusted_comment, expected);
    shell::update::PublicKey key;
    key.key_id = signature->key_id;
    key.key.fill(0x5a);
    if (shell::update::verify(key, *signature, { data, size }))
        __builtin_trap();
    return 0;
}
