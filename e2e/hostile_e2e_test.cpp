// End-to-end tests of the application under hostile pages, peers and arguments: a frame of
// another origin that posts a large body, script-made frames that lead outside, a page that
// floods the shell with listeners, asks for long looks at paths or for folder pickers, a peer
// that holds the single-instance socket, and the toolkit's own options on the command line.

#include "hostile_fixture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>

using namespace e2e;

namespace {

// The shell lets a window hand this many URLs a minute to the opener without a user's action.
constexpr std::size_t UNPROMPTED_HAND_OFFS = 3;
const std::string TITLE = "^Velnor Mail [0-9.]+$";

// A socket of our own on the path the application uses for its single instance.
class Socket {
public:
    explicit Socket(const std::filesystem::path& path)
        : fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    }
    ~Socket()
    {
        if (fd >= 0)
            close(fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    bool connect_to() { return connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0; }
    bool listen_on(int backlog = 8)
    {
        return bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, backlog) == 0;
    }

    int fd;
    sockaddr_un address { AF_UNIX, {} };
};

} // namespace

TEST_F(HostileE2E, ALargeBodyFromAFrameThatMayCallNothingIsRefusedWhileTheMailPageIsAnswered)
{
    a->at("/dashboard/mail", fill(BIG_BODY_PAGE));
    b->page("flood", fill(FLOOD_FRAME));
    auto app = launch();
    auto& reports = a->reports();
    const auto refused_first = reports.wait("refused first", LOAD_LIMIT);
    EXPECT_EQ(
        refused_first.value_or("<none>"), "refused first 403 Forbidden \"Command mail_unread not allowed by ACL\"");
    const auto allowed = reports.wait("allowed", LOAD_LIMIT);
    ASSERT_TRUE(allowed) << "the mail page's call was never answered";
    EXPECT_TRUE(allowed->starts_with("allowed ok ")) << *allowed;
    const auto refused_all = reports.wait("refused all", LOAD_LIMIT);
    ASSERT_TRUE(refused_all);
    // The allowed call, made while the refused posts were in flight, was answered first.
    const auto all = reports.all();
    const auto position
        = [&](const std::string& line) { return std::find(all.begin(), all.end(), line) - all.begin(); };
    EXPECT_LT(position(*allowed), position(*refused_all));
    EXPECT_EQ(
        reports.wait("oversized", LOAD_LIMIT).value_or("<none>"), "oversized refused the call's body is too large");
}

TEST_F(HostileE2E, ScriptMadeFramesToOutsideHostsAreBoundedAndAClickIsHandedOff)
{
    slow_opener();
    a->at("/dashboard/mail", fill(FRAMES_PAGE));
    auto app = launch();
    const auto calls = a->reports().wait("calls", LOAD_LIMIT);
    ASSERT_TRUE(calls) << "the mail page's calls did not come back";
    EXPECT_TRUE(calls->starts_with("calls answered 20 ")) << *calls;

    const std::string mail = wait_window(TITLE, LOAD_LIMIT);
    ASSERT_FALSE(mail.empty());
    run({ "xdotool", "windowactivate", "--sync", mail }, env());
    run({ "xdotool", "mousemove", "--window", mail, "400", "400", "click", "1" }, env());

    const std::string clicked = "https://clicked.example/link?from=click";
    const auto opened = sandbox.opened_until(
        [&](const auto& lines) { return std::find(lines.begin(), lines.end(), clicked) != lines.end(); }, 20s);
    EXPECT_NE(std::find(opened.begin(), opened.end(), clicked), opened.end()) << "the click was not handed off";
    const auto frames = std::count_if(
        opened.begin(), opened.end(), [](const std::string& line) { return line.starts_with("https://frame"); });
    EXPECT_GE(frames, 1);
    EXPECT_LE(static_cast<std::size_t>(frames), UNPROMPTED_HAND_OFFS);
}

namespace {

const char* MAILTO_PAGE = R"(<!doctype html><title>mail</title>
<p>Test mail service: dashboard</p>
<script>
const report = t => fetch('{A}/report', { method: 'POST', body: String(t) });
report('at ' + location.search);
velnor.listen('velnor://mailto', e => report('mailto ' + e.payload)).then(() => report('listening'));
</script>)";

} // namespace

TEST_F(HostileE2E, AListenerFloodIsRefusedAndTheListenerThePageHeldStillHears)
{
    a->at("/dashboard/mail", fill(LISTENER_FLOOD_PAGE));
    auto app = launch();
    const auto long_names = a->reports().wait("long names", 100s);
    ASSERT_TRUE(long_names) << "the page's long listens did not come back";
    EXPECT_EQ(*long_names,
        "long names {\"refused invalid args `event` for command `listen`: an event name is at most 256 bytes\":600}");
    const auto short_names = a->reports().wait("short names", LOAD_LIMIT);
    ASSERT_TRUE(short_names);
    // The page listened for mailto first: 63 more fill its 64.
    EXPECT_EQ(*short_names,
        "short names {\"listening\":63,"
        "\"refused a page listens with at most 64 listeners; unlisten one first\":37}");

    // What the page held before the flood still hears its event.
    auto second = launch({ "mailto:kept@example.com" });
    EXPECT_EQ(second->wait_exit(15s), 0);
    EXPECT_EQ(a->reports().wait("mailto", LOAD_LIMIT).value_or("<none>"), "mailto mailto:kept@example.com");
}

TEST_F(HostileE2E, APeerHoldingTheSocketDoesNotKeepASecondLaunchFromTheFirst)
{
    a->at("/dashboard/mail", fill(MAILTO_PAGE));
    auto first = launch();
    ASSERT_TRUE(a->reports().wait("listening", LOAD_LIMIT));

    // A same-user peer that connects and then sends a byte now and then, never finishing.
    Socket silent(socket_path());
    ASSERT_TRUE(silent.connect_to());
    std::atomic<bool> stop = false;
    std::thread trickle([&] {
        for (int i = 0; i < 40 && !stop; ++i) {
            (void)send(silent.fd, "x", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(250ms);
        }
    });
    auto second = launch({ "mailto:late@example.com" });
    EXPECT_EQ(second->wait_exit(15s), 0);
    EXPECT_EQ(a->reports().wait("mailto", LOAD_LIMIT).value_or("<none>"), "mailto mailto:late@example.com");
    stop = true;
    trickle.join();
}

TEST_F(HostileE2E, ASecondLaunchThatNoInstanceAnswersSaysSoAndFails)
{
    // Something listens on the socket but never takes a connection's message.
    Socket deaf(socket_path());
    ASSERT_TRUE(deaf.listen_on());
    auto second = launch({ "mailto:lost@example.com" });
    const auto status = second->wait_exit(20s);
    ASSERT_TRUE(status) << "the second launch hung";
    EXPECT_NE(*status, 0);
    const auto said = second->output().wait("Velnor Mail: ", 5s);
    EXPECT_EQ(
        said.value_or("<nothing>"), "Velnor Mail: the running instance did not take the launch arguments within 5 s");
}

TEST_F(HostileE2E, ASecondLaunchThatIsNeverAcceptedSaysSoAndFails)
{
    // Something listens, but its one queued connection is never taken: no other gets in.
    Socket deaf(socket_path());
    ASSERT_TRUE(deaf.listen_on(0));
    Socket queued(socket_path());
    ASSERT_TRUE(queued.connect_to());
    auto second = launch({ "mailto:lost@example.com" });
    const auto status = second->wait_exit(20s);
    ASSERT_TRUE(status) << "the second launch hung";
    EXPECT_NE(*status, 0);
    EXPECT_EQ(second->output().wait("Velnor Mail: ", 5s).value_or("<nothing>"),
        "Velnor Mail: the running instance did not accept the connection within 5 s");
}

TEST_F(HostileE2E, ALaunchWaitsOutAnotherLaunchsHoldOfTheLockOrFailsClearly)
{
    a->at("/dashboard/mail", fill(MAILTO_PAGE));
    // The launch lock, held here as a launch would that a slow instance holds up.
    const int lock = open((sandbox.root() / "run" / "io.velnor.mail.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);

    // Held for good: the launch gives up, says so and fails.
    auto stuck = launch({ "mailto:stuck@example.com" });
    const auto status = stuck->wait_exit(30s);
    ASSERT_TRUE(status) << "the launch hung";
    EXPECT_NE(*status, 0);
    EXPECT_EQ(stuck->output().wait("Velnor Mail", 5s).value_or("<nothing>"),
        "Velnor Mail: another launch held the single-instance lock for 12 s");

    // Held as long as a launch may take to connect and hand over: the launch waits it out.
    auto waiting = launch({ "mailto:waited@example.com" });
    std::this_thread::sleep_for(8s);
    ASSERT_EQ(flock(lock, LOCK_UN), 0);
    close(lock);
    const auto at = a->reports().wait("at ", LOAD_LIMIT);
    ASSERT_TRUE(at) << "the waiting launch did not start";
    EXPECT_NE(at->find("waited%40example.com"), std::string::npos) << *at;
}

TEST_F(HostileE2E, TheToolkitsOwnOptionsAreTakenAndAMailtoAfterTheSeparatorIsRouted)
{
    a->at("/dashboard/mail", fill(MAILTO_PAGE));
    const std::string display_option = "--display=" + display->name();
    auto first = launch({ "--class=VelnorProbe", display_option, "--", "mailto:first@example.com" });
    const auto at = a->reports().wait("at ", LOAD_LIMIT);
    ASSERT_TRUE(at) << "the application did not start";
    EXPECT_NE(at->find("first%40example.com"), std::string::npos) << *at;
    ASSERT_TRUE(a->reports().wait("listening", LOAD_LIMIT));
    // The toolkit took the class option for its windows.
    EXPECT_FALSE(run({ "xdotool", "search", "--class", "VelnorProbe" }, env()).empty());

    auto second = launch({ display_option, "--class=Other", "--", "mailto:second@example.com" });
    EXPECT_EQ(second->wait_exit(15s), 0);
    EXPECT_EQ(a->reports().wait("mailto", LOAD_LIMIT).value_or("<none>"), "mailto mailto:second@example.com");
}

TEST_F(HostileE2E, ALongRevealPathAndALargeBodyAnswerTheirErrorsWhileTheMailPageKeepsAnswering)
{
    a->at("/dashboard/mail", fill(LONG_LOOKS_PAGE));
    auto app = launch();
    auto& reports = a->reports();
    EXPECT_EQ(reports.wait("alone", LOAD_LIMIT).value_or("<none>"), "alone {\"paused\":1}");
    EXPECT_EQ(reports.wait("reveals", 60s).value_or("<none>"),
        "reveals {\"refused invalid args `path` for command `mail_reveal`: a path is at most 4095 bytes long\":10}");
    EXPECT_EQ(reports.wait("bodies", 60s).value_or("<none>"),
        "bodies 1048576 bytes {\"refused invalid args `count` for command `mail_unread`: invalid type: sequence, "
        "expected u32\":10}");
}

namespace {

// Forty calls for the folder picker at once; the page reports how the first thirty-nine were
// answered, then asks for the memory report, and at last reports the fortieth answer.
const char* PICKERS_PAGE = R"(<!doctype html><title>mail</title>
<p>Test mail service: a page that asks for a folder forty times</p>
<script>
const report = t => fetch('{A}/report', { method: 'POST', body: String(t) });
const counts = {};
let answered = 0;
for (let i = 0; i < 40; ++i) {
  velnor.invoke('mail_choose_download_folder').then(JSON.stringify, e => 'refused ' + e).then(answer => {
    if (++answered === 40) {
      report('last picker ' + answer);
      return;
    }
    counts[answer] = (counts[answer] || 0) + 1;
    if (answered === 39) {
      report('pickers ' + JSON.stringify(counts));
      velnor.invoke('mail_memory').then(m => report('memory ' + typeof m), e => report('memory refused ' + e));
    }
  });
}
</script>)";

} // namespace

TEST_F(HostileE2E, FortyPickerCallsLeaveOnePickerOpenAndTheAppsOwnWorkGoesOn)
{
    a->at("/dashboard/mail", fill(PICKERS_PAGE));
    auto app = launch();
    auto& reports = a->reports();
    EXPECT_EQ(reports.wait("pickers", LOAD_LIMIT).value_or("<none>"), "pickers {\"null\":39}");
    EXPECT_EQ(reports.wait("memory", LOAD_LIMIT).value_or("<none>"), "memory number");
    const std::string picker_title = "^Choose a folder for downloads$";
    const auto shown = wait_windows(picker_title, 1, LOAD_LIMIT);
    ASSERT_FALSE(shown.empty()) << "no picker showed";
    EXPECT_EQ(shown.size(), 1u);

    // A second launch hands its email file over, and its viewer window opens.
    const auto eml = sandbox.root() / "note.eml";
    {
        std::ofstream out(eml, std::ios::binary);
        out << "From: a@example.org\r\nSubject: A note\r\n\r\nHello\r\n";
    }
    auto second = launch({ eml.string() });
    EXPECT_EQ(second->wait_exit(15s), 0);
    EXPECT_FALSE(wait_window("^A note$", LOAD_LIMIT).empty()) << "the second launch's email opened no viewer window";

    // The one picker still answers when the user closes it.
    const std::string picker = shown.front();
    run({ "xdotool", "windowactivate", "--sync", picker }, env());
    run({ "xdotool", "key", "--clearmodifiers", "Escape" }, env());
    EXPECT_EQ(reports.wait("last picker", LOAD_LIMIT).value_or("<none>"), "last picker null");
    EXPECT_TRUE(e2e::windows(env(), picker_title).empty());
}
