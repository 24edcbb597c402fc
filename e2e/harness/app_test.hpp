#pragma once

// What the tests of the application's end-to-end build share on top of the display set-up: how
// long a page of the loopback service may take, the application started on the test's display,
// the download setting that keeps save dialogs away, the loopback service at the built-in
// address, with a private session bus when the test needs one, and the turn on that address's
// port. Their targets define VELNOR_E2E_APP, the end-to-end build's program, VELNOR_E2E_PORT,
// the built-in address's port, and VELNOR_E2E_PORT_LOCK, the file whose lock is the turn on it.

#include "desktop_test.hpp"
#include "notice_service.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

namespace e2e {

// A page of the loopback service loads in a second or two, but a busy machine (a parallel
// build, WebKit's processes starting cold) can hold WebKit back several times that; 20 s is
// well past any load seen there and still ends a wait on a page that never comes.
constexpr std::chrono::milliseconds LOAD_LIMIT = 20s;

// How a test starts the application; by default the end-to-end build with the fixture's
// environment and its built-in mail service.
struct Launch {
    std::string program = VELNOR_E2E_APP;
    // In place of the fixture's env().
    std::optional<Environment> env {};
    // Another mail service address than the built-in one.
    std::string mail_server {};
    // A command the program runs under (e.g. a file-size limit), found on PATH.
    std::vector<std::string> under {};
};

// The turn of one program of this build on the built-in address's port: ctest's resource lock
// keeps the end-to-end tests apart, but not `./dev measure` beside them, so both take this lock
// on a file of the build tree, a test or a measured case from its fixture's construction until
// its services have closed. A turn lasts a case, a minute or so at most; a turn not come in
// 100 s is one held by a stuck run, and the test fails saying so before ctest's 120 s run out.
class PortTurn {
public:
    static constexpr auto WAIT = 100s;

    PortTurn()
        : m_file(open(VELNOR_E2E_PORT_LOCK, O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        for (auto until = Clock::now() + WAIT; m_file >= 0 && !m_held; std::this_thread::sleep_for(100ms)) {
            m_held = flock(m_file, LOCK_EX | LOCK_NB) == 0;
            if (Clock::now() >= until)
                break;
        }
    }
    ~PortTurn()
    {
        if (m_file >= 0)
            close(m_file);
    }
    PortTurn(const PortTurn&) = delete;
    PortTurn& operator=(const PortTurn&) = delete;

    bool held() const { return m_held; }

private:
    int m_file;
    bool m_held = false;
};

// The turn is a base before the fixture's own: it ends after the services of the fixture closed.
template <class Base> class AppTest : public PortTurn, public Base {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(held()) << "no turn on the built-in address's port within "
                            << std::chrono::duration_cast<std::chrono::seconds>(WAIT).count() << " s: another run ("
                            << "./dev measure, or another ctest of this build) holds " << VELNOR_E2E_PORT_LOCK;
        ASSERT_NO_FATAL_FAILURE(Base::SetUp());
    }

    // The program with `args` after it, started in the sandbox folder on the test's display.
    std::unique_ptr<Driver> launch(std::vector<std::string> args = {}, const Launch& how = {}) const
    {
        args.insert(args.begin(), how.program);
        args.insert(args.begin(), how.under.begin(), how.under.end());
        // Through a shell that joins standard error to the output the test reads; exec keeps
        // the process the driver's.
        if (errors_joined() || !how.under.empty())
            args.insert(args.begin(), { "/bin/sh", "-c", "exec \"$@\" 2>&1", "sh" });
        Environment environment = how.env ? *how.env : this->env();
        if (!how.mail_server.empty())
            environment.push_back("VELNOR_MAIL_SERVER=" + how.mail_server);
        return std::make_unique<Driver>(args, environment, this->sandbox.root().string());
    }

    // Fixtures whose tests read what a launch says on standard error as well.
    virtual bool errors_joined() const { return false; }

    // Downloads saved straight into the sandbox's downloads folder, so that no dialog waits
    // for an answer; that folder.
    std::filesystem::path chosen_folder_setting() const
    {
        const auto root = this->sandbox.root();
        const auto folder = root / "downloads";
        const auto settings = root / "config" / "io.velnor.mail" / "downloads.json";
        std::filesystem::create_directories(settings.parent_path());
        std::filesystem::create_directories(folder);
        std::ofstream(settings) << nlohmann::json { { "folder", folder.string() } }.dump();
        return folder;
    }
};

using AppDesktopTest = AppTest<DesktopTest>;

// With `a` serving the end-to-end build's built-in address.
class AppServicesTest : public AppTest<TwoServicesTest> {
protected:
    int service_port() const override { return VELNOR_E2E_PORT; }
};

// The loopback service at the end-to-end build's built-in address; the test serves its mail page.
class BuiltInServiceTest : public AppDesktopTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(AppDesktopTest::SetUp());
        service = std::make_unique<Service>(VELNOR_E2E_PORT);
        ASSERT_EQ(service->port(), VELNOR_E2E_PORT) << "the test service's port is taken";
    }

    std::unique_ptr<Service> service;
};

// And a private session bus, the one every program started for the test is given.
class SessionBusTest : public BuiltInServiceTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(BuiltInServiceTest::SetUp());
        ASSERT_TRUE(bus.ok()) << "no private session bus";
    }

    Environment env() const override { return bus.environment(BuiltInServiceTest::env()); }

    SessionBus bus;
};

} // namespace e2e
