// End-to-end tests of the GTK shell: the driver program on a private Xvfb display, talking to a
// loopback HTTPS test service whose certificate only the end-to-end build trusts.

#include "desktop_test.hpp"
#include "notice_service.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <regex>
#include <thread>

using namespace e2e;

namespace {

// A bound, not a goal: pages load in seconds, but a busy machine (a parallel build, ctest -j)
// can hold WebKit back for many.
constexpr auto LOAD_LIMIT = 60s;

// Every test page reports through the test service.
const char* REPORT_JS = "const report = t => fetch('{A}/report', { method: 'POST', body: String(t) });\n";

// `a` is the origin the permission table grants.
class ShellE2E : public TwoServicesTest {
protected:
    bool window_manager() const override { return false; }

    std::string fill(const std::string& html) const
    {
        return TwoServicesTest::fill(replace_all(html, "{REPORT}", REPORT_JS));
    }

    void local_page(const std::string& name, const std::string& html)
    {
        std::ofstream(sandbox.root() / "assets" / name) << fill(html);
    }

    std::unique_ptr<Driver> launch(
        std::vector<std::string> args, const std::string& cwd = "", std::optional<Environment> environment = {})
    {
        std::vector<std::string> full { VELNOR_E2E_DRIVER, "--identifier", "io.velnor.e2e", "--title", "E2E",
            "--service", a->origin(), "--allow", b->origin(), "--assets", (sandbox.root() / "assets").string(),
            "--download-dir", (sandbox.root() / "downloads").string() };
        full.insert(full.end(), args.begin(), args.end());
        return std::make_unique<Driver>(full, environment.value_or(env()), cwd);
    }

    std::string visible_window(const std::string& label)
    {
        const auto found = windows("^E2E " + label + "$");
        return found.empty() ? "" : found[0];
    }

    std::string geometry(const std::string& window)
    {
        return trimmed(run({ "xdotool", "getwindowgeometry", window }, env()));
    }

    void screenshot(const std::string& name) { DesktopTest::screenshot(name + ".png"); }
};

class ShellE2EWithWindowManager : public ShellE2E {
protected:
    bool window_manager() const override { return true; }
};

int count(Lines& lines, const std::string& prefix)
{
    int n = 0;
    for (const auto& line : lines.all())
        n += line.rfind(prefix, 0) == 0;
    return n;
}

// What a failed test shows: the driver's lines and the pages' reports.
std::string dump(Driver& driver, Service& service)
{
    std::string text = "driver:\n";
    for (const auto& line : driver.output().all())
        text += "  " + line + "\n";
    text += "reports:\n";
    for (const auto& line : service.reports().all())
        text += "  " + line + "\n";
    return text;
}

} // namespace

TEST_F(ShellE2EWithWindowManager, HiddenWindowShowsAfterItsFirstLoad)
{
    a->page("plain", "<title>plain</title><p style='font:40px sans-serif'>The first page has loaded.</p>");
    auto driver = launch({ "--hidden", "--url", a->origin() + "/slow?ms=1500&page=plain" });
    ASSERT_TRUE(driver->output().wait("BUILT main visible=0", LOAD_LIMIT));
    // The page is still on its way: the window exists but is not shown.
    EXPECT_EQ(visible_window("main"), "");
    ASSERT_TRUE(driver->output().wait("SHOWN main", LOAD_LIMIT));
    auto loaded = driver->output().wait("LOADED main", 0ms);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, "LOADED main " + a->origin() + "/slow?ms=1500&page=plain");
    EXPECT_NE(wait_window("^E2E main$", 5s), "");
    screenshot("hidden-window-shown");
}

TEST_F(ShellE2E, LocalPageCallsAnAllowedCommand)
{
    local_page("index.html", R"(<script>{REPORT}
velnor.invoke('probe', { from: 'local' }).then(a => report('local ok ' + a.label), e => report('local refused ' + e));
</script>)");
    auto driver = launch({});
    auto report = a->reports().wait("local", LOAD_LIMIT);
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, "local ok main");
    EXPECT_TRUE(driver->output().wait("RAN probe {\"from\":\"local\"}", 2s));
}

TEST_F(ShellE2E, FramesAndOtherOriginsAreRefused)
{
    const std::string child = R"(<script>{REPORT}
report('NAME api ' + typeof window.velnor);
fetch('velnor-ipc://localhost/probe', { method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: '{"from":"NAME"}' })
  .then(r => r.text()).then(t => report('NAME answer ' + t), e => report('NAME failed ' + e));
</script>)";
    b->page("child", fill(replace_all(child, "NAME", "cross-origin")));
    std::string data_frame = fill(replace_all(child, "NAME", "data"));
    std::string encoded;
    for (unsigned char c : data_frame) {
        char escape[4];
        std::snprintf(escape, sizeof escape, "%%%02X", c);
        encoded += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(escape);
    }
    a->page("frames",
        fill(R"(<script>{REPORT}
velnor.invoke('probe', { from: 'top' }).then(a => report('top ok ' + a.label), e => report('top refused ' + e));
</script>
<iframe src="{B}/page/child"></iframe>
<iframe src="data:text/html,)"
            + encoded + R"("></iframe>
<iframe sandbox="allow-scripts" srcdoc="<script>fetch('velnor-ipc://localhost/probe',{method:'POST',headers:{'Content-Type':'application/json'},body:'{}'}).then(r=>r.text()).then(t=>fetch('{A}/report',{method:'POST',body:'sandboxed answer '+t}))</script>"></iframe>)"));
    b->page("outsider", fill(R"(<script>{REPORT}
velnor.invoke('probe', { from: 'outsider' }).then(a => report('outsider ok'), e => report('outsider refused ' + e));
</script>)"));

    auto driver = launch({ "--url", a->origin() + "/page/frames" });
    auto ran = [](Driver& d) {
        std::vector<std::string> bodies;
        for (const auto& line : d.output().all()) {
            if (line.rfind("RAN", 0) == 0)
                bodies.push_back(line);
        }
        return bodies;
    };
    const std::string refusal = "\"Command probe not allowed by ACL\"";
    auto& reports = a->reports();
    EXPECT_EQ(reports.wait("top", LOAD_LIMIT).value_or("<none>"), "top ok main");
    EXPECT_EQ(reports.wait("cross-origin answer", LOAD_LIMIT).value_or("<none>"), "cross-origin answer " + refusal);
    EXPECT_EQ(reports.wait("data answer", LOAD_LIMIT).value_or("<none>"), "data answer " + refusal);
    EXPECT_EQ(reports.wait("sandboxed answer", LOAD_LIMIT).value_or("<none>"), "sandboxed answer " + refusal);
    // The page API object lives in the top-level document only.
    EXPECT_EQ(reports.wait("cross-origin api", 0ms).value_or("<none>"), "cross-origin api undefined");
    EXPECT_EQ(reports.wait("data api", 0ms).value_or("<none>"), "data api undefined");

    // Only the granted top-level page reached a command's body.
    EXPECT_EQ(ran(*driver), std::vector<std::string> { "RAN probe {\"from\":\"top\"}" });
    driver.reset();

    // The same window on an address the table does not grant.
    auto outsider = launch({ "--url", b->origin() + "/page/outsider" });
    EXPECT_EQ(
        reports.wait("outsider", LOAD_LIMIT).value_or("<none>"), "outsider refused Command probe not allowed by ACL");
    EXPECT_EQ(ran(*outsider), std::vector<std::string> {});
}

TEST_F(ShellE2E, RawAnswerOf25MegabytesArrivesIntact)
{
    local_page("index.html", R"(<script>{REPORT}
const size = 25 * 1024 * 1024;
const started = performance.now();
velnor.invoke('bytes', { size }).then(buffer => {
  const ms = performance.now() - started;
  const bytes = new Uint8Array(buffer);
  let intact = bytes.length === size;
  for (let i = 0; intact && i < bytes.length; i++)
    if (bytes[i] !== ((i * 31 + 7) & 255)) intact = false;
  report('bytes ' + (intact ? 'intact' : 'damaged') + ' ' + bytes.length + ' ' + ms.toFixed(0) + 'ms');
}, e => report('bytes refused ' + e));
</script>)");
    auto driver = launch({});
    auto report = a->reports().wait("bytes", LOAD_LIMIT);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->rfind("bytes intact 26214400 ", 0) == 0) << *report;
    std::cout << "[ figure ] 25 MiB raw answer into an ArrayBuffer: " << report->substr(22) << "\n";
}

TEST_F(ShellE2E, RefusedNavigationsGoToTheSystemOpener)
{
    a->page("nav", fill(R"(<iframe src="https://frame.invalid/inner"></iframe>
<script>
setTimeout(() => { location.href = '{A}/redirect?to=' + encodeURIComponent('https://redirected.invalid/x'); }, 300);
setTimeout(() => { location.href = 'https://top.invalid/page'; }, 1200);
</script>)"));
    auto driver = launch({ "--url", a->origin() + "/page/nav" });
    for (const char* url :
        { "https://frame.invalid/inner", "https://redirected.invalid/x", "https://top.invalid/page" })
        EXPECT_TRUE(driver->output().wait(std::string("HANDED ") + url, LOAD_LIMIT)) << url;
    // The opener was run with the URL as its one argument.
    const auto opened = sandbox.opened_until([](const auto& lines) { return lines.size() >= 3; }, 10s);
    for (const char* url :
        { "https://frame.invalid/inner", "https://redirected.invalid/x", "https://top.invalid/page" })
        EXPECT_NE(std::find(opened.begin(), opened.end(), url), opened.end()) << url;
}

TEST_F(ShellE2E, SecondLaunchHandsOverAndExitsWithoutAWindow)
{
    auto first = launch({ "--single-instance" });
    ASSERT_TRUE(first->output().wait("BUILT main", LOAD_LIMIT));
    auto second
        = launch({ "--single-instance", "mailto:someone@example.com?subject=Hello%20there" }, sandbox.root().string());
    EXPECT_EQ(second->wait_exit(10s), 0);
    EXPECT_EQ(count(second->output(), "READY"), 0);
    EXPECT_EQ(count(second->output(), "BUILT"), 0);
    auto handed = first->output().wait("SECOND ", 10s);
    ASSERT_TRUE(handed);
    EXPECT_NE(handed->find("SECOND " + sandbox.root().string() + " ["), std::string::npos) << *handed;
    EXPECT_NE(handed->find("\"mailto:someone@example.com?subject=Hello%20there\"]"), std::string::npos) << *handed;
    EXPECT_NE(handed->find(VELNOR_E2E_DRIVER), std::string::npos) << *handed;
}

TEST_F(ShellE2E, EventsReachListeningPagesAsData)
{
    local_page("index.html", R"(<script>{REPORT}
velnor.listen('velnor://ping', e => report('event ' + e.event + ' ' + JSON.stringify(e.payload)))
  .then(() => velnor.invoke('emit', { event: 'velnor://ping',
                                      payload: { text: 'quote " <\/script> \u2028 \'); report(\'escaped', n: 1 } }))
  .catch(e => report('listen refused ' + e));
</script>)");
    auto driver = launch({});
    auto event = a->reports().wait("event", LOAD_LIMIT);
    ASSERT_TRUE(event) << dump(*driver, *a);
    EXPECT_EQ(
        *event, "event velnor://ping {\"text\":\"quote \\\" </script> \xe2\x80\xa8 '); report('escaped\",\"n\":1}");
    EXPECT_FALSE(a->reports().wait("escaped", 500ms));
}

TEST_F(ShellE2E, DownloadGoesWhereTheHandlerSaysAndIsNoPageLoad)
{
    auto driver = launch({ "--hidden", "--url", a->origin() + "/download?name=report.txt" });
    EXPECT_TRUE(driver->output().wait("DOWNLOAD-REQUESTED " + a->origin() + "/download?name=report.txt", LOAD_LIMIT));
    const auto target = sandbox.root() / "downloads" / "report.txt";
    auto finished = driver->output().wait("DOWNLOAD-FINISHED", LOAD_LIMIT);
    ASSERT_TRUE(finished);
    EXPECT_EQ(*finished, "DOWNLOAD-FINISHED 1 " + target.string());
    std::ifstream in(target);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "download body of report.txt\n");
    // The load that became a download showed no page, so the hidden window stays hidden.
    EXPECT_FALSE(driver->output().wait("SHOWN", 1s));
    EXPECT_EQ(count(driver->output(), "LOADED"), 0);
}

TEST_F(ShellE2E, DownloadNeverReplacesAFileThatIsAlreadyAtItsDestination)
{
    // The driver's handler names the destination without looking, as if the file had appeared
    // between the application's free-name test and the start of writing.
    const auto target = sandbox.root() / "downloads" / "report.txt";
    std::ofstream(target) << "an older report\n";
    auto driver = launch({ "--hidden", "--url", a->origin() + "/download?name=report.txt" });
    EXPECT_TRUE(driver->output().wait("DOWNLOAD-REQUESTED " + a->origin() + "/download?name=report.txt", LOAD_LIMIT));
    // Nothing was written, so there is no finish for the handler to clean up after.
    EXPECT_FALSE(driver->output().wait("DOWNLOAD-FINISHED", 2s));
    std::ifstream in(target);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "an older report\n");
}

TEST_F(ShellE2EWithWindowManager, KeptGeometrySurvivesARestartOthersDoNot)
{
    local_page("index.html", "<p>geometry</p>");
    const std::vector<std::string> args { "--keep-state", "main", "--second", "other-1=velnor://localhost/index.html" };
    auto first = launch(args);
    ASSERT_TRUE(first->output().wait("LOADED main", LOAD_LIMIT));
    ASSERT_TRUE(first->output().wait("LOADED other-1", LOAD_LIMIT));
    const std::string main_window = visible_window("main"), other_window = visible_window("other-1");
    ASSERT_NE(main_window, "");
    ASSERT_NE(other_window, "");
    const std::string default_geometry = geometry(other_window);
    for (const auto& window : { main_window, other_window }) {
        run({ "xdotool", "windowsize", "--sync", window, "640", "480" }, env());
        run({ "xdotool", "windowmove", "--sync", window, "150", "120" }, env());
    }
    const std::string moved = geometry(main_window);
    ASSERT_NE(moved, default_geometry);
    // The state file follows moves after a short pause; the quit writes it again.
    const auto file = sandbox.root() / "config" / "io.velnor.e2e" / ".window-state.json";
    for (auto until = Clock::now() + 5s; Clock::now() < until; std::this_thread::sleep_for(50ms)) {
        std::ifstream in(file);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.find("\"width\": 640") != std::string::npos)
            break;
    }
    first.reset();

    auto second = launch(args);
    ASSERT_TRUE(second->output().wait("LOADED main", LOAD_LIMIT));
    ASSERT_TRUE(second->output().wait("LOADED other-1", LOAD_LIMIT));
    std::this_thread::sleep_for(300ms); // let the window manager place both
    EXPECT_EQ(geometry(visible_window("main")), moved);
    // The window manager places a window without kept state where it likes; its size is the
    // one it was built with.
    auto size_of = [](const std::string& text) { return text.substr(text.find("Geometry:")); };
    EXPECT_EQ(size_of(geometry(visible_window("other-1"))), size_of(default_geometry));
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("other-1"), std::string::npos);
}

TEST_F(ShellE2E, AWindowStateThatCannotBeSavedLeavesNothingBehind)
{
    local_page("index.html", "<p>state</p>");
    // A folder where the state file goes: every save of the state fails.
    const auto folder = sandbox.root() / "config" / "io.velnor.e2e";
    std::filesystem::create_directories(folder / ".window-state.json");
    std::ofstream(folder / ".window-state.json" / "kept") << "kept";
    auto driver = launch({ "--keep-state", "main" });
    ASSERT_TRUE(driver->output().wait("LOADED main", LOAD_LIMIT));
    driver.reset(); // ended as a user's quit is, which saves the state
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string> { ".window-state.json" });
    std::ifstream in(folder / ".window-state.json" / "kept");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");
}

TEST_F(ShellE2EWithWindowManager, DialogsAnswerAndAClosedOneIsACancel)
{
    const std::string folder = (sandbox.root() / "downloads").string();
    local_page("index.html", R"(<script>{REPORT}
const ask = () => velnor.invoke('shell:dialog|message',
    { title: 'Question', message: 'Keep going?', okLabel: 'Keep_going', cancelLabel: 'Stop' });
ask().then(first => { report('first ' + first); return ask(); })
  .then(second => { report('second ' + second); return velnor.invoke('save', { folder: 'FOLDER' }); })
  .then(saved => { report('saved ' + saved); return velnor.invoke('save', { folder: 'FOLDER' }); })
  .then(saved => report('cancelled ' + saved))
  .catch(e => report('failed ' + e));
</script>)");
    local_page("index.html",
        replace_all(
            [&] {
                std::ifstream in(sandbox.root() / "assets" / "index.html");
                return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            }(),
            "FOLDER", folder));
    auto driver = launch({});
    auto press = [&](const std::string& title, const std::string& key, const std::string& shot = "") {
        const std::string window = wait_window(title, LOAD_LIMIT);
        ASSERT_NE(window, "") << "no dialog titled " << title << "\n" << dump(*driver, *a);
        run({ "xdotool", "windowactivate", "--sync", window }, env());
        if (!shot.empty())
            screenshot(shot);
        run({ "xdotool", "key", "--clearmodifiers", key }, env());
    };
    // The OK button is the default; Escape closes the dialog without an answer.
    press("^Question$", "Return", "message-dialog");
    EXPECT_EQ(a->reports().wait("first", LOAD_LIMIT).value_or("<none>"), "first true");
    press("^Question$", "Escape");
    EXPECT_EQ(a->reports().wait("second", LOAD_LIMIT).value_or("<none>"), "second false");
    press("^Save demo$", "Return", "save-dialog");
    EXPECT_EQ(a->reports().wait("saved", LOAD_LIMIT).value_or("<none>"), "saved " + folder + "/picked.txt");
    press("^Save demo$", "Escape");
    EXPECT_EQ(a->reports().wait("cancelled", LOAD_LIMIT).value_or("<none>"), "cancelled null");
}

TEST_F(ShellE2E, WithoutANotificationServiceANoticeIsNotClicked)
{
    local_page("index.html", R"(<script>{REPORT}
velnor.invoke('notify', {}).then(() => report('posted'), e => report('refused ' + e));
</script>)");
    auto driver = launch({});
    EXPECT_EQ(a->reports().wait("posted", LOAD_LIMIT).value_or("<none>"), "posted");
    EXPECT_TRUE(driver->output().wait("NOTIFIED 0", LOAD_LIMIT));
}

TEST_F(ShellE2E, AClickThatComesBeforeTheNoticesIdIsNotLost)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok()) << "no private session bus";
    // Each notice is clicked and closed the moment it is posted, and the reply that gives it its
    // id comes a moment later: the answers reach the application before the notice's id does, as
    // they do when the application is held up while a person clicks.
    NoticeService server(bus.address(), true, { .answer_before_reply = true });
    ASSERT_TRUE(server.ok()) << "the notification server did not start";
    // Two notices: the first also sets up the connection to the server, the second finds it made.
    local_page("index.html", R"(<script>{REPORT}
velnor.invoke('notify', {}).then(() => velnor.invoke('notify', {})).then(() => report('posted'),
    e => report('refused ' + e));
</script>)");
    auto driver = launch({}, "", bus.environment(env()));
    EXPECT_EQ(a->reports().wait("posted", LOAD_LIMIT).value_or("<none>"), "posted");
    for (auto until = Clock::now() + LOAD_LIMIT; count(driver->output(), "NOTIFIED") < 2 && Clock::now() < until;)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(count(driver->output(), "NOTIFIED 1"), 2) << dump(*driver, *a);
}

TEST_F(ShellE2EWithWindowManager, EditingKeysReachThePageMenuAcceleratorsReachTheMenu)
{
    local_page("index.html", R"(<input id="field" autofocus>
<script>{REPORT}
const field = document.getElementById('field');
field.addEventListener('input', () => report('value [' + field.value + ']'));
document.addEventListener('keydown', e => { if (e.ctrlKey) report('key ctrl+' + e.key.toLowerCase()); });
</script>)");
    auto driver = launch({});
    ASSERT_TRUE(driver->output().wait("LOADED main", LOAD_LIMIT));
    const std::string window = wait_window("^E2E main$", 5s);
    ASSERT_NE(window, "");
    run({ "xdotool", "windowactivate", "--sync", window }, env());
    run({ "xdotool", "type", "abc" }, env());
    ASSERT_TRUE(a->reports().wait("value [abc]", LOAD_LIMIT)) << dump(*driver, *a);
    // Select all and cut belong to the text field, not to the menu bar's Edit items.
    run({ "xdotool", "key", "--clearmodifiers", "ctrl+a", "ctrl+x" }, env());
    EXPECT_TRUE(a->reports().wait("value []", LOAD_LIMIT)) << dump(*driver, *a);
    // The page saw the keys themselves: no accelerator took them on the way.
    EXPECT_TRUE(a->reports().wait("key ctrl+a", LOAD_LIMIT));
    EXPECT_TRUE(a->reports().wait("key ctrl+x", LOAD_LIMIT));
    // An application item's accelerator goes to the application as a menu event.
    run({ "xdotool", "key", "--clearmodifiers", "ctrl+shift+h" }, env());
    EXPECT_TRUE(driver->output().wait("MENU hello", LOAD_LIMIT));
    EXPECT_FALSE(a->reports().wait("key ctrl+h", 300ms));
}
