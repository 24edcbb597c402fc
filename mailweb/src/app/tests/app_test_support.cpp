#include "app_test_support.hpp"

#include "app/routing.hpp"

#include <cstdlib>

namespace apptest {

Harness::Harness(std::vector<std::string> args, const char* server, bool run_now)
{
    // The page log and the Downloads folder (through user-dirs.dirs in the configuration home)
    // live under HOME; every test gets its own.
    home = fake->config_root().parent_path() / "home";
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_STATE_HOME");
    unsetenv("XDG_CONFIG_HOME");
    auto built = start::build(fake, args, server);
    EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error().message);
    if (built.ok())
        app = *built;
    if (run_now)
        run();
}

Harness::~Harness()
{
    fake->settle();
    fake->stop();
}

void Harness::run() { fake->run(routing::on_event); }

void Harness::start_with_mailbox()
{
    fake->advance(std::chrono::milliseconds(400));
    ASSERT_NE(fake->find("mail"), nullptr);
}

std::vector<shell::fake::Emitted> Harness::events(const std::string& name)
{
    std::vector<shell::fake::Emitted> found;
    for (auto& event : fake->emitted()) {
        if (event.event == name)
            found.push_back(event);
    }
    return found;
}

} // namespace apptest
