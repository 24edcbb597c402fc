/*
 * Checks the request-line judge and the answer builder against fixed tables. Each LineCase pairs a
 * raw line with the exact outcome expected for one shared state, and its name becomes the test
 * name. The rows are grouped as lines that are not callbacks, accepted lines, lines refused for
 * the state and lines refused for the code. A second table compares whole HTTP responses with the
 * hand-written texts in expected_answers.hpp. OtherApp shows that the app name in messages comes
 * from the template parameter.
 */
#include "desktopauth/callback.hpp"
#include "expected_answers.hpp"

#include <gtest/gtest.h>

namespace {

using desktopauth::AuthApp;
using desktopauth::CallbackOutcome;
using desktopauth::parse_callback_as;
using Kind = CallbackOutcome::Kind;

// Every line row is judged against this value, and with_state splices it in, so a row matches only
// where the test means it to.
constexpr std::string_view state = "Zq3-_x9Yb2Kc8Vd1We7Ua0Tf6Sg5Rh4Q";

// Equality covers the text as well as the kind, so this sentence must match the judge's wording
// exactly, AuthApp::name included.
const std::string wrong_window
    = "This sign in was not started by this window of Velnor Mail. Start again from the app.";
const std::string no_code = "The browser did not send a sign in code. Start again from the app.";

struct LineCase {
    const char* name;
    std::string line;
    CallbackOutcome expected;
};

// Builds a full origin-form line with version and CRLF; rows that need another prefix, no version
// or no line ending build their line by hand with with_state.
std::string callback(std::string_view query) { return "GET /callback?" + std::string(query) + " HTTP/1.1\r\n"; }
std::string with_state(std::string_view before, std::string_view after)
{
    return std::string(before) + std::string(state) + std::string(after);
}

const CallbackOutcome not_callback { Kind::NotCallback, "" };
CallbackOutcome accepted(std::string code) { return { Kind::Accepted, std::move(code) }; }
CallbackOutcome refused(std::string message) { return { Kind::Refused, std::move(message) }; }

// gtest prints a failing row through this, showing its name rather than the raw bytes of its line.
void PrintTo(const LineCase& row, std::ostream* out) { *out << row.name; }

class CallbackLine : public testing::TestWithParam<LineCase> { };

TEST_P(CallbackLine, IsJudged) { EXPECT_EQ(parse_callback_as<AuthApp>(GetParam().line, state), GetParam().expected); }

// Without a version the last value runs to the end of the line, so the line ending joins it:
// no_version_no_line_ending is accepted, while state_carries_line_ending and
// code_carries_line_ending are refused. The state is judged first, so wrong_state_no_code reports
// the wrong window rather than the missing code.
const LineCase line_cases[] = {
    // Not a callback: answered 404 and the wait goes on.
    { "favicon", "GET /favicon.ico HTTP/1.1\r\n", not_callback },
    { "callback_without_query", "GET /callback HTTP/1.1\r\n", not_callback },
    { "other_path", with_state("GET /callbacks?state=", "&code=abc HTTP/1.1\r\n"), not_callback },
    { "path_case", with_state("GET /Callback?state=", "&code=abc HTTP/1.1\r\n"), not_callback },
    { "post", callback(with_state("state=", "&code=abc")).replace(0, 3, "POST"), not_callback },
    { "lower_case_method", callback(with_state("state=", "&code=abc")).replace(0, 3, "get"), not_callback },
    { "tab_after_method", with_state("GET\t/callback?state=", "&code=abc HTTP/1.1\r\n"), not_callback },
    { "two_spaces_after_method", with_state("GET  /callback?state=", "&code=abc HTTP/1.1\r\n"), not_callback },
    { "absolute_form", with_state("GET http://127.0.0.1:8/callback?state=", "&code=abc HTTP/1.1\r\n"), not_callback },
    { "empty_line", "", not_callback },
    { "method_only", "GET ", not_callback },

    // Accepted, with the code unchanged.
    { "good", callback(with_state("state=", "&code=AZaz09-_")), accepted("AZaz09-_") },
    { "code_first", callback(with_state("code=abc&state=", "")), accepted("abc") },
    { "other_keys_ignored", callback(with_state("x=1&state=", "&flag&code=abc&Code=%&STATE=no")), accepted("abc") },
    { "empty_pieces", callback(with_state("&&state=", "&&code=abc&")), accepted("abc") },
    { "last_code_wins", callback(with_state("code=bad%&state=", "&code=good")), accepted("good") },
    { "last_state_wins", callback(with_state("state=wrong&state=", "&code=abc")), accepted("abc") },
    { "no_version_no_line_ending", with_state("GET /callback?code=abc&state=", ""), accepted("abc") },
    { "headers_after_line_ignored", callback(with_state("state=", "&code=abc")) + "Host: x\r\n", accepted("abc") },

    // Refused for the state, which is judged before the code.
    { "later_wrong_state", callback(with_state("state=", "&state=other&code=abc")), refused(wrong_window) },
    { "missing_state", callback("code=abc"), refused(wrong_window) },
    { "wrong_state_no_code", callback("state=other"), refused(wrong_window) },
    { "state_key_case", callback(with_state("State=", "&code=abc")), refused(wrong_window) },
    { "state_longer", callback(with_state("state=", "x&code=abc")), refused(wrong_window) },
    { "state_shorter", callback("state=" + std::string(state.substr(1)) + "&code=abc"), refused(wrong_window) },
    { "state_percent_encoded", callback("state=Zq3%2D_x9Yb2Kc8Vd1We7Ua0Tf6Sg5Rh4Q&code=abc"), refused(wrong_window) },
    { "state_empty", callback("state=&code=abc"), refused(wrong_window) },
    { "state_without_equals", callback("state&code=abc"), refused(wrong_window) },
    { "state_carries_line_ending", with_state("GET /callback?code=abc&state=", "\r\n"), refused(wrong_window) },

    // Refused for the code: values are never decoded.
    { "code_percent", callback(with_state("state=", "&code=ab%41")), refused(no_code) },
    { "code_dot", callback(with_state("state=", "&code=ab.c")), refused(no_code) },
    { "code_plus", callback(with_state("state=", "&code=a+b")), refused(no_code) },
    { "code_equals", callback(with_state("state=", "&code=a=b")), refused(no_code) },
    { "code_non_ascii", callback(with_state("state=", "&code=caf\xc3\xa9")), refused(no_code) },
    { "code_empty", callback(with_state("state=", "&code=")), refused(no_code) },
    { "code_without_equals", callback(with_state("state=", "&code")), refused(no_code) },
    { "code_missing", callback(with_state("state=", "")), refused(no_code) },
    { "code_carries_line_ending", with_state("GET /callback?state=", "&code=abc\r\n"), refused(no_code) },
    { "last_code_bad", callback(with_state("code=good&state=", "&code=")), refused(no_code) },
};

// The row name becomes the test name, so names must stay unique and limited to letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Lines, CallbackLine, testing::ValuesIn(line_cases),
    [](const testing::TestParamInfo<LineCase>& info) { return info.param.name; });

// Only `name` is given, because parse_callback_as reads nothing else from its App type.
struct OtherApp {
    static constexpr std::string_view name = "Other App";
};

TEST(CallbackLine, WrongWindowNamesTheApp)
{
    // A line with no state is refused, and the refusal names Other App, not AuthApp.
    EXPECT_EQ(parse_callback_as<OtherApp>(callback("code=abc"), state),
        refused("This sign in was not started by this window of Other App. Start again from the app."));
}

TEST(AuthApp, IsTheMailClient)
{
    EXPECT_EQ(AuthApp::id, "mail");
    EXPECT_EQ(AuthApp::name, "Velnor Mail");
}

struct AnswerCase {
    const char* name;
    CallbackOutcome outcome;
    std::string response;
};

void PrintTo(const AnswerCase& row, std::ostream* out) { *out << row.name; }

class CallbackAnswer : public testing::TestWithParam<AnswerCase> { };

TEST_P(CallbackAnswer, IsTheExactResponse)
{
    // The whole response is compared byte for byte, status line, headers and Content-Length
    // included.
    EXPECT_EQ(desktopauth::callback_answer_as<AuthApp>(GetParam().outcome), GetParam().response);
}

// The signed_in row passes a code and expects the fixed page, so any echo of the code would fail
// the comparison.
INSTANTIATE_TEST_SUITE_P(Answers, CallbackAnswer,
    testing::Values(AnswerCase { "not_found", not_callback, expected::not_found },
        AnswerCase { "wrong_window", refused(wrong_window), expected::wrong_window },
        AnswerCase { "no_code", refused(no_code), expected::no_code },
        // The code itself never appears in the page.
        AnswerCase { "signed_in", accepted("secretcode"), expected::signed_in }),
    [](const testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

} // namespace
