/*
 * Tests the attach Held store and its commands. It covers tokens counting on across holds, each
 * entry offered once, offers sorted by token text, each token read once, the size limit tested
 * before reading, and files that vanished or changed kind. The Attach fixture builds a StatesApp
 * holding only a Held state, and writes test files into a scratch folder.
 */
#include "attach/attach.hpp"

#include "states_app.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using shell::Json;

struct Attach : coretest::StatesApp {
    // Folder where file() writes test files.
    fs::path dir = folder("files");

    Attach()
        : StatesApp(std::make_shared<attach::Held>())
    {
    }
    // Writes the content in binary mode and returns the path, overwriting any earlier file of that
    // name.
    fs::path file(const std::string& name, const std::string& content = "content")
    {
        std::ofstream(dir / name, std::ios::binary) << content;
        return dir / name;
    }
    attach::Held& held() { return app->state<attach::Held>(); }
    // Calls take(), so every entry it lists is marked offered and will not be listed again.
    std::vector<std::string> tokens()
    {
        std::vector<std::string> tokens;
        for (const auto& waiting : held().take())
            tokens.push_back(waiting.token);
        return tokens;
    }
};

} // namespace

TEST(NameOf, LastComponentElseAttachment)
{
    EXPECT_EQ(attach::name_of("/a/report.pdf"), "report.pdf");
    EXPECT_EQ(attach::name_of("/a/.."), "Attachment");
    EXPECT_EQ(attach::name_of("/"), "Attachment");
    EXPECT_EQ(attach::name_of(""), "Attachment");
    // A name that is not valid UTF-8 has the bad byte replaced by U+FFFD rather than falling back
    // to "Attachment".
    EXPECT_EQ(attach::name_of("/a/r\xFF.pdf"), "r\uFFFD.pdf");
}

// The counter is never reset, so the second hold gives "f4" and "f5". A take() right after returns
// nothing, and the later "/x/6" is offered under "f6" with name "6".
TEST(Held, TokensCountOnAndEachEntryIsOfferedOnce)
{
    Attach a;
    a.held().hold({ "/x/1", "/x/2", "/x/3" });
    a.held().hold({ "/x/4", "/x/5" });
    EXPECT_EQ(a.tokens(), (std::vector<std::string> { "f1", "f2", "f3", "f4", "f5" }));
    EXPECT_TRUE(a.tokens().empty());
    a.held().hold({ "/x/6" });
    EXPECT_EQ(a.held().take(), (std::vector<attach::Waiting> { { "f6", "6" } }));
}

TEST(Held, OfferedInTokenTextOrder)
{
    Attach a;
    std::vector<fs::path> twelve;
    for (int i = 1; i <= 12; ++i)
        twelve.push_back("/x/file" + std::to_string(i));
    a.held().hold(twelve);
    // Tokens sort as text, so "f10" through "f12" come before "f2". A second call gets an empty
    // array.
    EXPECT_EQ(attach::take_files(*a.app).dump(),
        R"([{"token":"f1","name":"file1"},{"token":"f10","name":"file10"},{"token":"f11","name":"file11"},)"
        R"({"token":"f12","name":"file12"},{"token":"f2","name":"file2"},{"token":"f3","name":"file3"},)"
        R"({"token":"f4","name":"file4"},{"token":"f5","name":"file5"},{"token":"f6","name":"file6"},)"
        R"({"token":"f7","name":"file7"},{"token":"f8","name":"file8"},{"token":"f9","name":"file9"}])");
    EXPECT_EQ(attach::take_files(*a.app), Json::array());
}

TEST(ReadFile, OnceForEachTokenWhetherOfferedOrNot)
{
    Attach a;
    // Built with an explicit length of 6 so the NUL byte is kept. The read must return the bytes
    // exactly.
    const auto pdf = a.file("report.pdf", std::string("%PDF\0\xFF", 6));
    // The same path held twice gets two tokens, "f1" and "f2", and each can be read once.
    a.held().hold({ pdf, pdf });
    auto first = attach::read_file(*a.app, "f2"); // never offered
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.value(), (shell::Bytes { '%', 'P', 'D', 'F', 0, 0xFF }));
    auto again = attach::read_file(*a.app, "f2");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message, "That file is no longer waiting to be attached.");
    EXPECT_TRUE(attach::read_file(*a.app, "f1").ok()); // the same file held twice reads twice
    // Only the exact token text matches: "f01" and "1" are not "f1", and "f3" was never issued.
    for (const char* token : { "f3", "", "f01", "1" })
        EXPECT_EQ(attach::read_file(*a.app, token).error().message, attach::GONE) << token;
}

TEST(ReadFile, SizeLimitIsTestedBeforeReading)
{
    Attach a;
    const auto at_limit = a.file("at-limit.bin");
    // Exactly MAX_BYTES (26,214,400) is accepted and one byte more is refused. The refused token
    // is still consumed, so a retry gets GONE.
    fs::resize_file(at_limit, 26'214'400);
    const auto over = a.file("over.bin");
    fs::resize_file(over, 26'214'401);
    a.held().hold({ at_limit, over });
    auto answered = attach::read_file(*a.app, "f1");
    ASSERT_TRUE(answered.ok());
    EXPECT_EQ(answered.value().size(), 26'214'400u);
    EXPECT_EQ(
        attach::read_file(*a.app, "f2").error().message, "over.bin is over 25 MB, too large to attach to an email.");
    EXPECT_EQ(attach::read_file(*a.app, "f2").error().message, attach::GONE);
}

// A removed file, a directory and a named pipe held under a file's path each give the "could not
// be read" text with the held name.
TEST(ReadFile, AFileThatVanishedOrChangedKindCannotBeRead)
{
    Attach a;
    const auto gone = a.file("gone.pdf");
    const auto folder = a.file("folder.pdf");
    const auto pipe = a.file("pipe.pdf");
    a.held().hold({ gone, folder, pipe });
    fs::remove(gone);
    fs::remove(folder);
    fs::create_directory(folder);
    fs::remove(pipe);
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(attach::read_file(*a.app, "f1").error().message, "gone.pdf could not be read.");
    EXPECT_EQ(attach::read_file(*a.app, "f2").error().message, "folder.pdf could not be read.");
    EXPECT_EQ(attach::read_file(*a.app, "f3").error().message, "pipe.pdf could not be read.");
}

// Reading leaves the file in place with its time and 9-byte size unchanged.
TEST(ReadFile, HeldFilesAreNeverChanged)
{
    Attach a;
    const auto pdf = a.file("keep.pdf", "unchanged");
    const auto before = fs::last_write_time(pdf);
    a.held().hold({ pdf });
    (void)a.tokens();
    ASSERT_TRUE(attach::read_file(*a.app, "f1").ok());
    EXPECT_TRUE(fs::exists(pdf));
    EXPECT_EQ(fs::last_write_time(pdf), before);
    EXPECT_EQ(fs::file_size(pdf), 9u);
}
