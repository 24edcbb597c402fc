#include "update/update.hpp"

#include "core/config.hpp"
#include "shell/updater.hpp"

#include <cstdio>
#include <exception>
#include <memory>
#include <thread>

namespace update {

namespace {

    Outcome failed(std::string error) { return Outcome { Outcome::Kind::Failed, {}, std::move(error) }; }

    Outcome check_download_install(shell::App app)
    {
        auto updater = app->updater();
        if (!updater)
            return failed(updater.error().message);
        auto offer = (*updater)->check();
        if (!offer)
            return failed(offer.error().message);
        if (!*offer)
            return Outcome {};
        const std::string version = (*offer)->version;
        // Nobody watches this download's progress.
        const shell::DownloadProgress quiet { [](std::size_t, std::optional<std::uint64_t>) {}, [] {} };
        auto archive = (*updater)->download(**offer, quiet);
        if (!archive)
            return failed(archive.error().message);
        if (auto installed = (*updater)->install(*archive); !installed)
            return failed(installed.error().message);
        return Outcome { Outcome::Kind::Installed, version, {} };
    }

    Outcome wait_for(std::future<Outcome> outcome)
    {
        try {
            return outcome.get();
        } catch (const std::exception&) {
            // The runtime dropped the task unrun: the event loop has ended.
            return failed("the application is ending");
        }
    }

} // namespace

std::future<Outcome> install(shell::App app)
{
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto outcome = promise->get_future();
    app->spawn([app, promise] {
        try {
            promise->set_value(check_download_install(app));
        } catch (const std::exception& error) {
            promise->set_value(failed(error.what()));
        }
    });
    return outcome;
}

void ask_to_restart(shell::App app, const std::string& version)
{
    shell::MessageDialog question;
    question.title = "Update ready";
    question.message
        = "Velnor Mail " + version + " is ready. Restart now to use it, or it starts next time you open Velnor Mail.";
    question.ok_label = "Restart now";
    question.cancel_label = "Later";
    // A question that cannot be shown is simply not answered; the update runs next launch.
    app->message_dialog(std::move(question), [app](bool restart_now) {
        if (restart_now)
            app->restart();
    });
}

std::string failure_line(const std::string& error)
{
    return "Velnor Mail could not check for an update: " + error + "\n";
}

Seam real_seam()
{
    Seam seam;
    seam.first_wait = std::chrono::seconds(config::UPDATE_FIRST_WAIT_SECONDS);
    seam.period = std::chrono::seconds(config::UPDATE_PERIOD_SECONDS);
    seam.sleep = [](std::chrono::seconds wait) {
        // sleep_for goes on through signals until the whole time has passed.
        std::this_thread::sleep_for(wait);
        return true;
    };
    seam.print_error = [](const std::string& line) { std::fputs(line.c_str(), stderr); };
    return seam;
}

void remove_leftovers(shell::App app)
{
    // Silent either way: a copy that cannot update has nothing to clear, and what cannot be
    // removed now is tried again at the next start. The checks report their own failures.
    if (auto updater = app->updater())
        (void)(*updater)->remove_leftovers();
}

void watch_loop(shell::App app, Seam seam)
{
    remove_leftovers(app);
    if (!seam.sleep(seam.first_wait))
        return;
    for (;;) {
        const Outcome outcome = wait_for(install(app));
        switch (outcome.kind) {
        case Outcome::Kind::Failed:
            seam.print_error(failure_line(outcome.error));
            break;
        case Outcome::Kind::NothingToDo:
            break;
        case Outcome::Kind::Installed:
            // One install per process: whatever the answer, no further check is made.
            ask_to_restart(app, outcome.version);
            return;
        }
        // The period runs from the end of one check to the start of the next.
        if (!seam.sleep(seam.period))
            return;
    }
}

void watch(shell::App app)
{
    std::thread([app] { watch_loop(app, real_seam()); }).detach();
}

} // namespace update
