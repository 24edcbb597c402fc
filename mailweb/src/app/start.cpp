/*
 * Builds and runs the whole application. It picks the mail service home address from an
 * environment value or the built-in setting, and finds a mailto launch argument. It then registers
 * the shell facilities, the shared states, the command dispatcher, the menu and the setup hook on
 * one builder. The builder is built with a context made on a large-stack thread. run is the entry
 * point: it installs the mac launch hook first, copies the arguments after the program path,
 * builds, then hands control to the event loop with routing::on_event.
 */
#include "app/start.hpp"

#include "app/dispatcher.hpp"
#include "app/menu.hpp"
#include "app/routing.hpp"
#include "attach/attach.hpp"
#include "core/config.hpp"
#include "core/launch.hpp"
#include "core/state.hpp"
#include "core/windows.hpp"
#include "downloads/handler.hpp"
#include "downloads/state.hpp"
#include "mac/mac.hpp"
#include "velnor/text.hpp"
#include "viewer/viewer.hpp"

#include <cstdio>
#include <cstdlib>
#include <pthread.h>

namespace start {

url::Url choose_home(const char* environment_value)
{
    // The environment value wins only when it is non-null, valid UTF-8 and parses; an unparsable
    // value falls back to the built-in address without any message.
    if (environment_value && velnor::is_valid_utf8(environment_value)) {
        if (auto url = url::Url::parse(environment_value))
            return *url;
    }
    auto built_in = url::Url::parse(config::MAIL_SERVICE);
    // The build setting is checked when the application is configured; a bad value is a
    // build mistake, not something a user can cause.
    if (!built_in) {
        std::fputs("Velnor Mail could not start: the built-in mail service address is no URL\n", stderr);
        // Start-up cannot go on without a home address, so the process ends here rather than
        // returning an error.
        std::abort();
    }
    return *built_in;
}

std::optional<std::string> launch_mailto(const std::vector<std::string>& args)
{
    for (const auto& arg : args) {
        if (velnor::starts_with_ignoring_ascii_case(arg, "mailto:"))
            return arg;
    }
    return std::nullopt;
}

namespace {

    // The compiled-in context is built on a thread of its own with an 8 MiB stack.
    velnor::Result<std::shared_ptr<const shell::Context>> build_context()
    {
        // Carries the result back from the worker thread; it lives on this stack, so the thread
        // must be joined before this function returns.
        struct Job {
            std::shared_ptr<const shell::Context> context;
        } job;
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
        pthread_t thread;
        const int created = pthread_create(
            &thread, &attributes,
            [](void* data) -> void* {
                static_cast<Job*>(data)->context = config::context();
                return nullptr;
            },
            &job);
        // The attributes are needed only while creating the thread, so they are released whether
        // or not creation worked.
        pthread_attr_destroy(&attributes);
        if (created != 0)
            return velnor::Error { "unable to create thread with 8MiB stack" };
        // Joining before reading job.context also orders the worker's write before this read.
        pthread_join(thread, nullptr);
        // A null context ends the process with status 101 instead of becoming an error result.
        if (!job.context) {
            std::fputs("Velnor Mail: creating the compiled-in context failed\n", stderr);
            std::exit(101);
        }
        return job.context;
    }

} // namespace

velnor::Result<shell::App> build(
    std::shared_ptr<shell::Backend> backend, const std::vector<std::string>& args, const char* mail_server)
{
    // The home address is settled first, so a bad built-in address aborts before anything is
    // registered.
    url::Url home = choose_home(mail_server);
    // Computed once here and copied into the setup lambda, which runs later on the main thread.
    const setup::LaunchItems items = launch::items_in_args(args);

    shell::Builder builder;
    // Window state (size, position, maximized, decorations, fullscreen) is saved only for the
    // window labelled "mail".
    builder.single_instance(routing::on_second_instance)
        .deep_link()
        .dialogs()
        .updater()
        .window_state(shell::WindowStateSettings { ".window-state.json",
            shell::STATE_SIZE | shell::STATE_POSITION | shell::STATE_MAXIMIZED | shell::STATE_DECORATIONS
                | shell::STATE_FULLSCREEN,
            [](std::string_view label) { return label == "mail"; } });

    // Every state is registered before build; LaunchMailto may hold an empty optional when no
    // argument starts with "mailto:".
    builder.manage(std::make_shared<core::Home>(core::Home { std::move(home) }))
        .manage(std::make_shared<core::LaunchMailto>(launch_mailto(args)))
        .manage(std::make_shared<downloads::Downloads>())
        .manage(std::make_shared<viewer::Emails>())
        .manage(std::make_shared<attach::Held>())
        .manage(std::make_shared<core::SignIn>())
        .manage(std::make_shared<core::DownloadHandlers>(
            core::DownloadHandlers { downloads::on_download_requested, downloads::on_download_finished }));

    builder.invoke_handler(dispatcher::dispatch)
        .menu(menu::build)
        .on_menu_event(menu::on_menu_event)
        .setup([items](shell::App app) { setup::hook(app, items); });

    // The context is made after everything is registered; if its thread cannot be created, build
    // returns that error and no application exists.
    auto context = build_context();
    if (!context)
        return context.error();
    return builder.build(std::move(backend), *context);
}

int run(std::shared_ptr<shell::Backend> backend, int argc, char** argv)
{
    // First of all: the launch hook must be in place before the application object runs.
    mac::install();
    std::vector<std::string> args;
    // Never past the array's end, wherever the count says it is.
    for (int i = 1; i < argc && argv[i]; ++i)
        args.emplace_back(argv[i]);
    // getenv gives null when the variable is unset, which choose_home treats as absent.
    auto app = build(backend, args, std::getenv("VELNOR_MAIL_SERVER"));
    if (!app) {
        std::fprintf(stderr, "Velnor Mail could not start: %s\n", app.error().message.c_str());
        // The reason goes to standard error, and the status is the same 0 a normal exit returns.
        return 0;
    }
    (*app)->run(routing::on_event);
    return 0;
}

} // namespace start
