// The harness's own promises about the loopback ports its test servers take: a fixed port that
// an earlier server left connections waiting on (TIME_WAIT) binds again at once, and a port
// another server listens on is refused rather than shared.

#include "harness.hpp"

#include <httplib.h>

#include <gtest/gtest.h>

#include <optional>

using namespace e2e;

TEST(Service, APortLeftInTimeWaitBindsAgainAtOnce)
{
    // The first server closes an idle kept-alive connection at once, so that it closes first and
    // its end of the connection, on its port, is what waits in TIME_WAIT.
    httplib::Server first;
    first.set_keep_alive_timeout(0);
    first.Get("/page",
        [](const httplib::Request&, httplib::Response& response) { response.set_content("page", "text/plain"); });
    const int port = bind_loopback(first, 0);
    ASSERT_GT(port, 0);
    std::thread listening([&] { first.listen_after_bind(); });
    while (!first.is_running())
        std::this_thread::sleep_for(1ms);
    std::optional<httplib::Client> client(std::in_place, "127.0.0.1", port);
    client->set_keep_alive(true);
    const auto answer = client->Get("/page");
    first.stop();
    listening.join();
    client.reset();
    ASSERT_TRUE(answer && answer->status == 200) << "the first server did not answer";

    Service again(port);
    EXPECT_EQ(again.port(), port) << "the port an earlier server left was refused";
}

TEST(Service, APortAnotherServerListensOnIsRefused)
{
    Service holder;
    ASSERT_GT(holder.port(), 0);
    Service second(holder.port());
    EXPECT_LE(second.port(), 0) << "two servers share one port";

    httplib::Server plain;
    EXPECT_EQ(bind_loopback(plain, holder.port()), -1);
}
