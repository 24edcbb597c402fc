#include "velnor/testing/scratch_folder.hpp"
#include "viewer/read.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const std::string MIME = "From: a@x.test\r\nSubject: Plain\r\n\r\nHello\r\n";

std::span<const std::uint8_t> bytes_of(const std::string& text)
{
    return { reinterpret_cast<const std::uint8_t*>(text.data()), text.size() };
}

std::string signature()
{
    return std::string(viewer::COMPOUND_FILE_SIGNATURE.begin(), viewer::COMPOUND_FILE_SIGNATURE.end());
}

} // namespace

TEST(ReaderChoice, ByContentNeverByName)
{
    EXPECT_TRUE(viewer::is_compound_file(bytes_of(signature())));
    EXPECT_TRUE(viewer::is_compound_file(bytes_of(signature() + "more")));
    // Shorter than the signature: always MIME.
    EXPECT_FALSE(viewer::is_compound_file(bytes_of(signature().substr(0, 7))));
    EXPECT_FALSE(viewer::is_compound_file(bytes_of(MIME)));

    velnor::testing::ScratchFolder dir("viewer-read");
    // A MIME message named .msg is read as MIME.
    auto read = viewer::read_email_file(dir.file("mime.msg", MIME));
    ASSERT_EQ(read.outcome, viewer::FileRead::Outcome::Read);
    ASSERT_TRUE(read.email);
    EXPECT_EQ(read.email->page().subject, "Plain");
    // A file named .eml that begins with the signature goes to the Outlook reader, which reads
    // nothing from these few bytes; the MIME reader would have made a message of them.
    read = viewer::read_email_file(dir.file("compound.eml", signature() + "\r\n\r\nSubject: no\r\n"));
    EXPECT_EQ(read.outcome, viewer::FileRead::Outcome::Read);
    EXPECT_FALSE(read.email);
}

TEST(ReadEmailFile, WhatCannotBeReadIsUnreadable)
{
    velnor::testing::ScratchFolder dir("viewer-read");
    EXPECT_EQ(viewer::read_email_file(dir.path() / "missing.eml").outcome, viewer::FileRead::Outcome::Unreadable);
    fs::create_directory(dir.path() / "folder.eml");
    EXPECT_EQ(viewer::read_email_file(dir.path() / "folder.eml").outcome, viewer::FileRead::Outcome::Unreadable);
    // A pipe named like an email file neither blocks nor is read.
    ASSERT_EQ(mkfifo((dir.path() / "pipe.eml").c_str(), 0600), 0);
    EXPECT_EQ(viewer::read_email_file(dir.path() / "pipe.eml").outcome, viewer::FileRead::Outcome::Unreadable);
    if (geteuid() != 0) {
        const auto locked = dir.file("locked.eml", MIME);
        fs::permissions(locked, fs::perms::none);
        EXPECT_EQ(viewer::read_email_file(locked).outcome, viewer::FileRead::Outcome::Unreadable);
    }
}

TEST(ReadEmailFile, AFileOverItsReadersLimitIsLeftUnread)
{
    struct Case {
        const char* name;
        std::string start;
        std::size_t limit;
    };
    velnor::testing::ScratchFolder dir("viewer-read");
    for (const Case& c : { Case { "big.eml", MIME, viewer::reader_limit(bytes_of(MIME)) },
             Case { "big.msg", signature(), viewer::reader_limit(bytes_of(signature())) } }) {
        SCOPED_TRACE(c.name);
        const auto path = dir.file(c.name, c.start);
        // Sparse: the size is what counts, and nothing of it is read.
        fs::resize_file(path, c.limit + 1);
        const auto read = viewer::read_email_file(path);
        EXPECT_EQ(read.outcome, viewer::FileRead::Outcome::TooLarge);
        EXPECT_FALSE(read.email);
    }
    EXPECT_LT(viewer::reader_limit(bytes_of(MIME)), viewer::reader_limit(bytes_of(signature())));
}

TEST(ReadEmailFile, AnEmptyFileIsReadAndGivesWhatTheMimeReaderGives)
{
    velnor::testing::ScratchFolder dir("viewer-read");
    const auto read = viewer::read_email_file(dir.file("empty.eml", ""));
    EXPECT_EQ(read.outcome, viewer::FileRead::Outcome::Read);
    const auto direct = viewer::read_email({});
    EXPECT_EQ(read.email.has_value(), direct.has_value());
}
