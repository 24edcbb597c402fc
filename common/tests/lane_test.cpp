#include "velnor/lane.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Tasks that start, wait at a gate the test opens, and record their number and thread.
struct Log {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    std::size_t started = 0;
    std::vector<int> ran;
    std::vector<std::thread::id> threads;

    void run(int n)
    {
        std::unique_lock lock(mutex);
        ++started;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        ran.push_back(n);
        threads.push_back(std::this_thread::get_id());
        changed.notify_all();
    }
    void release()
    {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    bool wait(const std::size_t Log::*count_of, std::size_t count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return this->*count_of >= count; });
    }
    bool wait_ran(std::size_t count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return ran.size() >= count; });
    }
};

} // namespace

TEST(Lane, RunsTasksInOrderOneAtATimeOffTheCallersThread)
{
    auto log = std::make_shared<Log>();
    {
        velnor::Lane lane;
        for (int n = 0; n < 3; ++n)
            ASSERT_TRUE(lane.push([log, n] { log->run(n); }));
        ASSERT_TRUE(lane.push([] { throw std::runtime_error("a failing task"); }));
        ASSERT_TRUE(lane.push([log] { log->run(3); }));
        ASSERT_TRUE(log->wait(&Log::started, 1));
    }
    // Only the first has started; the lane is gone, and what it was given still runs, past the
    // task that threw.
    log->release();
    ASSERT_TRUE(log->wait_ran(4));
    std::lock_guard lock(log->mutex);
    EXPECT_EQ(log->started, 4u);
    EXPECT_EQ(log->ran, (std::vector<int> { 0, 1, 2, 3 }));
    EXPECT_NE(log->threads[0], std::this_thread::get_id());
}

TEST(Lane, RefusesPastItsLimitOfWaitingTasksAndTakesMoreOnceTheyRan)
{
    auto log = std::make_shared<Log>();
    velnor::Lane lane(2);
    ASSERT_TRUE(lane.push([log] { log->run(0); }));
    ASSERT_TRUE(log->wait(&Log::started, 1));
    // The running task does not count against the limit; the two waiting do.
    EXPECT_TRUE(lane.push([log] { log->run(1); }));
    EXPECT_TRUE(lane.push([log] { log->run(2); }));
    EXPECT_FALSE(lane.push([log] { log->run(99); }));
    log->release();
    ASSERT_TRUE(log->wait_ran(3));
    EXPECT_TRUE(lane.push([log] { log->run(3); }));
    ASSERT_TRUE(log->wait_ran(4));
    std::lock_guard lock(log->mutex);
    EXPECT_EQ(log->ran, (std::vector<int> { 0, 1, 2, 3 }));
}
