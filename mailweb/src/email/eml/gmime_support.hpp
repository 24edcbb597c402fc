#pragma once

// Small helpers over GMime shared by the MIME reader and the Outlook reader's date parsing.

#include <gmime/gmime.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace email::mime {

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// Owns one GObject reference.
template <typename T> using Owned = std::unique_ptr<T, ObjectUnref>;

// GMime keeps process-wide tables; it is set up once, from whichever thread gets here first.
void ensure_initialised();

// Why a parse gave no message. Over-budget input is refused before GMime builds a tree
// whose size the input's author would choose.
enum class ParseOutcome { Parsed, NotAMessage, OverLimit };

struct ParserOptionsFree {
    void operator()(GMimeParserOptions* options) const { g_mime_parser_options_free(options); }
};

struct Parsed {
    // Declared first, so that it outlives the message, whose headers may consult it.
    std::unique_ptr<GMimeParserOptions, ParserOptionsFree> options;
    // The stream the message was parsed from: leaf contents are windows onto it, bounded by
    // their offsets in the input.
    Owned<GMimeStream> input;
    Owned<GMimeMessage> message;
    ParseOutcome outcome = ParseOutcome::NotAMessage;
    // GMime found the input ending inside the message: a multipart before its closing
    // delimiter, or a header block before its end.
    bool truncated = false;
};

// Parses bytes as one message with GMime's default settings, within the reader's limits.
Parsed parse_message(std::span<const std::uint8_t> bytes);

// The last header of that name (ASCII case-insensitive) in one header list, or null.
GMimeHeader* last_header(GMimeHeaderList* headers, std::string_view name);

// A C string from GMime as valid UTF-8 text ("" for null).
std::string text_of(const char* value);

// GMime's date as RFC 3339 text: date, "T", time, then "Z" or the signed offset "+hh:mm".
std::optional<std::string> rfc3339(GDateTime* date);

} // namespace email::mime
