// The windows' budgets of downloads, on the fake shell and its virtual clock: what a page starts
// without a person's press, what one press lets through, and that each window has its own.

#include "app_test_support.hpp"
#include "downloads/budget.hpp"
#include "downloads/folders.hpp"
#include "test_files.hpp"

using apptest::Harness;
using downloads::DownloadBudget;
using downloads::testing::Folder;
using downloads::testing::read_file;
using shell::Json;
using namespace std::chrono_literals;

namespace {

class Budget : public ::testing::Test {
protected:
    void SetUp() override
    {
        h.start_with_mailbox();
        ASSERT_TRUE(downloads::set_chosen_folder(h.handle(), chosen.path()).ok());
    }

    // `count` downloads of the window's page that no press came before: how many started.
    std::size_t unasked(std::size_t count, const std::string& label = "mail")
    {
        std::size_t started = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string name = label + "-" + std::to_string(++m_made) + ".bin";
            started
                += h.fake->request_download(label, "https://mail.test/f?download=1", name, false).destination ? 1 : 0;
        }
        h.fake->drain(); // the refused downloads' finishes
        return started;
    }
    std::size_t failed() { return h.events("velnor://download-failed").size(); }
    std::size_t staged()
    {
        std::error_code error;
        return static_cast<std::size_t>(
            std::distance(std::filesystem::directory_iterator(downloads::staging(h.handle()), error), {}));
    }
    std::string page_log() { return read_file(h.home / ".local" / "state" / "io.velnor.mail" / "page.log"); }
    std::size_t refusals()
    {
        const std::string log = page_log();
        std::size_t count = 0;
        for (auto at = log.find("A download was refused: the window "); at != std::string::npos;
             at = log.find("A download was refused: the window ", at + 1))
            ++count;
        return count;
    }

    Harness h;
    Folder chosen;
    std::size_t m_made = 0;
};

} // namespace

TEST_F(Budget, UnaskedDownloadsAreAFewAMinuteAndTheRestAreRefusedBeforeAnythingIsStaged)
{
    EXPECT_EQ(unasked(10), DownloadBudget::UNASKED_PER_MINUTE);
    EXPECT_EQ(staged(), DownloadBudget::UNASKED_PER_MINUTE);
    // Each refused one told the page with its name and wrote one line.
    const auto refused = h.events("velnor://download-failed");
    ASSERT_EQ(refused.size(), 10 - DownloadBudget::UNASKED_PER_MINUTE);
    EXPECT_EQ(refused.front().payload, Json("mail-4.bin"));
    EXPECT_EQ(refusals(), refused.size());
    EXPECT_NE(page_log().find("A download was refused: the window mail started more than 3 downloads in a minute "
                              "without a person's click or key press"),
        std::string::npos)
        << page_log();

    // Still spent a moment before the first is a minute old; then a whole budget again.
    h.fake->advance(59'999ms);
    EXPECT_EQ(unasked(1), 0u);
    h.fake->advance(1ms);
    EXPECT_EQ(unasked(10), DownloadBudget::UNASKED_PER_MINUTE);
}

TEST_F(Budget, APressLetsABurstThroughAtOnceAndOnlyForASecond)
{
    h.fake->user_presses("mail");
    // Everything the press started in its second: the burst, then the unasked budget.
    EXPECT_EQ(unasked(DownloadBudget::PER_PRESS + 10), DownloadBudget::PER_PRESS + DownloadBudget::UNASKED_PER_MINUTE);
    EXPECT_EQ(failed(), 10 - DownloadBudget::UNASKED_PER_MINUTE);

    // A new press gets a burst of its own, though the unasked budget is spent.
    h.fake->advance(2s);
    h.fake->user_presses("mail");
    EXPECT_EQ(unasked(1), 1u);
    // A second after it, the press vouches for nothing more.
    h.fake->advance(999ms);
    EXPECT_EQ(unasked(1), 1u);
    h.fake->advance(1ms);
    EXPECT_EQ(unasked(1), 0u);

    // A person's click on a link always downloads, flood or not.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(h.fake->request_download("mail", "https://mail.test/report.pdf", "report.pdf").destination);
}

TEST_F(Budget, EachWindowHasItsOwnBudget)
{
    h.fake->choose_menu("new-window");
    ASSERT_NE(h.window("mail-2"), nullptr);
    // A flood in the first window spends only its own budget.
    EXPECT_EQ(unasked(50, "mail"), DownloadBudget::UNASKED_PER_MINUTE);
    EXPECT_EQ(unasked(1, "mail-2"), 1u);
    // A press on the flooded window does not lend itself to the other one.
    h.fake->user_presses("mail");
    EXPECT_EQ(unasked(DownloadBudget::UNASKED_PER_MINUTE, "mail-2"), DownloadBudget::UNASKED_PER_MINUTE - 1);
    EXPECT_EQ(unasked(1, "mail"), 1u);
    // The other window's click is never held back by the flood.
    EXPECT_TRUE(h.fake->request_download("mail-2", "https://mail.test/report.pdf", "report.pdf").destination);
}

TEST_F(Budget, MarkedServiceLinksOfAFrameMeetTheSameBudget)
{
    // A frame's navigations to marked service links become downloads the window starts itself.
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(
            h.fake->request_navigation("mail", "https://mail.test/f" + std::to_string(i) + "?download=1", false));
    h.fake->drain();
    const auto& downloads = h.window("mail")->downloads;
    ASSERT_EQ(downloads.size(), 10u);
    const auto started
        = std::count_if(downloads.begin(), downloads.end(), [](const auto& d) { return d.destination.has_value(); });
    EXPECT_EQ(static_cast<std::size_t>(started), DownloadBudget::UNASKED_PER_MINUTE);
    h.fake->drain();
    EXPECT_EQ(failed(), 10 - DownloadBudget::UNASKED_PER_MINUTE);
    EXPECT_EQ(staged(), DownloadBudget::UNASKED_PER_MINUTE);

    // A click on one such link still downloads at once.
    EXPECT_FALSE(h.fake->request_navigation("mail", "https://mail.test/clicked?download=1"));
    h.fake->drain();
    EXPECT_TRUE(h.window("mail")->downloads.back().destination);
}
