#include "defaultapp/offer.hpp"

#include "core/install.hpp"
#include "core/pagelog.hpp"
#include "velnor/executable.hpp"
#include "velnor/replace.hpp"
#include "velnor/text.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace default_app {

namespace {

    // Builds in a development tree never offer, even when laid out like an installation.
    constexpr const char* DEVELOPMENT_FRAGMENTS[] = { "/target/debug/", "/target/release/" };

    bool declined_before(const std::optional<std::filesystem::path>& marker)
    {
        // Anything at the path counts, a folder included; links are followed.
        std::error_code error;
        return marker && std::filesystem::exists(std::filesystem::status(*marker, error));
    }

    bool worth_asking(const Situation& situation)
    {
        if (!situation.executable)
            return false;
        std::string text = velnor::path_text(*situation.executable);
        std::replace(text.begin(), text.end(), '\\', '/');
        for (const char* fragment : DEVELOPMENT_FRAGMENTS) {
            if (text.find(fragment) != std::string::npos)
                return false;
        }
        // Only an installed copy asks: a build tree is never laid out like an install prefix.
        if (!install::prefix_of(*situation.executable))
            return false;
        if (declined_before(situation.declined_file))
            return false;
        return !CLAIM.is_default(*situation.services);
    }

    void record_refusal(const std::optional<std::filesystem::path>& marker)
    {
        if (!marker)
            return;
        std::error_code ignored;
        std::filesystem::create_directories(marker->parent_path(), ignored);
        // The user is not troubled with it, but a refusal that did not stick is why the offer
        // comes back: the log says so.
        if (auto written = velnor::replace_file(*marker, "Not now\n"); !written)
            pagelog::write("The default-app refusal was not recorded: " + written.error().message);
    }

    void forget_refusal(const std::optional<std::filesystem::path>& marker)
    {
        // Only a file is removed; a folder someone put there stays.
        if (marker)
            (void)::unlink(marker->c_str());
    }

} // namespace

std::string offer_text(const Claim& claim)
{
    return "This computer opens " + claim.what + " in another app. Make " + claim.name + " the default?";
}

std::string success_text(const Claim& claim) { return claim.name + " now opens your " + claim.what + "."; }

std::string failure_text(const Claim& claim)
{
#ifdef __APPLE__
    return claim.name
        + " could not be made the default. In Finder, choose a file, Get Info, then Open with and Change All.";
#else
    // The handler database is the one `xdg-mime` keeps, so the line that registers every type
    // of the claim by hand is the one the application tried.
    std::string command = "xdg-mime default " + sys::handler_id(claim);
    for (const auto& kind : claim.kinds) {
        if (const auto* file = std::get_if<File>(&kind))
            command += " " + file->mime;
        else
            command += " x-scheme-handler/" + std::get<Scheme>(kind).name;
    }
    return claim.name + " could not be made the default. Choose " + claim.name
        + " for email in your desktop's default applications settings, or run:\n" + command;
#endif
}

Situation Situation::current()
{
    Situation situation;
    if (const char* value = std::getenv("VELNOR_DEFAULT_APP_OFFER"))
        situation.offer_switch = value;
    if (auto executable = velnor::running_executable())
        situation.executable = std::move(*executable);
    situation.declined_file = CLAIM.declined_file();
    // The system's handler database lives as long as the process; the pointer owns nothing.
    situation.services = std::shared_ptr<const sys::Services>(&sys::system(), [](const sys::Services*) {});
    return situation;
}

void offer(shell::App app)
{
    std::thread([app, situation = Situation::current()]() mutable {
        check_and_offer(app, std::move(situation));
    }).detach();
}

void check_and_offer(shell::App app, Situation situation)
{
    if (!situation.offer_switch && !worth_asking(situation))
        return;
    (void)app->run_on_main_after(
        std::chrono::duration_cast<std::chrono::milliseconds>(WAIT_BEFORE_ASKING), [app, situation] {
            shell::MessageDialog dialog;
            dialog.title = TITLE;
            dialog.message = offer_text(CLAIM);
            dialog.ok_label = MAKE_DEFAULT;
            dialog.cancel_label = NOT_NOW;
            app->message_dialog(
                std::move(dialog), [app, situation](bool chosen) { on_answer(app, situation, chosen); });
        });
}

void on_answer(shell::App app, const Situation& situation, bool make_default)
{
    if (!make_default) {
        record_refusal(situation.declined_file);
        return;
    }
    const auto failed = sys::make_default(CLAIM, *situation.services);
    std::string message;
    if (!CLAIM.kinds.empty() && failed.size() == CLAIM.kinds.size()) {
        message = failure_text(CLAIM);
    } else {
        forget_refusal(situation.declined_file);
        message = success_text(CLAIM);
    }
    shell::MessageDialog result;
    result.title = TITLE;
    result.message = std::move(message);
    app->message_dialog(std::move(result), [](bool) {});
}

} // namespace default_app
