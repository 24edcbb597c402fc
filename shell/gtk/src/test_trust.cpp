// The end-to-end build's one difference: it trusts the certificate of its loopback test
// service, made when that build was configured, in its webviews and for its update feed.
// Every other build trusts nothing extra.

#include "compat.hpp"

#include <filesystem>
#include <optional>

namespace shell::gtk {

void trust_test_certificate([[maybe_unused]] WebKitWebContext* context)
{
#ifdef VELNOR_E2E_TRUST_PEM
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(VELNOR_E2E_TRUST_PEM, &error);
    if (!certificate) {
        g_warning("the test certificate cannot be read: %s", error ? error->message : "unknown");
        g_clear_error(&error);
        return;
    }
    webkit_web_context_allow_tls_certificate_for_host(context, certificate, "127.0.0.1");
    g_object_unref(certificate);
#endif
}

std::optional<std::filesystem::path> test_update_authority()
{
#ifdef VELNOR_E2E_TRUST_PEM
    return std::filesystem::path(VELNOR_E2E_TRUST_PEM);
#else
    return std::nullopt;
#endif
}

} // namespace shell::gtk
