/*
 * Holds the four responses the answer builder must produce, written out in full. response joins a
 * status line, five fixed headers, a blank line and one page template in which the title appears
 * twice and the message once. Content-Length is passed in as a number rather than measured from
 * the body.
 */
#pragma once

// The answer pages as the browser must receive them, written out by hand. The Content-Length
// figures are counted independently of the code under test.

#include <string>
#include <string_view>

namespace expected {

// content_length is not checked against the body built here, so any change to the page text or
// styling means recounting all four figures by hand.
inline std::string response(
    std::string_view status, int content_length, std::string_view title, std::string_view message)
{
    std::string text = "HTTP/1.1 " + std::string(status)
        + "\r\n"
          "Content-Type: text/html; charset=utf-8\r\n"
          "Cache-Control: no-store\r\n"
          "Referrer-Policy: no-referrer\r\n"
          "Connection: close\r\n"
          "Content-Length: "
        + std::to_string(content_length)
        + "\r\n"
          "\r\n"
          "<!doctype html><html lang=\"en\"><meta charset=\"utf-8\"><title>"
        + std::string(title)
        + "</title><body style=\"font-family:system-ui,sans-serif;background:#f8fafc;color:#0f172a;display:flex;"
          "align-items:center;justify-content:center;min-height:90vh\"><main style=\"background:#fff;border:1px solid "
          "#e2e8f0;border-radius:8px;padding:32px;max-width:420px\"><h1 style=\"font-size:20px;margin:0 0 8px\">"
        + std::string(title) + "</h1><p style=\"margin:0;color:#475569\">" + std::string(message)
        + "</p></main></body></html>";
    return text;
}

// The empty message still leaves an empty paragraph element in the page.
inline const std::string not_found = response("404 Not Found", 445, "Not found", "");
inline const std::string wrong_window = response("400 Bad Request", 566, "This sign in did not finish",
    "This sign in was not started by this window of Velnor Mail. Start again from the app.");
inline const std::string no_code = response("400 Bad Request", 547, "This sign in did not finish",
    "The browser did not send a sign in code. Start again from the app.");
// The page names the app and never the sign-in code.
inline const std::string signed_in
    = response("200 OK", 508, "You are signed in", "Go back to Velnor Mail. You can close this tab.");

} // namespace expected
