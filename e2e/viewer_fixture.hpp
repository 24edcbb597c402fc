#pragma once

// The viewer windows' fixture, shared by their end-to-end tests and by the figures measured of
// them: the application's end-to-end build with the loopback mail service at the built-in
// address, whose mail page takes and reads the files handed to it, and what a window shows read
// the way a user would take it: selected and copied.

#include "app_test.hpp"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace e2e {

inline void write_file(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// The mail page of the test service: it takes the held files when it loads and whenever
// "velnor://attach" arrives, reads each one, and reports what it got and how long the read took.
inline const char* const DASHBOARD = R"(<!doctype html><title>mail</title>
<p style="font:32px sans-serif">Test mail service: attachments</p>
<script>
const report = t => fetch('/report', { method: 'POST', body: String(t) });
function fnv1a(bytes) {
  let hash = 0x811c9dc5;
  for (let i = 0; i < bytes.length; i++) {
    hash ^= bytes[i];
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return hash >>> 0;
}
async function take(why) {
  const files = await velnor.invoke('mail_take_files');
  report('taken ' + why + ' ' + JSON.stringify(files));
  for (const file of files) {
    const started = performance.now();
    try {
      const buffer = await velnor.invoke('mail_read_file', { token: file.token });
      const ms = performance.now() - started;
      const isBuffer = buffer instanceof ArrayBuffer;
      report('read ' + file.token + ' ' + isBuffer + ' ' + buffer.byteLength + ' ' +
             fnv1a(new Uint8Array(buffer)) + ' ' + ms.toFixed(1));
    } catch (e) {
      report('refused ' + file.token + ' ' + e);
    }
  }
}
velnor.listen('velnor://attach', () => take('event'))
  .then(() => take('load'), e => report('listen refused ' + e));
</script>)";

// A window's picture as the screen shows it, one RGB triple per pixel.
struct Picture {
    int width = 0;
    int height = 0;
    std::string rgb;

    bool is(int x, int y, unsigned char r, unsigned char g, unsigned char b) const
    {
        const auto at
            = 3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x));
        return static_cast<unsigned char>(rgb[at]) == r && static_cast<unsigned char>(rgb[at + 1]) == g
            && static_cast<unsigned char>(rgb[at + 2]) == b;
    }
};

class ViewerE2E : public BuiltInServiceTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(BuiltInServiceTest::SetUp());
        service->at("/dashboard/mail", DASHBOARD);
    }

    std::vector<std::string> x(std::vector<std::string> argv)
    {
        argv.insert(argv.begin(), "xdotool");
        return lines_of(run(argv, env()));
    }

    // The visible windows whose title matches `title`, once there are `count` of them.
    std::vector<std::string> windows(
        const std::string& title, std::size_t count = 1, std::chrono::milliseconds limit = LOAD_LIMIT)
    {
        return wait_windows(title, count, limit);
    }

    // Clicks at a point of the window (relative to its top left corner).
    void click(const std::string& window, int left, int top)
    {
        x({ "windowactivate", "--sync", window });
        x({ "mousemove", "--window", window, std::to_string(left), std::to_string(top) });
        x({ "click", "1" });
    }

    // The text of what the click at that point focused (the page, or the message frame),
    // selected whole and copied.
    std::string copied_text(const std::string& window, int left, int top)
    {
        // xclip stays behind to serve the emptied clipboard until the page takes it over.
        run({ "sh", "-c", "printf '' | xclip -selection clipboard >/dev/null 2>&1" }, env());
        click(window, left, top);
        x({ "key", "--clearmodifiers", "ctrl+a" });
        x({ "key", "--clearmodifiers", "ctrl+c" });
        std::this_thread::sleep_for(100ms);
        return run({ "xclip", "-o", "-selection", "clipboard" }, env());
    }

    // Waits until the copied text of that point contains `expected`; the last text copied.
    std::string wait_text(const std::string& window, int left, int top, const std::string& expected,
        std::chrono::milliseconds limit = LOAD_LIMIT)
    {
        std::string text;
        for (auto until = Clock::now() + limit; Clock::now() < until;) {
            text = copied_text(window, left, top);
            if (text.find(expected) != std::string::npos)
                break;
        }
        return text;
    }

    void keys(const std::vector<std::string>& names)
    {
        for (const auto& name : names) {
            x({ "key", "--clearmodifiers", name });
            std::this_thread::sleep_for(150ms);
        }
    }

    void shot(const std::string& name) { std::cout << "screenshot: " << screenshot(name) << std::endl; }

    std::vector<std::string> opened(std::size_t count)
    {
        return sandbox.opened_until([count](const auto& lines) { return lines.size() >= count; }, 5s);
    }

    // The window as the screen shows it, kept as a screenshot under `name`.
    Picture picture_of(const std::string& window, const std::string& name)
    {
        const std::filesystem::path path = std::string(VELNOR_E2E_SHOTS) + "/" + name;
        std::filesystem::create_directories(path.parent_path());
        run({ "import", "-window", window, path.string() }, env());
        std::cout << "screenshot: " << path.string() << std::endl;
        Picture picture;
        std::istringstream(run({ "identify", "-format", "%w %h", path.string() }, env())) >> picture.width
            >> picture.height;
        picture.rgb = run({ "convert", path.string(), "-depth", "8", "rgb:-" }, env());
        return picture;
    }

    // A picture made by the test, as PNG bytes.
    std::string picture(const std::string& colour)
    {
        return run({ "convert", "-size", "240x90", "xc:" + colour, "png:-" }, env());
    }
};

// Points in a viewer window (820 × 760, a menu bar at its top): the header, and the message
// frame below it.
constexpr int HEADER_X = 700, HEADER_Y = 50;
constexpr int FRAME_X = 700, FRAME_Y = 700;

} // namespace e2e
