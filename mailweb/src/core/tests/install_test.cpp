#include "core/install.hpp"
#include "velnor/testing/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class InstallLayout : public ::testing::Test {
protected:
    fs::path make_file(const fs::path& relative) const { return m_folder.file(relative); }

    velnor::testing::ScratchFolder m_folder { "velnor-install" };
    const fs::path m_root = m_folder.path();
};

TEST_F(InstallLayout, AnExecutableInBinBesideTheDesktopEntryIsInstalled)
{
    const auto executable = make_file("usr/bin/velnor-mailweb");
    make_file("usr/share/applications/io.velnor.mail.desktop");
    EXPECT_EQ(install::prefix_of(executable), m_root / "usr");
    // The executable's own name does not matter; its place does.
    EXPECT_EQ(install::prefix_of(make_file("usr/bin/velnor-mailweb-e2e")), m_root / "usr");
}

TEST_F(InstallLayout, ADesktopEntryReachedThroughALinkCounts)
{
    const auto target = make_file("elsewhere/io.velnor.mail.desktop");
    fs::create_directories(m_root / "p/share/applications");
    fs::create_symlink(target, m_root / "p/share/applications/io.velnor.mail.desktop");
    EXPECT_EQ(install::prefix_of(make_file("p/bin/velnor-mailweb")), m_root / "p");
}

TEST_F(InstallLayout, OtherPlacesAreNotInstalledCopies)
{
    // A build tree: the executable sits in its module's build folder.
    make_file("build/share/applications/io.velnor.mail.desktop");
    EXPECT_EQ(install::prefix_of(make_file("build/mailweb/src/app/velnor-mailweb")), std::nullopt);
    // A "bin" folder without the desktop entry beside it.
    EXPECT_EQ(install::prefix_of(make_file("bare/bin/velnor-mailweb")), std::nullopt);
    // Another application's desktop entry, or the entry one level too deep.
    make_file("other/share/applications/org.example.mail.desktop");
    EXPECT_EQ(install::prefix_of(make_file("other/bin/velnor-mailweb")), std::nullopt);
    make_file("deep/bin/share/applications/io.velnor.mail.desktop");
    EXPECT_EQ(install::prefix_of(make_file("deep/bin/sub/velnor-mailweb")), std::nullopt);
    // A folder where the desktop entry should be.
    fs::create_directories(m_root / "dir/share/applications/io.velnor.mail.desktop");
    EXPECT_EQ(install::prefix_of(make_file("dir/bin/velnor-mailweb")), std::nullopt);
    // A bare name has no folder at all.
    EXPECT_EQ(install::prefix_of("velnor-mailweb"), std::nullopt);
}

TEST(InstallNames, DesktopEntryIsTheBundleIdentifier)
{
    EXPECT_EQ(install::desktop_file_name(), "io.velnor.mail.desktop");
}

} // namespace
