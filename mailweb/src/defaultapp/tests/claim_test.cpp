/*
 * Checks the shipped claim's fields and its three operations, using FakeServices or the process
 * environment. is_default must read only the first kind's handler and match it while ignoring
 * ASCII case. make_default must register every kind once, in claim order, and return the failures
 * in that same order. declined_file must build its path from XDG_DATA_HOME or HOME. The last test
 * changes the process environment and puts HOME back afterwards.
 */
#include "defaultapp/claim.hpp"
#include "fake_services.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using default_app::CLAIM;
using default_app::File;
using default_app::Kind;
using default_app::Scheme;
using default_app::testing::FakeServices;

TEST(Claim, TheApplicationsOneClaim)
{
    EXPECT_EQ(CLAIM.name, "Velnor Mail");
    EXPECT_EQ(CLAIM.bundle_id, "io.velnor.mail");
    EXPECT_EQ(CLAIM.exe, "velnor-mailweb");
    EXPECT_EQ(CLAIM.what, "emails and email links");
    EXPECT_EQ(CLAIM.kinds,
        (std::vector<Kind> { File { "msg", "com.microsoft.outlook.msg", "application/vnd.ms-outlook" },
            File { "eml", "com.apple.mail.email", "message/rfc822" }, Scheme { "mailto" } }));
    // The handler identity is the bundle identifier with ".desktop" appended; the failure text and
    // every registration use this value.
    EXPECT_EQ(default_app::sys::handler_id(CLAIM), "io.velnor.mail.desktop");
}

TEST(ClaimIsDefault, ComparesTheOutlookHandlerIgnoringAsciiCase)
{
    struct Case {
        const char* name;
        std::optional<std::string> handler;
        bool expected;
    };
    // Only an exact match up to ASCII case counts. A longer name, a name that merely starts like
    // the identifier, the identifier without ".desktop", and a name whose escaped bytes lie
    // outside ASCII all give false.
    const Case cases[] = {
        { "none registered", std::nullopt, false },
        { "another handler", "other-mail.desktop", false },
        { "this application", "io.velnor.mail.desktop", true },
        { "in capitals", "IO.VELNOR.MAIL.DESKTOP", true },
        { "a longer identifier", "io.velnor.mail.extra.desktop", false },
        { "the identifier going on", "io.velnor.mailer.desktop", false },
        { "the bare identifier", "io.velnor.mail", false },
        { "non-ASCII letters are not folded", "io.velnor.ma\xC4\xB0l.desktop", false },
    };
    for (const auto& c : cases) {
        // Each case gets a fresh fake, so calls() holds just this case's single query.
        FakeServices services;
        services.set_handler("com.microsoft.outlook.msg", c.handler);
        EXPECT_EQ(CLAIM.is_default(services), c.expected) << c.name;
        // Only the first kind is asked about.
        EXPECT_EQ(services.calls(), std::vector<std::string> { "query com.microsoft.outlook.msg" }) << c.name;
    }
}

// Only the first kind decides. A foreign handler for the second file type leaves the answer true,
// and so does the mailto scheme, which is never asked about.
TEST(ClaimIsDefault, DefaultForOutlookMessagesButNotForMailtoIsDefault)
{
    FakeServices services;
    services.set_handler("com.microsoft.outlook.msg", "io.velnor.mail.desktop");
    services.set_handler("com.apple.mail.email", "other-mail.desktop");
    EXPECT_TRUE(CLAIM.is_default(services));
}

TEST(MakeDefault, TriesEveryKindOnceAndListsTheFailuresInClaimOrder)
{
    const Kind msg = CLAIM.kinds[0], eml = CLAIM.kinds[1], mailto = CLAIM.kinds[2];
    struct Case {
        const char* name;
        std::vector<std::string> failing;
        std::vector<Kind> expected;
    };
    // The failing names can be given in any order, as in the third case. The result still follows
    // claim order, so it is not a copy of the failure set.
    const Case cases[] = {
        { "all succeed", {}, {} },
        { "only mailto fails", { "mailto" }, { mailto } },
        { "both file types fail", { "com.apple.mail.email", "com.microsoft.outlook.msg" }, { msg, eml } },
        { "all fail", { "mailto", "com.apple.mail.email", "com.microsoft.outlook.msg" }, { msg, eml, mailto } },
    };
    for (const auto& c : cases) {
        FakeServices services;
        // A file kind fails by its type identifier and a scheme by its bare name, because those
        // are the keys the fake records registrations under.
        for (const auto& what : c.failing)
            services.fail(what);
        EXPECT_EQ(default_app::sys::make_default(CLAIM, services), c.expected) << c.name;
        // Failures stop nothing: whatever fails, the three registrations each happen once and in
        // claim order.
        EXPECT_EQ(services.calls(),
            (std::vector<std::string> { "type com.microsoft.outlook.msg io.velnor.mail.desktop",
                "type com.apple.mail.email io.velnor.mail.desktop", "scheme mailto io.velnor.mail.desktop" }))
            << c.name;
    }
}

TEST(DeclinedFile, UnderTheDataFolderByTheBaseDirectoryRules)
{
    struct Case {
        const char* name;
        const char* xdg_data_home;
        const char* home;
        std::optional<std::filesystem::path> expected;
    };
    // A data folder counts only when it is non-empty and absolute; otherwise the path falls back
    // to HOME/.local/share. Without an absolute HOME there is no marker at all.
    const Case cases[] = {
        { "data folder set", "/data", "/home/ann", "/data/io.velnor.mail/default-app-not-now" },
        { "data folder without a home", "/data", nullptr, "/data/io.velnor.mail/default-app-not-now" },
        { "home only", nullptr, "/home/ann", "/home/ann/.local/share/io.velnor.mail/default-app-not-now" },
        { "empty data folder is ignored", "", "/home/ann",
            "/home/ann/.local/share/io.velnor.mail/default-app-not-now" },
        { "relative data folder is ignored", "data", "/home/ann",
            "/home/ann/.local/share/io.velnor.mail/default-app-not-now" },
        { "HOME unset", nullptr, nullptr, std::nullopt },
        // A relative marker would move with the working folder, so an empty home names none.
        { "HOME empty", nullptr, "", std::nullopt },
        { "HOME relative", nullptr, "home", std::nullopt },
    };
    auto set = [](const char* name, const char* value) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    };
    // The cases overwrite the process environment, so HOME is saved here and then set back, or
    // unset, after the loop.
    const char* const found = std::getenv("HOME");
    const std::optional<std::string> saved_home = found ? std::optional<std::string>(found) : std::nullopt;
    for (const auto& c : cases) {
        set("XDG_DATA_HOME", c.xdg_data_home);
        set("HOME", c.home);
        EXPECT_EQ(CLAIM.declined_file(), c.expected) << c.name;
    }
    unsetenv("XDG_DATA_HOME");
    set("HOME", saved_home ? saved_home->c_str() : nullptr);
}
