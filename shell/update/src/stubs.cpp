/*
 * Each function here except system_swap_calls ignores its arguments and returns the error built by
 * not_yet, so a caller linked against this file gets that error back at every update step.
 */
#include "shell/update.hpp"

namespace shell::update {

namespace {
    Error not_yet() { return Error { "the updater is not built yet" }; }
} // namespace

Result<Manifest> parse_manifest(std::string_view) { return not_yet(); }
Result<int> compare_versions(std::string_view, std::string_view) { return not_yet(); }
Result<bool> is_newer(std::string_view, std::string_view) { return not_yet(); }
Result<PublicKey> parse_public_key(std::string_view) { return not_yet(); }
Result<Signature> parse_signature(std::string_view) { return not_yet(); }
Result<void> verify(const PublicKey&, const Signature&, ByteSpan, LegacySignatures) { return not_yet(); }
Result<void> verify_text(std::string_view, std::string_view, ByteSpan) { return not_yet(); }
Result<void> extract(ByteSpan, const std::filesystem::path&, std::uint64_t) { return not_yet(); }
Result<void> check_holds(const std::filesystem::path&, std::string_view) { return not_yet(); }
Result<void> swap_in(const std::filesystem::path&, const std::filesystem::path&) { return not_yet(); }
Result<void> install_archive(ByteSpan, const std::filesystem::path&, std::string_view, std::uint64_t)
{
    return not_yet();
}
Result<std::filesystem::path> install_prefix_of(const std::filesystem::path&, std::string_view) { return not_yet(); }

namespace detail {
    // The one body that returns a value, a default-constructed SwapCalls, rather than the error;
    // detail::swap_in below still fails whatever calls it is given.
    SwapCalls system_swap_calls() { return {}; }
    Result<void> swap_in(const std::filesystem::path&, const std::filesystem::path&, const SwapCalls&)
    {
        return not_yet();
    }
} // namespace detail

} // namespace shell::update
