/*
 * Tests email::person, which joins an optional display name and address as "name <address>". Each
 * part is trimmed of Unicode white space first. A missing or blank part is dropped, and two equal
 * parts are given once. Equality is exact, so parts that differ only in case are both kept.
 */
#include "email/email.hpp"

#include <gtest/gtest.h>

namespace {

struct PersonCase {
    const char* name;
    std::optional<std::string> display;
    std::optional<std::string> address;
    std::string expected;
};

class Person : public testing::TestWithParam<PersonCase> { };

TEST_P(Person, Formats) { EXPECT_EQ(email::person(GetParam().display, GetParam().address), GetParam().expected); }

// Only white space is trimmed. A zero-width space is not trimmed, and invalid bytes pass through
// unchanged rather than being replaced.
const PersonCase person_cases[] = {
    // Both present.
    { "PaddedNameAndAddress", "  Ada Lovelace \t", " ada@example.com\n", "Ada Lovelace <ada@example.com>" },
    { "SameTextGivenOnce", "ada@example.com", " ada@example.com ", "ada@example.com" },
    { "DifferOnlyInCase", "Ada@example.com", "ada@example.com", "Ada@example.com <ada@example.com>" },
    // One missing or blank.
    { "MissingName", std::nullopt, "ada@example.com", "ada@example.com" },
    { "MissingAddress", "Ada", std::nullopt, "Ada" },
    { "BlankName", "   ", "ada@example.com", "ada@example.com" },
    { "BothWhiteSpace", " \t ", "\r\n", "" },
    { "BothMissing", std::nullopt, std::nullopt, "" },
    // Unicode white space is trimmed; other characters are not.
    { "UnicodeSpaces", "\u00A0\u3000Zoë\u2003", "\u2028z@example.com\u0085", "Zoë <z@example.com>" },
    { "ZeroWidthSpaceKept", "\u200BAda", std::nullopt, "\u200BAda" },
    { "InvalidBytesKept", "\xFF Ada \xC3", std::nullopt, "\xFF Ada \xC3" },
};

INSTANTIATE_TEST_SUITE_P(Cases, Person, testing::ValuesIn(person_cases),
    [](const testing::TestParamInfo<PersonCase>& info) { return info.param.name; });

} // namespace
