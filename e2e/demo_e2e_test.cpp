// End-to-end test of the demo that `./dev run` shows without a mail service: tools/run-demo
// (what `./dev run` hands over to once built) on a private Xvfb display, with the demo mail
// service, the demo build of the application and a stub system opener. The demo service
// prints every answer of the mailbox page, so the test reads what the page saw.

#include "harness.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

using namespace e2e;

namespace {

constexpr auto LIMIT = 30s;

class DemoE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(sandbox.root().empty());
        display = std::make_unique<Display>(true);
        ASSERT_TRUE(display->ok()) << "Xvfb did not start";
    }

    // run-demo BUILD_DIR ARGS..., as `./dev run ARGS...` starts it.
    std::unique_ptr<Driver> demo(const std::vector<std::string>& args = {})
    {
        std::vector<std::string> argv { VELNOR_DEMO_RUN, VELNOR_DEMO_BUILD };
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<Driver>(argv, sandbox.environment(display->name()), sandbox.root().string());
    }

    std::string page_line(Driver& driver, const std::string& command)
    {
        return driver.output().wait("page: " + command + " ", LIMIT).value_or("<no answer from the page>");
    }

    Sandbox sandbox;
    std::unique_ptr<Display> display;
};

// A command whose body another part of the application supplies either answers as the pattern
// says or, in a version without that part, names itself as not available.
::testing::AssertionResult answered(const std::string& line, const std::string& call, const std::string& answer)
{
    const std::string unavailable = "page: " + call + " refused " + call.substr(0, call.find(' '))
        + " is not available in this version of Velnor Mail";
    if (line == unavailable || std::regex_match(line, std::regex(answer)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << line;
}

} // namespace

TEST_F(DemoE2E, DevRunShowsTheDemoMailboxWhosePageCallsEachKindOfCommand)
{
    const auto held = sandbox.root() / "notes.txt";
    {
        std::ofstream out(held);
        out << "twelve bytes";
    }
    auto first = demo({ held.string() });
    ASSERT_TRUE(first->output().wait("service: the demo mail service is at https://127.0.0.1:", LIMIT))
        << "the demo service did not start";

    // Synchronous, on the main thread: the unread count of the demo inbox goes to the badge.
    EXPECT_EQ(page_line(*first, "mail_unread"), "page: mail_unread {\"count\":3} answered null");

    // Asynchronous, on the shell's runtime: the memory report.
    EXPECT_TRUE(answered(page_line(*first, "mail_memory"), "mail_memory", "page: mail_memory answered [0-9]+"));

    // Raw bytes: the file given on the command line is waiting, and the page reads its bytes.
    const std::string taken = page_line(*first, "mail_take_files");
    EXPECT_TRUE(answered(
        taken, "mail_take_files", R"(page: mail_take_files answered \[\{"token":"f1","name":"notes.txt"\}\])"));
    if (taken.find(" answered ") != std::string::npos) {
        EXPECT_EQ(page_line(*first, "mail_read_file"), "page: mail_read_file {\"token\":\"f1\"} answered 12 bytes");
    }

    // An event: a second `./dev run` with a mailto: link finds the demo running, hands the link
    // to the running application and ends; the page receives it.
    auto second = demo({ "mailto:ada@example.com?subject=Hi" });
    EXPECT_EQ(second->wait_exit(LIMIT), 0);
    EXPECT_TRUE(second->output().contains("run-demo: the demo mail service is already running"));
    EXPECT_EQ(first->output().wait("page: event velnor://mailto", LIMIT).value_or("<none>"),
        "page: event velnor://mailto \"mailto:ada@example.com?subject=Hi\"");

    std::filesystem::create_directories(VELNOR_E2E_SHOTS);
    run({ "import", "-window", "root", std::string(VELNOR_E2E_SHOTS) + "/demo-mailbox.png" },
        sandbox.environment(display->name()));
}
