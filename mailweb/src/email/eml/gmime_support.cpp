#include "email/eml/gmime_support.hpp"

#include "email/eml/limits.hpp"
#include "velnor/text.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace email::mime {

void ensure_initialised()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

namespace {

    struct HeaderBudget {
        GMimeStream* stream = nullptr;
        std::size_t count = 0;
        bool exceeded = false;
    };

    // Counts every header field GMime builds. Past the limit the stream is cut at the parser's
    // current position, so the parser sees the end of its input and finishes at once.
    void count_header_cb(GMimeParser*, const char*, const char*, gint64, gpointer user_data)
    {
        auto* budget = static_cast<HeaderBudget*>(user_data);
        if (budget->exceeded || ++budget->count <= limits::max_header_fields)
            return;
        budget->exceeded = true;
        g_mime_stream_set_bounds(budget->stream, 0, g_mime_stream_tell(budget->stream));
    }

    void warning_cb(gint64, GMimeParserWarning warning, const gchar*, gpointer user_data)
    {
        // An empty multipart (GMIME_WARN_MALFORMED_MULTIPART) is a fault of whole messages too;
        // only the end of the input inside the message tells of a cut.
        if (warning == GMIME_WARN_TRUNCATED_MESSAGE)
            *static_cast<bool*>(user_data) = true;
    }

} // namespace

Parsed parse_message(std::span<const std::uint8_t> bytes)
{
    ensure_initialised();
    Parsed result;
    if (bytes.size() > limits::max_input_bytes) {
        result.outcome = ParseOutcome::OverLimit;
        return result;
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!limits::within_structure_budget(text)) {
        result.outcome = ParseOutcome::OverLimit;
        return result;
    }

    // The stream owns a copy of the bytes; with a seekable stream GMime keeps leaf contents as
    // windows onto that copy instead of copying each part again.
    Owned<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(text.data(), text.size()));
    Owned<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    HeaderBudget budget { stream.get() };
    g_mime_parser_set_header_regex(parser.get(), "", count_header_cb, &budget);
    result.options.reset(g_mime_parser_options_new());
    g_mime_parser_options_set_warning_callback(result.options.get(), warning_cb, &result.truncated);
    result.message.reset(g_mime_parser_construct_message(parser.get(), result.options.get()));
    // The flag lives in `result`, which moves on: nothing may report to it later.
    g_mime_parser_options_set_warning_callback(result.options.get(), nullptr, nullptr);
    result.input = std::move(stream);
    if (budget.exceeded) {
        result.message.reset();
        result.outcome = ParseOutcome::OverLimit;
        return result;
    }
    result.outcome = result.message ? ParseOutcome::Parsed : ParseOutcome::NotAMessage;
    return result;
}

GMimeHeader* last_header(GMimeHeaderList* headers, std::string_view name)
{
    if (headers == nullptr)
        return nullptr;
    for (int i = g_mime_header_list_get_count(headers) - 1; i >= 0; --i) {
        GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
        const char* header_name = header ? g_mime_header_get_name(header) : nullptr;
        if (header_name != nullptr && name.size() == std::char_traits<char>::length(header_name)
            && g_ascii_strncasecmp(header_name, name.data(), name.size()) == 0)
            return header;
    }
    return nullptr;
}

std::string text_of(const char* value)
{
    if (value == nullptr)
        return {};
    const std::string_view view(value);
    if (velnor::is_valid_utf8(view))
        return std::string(view);
    return velnor::utf8_lossy(view);
}

std::optional<std::string> rfc3339(GDateTime* date)
{
    if (date == nullptr)
        return std::nullopt;
    const int year = g_date_time_get_year(date);
    if (year < 0 || year > 9999)
        return std::nullopt;
    const gint64 offset_seconds = g_date_time_get_utc_offset(date) / G_TIME_SPAN_SECOND;
    char buffer[40];
    int length = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", year,
        g_date_time_get_month(date), g_date_time_get_day_of_month(date), g_date_time_get_hour(date),
        g_date_time_get_minute(date), g_date_time_get_second(date));
    std::string out(buffer, static_cast<std::size_t>(length));
    if (offset_seconds == 0) {
        out += 'Z';
        return out;
    }
    const gint64 minutes = std::llabs(offset_seconds) / 60;
    length = std::snprintf(buffer, sizeof buffer, "%c%02lld:%02lld", offset_seconds < 0 ? '-' : '+',
        static_cast<long long>(minutes / 60), static_cast<long long>(minutes % 60));
    out.append(buffer, static_cast<std::size_t>(length));
    return out;
}

} // namespace email::mime
