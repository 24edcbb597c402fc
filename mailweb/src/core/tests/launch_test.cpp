/*
 * Tests how launch arguments and open-request URLs are sorted into email files and files to
 * attach, and how file_name reduces a path to a normal name.
 */
#include "core/launch.hpp"
#include "velnor/testing/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A scratch folder of files that launch arguments name.
struct Scratch {
    velnor::testing::ScratchFolder folder { "velnor-launch" };
    const fs::path dir = folder.path();
    // Each file is written with content, so it exists as a regular file.
    fs::path file(const std::string& name) const { return folder.file(name, "content"); }
};

} // namespace

TEST(IsEmailFile, ByItsThreeLetterExtension)
{
    struct Case {
        const char* path;
        bool email;
    };
    // Only the last extension counts, in any case. A name that is just ".eml" has no extension.
    for (const Case& c : std::initializer_list<Case> {
             { "a.eml", true }, { "B.EML", true }, { "c.Msg", true }, { "d.tar.eml", true },
             { "/some/folder/e.msg", true }, { ".eml", false }, // a leading dot only
             { "a.emlx", false }, { "a.em", false }, { "a.", false }, { "eml", false }, { "/folder/..", false },
             { "/", false }, { "", false }, { "a.\xE9ml", false }, // not UTF-8
         }) {
        EXPECT_EQ(launch::is_email_file(c.path), c.email) << c.path;
    }
}

TEST(ItemsInArgs, EmailPathsAndFileUrlsInOrder)
{
    // Options, the lone "-", the empty argument, mailto and https URLs name no email file. A
    // drive-letter path is kept as given.
    const std::vector<std::string> args { "/abs/one.eml", "--flag.eml", "rel/two.EML", "mailto:a@x.test",
        "https://x.test/web.eml", "file:///abs/three.msg", "report.pdf", "C:\\mail\\four.eml", "-", "" };
    EXPECT_EQ(launch::items_in_args(args).email_files,
        (std::vector<fs::path> { "/abs/one.eml", "rel/two.EML", "/abs/three.msg", "C:\\mail\\four.eml" }));
}

TEST(ItemsInUrls, OnlyFileUrlsOfEmailFiles)
{
    std::vector<url::Url> urls;
    for (const char* text : { "file:///a/one.eml", "https://x.test/two.eml", "file:///a/doc.pdf", "mailto:a@x.test",
             "file:///a/three%20x.msg" })
        urls.push_back(*url::Url::parse(text));
    // The file URL is percent-decoded: "three%20x.msg" becomes "three x.msg".
    EXPECT_EQ(launch::items_in_urls(urls).email_files, (std::vector<fs::path> { "/a/one.eml", "/a/three x.msg" }));
}

TEST(FileName, NormalNamesOnly)
{
    EXPECT_EQ(launch::file_name("/a/b/c.eml"), "c.eml");
    EXPECT_EQ(launch::file_name("/a/.."), "");
    EXPECT_EQ(launch::file_name("/"), "");
    // A byte that is not valid UTF-8 becomes the replacement character.
    EXPECT_EQ(launch::file_name("/a/bad\xFF.eml"), "bad\uFFFD.eml");
}

TEST(ItemsInArgs, FilesToAttachAreExistingRegularFilesThatAreNoEmail)
{
    Scratch a;
    const auto pdf = a.file("report.pdf");
    fs::create_directory(a.dir / "folder");
    fs::create_symlink(pdf, a.dir / "link.pdf");
    fs::create_symlink(a.dir / "folder", a.dir / "folder-link");
    fs::create_symlink(a.dir / "gone.pdf", a.dir / "broken.pdf");
    a.file("mail.eml");
    a.file("mail.msg");
    a.file("-dash.pdf");
    // The relative form is expected back unchanged, not made absolute.
    const fs::path relative = fs::relative(pdf, fs::current_path());

    const std::vector<std::string> args { pdf.string(), relative.string(), "file://" + pdf.string(), "-" + pdf.string(),
        "MAILTO:" + pdf.string(), "https://x.test/report.pdf", (a.dir / "folder").string(),
        (a.dir / "none.pdf").string(), (a.dir / "mail.eml").string(), (a.dir / "mail.msg").string(),
        (a.dir / "link.pdf").string(), (a.dir / "folder-link").string(), (a.dir / "broken.pdf").string(),
        pdf.string() };
    const launch::Items items = launch::items_in_args(args);
    // Expected in order: the absolute path, the relative path, the file URL as its path, and the
    // link as named, not its target, then the repeated path. The option, mailto, https, folder,
    // missing file, folder link and broken link are left out.
    EXPECT_EQ(items.files_to_attach,
        (std::vector<fs::path> { pdf, relative, pdf, a.dir / "link.pdf", pdf })); // duplicates kept
    // Each item goes one way: the email files are the viewer's, never attached.
    EXPECT_EQ(items.email_files, (std::vector<fs::path> { a.dir / "mail.eml", a.dir / "mail.msg" }));
}

TEST(ItemsInUrls, FilesToAttachAreFileUrlsOfFilesToSend)
{
    Scratch a;
    const auto pdf = a.file("my report.pdf");
    a.file("mail.eml");
    std::vector<url::Url> urls;
    // The percent-encoded URL decodes to the existing file with a space; the missing file is not
    // attached.
    for (const std::string& text :
        { "file://" + (a.dir / "my%20report.pdf").string(), std::string("https://x.test/a.pdf"),
            "file://" + (a.dir / "mail.eml").string(), "file://" + (a.dir / "missing.pdf").string() })
        urls.push_back(*url::Url::parse(text));
    EXPECT_EQ(launch::items_in_urls(urls).files_to_attach, std::vector<fs::path> { pdf });
}
