// `email_view` of a large message: a 20 MB file whose HTML carries three inline pictures, read
// once as a viewer window would read it and stored under a label; each iteration is what the
// command does for one call (the lookup and copy under the lock, the JSON form) and the
// answer's serialisation for the page.
#include "viewer/viewer.hpp"
#include "viewer/read.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <string>

namespace {

std::string base64_lines(const std::string& bytes)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(bytes.size() * 4 / 3 + bytes.size() / 57 * 2 + 8);
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t left = std::min<std::size_t>(3, bytes.size() - at);
        std::uint32_t word = 0;
        for (std::size_t i = 0; i < 3; ++i)
            word = word << 8 | (i < left ? static_cast<unsigned char>(bytes[at + i]) : 0);
        for (std::size_t i = 0; i < 4; ++i)
            out += i <= left ? alphabet[(word >> (18 - 6 * i)) & 63] : '=';
        if ((at / 3 + 1) % 19 == 0)
            out += "\r\n";
    }
    return out + "\r\n";
}

// About 20 MB on disk: three pictures just under the inline limit, base64 encoded.
std::string large_message()
{
    std::mt19937 random(7);
    std::string message = "From: Ann <ann@example.org>\r\nTo: bo@example.org\r\nSubject: Holiday pictures\r\n"
                          "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"b\"\r\n\r\n"
                          "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Pictures:</p>";
    for (int i = 0; i < 3; ++i)
        message += "<p><img src=\"cid:pic" + std::to_string(i) + "@x\"></p>";
    message += "\r\n";
    for (int i = 0; i < 3; ++i) {
        std::string picture(5'000'000, '\0');
        for (char& c : picture)
            c = static_cast<char>(random());
        message += "--b\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <pic"
            + std::to_string(i) + "@x>\r\n\r\n" + base64_lines(picture);
    }
    return message + "--b--\r\n";
}

void EmailView20MB(benchmark::State& state)
{
    const std::string file = large_message();
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
    auto email = viewer::read_email(bytes);
    if (!email || !email->page().html) {
        state.SkipWithError("the message did not read");
        return;
    }
    const std::size_t html_bytes = email->page().html->size();
    viewer::Emails emails;
    emails.insert("email-1", std::move(*email));
    std::size_t answered = 0;
    for (auto _ : state) {
        auto page = emails.page("email-1");
        const std::string answer = email::page_json(std::move(*page)).dump();
        answered = answer.size();
        benchmark::DoNotOptimize(answer.data());
    }
    state.counters["file_bytes"] = static_cast<double>(file.size());
    state.counters["html_bytes"] = static_cast<double>(html_bytes);
    state.counters["answer_bytes"] = static_cast<double>(answered);
}

} // namespace

BENCHMARK(EmailView20MB)->Unit(benchmark::kMillisecond)->MinTime(2.0);
