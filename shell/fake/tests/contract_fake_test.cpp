// The shell's contract on the fake backend: the rig plays the web engine's part by hand.

#include "contract.hpp"
#include "shell/fake/fake.hpp"

#include <algorithm>

namespace shell::contract {

namespace {

    using fake::FakeBackend;

    // Plays the web engine for the shared contract suite. Each page event the engine would report
    // is driven by a direct call on the fake backend, and page calls are answered through the
    // fake's invoke.
    class FakeRig final : public Rig {
    public:
        std::string other_page_url() const override { return "https://other.test/page"; }
        std::string download_url() const override { return "https://other.test/download?name=contract.bin"; }

        void start(Builder builder, std::shared_ptr<const Context> context) override
        {
            m_fake = FakeBackend::create();
            // An ASSERT failure returns from start only, with m_fake already set, so the
            // destructor still stops it.
            ASSERT_TRUE(builder.build(m_fake, std::move(context)).ok());
            // Run is given a handler that ignores every event; it returns here, and the rig then
            // steps the loop itself through wait_until.
            m_fake->run([](App, const RunEvent&) {});
        }

        ~FakeRig() override
        {
            // Stopping drops queued tasks and timers and releases the handlers before the backend
            // pointer goes away.
            if (m_fake)
                m_fake->stop();
        }

        Backend& backend() override { return *m_fake; }

        bool wait_until(const std::function<bool()>& done) override { return m_fake->wait_until(done); }

        // The label is copied first because config is moved into build_window.
        Result<Window> build(WindowConfig config) override
        {
            const std::string label = config.label;
            auto built = m_fake->build_window(std::move(config));
            // Only a window that was built gets a load, so a refused build reports no page events.
            if (built.ok())
                load(label);
            return built;
        }

        void navigate(const std::string& label, const std::string& url) override
        {
            if (m_fake->window_navigate(label, url).ok())
                load(label);
        }

        CallAnswer call(const std::string& label, const std::string& command, const Json& args) override
        {
            // The origin is taken from the window's current URL, as a real page's call would carry
            // it; a label with no window sends an empty origin.
            return answer_of(m_fake->invoke(label, page_origin(label), command, args));
        }

        CallAnswer call_without_origin(const std::string& label, const std::string& command) override
        {
            return answer_of(m_fake->invoke(label, "", command));
        }

        CallAnswer listen(const std::string& label, const std::string& event) override
        {
            return answer_of(m_fake->invoke(label, page_origin(label), CMD_EVENT_LISTEN, Json { { "event", event } }));
        }

        std::vector<std::string> heard(const std::string& label) override
        {
            std::vector<std::string> heard;
            if (fake::FakeWindow* window = m_fake->find(label)) {
                // Each event is written as its name, a space and its payload's JSON, the same
                // shape the GTK rig's page script records.
                for (const auto& event : window->heard)
                    heard.push_back(event.event + " " + event.payload.dump());
            }
            return heard;
        }

        void page_navigates(const std::string& label, const std::string& url) override
        {
            // Only an allowed navigation is followed by a load; a refused one leaves the page as
            // it was.
            if (m_fake->request_navigation(label, url, false))
                load(label);
        }

        void load_becomes_download(const std::string& label) override
        {
            // As the web engine runs it: the load starts, its response is handed over as a
            // download, and the page that was there stays.
            m_fake->page_load(label, PageLoad::Stage::Started);
            m_fake->request_download(label, download_url(), m_fake->cache_root() / "contract.bin", false);
        }

        bool state_saved(const std::string& label) override
        {
            const auto saved = m_fake->saved_window_states();
            return std::find(saved.begin(), saved.end(), label) != saved.end();
        }

    private:
        // A load the engine would run for a navigation: a new document, then the end of the load.
        void load(const std::string& label)
        {
            // Started, committed, then finished, in that order. The commit is where a new page
            // begins, and the listener tests show that a commit clears the page's listeners.
            m_fake->page_load(label, PageLoad::Stage::Started);
            m_fake->page_committed(label);
            m_fake->page_load(label, PageLoad::Stage::Finished);
        }

        std::string page_origin(const std::string& label)
        {
            fake::FakeWindow* window = m_fake->find(label);
            // A label with no window gives an empty origin.
            return window ? origin_of(window->url) : "";
        }

        static CallAnswer answer_of(const std::shared_ptr<fake::PageAnswer>& page)
        {
            // The answer is read under the PageAnswer's own mutex because a dialog thread may be
            // writing it. A call that is still pending reports as rejected with "<no answer>".
            std::lock_guard lock(page->mutex);
            if (!page->answer)
                return { false, Json("<no answer>") };
            return contract::answer_of(*page->answer);
        }

        std::shared_ptr<FakeBackend> m_fake;
    };

} // namespace

// Registers the whole Contract suite for the fake, with the factory making a fresh FakeRig for
// each test.
INSTANTIATE_TEST_SUITE_P(Backends, Contract,
    ::testing::Values(BackendUnderTest { "Fake", [] { return std::make_unique<FakeRig>(); } }), contract_name);

} // namespace shell::contract
