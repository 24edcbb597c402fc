#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace velnor {

// The one UTF-8 decoder, and its one rule for bad bytes: a sequence that is not well-formed
// (a stray or missing continuation byte, an overlong form, a surrogate, a value past U+10FFFF,
// a cut-short end) reads as U+FFFD covering its maximal invalid subpart, at least one byte. Every
// reader of UTF-8 here steps through text with it, so a bad byte means the same everywhere.
struct Character {
    char32_t code_point; // U+FFFD when !valid
    std::size_t length; // the bytes it covers, 1 to 4
    bool valid;
};
// The character at the start of `bytes`, which must not be empty.
Character decode_utf8(std::string_view bytes);

// UTF-8 text with every invalid sequence replaced by U+FFFD, as paths and untrusted
// bytes become texts for pages, titles and logs.
std::string utf8_lossy(std::string_view bytes);
std::string path_text(const std::filesystem::path& path);

bool is_valid_utf8(std::string_view bytes);

// The first `limit` Unicode scalar values of `text`, followed by "…" when it was longer.
// Input that is not valid UTF-8 is read lossily first.
std::string clip(std::string_view text, std::size_t limit);

std::string ascii_lower(std::string_view text);
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix);
// The same length, and equal byte for byte once ASCII letters are lower-cased.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// Unicode's White_Space property (PropList.txt).
bool is_white_space(char32_t c);
// Whether `text` holds no character but Unicode white space (true for the empty text).
// A byte that is not part of valid UTF-8 counts as a character that is not white space.
bool is_blank(std::string_view text);

} // namespace velnor
