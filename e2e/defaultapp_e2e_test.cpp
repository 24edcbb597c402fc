// End-to-end tests of the default-app offer: the application installed with `cmake --install`
// into a temporary prefix (the release layout plus the end-to-end binary), on a private Xvfb
// display with openbox, with private XDG folders, and the system's own `xdg-mime` keeping
// the handlers in them.

#include "defaultapp_fixture.hpp"

#include <gtest/gtest.h>

using namespace e2e;

TEST_F(DefaultAppE2E, MakeDefaultRegistersTheInstalledCopyForMailLinksAndEmailFiles)
{
    const auto offer = offer_dialog();
    ASSERT_FALSE(offer.empty()) << "no offer";
    screenshot("default-app-offer.png");

    // "Make default" is the dialog's default button.
    press(offer, { "Return" });
    const auto result = wait_window(OFFER_TITLE, LOAD_LIMIT, offer);
    ASSERT_FALSE(result.empty()) << "no result dialog";
    screenshot("default-app-made-default.png");
    for (const char* type : HANDLED_TYPES)
        EXPECT_EQ(handler_of(type), "io.velnor.mail.desktop") << type;
    EXPECT_FALSE(std::filesystem::exists(marker()));

    press(result, { "Return" });
    EXPECT_EQ(wait_window(OFFER_TITLE, 2s), "") << "the result dialog stayed";
}

TEST_F(DefaultAppE2E, NotNowIsRememberedAndTheNextLaunchDoesNotAsk)
{
    const auto offer = offer_dialog();
    ASSERT_FALSE(offer.empty()) << "no offer";
    // The focus starts on "Make default"; "Not now" is the button before it.
    press(offer, { "shift+Tab" });
    screenshot("default-app-not-now.png");
    run({ "xdotool", "key", "--clearmodifiers", "space" }, env());
    for (auto until = Clock::now() + LOAD_LIMIT; Clock::now() < until && !std::filesystem::exists(marker());)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(read_file(marker()), "Not now\n");
    EXPECT_EQ(wait_window(OFFER_TITLE, 2s), "") << "a second dialog after Not now";
    for (const char* type : HANDLED_TYPES)
        EXPECT_EQ(handler_of(type), "other-mail.desktop") << type;
    app->terminate();

    launch_installed();
    expect_no_offer();
}

TEST_F(DefaultAppE2E, TheBuildTreeBinaryNeverOffers)
{
    launch_program(VELNOR_E2E_APP);
    expect_no_offer();
    EXPECT_FALSE(std::filesystem::exists(marker()));
}
