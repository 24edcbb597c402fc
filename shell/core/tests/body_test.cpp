/*
 * Tests decode_call_body through two helpers: json_of expects a decoded value, and error_of
 * expects a refusal together with the status that call_status gives it. The tests compare ordinary
 * documents against Json::parse and check repeated keys and the empty body. They also cover broken
 * syntax, both bounds at and just past their limits, a very wide object, and the reason phrases.
 */
#include "shell/body.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using shell::Body;
using shell::Json;

// On a refusal it records a non-fatal failure and returns a null Json, so the caller's comparisons
// also fail and show the text.
Json json_of(std::string_view text)
{
    auto decoded = shell::decode_call_body(text, true);
    if (!decoded) {
        ADD_FAILURE() << text << ": " << decoded.error().message;
        return Json();
    }
    // A JSON decode is expected to hold the Json alternative of Body.
    return std::get<Json>(*decoded);
}

// The error and the status the bridge answers it with.
struct Refusal {
    int status = 0;
    std::string message;
};

// A body that decodes counts as a failure and yields status 0 and an empty message, so the
// caller's checks also fail. Only the first 40 characters are shown, since these bodies can be
// MAX_CALL_BODY long.
Refusal error_of(std::string_view text, bool json = true)
{
    auto decoded = shell::decode_call_body(text, json);
    if (!decoded)
        return { shell::call_status(decoded.error()), decoded.error().message };
    ADD_FAILURE() << "decoded: " << text.substr(0, 40);
    return {};
}

TEST(CallBody, ValuesReadAsTheLibraryWouldWithKeysInTheirOrder)
{
    // Covers every scalar kind, including the largest unsigned 64-bit value, keys out of
    // alphabetical order, top-level scalars, surrounding whitespace and escaped Unicode. The dump
    // comparison also checks key order.
    const std::string texts[] = {
        R"({"title":"Hi","body":"x","sound":true,"n":-3,"u":18446744073709551615,"f":1.5e3,"z":null})",
        R"({"b":1,"a":[1,{"y":2,"x":[]}],"c":{}})",
        R"([1,"two",[3],{"4":5}])",
        R"("just a string")",
        " 42 ",
        R"({"é\u00e9":"\ud83d\ude00"})",
    };
    for (const auto& text : texts) {
        const Json value = json_of(text);
        EXPECT_EQ(value, Json::parse(text)) << text;
        EXPECT_EQ(value.dump(), Json::parse(text).dump()) << text;
    }
}

TEST(CallBody, RepeatedKeyKeepsItsFirstPlaceAndLastValue)
{
    // The repeated key keeps the position of its first occurrence but takes the value of its last.
    const Json value = json_of(R"({"a":1,"b":2,"a":{"x":3}})");
    EXPECT_EQ(value.dump(), R"({"a":{"x":3},"b":2})");
    EXPECT_EQ(value, Json::parse(R"({"a":1,"b":2,"a":{"x":3}})"));
    EXPECT_EQ(value.find("a")->at("x"), 3);
}

TEST(CallBody, EmptyJsonIsTheEmptyObjectAndOtherBodiesStayBytes)
{
    EXPECT_EQ(json_of(""), Json::object());
    // The bytes start with a NUL and then look like JSON, yet with json false they come back
    // unchanged.
    auto raw = shell::decode_call_body(std::string_view("\0{x", 3), false);
    ASSERT_TRUE(raw.ok());
    EXPECT_EQ(std::get<shell::Bytes>(*raw), (shell::Bytes { 0, '{', 'x' }));
}

TEST(CallBody, RefusesWhatIsNotOneJsonValue)
{
    // Each text is broken in a different way, from an unclosed object to two values in a row. All
    // must get the syntax refusal, not the depth one.
    const std::string texts[] = { "{", "{\"a\":}", "[1,]", "{} {}", "nul", "\"\xff\"", "{\"a\" 1}", "'a'" };
    for (const auto& text : texts) {
        const Refusal error = error_of(text);
        EXPECT_EQ(error.status, 400) << text;
        EXPECT_EQ(error.message, "the call's body is not valid JSON") << text;
    }
}

TEST(CallBody, NestingIsBoundedAndTheBoundItselfIsAccepted)
{
    // Builds depth opening characters followed by as many closing ones, so nested(2,'[',']') is
    // "[[]]".
    const auto nested
        = [](std::size_t depth, char open, char close) { return std::string(depth, open) + std::string(depth, close); };
    EXPECT_TRUE(json_of(nested(shell::MAX_CALL_DEPTH, '[', ']')).is_array());
    // The second text is MAX_CALL_BODY opening brackets with no closes; it is exactly at the size
    // bound, so it passes that check and must be refused for depth, not syntax.
    for (const auto& text : { nested(shell::MAX_CALL_DEPTH + 1, '[', ']'), std::string(shell::MAX_CALL_BODY, '[') }) {
        const Refusal error = error_of(text);
        EXPECT_EQ(error.status, 400);
        EXPECT_EQ(error.message, "the call's body is nested too deeply");
    }
    std::string objects;
    // Runs MAX_CALL_DEPTH + 1 times, one object more than allowed, so objects are shown to count
    // toward the same bound.
    for (std::size_t i = 0; i <= shell::MAX_CALL_DEPTH; ++i)
        objects += "{\"k\":";
    EXPECT_EQ(error_of(objects + "1" + std::string(shell::MAX_CALL_DEPTH + 1, '}')).message,
        "the call's body is nested too deeply");
}

TEST(CallBody, SizeIsBoundedForJsonAndBytesAlike)
{
    // Two quotes plus MAX_CALL_BODY - 2 letters is exactly MAX_CALL_BODY bytes and is accepted;
    // the trailing space below makes it one byte over, and it is refused with 413 in both modes.
    std::string at_bound = "\"" + std::string(shell::MAX_CALL_BODY - 2, 'a') + "\"";
    EXPECT_EQ(json_of(at_bound).get_ref<const std::string&>().size(), shell::MAX_CALL_BODY - 2);
    for (bool json : { true, false }) {
        const Refusal error = error_of(at_bound + " ", json);
        EXPECT_EQ(error.status, 413);
        EXPECT_EQ(error.message, "the call's body is too large");
    }
}

TEST(CallBody, ManyKeysDecodeInOrder)
{
    // A body as wide as the size bound allows; the nlohmann builder would take minutes here.
    std::string text = "{";
    std::size_t count = 0;
    // Stops 32 bytes short of the bound, which leaves room for the closing repeat of key "0".
    while (text.size() < shell::MAX_CALL_BODY - 32) {
        if (count)
            text += ',';
        text += "\"" + std::to_string(count++) + "\":0";
    }
    // Repeating the first key with 1 must update it in place, so the size stays count, the first
    // key holds 1 and the last key is still count - 1.
    text += ",\"0\":1}";
    const Json value = json_of(text);
    ASSERT_EQ(value.size(), count);
    EXPECT_EQ(value.begin().key(), "0");
    EXPECT_EQ(value.begin().value(), 1);
    EXPECT_EQ((--value.end()).key(), std::to_string(count - 1));
}

TEST(CallBody, ReasonPhrasesMatchTheirCodes)
{
    const std::pair<int, std::string> cases[]
        = { { 200, "OK" }, { 400, "Bad Request" }, { 403, "Forbidden" }, { 404, "Not Found" },
              { 405, "Method Not Allowed" }, { 413, "Content Too Large" }, { 500, "Internal Server Error" } };
    for (const auto& [status, phrase] : cases)
        EXPECT_EQ(shell::reason_phrase(status), phrase) << status;
}

} // namespace
