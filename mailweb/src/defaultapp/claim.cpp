/*
 * Describes the application's claim to be the default handler for its mail file types and URL
 * scheme, and talks to the system services about it. is_default asks only about the first kind,
 * and only when it is a File. make_default sets the handler for each kind in turn and returns the
 * kinds whose call did not return status 0. declined_file gives a per-bundle path under the XDG
 * data home, or nothing when that home is unknown.
 */
#include "defaultapp/claim.hpp"

#include "velnor/text.hpp"
#include "velnor/xdg.hpp"

namespace default_app {

const Claim CLAIM {
    "Velnor Mail",
    "io.velnor.mail",
    "velnor-mailweb",
    "emails and email links",
    {
        File { "msg", "com.microsoft.outlook.msg", "application/vnd.ms-outlook" },
        File { "eml", "com.apple.mail.email", "message/rfc822" },
        Scheme { "mailto" },
    },
};

bool Claim::is_default(const sys::Services& services) const
{
    // Only the first kind is asked about: the offer takes a claim on it as a claim on all.
    if (kinds.empty())
        return false;
    // If the first kind is a Scheme, file is null and the claim counts as not default.
    const auto* file = std::get_if<File>(&kinds.front());
    const auto handler = file ? services.default_role_handler(file->uti) : std::nullopt;
    // The handler must match bundle_id plus ".desktop" with ASCII case ignored.
    return handler && velnor::equal_ignoring_ascii_case(*handler, sys::handler_id(*this));
}

std::optional<std::filesystem::path> Claim::declined_file() const
{
    auto data = velnor::xdg::data_home();
    // No path is given when the data home cannot be determined.
    if (!data)
        return std::nullopt;
    return *data / bundle_id / "default-app-not-now";
}

namespace sys {

    std::string handler_id(const Claim& claim) { return claim.bundle_id + ".desktop"; }

    std::vector<Kind> make_default(const Claim& claim, const Services& services)
    {
        const std::string handler = handler_id(claim);
        std::vector<Kind> failed;
        for (const auto& kind : claim.kinds) {
            // Dispatch is chosen at compile time. A File sets its type's role handler, and every
            // other kind sets the handler for its scheme name.
            const Status status = std::visit(
                [&](const auto& k) -> Status {
                    if constexpr (std::is_same_v<std::decay_t<decltype(k)>, File>)
                        return services.set_default_role_handler(k.uti, handler);
                    else
                        return services.set_default_handler_for_url_scheme(k.name, handler);
                },
                kind);
            // Any nonzero status marks that kind as failed. The loop keeps going, so later kinds
            // are still tried and the failed ones stay in claim order.
            if (status != 0)
                failed.push_back(kind);
        }
        return failed;
    }

} // namespace sys

} // namespace default_app
