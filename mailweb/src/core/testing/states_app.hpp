#pragma once

// An application of a few managed states on the fake shell, without the rest of the
// application: what a module's tests build when they need its states and the shell alone.

#include "core/config.hpp"
#include "shell/fake/fake.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace coretest {

struct StatesApp {
    std::shared_ptr<shell::fake::FakeBackend> fake = shell::fake::FakeBackend::create();
    std::optional<shell::App> app;

    template <typename... States> explicit StatesApp(std::shared_ptr<States>... states)
    {
        shell::Builder builder;
        (builder.manage(std::move(states)), ...);
        auto built = builder.build(fake, config::context());
        EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error().message);
        if (built.ok())
            app = *built;
    }
    ~StatesApp()
    {
        fake->settle();
        fake->stop();
    }
    StatesApp(const StatesApp&) = delete;
    StatesApp& operator=(const StatesApp&) = delete;

    // A folder of this name beside the fake shell's own folders (removed with them), made.
    std::filesystem::path folder(const std::string& name) const
    {
        const auto path = fake->cache_root().parent_path() / name;
        std::filesystem::create_directories(path);
        return path;
    }
};

} // namespace coretest
