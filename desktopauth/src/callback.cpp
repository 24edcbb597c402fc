#include "desktopauth/callback.hpp"

#include <optional>
#include <sodium.h>

namespace desktopauth::detail {

namespace {

    constexpr std::string_view method_prefix = "GET ";
    constexpr std::string_view callback_prefix = "/callback?";

    constexpr std::string_view no_code_message = "The browser did not send a sign in code. Start again from the app.";

    bool is_code_byte(char c)
    {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    }

    bool is_code(std::string_view value)
    {
        if (value.empty())
            return false;
        for (char c : value) {
            if (!is_code_byte(c))
                return false;
        }
        return true;
    }

    // The state is the flow's only secret the browser sees, so its comparison must not tell a local
    // prober how many leading bytes were right. Its length is no secret: every state has 32 characters.
    bool same_state(std::string_view sent, std::string_view expected)
    {
        if (sent.size() != expected.size())
            return false;
        return sodium_memcmp(sent.data(), expected.data(), sent.size()) == 0;
    }

    std::string wrong_window_message(std::string_view app_name)
    {
        std::string message = "This sign in was not started by this window of ";
        message += app_name;
        message += ". Start again from the app.";
        return message;
    }

} // namespace

CallbackOutcome parse_callback(std::string_view line, std::string_view expected_state, std::string_view app_name)
{
    if (!line.starts_with(method_prefix))
        return {};
    std::string_view target = line.substr(method_prefix.size());
    // Without a following space the target runs to the end, line ending included, so a bare
    // "GET /callback?...\r\n" carries the CR LF into its last value.
    if (auto space = target.find(' '); space != std::string_view::npos)
        target = target.substr(0, space);
    if (!target.starts_with(callback_prefix))
        return {};
    std::string_view query = target.substr(callback_prefix.size());

    // Keys match exactly and the last occurrence wins; values stay percent-encoded, "+" included.
    std::optional<std::string_view> state;
    std::optional<std::string_view> code;
    while (true) {
        auto amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        auto equals = piece.find('=');
        std::string_view key = piece.substr(0, equals);
        std::string_view value = equals == std::string_view::npos ? std::string_view {} : piece.substr(equals + 1);
        if (key == "state")
            state = value;
        else if (key == "code")
            code = value;
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }

    // The state is judged first, so a stranger's callback gets the wrong-window sentence even
    // without a code.
    if (!state || !same_state(*state, expected_state))
        return { CallbackOutcome::Kind::Refused, wrong_window_message(app_name) };
    if (!code || !is_code(*code))
        return { CallbackOutcome::Kind::Refused, std::string(no_code_message) };
    return { CallbackOutcome::Kind::Accepted, std::string(*code) };
}

std::string callback_answer(const CallbackOutcome& outcome, std::string_view app_name)
{
    std::string_view status;
    std::string_view title;
    std::string message;
    switch (outcome.kind) {
    case CallbackOutcome::Kind::NotCallback:
        status = "404 Not Found";
        title = "Not found";
        break;
    case CallbackOutcome::Kind::Refused:
        status = "400 Bad Request";
        title = "This sign in did not finish";
        message = outcome.text;
        break;
    case CallbackOutcome::Kind::Accepted:
        status = "200 OK";
        title = "You are signed in";
        message = "Go back to ";
        message += app_name;
        message += ". You can close this tab.";
        break;
    }

    // The title and message are fixed sentences and the app's name, never bytes from the peer,
    // so they go in unescaped.
    std::string body = "<!doctype html><html lang=\"en\"><meta charset=\"utf-8\"><title>";
    body += title;
    body += "</title><body style=\"font-family:system-ui,sans-serif;background:#f8fafc;color:#0f172a;display:flex;"
            "align-items:center;justify-content:center;min-height:90vh\"><main style=\"background:#fff;border:1px "
            "solid #e2e8f0;border-radius:8px;padding:32px;max-width:420px\"><h1 style=\"font-size:20px;margin:0 0 "
            "8px\">";
    body += title;
    body += "</h1><p style=\"margin:0;color:#475569\">";
    body += message;
    body += "</p></main></body></html>";

    std::string response = "HTTP/1.1 ";
    response += status;
    response += "\r\nContent-Type: text/html; charset=utf-8\r\n"
                "Cache-Control: no-store\r\n"
                "Referrer-Policy: no-referrer\r\n"
                "Connection: close\r\n"
                "Content-Length: ";
    response += std::to_string(body.size());
    response += "\r\n\r\n";
    response += body;
    return response;
}

} // namespace desktopauth::detail
