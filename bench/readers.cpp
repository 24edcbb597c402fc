// The email readers over the whole shared corpus, bytes to EmailPage JSON, against the
// libraries' bare parse of the same files: GMime's parse of each .eml file (libgsf's open of
// each .msg file) plus Gumbo's parse of its HTML body.
#include "email/email.hpp"
#include "email/eml/eml.hpp"
#include "msg/msg.hpp"

#include <benchmark/benchmark.h>
#include <gmime/gmime.h>
#include <gsf/gsf.h>
#include <gumbo.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// One corpus file, kept whole as read from disk, with its HTML body taken out once during setup.
struct Sample {
    Bytes bytes;
    std::string html; // the HTML body before clean-up, for the bare Gumbo parse
};

constexpr std::array<std::uint8_t, 8> compound_file_signature = { 0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1 };

// True when the first eight bytes equal compound_file_signature. Shorter input is never compared,
// so std::equal cannot read past the end.
bool is_compound_file(const Bytes& bytes)
{
    return bytes.size() >= 8
        && std::equal(compound_file_signature.begin(), compound_file_signature.end(), bytes.begin());
}

// Returns every regular file under the named corpus folder, read whole, in sorted path order so
// each run reads the same sequence. This iterator has no error_code argument, so a missing folder
// throws std::filesystem::filesystem_error.
std::vector<Bytes> folder_files(const char* name)
{
    std::vector<Bytes> files;
    const auto folder = std::filesystem::path(VELNOR_CORPUS_DIR) / name;
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
        std::ifstream in(path, std::ios::binary);
        files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

GMimeMessage* gmime_parse(const Bytes& bytes)
{
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    // The parser and stream references are released right after construction. The caller owns the
    // returned message, which is null when parsing fails, and must unref it.
    g_object_unref(parser);
    g_object_unref(stream);
    return message;
}

// The first text/html part's text, found by a plain walk; setup only, not timed.
std::string first_html_part(GMimeMessage* message)
{
    std::string html;
    if (message == nullptr)
        return html;
    GMimePartIter* iter = g_mime_part_iter_new(GMIME_OBJECT(message));
    // A do-while, so the part the iterator starts on is tested before the first step.
    do {
        GMimeObject* current = g_mime_part_iter_get_current(iter);
        if (current != nullptr && GMIME_IS_TEXT_PART(current)
            && g_mime_content_type_is_type(g_mime_object_get_content_type(current), "text", "html")) {
            // The text is copied into `html` and then freed with g_free. An absent text leaves
            // `html` empty but still ends the walk.
            if (char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(current))) {
                html = text;
                g_free(text);
            }
            break;
        }
    } while (g_mime_part_iter_next(iter));
    g_mime_part_iter_free(iter);
    return html;
}

// Fills one cache per folder on the first call and returns it afterwards; "eml" picks one cache
// and any other name picks the second. A folder with no files leaves its cache empty, so it is
// read again on every call.
const std::vector<Sample>& samples(const char* folder)
{
    static std::vector<Sample> eml;
    static std::vector<Sample> msg;
    std::vector<Sample>& chosen = std::string_view(folder) == "eml" ? eml : msg;
    if (!chosen.empty())
        return chosen;
    // GMime is initialised before the first parse, here in setup rather than in the timed loops.
    g_mime_init();
    for (Bytes& bytes : folder_files(folder)) {
        Sample sample { std::move(bytes), {} };
        // The parser is chosen by content, not by folder, so a compound file in the eml folder is
        // still opened as one.
        if (is_compound_file(sample.bytes)) {
            // A compound file that does not open, or that has no HTML body, keeps an empty `html`.
            if (auto file = msg::CompoundFile::open(sample.bytes))
                sample.html = msg::html_body(*file).value_or("");
        } else if (GMimeMessage* message = gmime_parse(sample.bytes)) {
            sample.html = first_html_part(message);
            g_object_unref(message);
        }
        chosen.push_back(std::move(sample));
    }
    return chosen;
}

void gumbo_parse(const std::string& html)
{
    // Samples without an HTML body add no Gumbo work.
    if (html.empty())
        return;
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    benchmark::DoNotOptimize(output);
    gumbo_destroy_output(&options, output);
}

// What a viewer window costs: the reader chosen by content, then the page's JSON.
void read_to_json(benchmark::State& state, const char* folder)
{
    const auto& files = samples(folder);
    // Counts every sample's size in every iteration, so the rate is total bytes over total time.
    // For example, 10 iterations over a 3 MB corpus give 30 MB.
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const Sample& sample : files) {
            // A failed read becomes the text "null", so a file that does not read still costs its
            // attempt and counts its bytes.
            const auto email = is_compound_file(sample.bytes) ? msg::read(sample.bytes) : email::read_eml(sample.bytes);
            std::string json = email ? email::to_json(email->page) : "null";
            benchmark::DoNotOptimize(json);
            bytes += sample.bytes.size();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// The libraries alone: the container parse and the HTML parse, nothing of our own.
void bare_parse(benchmark::State& state, const char* folder)
{
    const auto& files = samples(folder);
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const Sample& sample : files) {
            if (is_compound_file(sample.bytes)) {
                GsfInput* input
                    = gsf_input_memory_new(sample.bytes.data(), static_cast<gsf_off_t>(sample.bytes.size()), FALSE);
                GsfInfile* root = gsf_infile_msole_new(input, nullptr);
                // Only the container is opened; none of its streams are read.
                if (root != nullptr)
                    g_object_unref(root);
                g_object_unref(input);
            } else if (GMimeMessage* message = gmime_parse(sample.bytes)) {
                g_object_unref(message);
            }
            // The HTML parse is timed together with the container parse, on the same body the
            // readers clean up.
            gumbo_parse(sample.html);
            bytes += sample.bytes.size();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// The share of the model's last step: clean-up of the same HTML bodies and the page's JSON.
void finish_to_json(benchmark::State& state, const char* folder)
{
    const auto& files = samples(folder);
    for (auto _ : state) {
        for (const Sample& sample : files) {
            std::optional<std::string> html;
            // An empty body becomes an absent one, so finish sees no HTML rather than an empty
            // text.
            if (!sample.html.empty())
                html = sample.html;
            const email::Email email = email::finish({}, std::move(html), std::nullopt, {}, {}, {});
            std::string json = email::to_json(email.page);
            benchmark::DoNotOptimize(json);
        }
    }
}

// Each folder is measured three ways: by the readers, by the bare library parse, and by clean-up
// plus JSON alone, all reported in milliseconds.
BENCHMARK_CAPTURE(read_to_json, eml, "eml")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bare_parse, eml, "eml")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read_to_json, msg, "msg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bare_parse, msg, "msg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(finish_to_json, eml, "eml")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(finish_to_json, msg, "msg")->Unit(benchmark::kMillisecond);

} // namespace
