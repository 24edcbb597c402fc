#pragma once

// The notices' fixture, shared by their end-to-end tests and by the figures measured of them:
// the application's end-to-end build with the loopback mail service at the built-in address,
// whose mail page runs the commands the test orders, a private session bus with a scripted
// notification service that clicks every notice it is given, and the process table as the test
// reads it.

#include "app_test.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace e2e {

using Json = nlohmann::json;

// The mail page: it names itself with a random id, reports every "velnor://open" it receives,
// then polls "/ask/ID/N" for its N-th order (a JSON object with `command` and `args`), runs the
// command and reports "COMMAND ID ANSWER". An order with `repeat` runs the command that many
// times, fifty at a time, and its ANSWER counts the answers: {"ANSWER": COUNT, ...}.
inline const char* const NOTICES_DASHBOARD = R"(<!doctype html><title>mail</title>
<p style="font:32px sans-serif">Test mail service: notices</p>
<script>
const me = Math.random().toString(36).slice(2, 10);
const report = t => fetch('/report', { method: 'POST', body: String(t) });
const pause = ms => new Promise(done => setTimeout(done, ms));
const run = order => velnor.invoke(order.command, order.args).then(JSON.stringify, e => 'refused ' + e);
const repeat = async order => {
  const counts = {};
  for (let at = 0; at < order.repeat; at += 50) {
    const batch = Array.from({ length: Math.min(50, order.repeat - at) }, () => run(order));
    for (const answer of await Promise.all(batch))
      counts[answer] = (counts[answer] || 0) + 1;
  }
  return JSON.stringify(counts);
};
velnor.listen('velnor://open', e => report('open ' + me + ' ' + JSON.stringify(e.payload)))
  .then(async () => {
    report('page ' + me);
    for (let n = 1; ; n++) {
      let order = null;
      while (!order) {
        const answer = await fetch('/ask/' + me + '/' + n);
        if (answer.ok) order = await answer.json(); else await pause(100);
      }
      const answer = order.repeat ? await repeat(order) : await run(order);
      report(order.command + ' ' + me + ' ' + answer);
    }
  }, e => report('listen refused ' + e));
</script>)";

// ---- the process table as the test reads it -----------------------------------------------------

// Every process's parent, from "PPid:" of /proc/PID/status.
inline std::map<int, int> parents()
{
    std::map<int, int> result;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "status");
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("PPid:", 0) == 0) {
                result[std::stoi(name)] = std::stoi(line.substr(5));
                break;
            }
        }
    }
    return result;
}

// `root` and every process below it.
inline std::set<int> descendants(int root)
{
    const auto parent_of = parents();
    std::set<int> tree { root };
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [child, parent] : parent_of)
            if (tree.count(parent) && tree.insert(child).second)
                grew = true;
    }
    return tree;
}

inline std::string command_line(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::replace(text.begin(), text.end(), '\0', ' ');
    return trimmed(text);
}

// The resident memory of a process and every process below it, as the process table has it now.
struct ResidentTree {
    std::uint64_t bytes = 0;
    std::size_t processes = 0;
    std::string listing; // "\n  PID BYTES COMMAND LINE" per process
};

inline ResidentTree resident_tree(int root)
{
    ResidentTree tree;
    for (int pid : descendants(root)) {
        const auto bytes = resident(pid).value_or(0);
        tree.bytes += bytes;
        ++tree.processes;
        tree.listing += "\n  " + std::to_string(pid) + " " + std::to_string(bytes) + " " + command_line(pid);
    }
    return tree;
}

class NoticesE2E : public SessionBusTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SessionBusTest::SetUp());
        service->at("/dashboard/mail", NOTICES_DASHBOARD);
        notices = std::make_unique<NoticeService>(bus.address(), true);
        ASSERT_TRUE(notices->ok()) << "the notification service did not start";
    }

    // The id of the next mail page that starts, from report `from` on.
    std::string next_page(std::size_t from)
    {
        auto line = service->reports().wait("page ", LOAD_LIMIT, from);
        return line ? line->substr(5) : std::string();
    }

    void launch()
    {
        app = SessionBusTest::launch();
        mail_page = next_page(0);
        ASSERT_FALSE(mail_page.empty()) << "the mail page did not start";
        const auto shown = window_ids();
        if (!shown.empty())
            mail_window = shown[0];
    }

    // The page `page` runs `command` with `args` as its next order (`repeat` times when more
    // than once); its report of the answer.
    std::string order(const std::string& page, const std::string& command, const Json& args, int repeat = 1,
        std::chrono::milliseconds limit = LOAD_LIMIT)
    {
        const int n = ++m_orders[page];
        const std::size_t from = service->reports().all().size();
        Json asked { { "command", command }, { "args", args } };
        if (repeat > 1)
            asked["repeat"] = repeat;
        service->at("/ask/" + page + "/" + std::to_string(n), asked.dump());
        const std::string prefix = command + " " + page + " ";
        auto line = service->reports().wait(prefix, limit, from);
        return line ? line->substr(prefix.size()) : "<no answer from the page>";
    }

    // The visible mailbox windows, waited for until there are at least `count`.
    std::vector<std::string> window_ids(std::size_t count = 1)
    {
        return wait_windows("^Velnor Mail", count, LOAD_LIMIT);
    }

    std::vector<std::string> opens()
    {
        std::vector<std::string> lines;
        for (const auto& line : service->reports().all()) {
            if (line.rfind("open ", 0) == 0)
                lines.push_back(line);
        }
        return lines;
    }

    // A service that keeps every notice, as the desktop does while nobody looks, in place of
    // the one that clicks them.
    void keeping_notices()
    {
        notices.reset();
        notices = std::make_unique<NoticeService>(bus.address(), false, NoticeService::Options { .answer = false });
        ASSERT_TRUE(notices->ok()) << "the notification service did not start";
    }

    // Three thousand notices, each with a thread id of 100 KiB, asked for at once; the page's
    // tally of the answers.
    std::string refused_flood()
    {
        const Json flood { { "title", "T" }, { "body", "B" }, { "threadId", std::string(100 * 1024, 't') } };
        return order(mail_page, "mail_notify", flood, 3000, 100s);
    }

    // Twenty-five notices with short thread ids, "notice 1" to "notice 25", one after another.
    void twenty_five_notices()
    {
        for (int i = 1; i <= 25; ++i) {
            const std::string name = "notice " + std::to_string(i);
            ASSERT_EQ(
                order(mail_page, "mail_notify", Json { { "title", name }, { "body", "B" }, { "threadId", name } }),
                "null");
        }
    }

    std::unique_ptr<NoticeService> notices;
    std::unique_ptr<Driver> app;
    std::string mail_page;
    std::string mail_window;

private:
    std::map<std::string, int> m_orders;
};

} // namespace e2e
