/*
 * Checks that `read_eml` gives an email for messages within its limits and gives nothing once a
 * message passes the limit on delimiter lines, header fields or input bytes. The helpers build
 * flat and nested multipart messages as text, and `read` hands them to the reader as bytes.
 */
#include "email/eml/eml.hpp"
#include "email/eml/limits.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Views the text's bytes as a span of `uint8_t` in place, without building a byte buffer.
std::optional<email::Email> read(std::string_view text)
{
    return email::read_eml(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Writes `parts` opening delimiters plus one closing delimiter, so there are parts + 1 delimiter
// lines in all. `boundary_parameter` goes into the header verbatim, so a test can spell the
// boundary in any syntax while `boundary` gives the value the lines must use.
std::string flat_multipart(std::size_t parts, const std::string& boundary_parameter, const std::string& boundary)
{
    std::string message = "Content-Type: multipart/mixed; " + boundary_parameter + "\n\n";
    for (std::size_t i = 0; i < parts; ++i)
        message += "--" + boundary + "\n\nx\n";
    return message + "--" + boundary + "--\n";
}

// Each level opens a multipart with its own boundary b0, b1, … and writes that boundary's opening
// delimiter; no level is ever closed.
std::string nested_multiparts(std::size_t depth)
{
    std::string message;
    for (std::size_t i = 0; i < depth; ++i)
        message
            += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\n\n--b" + std::to_string(i) + "\n";
    return message + "\ninnermost\n";
}

// Within bounds
TEST(Limits, ManyPartsWithinBoundRead)
{
    const auto email = read(flat_multipart(2'000, "boundary=b", "b"));
    ASSERT_TRUE(email);
}

// 1,100 unclosed levels must still give an email rather than nothing.
TEST(Limits, NestingPastTheParserLimitReads) { EXPECT_TRUE(read(nested_multiparts(1'100))); }

TEST(Limits, DashLinesThatDelimitNothingAreFree)
{
    std::string message = "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\n";
    // These lines start with "--" but not with "--b", so they must not count toward the delimiter
    // limit.
    for (int i = 0; i < 50'000; ++i)
        message += "-- a comment line of an attached script\n";
    EXPECT_TRUE(read(message + "--b--\n"));
}

// Past a bound the file gives nothing
TEST(Limits, TooManyPartsGiveNothing)
{
    EXPECT_FALSE(read(flat_multipart(email::limits::max_delimiter_lines + 1, "boundary=b", "b")));
}

TEST(Limits, BoundaryWrittenAsContinuationsIsCounted)
{
    // The continuations boundary*0 and boundary*1 join to "abcd", so the "--abcd" lines must be
    // counted just as a plain boundary's are.
    EXPECT_FALSE(
        read(flat_multipart(email::limits::max_delimiter_lines + 1, "boundary*0=\"ab\"; boundary*1=\"cd\"", "abcd")));
}

TEST(Limits, DeepNestingWithManyDashLinesGivesNothing)
{
    // Every added line starts with "--b" and shares its leading digits with open boundaries such
    // as b9, b99 and b999; the message must give nothing.
    std::string message = nested_multiparts(1'000);
    for (int i = 0; i < 100'000; ++i)
        message += "--b99999999\n";
    EXPECT_FALSE(read(message));
}

TEST(Limits, TooManyHeaderFieldsGiveNothing)
{
    std::string message;
    // The `<=` writes max_header_fields + 1 fields, one past the limit.
    for (std::size_t i = 0; i <= email::limits::max_header_fields; ++i)
        message += "X-Field: value\n";
    EXPECT_FALSE(read(message + "\nbody\n"));
}

TEST(Limits, OversizedFileGivesNothing)
{
    std::string message = "Subject: big\n\n";
    // Pads with 'a' to exactly one byte past max_input_bytes.
    message.resize(email::limits::max_input_bytes + 1, 'a');
    EXPECT_FALSE(read(message));
}

} // namespace
