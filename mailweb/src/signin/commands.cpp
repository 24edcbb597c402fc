// The four page commands of the browser sign-in. They run on the main thread and always answer;
// the two that start a flow refuse one that comes too soon after the last.

#include "signin/signin.hpp"
#include "velnor/executable.hpp"

#include <system_error>

namespace signin {

namespace {

    const url::Url& home_of(shell::App app) { return app.state<core::Home>().url; }

    // The parent of a path, as the platform's path type sees it: none for a root or an empty path.
    std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path)
    {
        if (!path.has_relative_path())
            return std::nullopt;
        return path.parent_path();
    }

} // namespace

velnor::Result<void> sign_in_in_browser(shell::App app, const std::optional<std::string>& method)
{
    // Started first, so that a refused start leaves "mail" where it is. The flow's thread speaks
    // to "mail" only through the main thread, which is still here, so it finds the sign-in page.
    auto started = start(app, home_of(app), method);
    if (!started)
        return started;
    if (auto mail = app->window("mail"))
        (void)mail->navigate(shell::local_url("signin.html"));
    return {};
}

velnor::Result<void> sign_in_again(shell::App app)
{
    const auto method = app.state<core::SignIn>().method();
    return start(app, home_of(app), method);
}

void sign_in_here(shell::App app)
{
    if (auto running = app.state<core::SignIn>().take_cancel())
        running->store(true);
    auto login = home_of(app).join("/login");
    if (!login)
        return;
    if (auto mail = app->window("mail"))
        (void)mail->navigate(login->text());
}

bool passkeys_here_for(const std::optional<std::filesystem::path>& executable)
{
    if (!executable)
        return false;
    auto folder = parent_of(*executable);
    if (!folder)
        return false;
    auto contents = parent_of(*folder);
    if (!contents)
        return false;
    std::error_code error;
    return std::filesystem::is_regular_file(*contents / "embedded.provisionprofile", error);
}

bool passkeys_here()
{
    auto executable = velnor::running_executable();
    return passkeys_here_for(executable ? std::optional(std::move(*executable)) : std::nullopt);
}

} // namespace signin
