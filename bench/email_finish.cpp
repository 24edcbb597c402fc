// email::finish against Gumbo's bare parse of the same input, on the real-world HTML
// bodies of the corpus and on a generated newsletter of about 5 MB. The clean-up aims to
// stay within 1.5 times the bare parse (which here includes freeing Gumbo's tree).

#include "email/email.hpp"

#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One benchmark input: `name` becomes the suffix of both benchmark names registered for it, and
// `html` is the text both benchmarks run on.
struct Input {
    std::string name;
    std::string html;
};

// Reads in binary mode, which keeps line endings as they are, so the benchmark parses exactly the
// bytes on disk.
std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Table layout, inline styles, remote images with tracking links, font tags, entities and
// a style block: the shape of a marketing mail, repeated to `target` bytes.
std::string newsletter(std::size_t target)
{
    std::string html
        = "<html><head><meta charset=\"utf-8\"><title>Weekly offers</title><style>\n"
          "body { margin: 0; font-family: Arial, sans-serif; }\n"
          ".card td { padding: 8px; background: url('https://cdn.example.com/bg.png'); }\n"
          "@media (max-width: 600px) { .col { display: block !important; } }\n"
          "</style></head><body bgcolor=\"#f4f4f4\">\n"
          "<table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\"><tr><td align=\"center\">\n";
    // The size is checked before each item, so the result passes `target` by up to one item plus
    // the closing tail. A target of 5'000'000 therefore gives a text just over 5 MB.
    for (int item = 0; html.size() < target; ++item) {
        // Each item's number goes into its links, image name, alt text and heading, so no two
        // items are the same text.
        const std::string n = std::to_string(item);
        html += "<table class=\"card\" width=\"600\" cellpadding=\"0\" cellspacing=\"0\" "
                "style=\"border-collapse:collapse;"
                "background-color:#ffffff\"><tbody><tr><td class=\"col\" width=\"200\" valign=\"top\">"
                "<a href=\"https://click.example.com/track?u=8f2a&amp;id="
            + n + "\" target=\"_blank\" onclick=\"track(" + n + ")\"><img src=\"https://img.example.com/products/" + n
            + ".jpg\" width=\"180\" height=\"180\" alt=\"Product " + n
            + "\" style=\"display:block;border:0\"></a></td>"
              "<td class=\"col\" width=\"400\" valign=\"top\"><font face=\"Arial\" color=\"#333333\" size=\"3\">"
              "<h2 style=\"margin:0 0 8px 0;font-size:20px\">Spring sale &ndash; item "
            + n
            + "</h2><p style=\"margin:0 0 12px 0;line-height:1.5\">Save up to 40&nbsp;% on selected items this week "
              "only. Free delivery on orders over &pound;50. <b>Limited stock</b>, <i>while supplies last</i>.</p>"
              "<p><a href=\"https://shop.example.com/item/"
            + n
            + "?utm_source=newsletter&amp;utm_medium=email\" style=\"color:#ffffff;background:#e4002b;padding:10px "
              "16px;text-decoration:none;border-radius:4px\">Shop now</a></p></font></td></tr></tbody></table>\n"
              "<!-- spacer -->\n<table width=\"600\"><tr><td height=\"16\" style=\"font-size:0;line-height:0\">"
              "&nbsp;</td></tr></table>\n";
    }
    html += "</td></tr></table><img src=\"https://open.example.com/pixel.gif?id=1\" width=\"1\" height=\"1\">"
            "</body></html>\n";
    return html;
}

void finish(benchmark::State& state, const std::string& html)
{
    // Each iteration runs the whole clean-up on the same unchanged input, and DoNotOptimize keeps
    // the result from being discarded.
    for (auto _ : state) {
        // Only the HTML is given; every other argument is left empty.
        email::Email result = email::finish({}, html, std::nullopt, {}, {}, {});
        benchmark::DoNotOptimize(result);
    }
    // Throughput is iterations times input size: for example, 200 iterations over 5'000'000 bytes
    // report 1'000'000'000 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}

void gumbo_parse(benchmark::State& state, const std::string& html)
{
    // No parse errors are kept, and the input is parsed as the content of a div, a fragment rather
    // than a whole document.
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    options.fragment_context = GUMBO_TAG_DIV;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    for (auto _ : state) {
        GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
        benchmark::DoNotOptimize(output);
        // Freeing the tree happens inside the loop, so the bare parse's time includes it.
        gumbo_destroy_output(&options, output);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}

void register_all()
{
    // Static so that the strings outlive this function, since the benchmarks hold references to
    // them through std::cref.
    static std::vector<Input> inputs;
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // With the error_code overload, a missing or unreadable corpus folder ends the walk without
    // throwing, and only the two generated inputs remain.
    for (const auto& entry :
        std::filesystem::recursive_directory_iterator(std::filesystem::path(VELNOR_CORPUS_DIR) / "html-real", error)) {
        if (entry.is_regular_file())
            files.push_back(entry.path());
    }
    // Sorting fixes the order, so the benchmark names and the concatenated input come out the same
    // on every run.
    std::sort(files.begin(), files.end());
    for (const auto& path : files)
        inputs.push_back({ path.filename().string(), read_file(path) });
    std::string all;
    for (const Input& input : inputs)
        all += input.html;
    // The concatenation of every real body forms one large input beside the separate files.
    inputs.push_back({ "html-real-concatenated", all });
    inputs.push_back({ "newsletter-5MB", newsletter(5'000'000) });

    // Registration starts only after the last push_back, so no later growth of `inputs` can move
    // the strings that the references point to.
    for (const Input& input : inputs) {
        benchmark::RegisterBenchmark(("finish/" + input.name).c_str(), finish, std::cref(input.html))
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("gumbo_parse/" + input.name).c_str(), gumbo_parse, std::cref(input.html))
            ->Unit(benchmark::kMicrosecond);
    }
}

// Calling register_all from a namespace-scope initializer registers the benchmarks before the
// benchmark library's main runs them.
const bool registered = (register_all(), true);

} // namespace
