#pragma once

// Judging the browser's request line on the loopback listener, and the small page answered to
// it. The peer is any local process, so the line is untrusted: nothing from it is decoded, and
// nothing from it goes into the answer.

#include <string>
#include <string_view>

namespace desktopauth {

// The sign-in client's identity. `id` goes into the browser URL's `app` key; `name` appears on
// the answer pages and in the wrong-window message.
struct AuthApp {
    static constexpr std::string_view id = "mail";
    static constexpr std::string_view name = "Velnor Mail";
};

struct CallbackOutcome {
    enum class Kind {
        NotCallback, // answered 404; the wait goes on
        Refused, // answered 400; `text` is the sentence for the user
        Accepted, // answered 200; `text` is the sign-in code
    };

    Kind kind = Kind::NotCallback;
    std::string text;

    bool operator==(const CallbackOutcome&) const = default;
};

namespace detail {
    CallbackOutcome parse_callback(std::string_view line, std::string_view expected_state, std::string_view app_name);
    std::string callback_answer(const CallbackOutcome& outcome, std::string_view app_name);
} // namespace detail

// Judges one request line (its line ending included, if any). Only "GET /callback?..." is a
// callback; its last `state` must equal `expected_state` and its last `code` must be a non-empty
// run of A-Z a-z 0-9 "-" "_". Values are compared as sent, never percent-decoded.
template <typename App> CallbackOutcome parse_callback_as(std::string_view line, std::string_view expected_state)
{
    return detail::parse_callback(line, expected_state, App::name);
}

// The complete HTTP/1.1 response for an outcome: status line, five headers, the page.
template <typename App> std::string callback_answer_as(const CallbackOutcome& outcome)
{
    return detail::callback_answer(outcome, App::name);
}

} // namespace desktopauth
