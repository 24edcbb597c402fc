/*
 * Tests the parts of the memory report. The parts are the family walk over a parent map, parsing
 * launchctl listings line by line and whole, running launchctl through a stub on PATH, reading
 * /proc stat and statm text, and summing with total. Most tests feed hand-written text or tables.
 * The WebkitServices tests change PATH for their whole process while a StubPath exists. One test
 * takes a live snapshot next to a spawned child.
 */
#include "memory/memory.hpp"
#include "velnor/testing/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX defines environ, but no header has to declare it, so it is declared here. posix_spawnp
// gives it to the child.
extern char** environ;

using memory::Pid;

namespace {

// ---- the family of a process tree -----------------------------------------------------------

TEST(Family, TreeInAnyOrder)
{
    // The application, a child and a grandchild, whatever ids they have and however the map
    // happens to order them; unrelated processes and the application's own parent stay out.
    std::array<Pid, 5> ids { 10, 20, 30, 40, 50 };
    // Starting from sorted ids, next_permutation visits all 120 orders. So each role takes each
    // id, and the order in which the map iterates changes.
    do {
        const Pid app = ids[0], child = ids[1], grandchild = ids[2], parent = ids[3], stranger = ids[4];
        // The application and the stranger share a parent. A walk that also went upward would
        // wrongly pull in the stranger.
        const memory::ParentMap parents { { grandchild, child }, { child, app }, { app, parent }, { stranger, parent },
            { parent, 1 } };
        EXPECT_EQ(memory::family(parents, app), (std::set<Pid> { app, child, grandchild }));
    } while (std::next_permutation(ids.begin(), ids.end()));
}

TEST(Family, EdgeCases)
{
    // A root that no process names as parent is alone.
    EXPECT_EQ(memory::family({}, 7), std::set<Pid> { 7 });
    // Here 8's parent is 9, not the root, so nothing joins.
    EXPECT_EQ(memory::family({ { 8, 9 } }, 7), std::set<Pid> { 7 });
    // A root missing from the table still gathers its children.
    EXPECT_EQ(memory::family({ { 8, 7 }, { 9, 8 } }, 7), (std::set<Pid> { 7, 8, 9 }));
    // A loop in the table (ids reused while the snapshot was taken) ends.
    EXPECT_EQ(memory::family({ { 8, 9 }, { 9, 8 }, { 7, 9 } }, 8), (std::set<Pid> { 7, 8, 9 }));
    // A long chain, listed deepest first.
    memory::ParentMap chain;
    // Keys 1000 down to 101 each point at the id one below. The root 100 plus 900 descendants
    // gives 901. The family loop repeats its passes until one adds nothing.
    for (Pid pid = 1000; pid > 100; --pid)
        chain[pid] = pid - 1;
    EXPECT_EQ(memory::family(chain, 100).size(), 901u);
}

// ---- the service listing ----------------------------------------------------------------------

struct LineCase {
    const char* name;
    std::string line;
    std::optional<Pid> pid;
};

class ServiceLine : public testing::TestWithParam<LineCase> { };

TEST_P(ServiceLine, Reads)
{
    EXPECT_EQ(memory::service_line(GetParam().line), GetParam().pid);
    // The same line inside a listing gives the same answer.
    const auto listed = memory::parse_services("header\n" + GetParam().line + "\n}");
    EXPECT_EQ(listed, GetParam().pid ? std::vector<Pid> { *GetParam().pid } : std::vector<Pid> {});
}

// Columns split at any white space, including the Unicode row. The first column must be a decimal
// from 1 to 4294967295, with at most one leading +. The third column must start with the exact,
// case-sensitive prefix, final dot included. A trailing carriage return is white space, so it ends
// the third column.
const LineCase LINE_CASES[] = {
    // valid
    { "tab separated", "\t\t812\t0\tcom.apple.WebKit.WebContent", 812 },
    { "spaces", "   812    -    com.apple.WebKit.Networking  ", 812 },
    { "second column anything", "812 (pending) com.apple.WebKit.GPU", 812 },
    { "more columns", "812 0 com.apple.WebKit.WebContent extra words", 812 },
    { "plus sign", "+812 0 com.apple.WebKit.WebContent", 812 },
    { "leading zeros", "000812 0 com.apple.WebKit.WebContent", 812 },
    { "largest id", "4294967295 0 com.apple.WebKit.WebContent", 4294967295u },
    { "prefix alone", "812 0 com.apple.WebKit.", 812 },
    { "carriage return trimmed", "812 0 com.apple.WebKit.WebContent\r", 812 },
    { "unicode white space",
        "812\xC2\xA0"
        "0\xE3\x80\x80"
        "com.apple.WebKit.WebContent",
        812 },
    // skipped
    { "zero", "0 0 com.apple.WebKit.WebContent", std::nullopt },
    { "plus zero", "+0 0 com.apple.WebKit.WebContent", std::nullopt },
    { "dash", "- 0 com.apple.WebKit.WebContent", std::nullopt },
    { "negative", "-812 0 com.apple.WebKit.WebContent", std::nullopt },
    { "two plus signs", "++812 0 com.apple.WebKit.WebContent", std::nullopt },
    { "plus alone", "+ 0 com.apple.WebKit.WebContent", std::nullopt },
    { "beyond 32 bits", "4294967296 0 com.apple.WebKit.WebContent", std::nullopt },
    { "far beyond 32 bits", "99999999999999999999999 0 com.apple.WebKit.WebContent", std::nullopt },
    { "not decimal", "0x32 0 com.apple.WebKit.WebContent", std::nullopt },
    { "trailing letter", "812a 0 com.apple.WebKit.WebContent", std::nullopt },
    { "name in second column", "812 com.apple.WebKit.WebContent", std::nullopt },
    { "name in second column of three", "812 com.apple.WebKit.WebContent other", std::nullopt },
    { "two columns", "812 0", std::nullopt },
    { "name later in the text", "812 0 x.com.apple.WebKit.WebContent", std::nullopt },
    { "other service", "812 0 com.apple.Safari.History", std::nullopt },
    { "case differs", "812 0 com.apple.webkit.WebContent", std::nullopt },
    { "prefix without dot", "812 0 com.apple.WebKit", std::nullopt },
    { "empty", "", std::nullopt },
    { "white space only", " \t ", std::nullopt },
};

// Row names contain spaces, so every character that is not a letter or digit becomes _. For
// example, "tab separated" gives tab_separated.
INSTANTIATE_TEST_SUITE_P(Table, ServiceLine, testing::ValuesIn(LINE_CASES), [](const auto& info) {
    std::string name = info.param.name;
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
});

TEST(ServiceListing, KeepsOrderAndSurvivesBadBytes)
{
    // A bad byte in the id spoils only that line. One in the second column is ignored. A repeated
    // id is listed again, since nothing removes duplicates. The last line is read even without a
    // line feed.
    const std::string listing = "com.apple.WebKit.WebContent.xpc = {\n"
                                "\tendpoints = {\n"
                                "\t}\n"
                                "\t901 0 com.apple.WebKit.WebContent\r\n"
                                "\t\xFF\xFE 0 com.apple.WebKit.Networking\n"
                                "\t77 \xC3 com.apple.WebKit.Networking\n"
                                "\t901 0 com.apple.WebKit.GPU\n"
                                "\t5 0 com.apple.WebKit.GPU"; // no final line feed
    EXPECT_EQ(memory::parse_services(listing), (std::vector<Pid> { 901, 77, 901, 5 }));
    EXPECT_TRUE(memory::parse_services("").empty());
    EXPECT_TRUE(memory::parse_services(std::string("\0\0\n\0", 4)).empty());
}

// A folder with a stand-in "launchctl" that records its arguments and prints `listing`.
class StubPath {
public:
    // An empty script_body writes no script, so no launchctl can be found in the only PATH folder.
    explicit StubPath(const std::string& script_body)
    {
        m_folder = m_scratch.path();
        if (!script_body.empty()) {
            const auto script = m_folder / "launchctl";
            // The stub first writes its arguments, joined by echo, to the file that args() reads.
            // Then it runs script_body. owner_all makes the file executable.
            std::ofstream(script) << "#!/bin/sh\necho \"$@\" > '" << (m_folder / "args").string() << "'\n"
                                  << script_body;
            std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        }
        // The old PATH is kept for the destructor. An unset PATH comes back as an empty one.
        const char* old = std::getenv("PATH");
        m_old_path = old ? old : "";
        // The stub's folder alone: an empty entry or the usual folders must not be searched.
        ::setenv("PATH", (":" + m_folder.string()).c_str(), 1);
    }
    ~StubPath() { ::setenv("PATH", m_old_path.c_str(), 1); }
    // Returns the first line the stub wrote, or empty if the stub never ran.
    std::string args() const
    {
        std::ifstream in(m_folder / "args");
        std::string line;
        std::getline(in, line);
        return line;
    }

private:
    velnor::testing::ScratchFolder m_scratch { "velnor-stub" };
    std::filesystem::path m_folder;
    std::string m_old_path;
};

TEST(WebkitServices, RunsTheListingWhereItExists)
{
    // The listing has three lines. The line with id 0 is skipped, and 612 is kept even though its
    // second column is a dash.
    StubPath path("printf '\\t611 0 com.apple.WebKit.WebContent\\n\\t0 0 com.apple.WebKit.GPU\\n\\t612 - "
                  "com.apple.WebKit.Networking\\n'\nexit 3\n");
    // The exit status is not looked at.
    EXPECT_EQ(memory::webkit_services(4242), (std::vector<Pid> { 611, 612 }));
    // Shows that the print subcommand and the pid/ domain of the given id reached the program.
    EXPECT_EQ(path.args(), "print pid/4242");
}

TEST(WebkitServices, NoneWhereTheProgramIsMissing)
{
    StubPath path("");
    EXPECT_TRUE(memory::webkit_services(4242).empty());
}

// ---- the process table ------------------------------------------------------------------------

TEST(ProcessTable, ReadsStatAndStatm)
{
    struct Case {
        const char* name;
        std::string stat;
        std::string statm;
        std::optional<memory::Process> process;
    };
    // The page size is 4096 in every case, so resident is the second statm field times 4096; for
    // example, 300 pages gives 1228800. The parent is the second field after the last ')'. In the
    // second row that is 9, after the state R.
    const Case cases[] = {
        { "plain", "42 (velnor-mailweb) S 7 42 42 0 -1", "5000 300 100 1 0 400 0\n",
            memory::Process { 42, 7, 300 * 4096 } },
        { "name with spaces and parentheses", "42 (a) b) (c d) R 9 1 1", "1 2 3", memory::Process { 42, 9, 2 * 4096 } },
        { "no parent", "1 (init) S 0 1 1", "10 20 0", memory::Process { 1, std::nullopt, 20 * 4096 } },
        { "nothing resident", "42 (x) Z 7", "0 0 0", memory::Process { 42, 7, 0 } },
        { "no closing parenthesis", "42 (x S 7 1", "1 2 3", std::nullopt },
        { "no parent field", "42 (x) S", "1 2 3", std::nullopt },
        { "parent not a number", "42 (x) S ? 1", "1 2 3", std::nullopt },
        { "parent beyond 32 bits", "42 (x) S 4294967296 1", "1 2 3", std::nullopt },
        { "statm short", "42 (x) S 7 1", "12", std::nullopt },
        { "statm negative", "42 (x) S 7 1", "12 -3", std::nullopt },
        { "empty", "", "", std::nullopt },
    };
    for (const auto& c : cases) {
        // read_process stores the pid it is given and does not read it from stat. So rows with no
        // expected result just pass 42.
        const auto read = memory::read_process(c.process ? c.process->pid : 42, c.stat, c.statm, 4096);
        ASSERT_EQ(read.has_value(), c.process.has_value()) << c.name;
        if (!read)
            continue;
        EXPECT_EQ(read->pid, c.process->pid) << c.name;
        EXPECT_EQ(read->parent, c.process->parent) << c.name;
        EXPECT_EQ(read->resident, c.process->resident) << c.name;
    }
    // A resident count too large for bytes saturates instead of wrapping.
    const auto huge = memory::read_process(3, "3 (x) S 1", "1 18446744073709551615", 4096);
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->resident, UINT64_MAX);
}

TEST(ProcessTable, TotalCountsEachProcessOnce)
{
    // The family of 100 is 100, 101 and 102, so the total is 1000 + 200 + 30 = 1230. Adding
    // service 300 makes it 1234.
    const std::vector<memory::Process> processes = {
        { 1, std::nullopt, 1 }, { 100, 1, 1000 }, // the application
        { 101, 100, 200 }, // its web process
        { 102, 101, 30 }, // a grandchild
        { 300, 1, 4 }, // a service outside the family
        { 400, 1, 50000 }, // a stranger
    };
    struct Case {
        const char* name;
        std::vector<Pid> services;
        std::uint64_t total;
    };
    // Services join the same set as the family. So 101 adds nothing, 300 listed twice adds 4 once,
    // and 999 matches no process.
    const Case cases[] = {
        { "family alone", {}, 1230 },
        { "service outside the family", { 300 }, 1234 },
        { "service also a descendant", { 101, 300, 300 }, 1234 },
        { "service missing from the snapshot", { 999 }, 1230 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(memory::total(processes, 100, c.services), c.total) << c.name;
    // The family of an absent self holds only 999, which no process in the table has, so the total
    // is 0.
    EXPECT_EQ(memory::total(processes, 999, {}), 0u);
}

TEST(ProcessTable, SnapshotSeesThisProcessAndItsChild)
{
    pid_t child = -1;
    const char* argv[] = { "sleep", "30", nullptr };
    // The child only has to outlive the snapshot taken right after. It is then killed and reaped,
    // so no process is left behind.
    ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    const auto self = static_cast<Pid>(::getpid());
    const auto processes = memory::snapshot();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    const auto mine = std::find_if(processes.begin(), processes.end(), [&](const auto& p) { return p.pid == self; });
    ASSERT_NE(mine, processes.end());
    EXPECT_GT(mine->resident, 0u);
    EXPECT_EQ(mine->parent, static_cast<Pid>(::getppid()));
    const auto members = memory::family(memory::parents(processes), self);
    EXPECT_TRUE(members.count(static_cast<Pid>(child)));
    // The family walk only goes downward, so the test's own parent stays out.
    EXPECT_FALSE(members.count(static_cast<Pid>(::getppid())));
    // The total includes self and its living child, so it is never less than self's own bytes.
    EXPECT_GE(memory::total(processes, self, {}), mine->resident);
}

} // namespace
