// End-to-end tests of what a page may start without a person's press on its window: downloads
// that a frame forces or its responses make, and hand-offs to the system's opener from the
// application's own event deliveries and from the frames one click makes. The application's
// end-to-end build on a private Xvfb display with openbox, the loopback mail service at the
// built-in address and another origin beside it.

#include "app_test.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace e2e;

namespace {

const std::string TITLE = "^Velnor Mail [0-9.]+$";
// What the application lets a window start a minute without a person's press: downloads, and
// URLs handed to the opener.
constexpr std::size_t UNASKED_DOWNLOADS = 3;
constexpr std::size_t UNASKED_HAND_OFFS = 3;

// `a` is the built-in mail service of the end-to-end build, `b` another origin.
class BudgetE2E : public AppServicesTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(AppServicesTest::SetUp());
        ASSERT_EQ(a->port(), VELNOR_E2E_PORT) << "the test service's port is taken";
        chosen_folder_setting();
    }

    std::filesystem::path folder() const { return sandbox.root() / "downloads"; }

    std::size_t saved_files() const
    {
        std::error_code error;
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder(), error), {}));
    }

    std::size_t reported(const std::string& prefix)
    {
        const auto all = a->reports().all();
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [&](const std::string& line) { return line.starts_with(prefix); }));
    }

    // Waits until `done` holds for the reports, or `limit` passed; whether it held.
    bool wait_reports(const std::function<bool()>& done, std::chrono::milliseconds limit = LOAD_LIMIT)
    {
        for (auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(50ms)) {
            if (done())
                return true;
        }
        return done();
    }

    // Clicks the middle of the mailbox window, as a person would.
    void click_mailbox()
    {
        const std::string mail = wait_window(TITLE, LOAD_LIMIT);
        ASSERT_FALSE(mail.empty()) << "no mailbox window";
        run({ "xdotool", "windowactivate", "--sync", mail }, env());
        run({ "xdotool", "mousemove", "--window", mail, "400", "300", "click", "1" }, env());
    }

    static std::size_t count_starting(const std::vector<std::string>& lines, const std::string& prefix)
    {
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
    }
};

// The mail page reports every download event, holds a frame of another origin, and under it a
// service download link covering the page for the test's click.
const char* FLOODED_MAILBOX = R"(<!doctype html><title>mail</title>
<style>html, body { margin: 0; height: 100% } #save { position: fixed; inset: 0; font: 40px sans-serif }</style>
<a id="save" href="/download?name=clicked.txt&download=1">save the report</a>
<script>
const report = t => fetch('/report', { method: 'POST', body: String(t) });
velnor.listen('velnor://downloaded', e => report('downloaded ' + e.payload.name))
  .then(() => velnor.listen('velnor://download-failed', e => report('failed ' + e.payload)))
  .then(() => {
    const frame = document.createElement('iframe');
    frame.src = '{B}/page/flood';
    frame.style.cssText = 'position: fixed; left: 0; top: 0; width: 1px; height: 1px; border: 0';
    document.body.append(frame);
  });
</script>)";

// The frame makes hidden frames: twenty at service links marked as downloads, which the
// application downloads itself, and ten at attachment responses of its own origin.
const char* FLOOD_FRAME = R"(<!doctype html><body><script>
const hidden = src => {
  const frame = document.createElement('iframe');
  frame.src = src;
  frame.style.display = 'none';
  document.body.append(frame);
};
for (let i = 0; i < 20; ++i)
  hidden('{A}/download?name=forced-' + i + '.bin&download=1');
for (let i = 0; i < 10; ++i)
  hidden('/download?name=attached-' + i + '.bin');
fetch('{A}/report', { method: 'POST', body: 'flooding' });
</script>)";

constexpr std::size_t FLOOD = 30;

} // namespace

TEST_F(BudgetE2E, AFramesFloodOfDownloadsSavesTheBudgetAndFailsTheRestWhileAClickStillSavesAtOnce)
{
    a->at("/dashboard/mail", fill(FLOODED_MAILBOX));
    b->page("flood", fill(FLOOD_FRAME));
    auto app = launch();
    ASSERT_TRUE(a->reports().wait("flooding", LOAD_LIMIT)) << "the frame did not load";
    // Every download of the flood ends as saved or failed.
    wait_reports([&] { return reported("downloaded ") + reported("failed ") >= FLOOD; }, 40s);
    std::this_thread::sleep_for(2s); // anything more the flood would save
    const auto saved = reported("downloaded ");
    const auto failed = reported("failed ");
    const std::string events = std::to_string(saved) + " downloaded events, " + std::to_string(failed)
        + " failure events of a flood of " + std::to_string(FLOOD);
    EXPECT_LE(saved, UNASKED_DOWNLOADS) << events;
    EXPECT_LE(saved_files(), UNASKED_DOWNLOADS) << events;
    EXPECT_EQ(saved + failed, FLOOD) << events;
    for (const auto& line : a->reports().all()) {
        if (line.starts_with("failed ")) {
            EXPECT_TRUE(line.starts_with("failed forced-") || line.starts_with("failed attached-")) << line;
        }
    }
    // Nothing of a refused download was left anywhere.
    std::error_code error;
    std::size_t staged = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             sandbox.root() / "cache" / "io.velnor.mail" / "downloading", error)) {
        staged += entry.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(staged, 0u);

    // The person's click on the service's download link saves its file at once, flood or not.
    ASSERT_NO_FATAL_FAILURE(click_mailbox());
    EXPECT_TRUE(a->reports().wait("downloaded clicked.txt", LOAD_LIMIT)) << "the clicked link was not saved";
    EXPECT_EQ(read_file(folder() / "clicked.txt"), "download body of clicked.txt\n");
}

namespace {

// The mail page downloads five files through frames of its own; each "downloaded" event it hears
// leads the page outside and opens an outside window.
const char* HANDLER_MAILBOX = R"(<!doctype html><title>mail</title>
<body>
<script>
const report = t => fetch('/report', { method: 'POST', body: String(t) });
let heard = 0;
velnor.listen('velnor://downloaded', () => {
  const n = ++heard;
  location.href = 'https://navigated.example/' + n;
  window.open('https://opened.example/' + n);
  report('handled ' + n);
}).then(() => {
  for (let i = 0; i < 5; ++i) {
    const frame = document.createElement('iframe');
    frame.src = '/download?name=d' + i + '.bin&download=1';
    frame.style.display = 'none';
    document.body.append(frame);
  }
});
</script>)";

} // namespace

TEST_F(BudgetE2E, NavigationsAndWindowsFromDeliveredEventsWithoutAPressHandOffOnlyTheBudget)
{
    a->at("/dashboard/mail", HANDLER_MAILBOX);
    auto app = launch();
    ASSERT_TRUE(a->reports().wait("handled 1", LOAD_LIMIT)) << "no download was delivered";
    wait_reports([&] { return reported("handled ") >= UNASKED_DOWNLOADS; });
    const auto handled = reported("handled ");
    // Every hand-off the handlers asked for, or as many as reach the opener in a few seconds.
    const auto opened = sandbox.opened_until([&](const auto& lines) { return lines.size() >= 2 * handled; }, 5s);
    EXPECT_GE(handled, 1u);
    EXPECT_EQ(opened.size(), std::min<std::size_t>(2 * handled, UNASKED_HAND_OFFS))
        << handled << " delivered download events asked for " << 2 * handled
        << " hand-offs: " << count_starting(opened, "https://navigated.example/") << " navigations and "
        << count_starting(opened, "https://opened.example/") << " windows reached the opener";
}

namespace {

// Once loaded the page makes five outside frames of its own; a button covering it makes eight
// more when clicked.
const char* FRAMING_MAILBOX = R"(<!doctype html><title>mail</title>
<style>html, body { margin: 0; height: 100% } #frames { position: fixed; inset: 0; font: 40px sans-serif }</style>
<button id="frames">make frames</button>
<script>
const report = t => fetch('/report', { method: 'POST', body: String(t) });
const frames = (name, count) => {
  for (let i = 0; i < count; ++i) {
    const frame = document.createElement('iframe');
    frame.src = 'https://' + name + i + '.example/';
    frame.style.cssText = 'position: fixed; left: 0; bottom: 0; width: 1px; height: 1px; border: 0';
    document.body.appendChild(frame);
  }
};
document.getElementById('frames').addEventListener('click', () => {
  frames('clicked', 8);
  report('clicked');
});
addEventListener('load', () => {
  frames('loaded', 5);
  report('loaded');
});
</script>)";

} // namespace

TEST_F(BudgetE2E, OneClickThatMakesManyOutsideFramesHandsOffOne)
{
    a->at("/dashboard/mail", FRAMING_MAILBOX);
    auto app = launch();
    ASSERT_TRUE(a->reports().wait("loaded", LOAD_LIMIT)) << "the mail page did not load";
    // The frames the page made on its own spend the window's budget.
    auto opened = sandbox.opened_until([](const auto& lines) { return lines.size() >= UNASKED_HAND_OFFS; }, LOAD_LIMIT);
    ASSERT_EQ(count_starting(opened, "https://loaded"), UNASKED_HAND_OFFS);

    ASSERT_NO_FATAL_FAILURE(click_mailbox());
    ASSERT_TRUE(a->reports().wait("clicked", LOAD_LIMIT)) << "the click did not reach the page";
    opened = sandbox.opened_until([](const auto& lines) { return count_starting(lines, "https://clicked") >= 8; }, 5s);
    EXPECT_EQ(count_starting(opened, "https://clicked"), 1u) << "hand-offs of the eight frames one click made";
    EXPECT_EQ(count_starting(opened, "https://loaded"), UNASKED_HAND_OFFS);
}
