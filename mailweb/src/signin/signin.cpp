#include "signin/signin.hpp"

#include "core/windows.hpp"
#include "signin/adopt_script.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

namespace signin {

namespace {

    std::atomic<std::size_t> flows_alive { 0 };

    // A text as a JavaScript string literal. Invalid UTF-8 becomes U+FFFD rather than an
    // exception: no text may break out of its literal, and none may stop the flow.
    std::string literal(const std::string& text)
    {
        return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }

    // Whether the code may be handed to the page "mail" shows now: the local sign-in page, or a
    // page of the mail service itself. Any other page (an outside sign-in or payment page that
    // the navigation policy admits) could read the code and the verifier out of the form.
    bool trusted_page(const std::string& address, const url::Url& home)
    {
        const auto page = url::Url::parse(address);
        if (!page)
            return false;
        const std::string origin = page->origin();
        return origin == shell::LOCAL_ORIGIN || (origin != "null" && origin == home.origin());
    }

    // How long a flow waits for "mail" to finish loading its page before it speaks to it anyway.
    constexpr auto LOAD_WAIT = std::chrono::seconds(10);
    constexpr auto LOAD_PAUSE = std::chrono::milliseconds(20);

    // Waits, on the flow's thread, until "mail" is gone or has finished loading. The browser can
    // come back while "mail" still loads the sign-in page: a script evaluated then runs in the
    // page being replaced, and a form posted from there, or a sentence shown there, is lost.
    void wait_for_mail_page(shell::App app)
    {
        const auto until = std::chrono::steady_clock::now() + LOAD_WAIT;
        while (std::chrono::steady_clock::now() < until) {
            const bool loading = app->run_on_main_sync([&] {
                auto mail = app->window("mail");
                if (!mail)
                    return false;
                auto busy = mail->is_loading();
                return busy.ok() && *busy;
            });
            if (!loading)
                return;
            std::this_thread::sleep_for(LOAD_PAUSE);
        }
    }

    // A sentence from the flow's thread, once "mail" shows a whole page.
    void report(shell::App app, const std::string& text)
    {
        wait_for_mail_page(app);
        status(app, text);
    }

    // Posts the adopt form from "mail" and fronts it. A flow whose "mail" is gone, or shows a
    // page that is not ours, drops its code without a word. Lookup, check and evaluation are one
    // task on the main thread, so the window cannot change page in between.
    void adopt(shell::App app, const url::Url& home, const std::string& code, const std::string& verifier)
    {
        wait_for_mail_page(app);
        const bool posted = app->run_on_main_sync([&] {
            auto mail = app->window("mail");
            if (!mail)
                return false;
            auto shown = mail->url();
            if (!shown || !trusted_page(*shown, home))
                return false;
            (void)mail->eval(adopt_script(adopt_address(home), code, verifier));
            return true;
        });
        if (posted)
            core::show_window(app, "mail");
    }

} // namespace

std::string browser_url(const url::Url& home, std::uint16_t port, const desktopauth::Pkce& pkce, bool passkey)
{
    std::string address = home.origin();
    address += "/auth/desktop?app=";
    address += desktopauth::AuthApp::id;
    address += "&port=" + std::to_string(port);
    address += "&state=" + pkce.state;
    address += "&challenge=" + pkce.challenge;
    if (passkey)
        address += "&method=passkey";
    return address;
}

std::string adopt_address(const url::Url& home)
{
    auto joined = home.join("/api/desktop-auth/adopt");
    return joined ? joined->text() : std::string();
}

std::string adopt_script(const std::string& address, const std::string& code, const std::string& verifier)
{
    std::string script = scripts::ADOPT;
    while (!script.empty() && (script.back() == '\n' || script.back() == ' '))
        script.pop_back();
    return script + "(" + literal(address) + ", " + literal(code) + ", " + literal(verifier) + ");";
}

std::string status_script(const std::string& text)
{
    return "window.signInStatus && window.signInStatus(" + literal(text) + ")";
}

void status(shell::App app, const std::string& text)
{
    const std::string script = status_script(text);
    app->run_on_main_sync([&] {
        if (auto mail = app->window("mail"))
            (void)mail->eval(script);
    });
}

void run_flow(
    shell::App app, const url::Url& home, const core::SignIn::Flag& cancel, bool passkey, const FlowSettings& settings)
{
    // Both are attempted before either result is looked at; a bound listener closes on return.
    auto pkce = desktopauth::Pkce::create(settings.entropy);
    auto loopback = desktopauth::Loopback::bind();
    if (!pkce) {
        report(app, pkce.error().message);
        return;
    }
    if (!loopback) {
        report(app, NO_PORT);
        return;
    }

    // An origin without a serialization ("null") names no web address: handing it to the opener
    // would make it look for a file of that name.
    const bool has_origin = home.origin() != "null";
    if (!has_origin || !app->open_url_and_wait(browser_url(home, loopback->port(), *pkce, passkey)).ok()) {
        report(app, NO_BROWSER);
        return;
    }

    const auto outcome
        = desktopauth::Loopback::wait_for_code(std::move(loopback).value(), pkce->state, *cancel, settings.wait);
    if (outcome.stopped())
        return;
    if (outcome.kind == desktopauth::WaitOutcome::Kind::Message) {
        report(app, outcome.text);
        return;
    }
    adopt(app, home, outcome.text, pkce->verifier);
}

std::size_t running_flows() { return flows_alive.load(); }

velnor::Result<void> start(shell::App app, const url::Url& home, const std::optional<std::string>& method)
{
    auto& state = app.state<core::SignIn>();
    if (!state.take_start())
        return velnor::Error { TOO_SOON };
    // The shell's timer ends the moment (the fake's runs on its virtual clock); without an event
    // loop to run it, nothing is held back.
    if (!app->run_on_main_after(START_SPACING, [app] { app.state<core::SignIn>().allow_start(); }))
        state.allow_start();

    const bool passkey = method == "passkey";
    state.set_method(passkey ? std::optional<std::string>("passkey") : std::nullopt);

    auto flag = std::make_shared<std::atomic<bool>>(false);
    if (auto previous = state.replace_cancel(flag))
        previous->store(true);

    ++flows_alive;
    try {
        std::thread([app, home, flag, passkey] {
            run_flow(app, home, flag, passkey);
            --flows_alive;
        }).detach();
    } catch (const std::system_error&) {
        // The system would not start the thread: say so where the flow would have.
        --flows_alive;
        status(app, NO_WAIT);
    }
    return {};
}

} // namespace signin
