#include "defaultapp/claim.hpp"

#include "velnor/text.hpp"

#include <cstdlib>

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
    const auto* file = std::get_if<File>(&kinds.front());
    const auto handler = file ? services.default_role_handler(file->uti) : std::nullopt;
    return handler && velnor::equal_ignoring_ascii_case(*handler, sys::handler_id(*this));
}

std::optional<std::filesystem::path> Claim::declined_file() const
{
    return declined_file(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

std::optional<std::filesystem::path> Claim::declined_file(const char* xdg_data_home, const char* home) const
{
    // The base-directory rules ignore an empty or relative XDG_DATA_HOME; a home folder that
    // is empty or relative names no place either, as a marker there would move with the
    // working folder.
    std::filesystem::path data;
    if (xdg_data_home && xdg_data_home[0] == '/')
        data = xdg_data_home;
    else if (home && home[0] == '/')
        data = std::filesystem::path(home) / ".local" / "share";
    else
        return std::nullopt;
    return data / bundle_id / "default-app-not-now";
}

namespace sys {

    std::string handler_id(const Claim& claim) { return claim.bundle_id + ".desktop"; }

    std::vector<Kind> make_default(const Claim& claim, const Services& services)
    {
        const std::string handler = handler_id(claim);
        std::vector<Kind> failed;
        for (const auto& kind : claim.kinds) {
            const Status status = std::visit(
                [&](const auto& k) -> Status {
                    if constexpr (std::is_same_v<std::decay_t<decltype(k)>, File>)
                        return services.set_default_role_handler(k.uti, handler);
                    else
                        return services.set_default_handler_for_url_scheme(k.name, handler);
                },
                kind);
            if (status != 0)
                failed.push_back(kind);
        }
        return failed;
    }

} // namespace sys

} // namespace default_app
