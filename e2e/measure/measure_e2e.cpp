// Figures of the application's end-to-end build on the harness's display: how long its work
// takes and how much memory it holds under the pages of the end-to-end tests. A measuring tool,
// never a test: `./dev measure` builds and runs it, ctest does not know it, and nothing here
// fails on a figure; a case fails only when what it measures did not happen. Each figure is a
// "figure: ..." line and a property of its case (--gtest_output=json:FILE keeps them).

#include "defaultapp_fixture.hpp"
#include "flood_fixture.hpp"
#include "hostile_fixture.hpp"
#include "notices_fixture.hpp"
#include "viewer_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <optional>

using namespace e2e;

namespace {

// Printed for a person; `value` kept under `name` among the case's properties.
void figure(const std::string& name, const std::string& value, const std::string& text)
{
    std::cout << "figure: " << text << std::endl;
    ::testing::Test::RecordProperty(name, value);
}

std::string megabytes(std::uint64_t bytes) { return std::to_string(bytes / (1024 * 1024)); }

// The word after the first " `word` " of a page's report line ("" when there is none), without
// an opening parenthesis: the number in "... took 12.5 ms".
std::string word_after(const std::string& line, const std::string& word)
{
    const auto at = line.find(" " + word + " ");
    if (at == std::string::npos)
        return "";
    const auto start = line.find_first_not_of('(', at + word.size() + 2);
    return start == std::string::npos ? "" : line.substr(start, line.find(' ', start) - start);
}

class ViewerFigures : public ViewerE2E { };

class HostileFigures : public HostileE2E { };

class FloodFigures : public FloodE2E {
protected:
    // The application's threads and resident memory while `flood` runs (before it, at most
    // during it, after it) and the worst of the page's pings since its start, once it pinged
    // ten times more.
    void measure(const std::string& name, const std::string& what, const std::function<void()>& flood)
    {
        const int pid = app->pid();
        std::optional<Peak> most_threads;
        most_threads.emplace([pid] { return threads(pid).value_or(0); });
        std::optional<PeakResident> most_memory;
        most_memory.emplace(pid);
        flood();
        if (HasFatalFailure())
            return;
        const std::string threads_during = std::to_string(most_threads->value());
        const std::string memory_during = megabytes(most_memory->bytes());
        most_threads.reset();
        most_memory.reset();
        const std::string threads_after = std::to_string(threads(pid).value_or(0));
        const std::string memory_after = megabytes(resident(pid).value_or(0));
        const std::string ping = worst_ping();
        ASSERT_NE(ping, "<no answer>") << "the page stopped answering";
        figure(name + "_threads_during", threads_during,
            what + ": threads " + std::to_string(before) + " before, at most " + threads_during + " during, "
                + threads_after + " after; resident at most " + memory_during + " MB, " + memory_after
                + " MB after; worst mail_unread ping " + ping);
        RecordProperty(name + "_threads_before", std::to_string(before));
        RecordProperty(name + "_threads_after", threads_after);
        RecordProperty(name + "_resident_during_mb", memory_during);
        RecordProperty(name + "_resident_after_mb", memory_after);
        RecordProperty(name + "_worst_ping_ms", ping.substr(0, ping.find(' ')));
    }
};

class NoticesFigures : public NoticesE2E { };

class DefaultAppFigures : public DefaultAppE2E { };

} // namespace

// From launch with the corpus's largest HTML body (1.1 MB, most of it a page title) to the
// viewer window shown and to that body drawn in its frame, as copying it finds it. Each look
// takes a few tenths of a second, which bounds the figure's resolution.
TEST_F(ViewerFigures, LaunchToTheLargestHtmlBodyDrawn)
{
    const std::string largest = std::string(VELNOR_CORPUS_DIR) + "/eml/mailparser/fixtures/outofmemory.eml";
    if (!std::filesystem::exists(largest))
        GTEST_SKIP() << "no corpus at " << largest;
    const auto started = Clock::now();
    auto app = launch({ largest });
    const auto viewers = windows("^Cause out of memory error in the mailparser$", 1, LOAD_LIMIT);
    ASSERT_EQ(viewers.size(), 1u) << "no viewer window";
    const auto shown = Clock::now();
    const std::string body = wait_text(viewers[0], FRAME_X, FRAME_Y, "$1 million in Life Insurance Coverage");
    const auto drawn = Clock::now();
    ASSERT_NE(body.find("$1 million in Life Insurance Coverage"), std::string::npos) << "the body was never drawn";
    const auto ms = [&](Clock::time_point at) {
        return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(at - started).count());
    };
    figure("launch_to_window_ms", ms(shown), "launch to viewer window shown " + ms(shown) + " ms");
    figure("launch_to_body_ms", ms(drawn), "launch to its body drawn " + ms(drawn) + " ms");
}

// The largest file the mail page may take (25 MiB), read through mail_read_file into an
// ArrayBuffer, as the page times it.
TEST_F(ViewerFigures, ReadOfTheLargestFileTheMailPageTakes)
{
    std::string large(26'214'400, '\0');
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>((i * 2654435761u) >> 13);
    const auto big = sandbox.root() / "large.bin";
    write_file(big, large);
    auto app = launch({ big.string() });
    const auto read = service->reports().wait("read f1", LOAD_LIMIT);
    ASSERT_TRUE(read) << "the mail page did not read the file";
    ASSERT_EQ(read->rfind("read f1 true 26214400 ", 0), 0u) << *read;
    const std::string ms = read->substr(read->rfind(' ') + 1);
    figure("read_file_ms", ms, "26,214,400 bytes through mail_read_file into an ArrayBuffer in " + ms + " ms");
}

// The mail page's allowed call while a frame of another origin posts large bodies it may not,
// and how long those refusals took, as the pages time them.
TEST_F(HostileFigures, AnAllowedCallWhileAFramePostsLargeBodies)
{
    a->at("/dashboard/mail", fill(BIG_BODY_PAGE));
    b->page("flood", fill(FLOOD_FRAME));
    auto app = launch();
    const auto allowed = a->reports().wait("allowed", LOAD_LIMIT);
    ASSERT_TRUE(allowed && allowed->starts_with("allowed ok ")) << allowed.value_or("<none>");
    const auto refused_all = a->reports().wait("refused all", LOAD_LIMIT);
    ASSERT_TRUE(refused_all);
    figure("allowed_call_ms", word_after(*allowed, "ok"), *allowed);
    RecordProperty("allowed_call_without_the_frame_ms", word_after(*allowed, "ms"));
    figure("refused_bodies_ms", word_after(*refused_all, "in"), *refused_all);
}

// The slowest of the mail page's calls while script-made frames lead outside and every hand-off
// to the opener takes two seconds.
TEST_F(HostileFigures, CallsWhileTheOpenerRuns)
{
    slow_opener();
    a->at("/dashboard/mail", fill(FRAMES_PAGE));
    auto app = launch();
    const auto calls = a->reports().wait("calls", LOAD_LIMIT);
    ASSERT_TRUE(calls && calls->starts_with("calls answered ")) << calls.value_or("<none>");
    figure("worst_call_while_opener_ran_ms", word_after(*calls, "worst"), *calls + " ms while the opener ran");
}

// The application's resident memory after a page asked for 600 listeners with 1 MB names and
// 100 more, and the most it held meanwhile.
TEST_F(HostileFigures, ResidentMemoryAfterAListenerFlood)
{
    a->at("/dashboard/mail", fill(LISTENER_FLOOD_PAGE));
    auto app = launch();
    std::optional<PeakResident> peak;
    peak.emplace(app->pid());
    ASSERT_TRUE(a->reports().wait("long names", 100s)) << "the page's long listens did not come back";
    ASSERT_TRUE(a->reports().wait("short names", LOAD_LIMIT));
    const auto peak_bytes = peak->bytes();
    peak.reset();
    const std::string after = megabytes(resident(app->pid()).value_or(0));
    figure("resident_after_listener_flood_mb", after,
        "the app's resident memory after the listener flood: " + after + " MB (at most " + megabytes(peak_bytes)
            + " MB during it)");
    RecordProperty("resident_during_listener_flood_mb", megabytes(peak_bytes));
}

// The slowest of the pings (a quick allowed call every 10 ms) while the page waits, while ten
// reveals of a path of a megabyte are refused, and while ten mebibyte bodies are.
TEST_F(HostileFigures, SlowestPingDuringLongLooks)
{
    a->at("/dashboard/mail", fill(LONG_LOOKS_PAGE));
    auto app = launch();
    for (const char* batch : { "alone", "reveals", "bodies" }) {
        const auto line = a->reports().wait(std::string("figure ") + batch, 60s);
        ASSERT_TRUE(line) << "no figure for " << batch;
        figure(std::string("slowest_ping_") + batch + "_ms", word_after(*line, "took"), line->substr(7));
        RecordProperty(std::string("answered_") + batch + "_ms", word_after(*line, "in"));
    }
}

// A person's five quick clicks, each asking for ten downloads in ask-each-time mode, up to the
// first save dialog and two seconds of it waiting.
TEST_F(FloodFigures, ClicksAskingForDownloads)
{
    ASSERT_NO_FATAL_FAILURE(launch());
    measure("ask_each_time", "ask-each-time, five clicks", [this] {
        std::string dialog;
        ASSERT_NO_FATAL_FAILURE(click_flood(dialog));
        std::this_thread::sleep_for(2s);
    });
}

// Three hundred downloads into the chosen folder with the mailbox minimised, each announced.
TEST_F(FloodFigures, DownloadsWhileUnfocused)
{
    chosen_folder_setting();
    ASSERT_NO_FATAL_FAILURE(launch());
    measure("downloads_unfocused", "300 downloads while unfocused", [this] {
        ASSERT_NO_FATAL_FAILURE(unfocused_download_flood(300));
        ASSERT_GT(count("downloaded"), 0u) << "nothing was saved";
    });
}

// Three thousand mail notices asked for at once.
TEST_F(FloodFigures, MailNotices)
{
    ASSERT_NO_FATAL_FAILURE(launch());
    measure("mail_notices", "3,000 mail notices", [this] {
        std::string answered;
        ASSERT_NO_FATAL_FAILURE(mail_notice_flood(3000, answered));
        std::this_thread::sleep_for(1s);
    });
}

// What mail_memory answers right after the launch, beside the test's own sum of the resident
// memory of the application and every process below it, listed.
TEST_F(NoticesFigures, MemoryReportAfterLaunch)
{
    launch();
    const std::string answer = order(mail_page, "mail_memory", Json::object());
    ASSERT_TRUE(!answer.empty() && answer.find_first_not_of("0123456789") == std::string::npos) << answer;
    const auto tree = resident_tree(app->pid());
    const std::string reported = megabytes(std::stoull(answer));
    figure("mail_memory_mb", reported,
        "mail_memory answered " + reported + " MB; the processes summed " + megabytes(tree.bytes) + " MB over "
            + std::to_string(tree.processes) + " (pid, bytes, command line):" + tree.listing);
    RecordProperty("summed_resident_mb", megabytes(tree.bytes));
}

// The application's resident memory after 3,000 notices with thread ids of 100 KiB were refused
// and the most it held meanwhile, and its threads before and with twenty notices waiting.
TEST_F(NoticesFigures, ResidentMemoryAfterRefusedNotices)
{
    ASSERT_NO_FATAL_FAILURE(keeping_notices());
    launch();
    const auto threads_before = std::to_string(threads(app->pid()).value_or(0));
    std::optional<PeakResident> peak;
    peak.emplace(app->pid());
    ASSERT_EQ(refused_flood(), R"({"refused a thread id is at most 1024 bytes long":3000})");
    const std::string during = megabytes(peak->bytes());
    peak.reset();
    const std::string after = megabytes(resident(app->pid()).value_or(0));
    ASSERT_NO_FATAL_FAILURE(twenty_five_notices());
    std::this_thread::sleep_for(1s);
    const std::string threads_waiting = std::to_string(threads(app->pid()).value_or(0));
    figure("resident_after_refused_notices_mb", after,
        "the app's resident memory after 3,000 refused notices: " + after + " MB (at most " + during
            + " MB during the flood); threads " + threads_before + " before, " + threads_waiting
            + " with 20 notices waiting");
    RecordProperty("resident_during_refused_notices_mb", during);
    RecordProperty("threads_before", threads_before);
    RecordProperty("threads_with_notices_waiting", threads_waiting);
}

// From a launch of the installed copy to its default-app offer shown (the offer waits 4 s after
// start-up).
TEST_F(DefaultAppFigures, LaunchToTheOffer)
{
    const auto offer = offer_dialog();
    ASSERT_FALSE(offer.empty()) << "no offer";
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    figure(
        "offer_shown_after_ms", std::to_string(ms), "the offer showed " + std::to_string(ms) + " ms after the launch");
}
