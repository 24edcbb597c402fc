#include "defaultapp/services.hpp"

#include "velnor/programs.hpp"
#include "velnor/text.hpp"

#include <array>
#include <vector>

namespace default_app::sys {

namespace {

    // What `xdg-mime` answers is one desktop entry name; anything longer is not read.
    constexpr std::size_t OUTPUT_LIMIT = 4096;
    constexpr Status NOT_RUN = -1;
    // The program reported success, yet another handler is still the default.
    constexpr Status NOT_TAKEN = -2;

    // The type identifiers the claim uses, and the MIME types the handler database knows them by.
    constexpr std::array<std::pair<std::string_view, std::string_view>, 2> MIME_TYPES { {
        { "com.microsoft.outlook.msg", "application/vnd.ms-outlook" },
        { "com.apple.mail.email", "message/rfc822" },
    } };

    struct Outcome {
        Status status = NOT_RUN;
        std::string output;
    };

    // Runs `xdg-mime` with `args` as its own arguments (no shell). The exit status, or NOT_RUN.
    Outcome xdg_mime(const std::vector<std::string>& args)
    {
        const auto program = velnor::programs::find("xdg-mime");
        if (!program)
            return {};
        auto ran = velnor::programs::run(*program, args, OUTPUT_LIMIT);
        if (!ran)
            return {};
        return Outcome { ran->exit_status.value_or(NOT_RUN), std::move(ran->output) };
    }

    std::string scheme_type(std::string_view scheme) { return "x-scheme-handler/" + std::string(scheme); }

    // The first line of what `xdg-mime query default` printed, without surrounding blanks.
    std::optional<std::string> first_line(std::string_view output)
    {
        output = output.substr(0, output.find('\n'));
        while (!output.empty() && (output.front() == ' ' || output.front() == '\t'))
            output.remove_prefix(1);
        while (!output.empty() && (output.back() == ' ' || output.back() == '\t' || output.back() == '\r'))
            output.remove_suffix(1);
        if (output.empty())
            return std::nullopt;
        return std::string(output);
    }

    std::optional<std::string> query_default(const std::string& mime)
    {
        const auto outcome = xdg_mime({ "query", "default", mime });
        if (outcome.status != 0)
            return std::nullopt;
        return first_line(outcome.output);
    }

    // `xdg-mime default` ends with success even when it changed nothing, as when the desktop
    // entry lies outside the data folders it searches; only the handler it answers afterwards
    // tells whether the registration took.
    Status register_default(const std::string& mime, std::string_view handler)
    {
        const Status status = xdg_mime({ "default", std::string(handler), mime }).status;
        if (status != 0)
            return status;
        const auto now = query_default(mime);
        return now && velnor::equal_ignoring_ascii_case(*now, handler) ? 0 : NOT_TAKEN;
    }

    class XdgMime final : public Services {
    public:
        std::optional<std::string> default_role_handler(std::string_view uti) const override
        {
            const auto mime = mime_type_for(uti);
            if (!mime)
                return std::nullopt;
            return query_default(*mime);
        }

        Status set_default_role_handler(std::string_view uti, std::string_view handler) const override
        {
            const auto mime = mime_type_for(uti);
            if (!mime)
                return NOT_RUN;
            return register_default(*mime, handler);
        }

        Status set_default_handler_for_url_scheme(std::string_view scheme, std::string_view handler) const override
        {
            return register_default(scheme_type(scheme), handler);
        }
    };

} // namespace

std::optional<std::string> mime_type_for(std::string_view uti)
{
    for (const auto& [type, mime] : MIME_TYPES) {
        if (type == uti)
            return std::string(mime);
    }
    return std::nullopt;
}

const Services& system()
{
    static const XdgMime services;
    return services;
}

} // namespace default_app::sys
