// The hand-over between a worker thread and the user-interface thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "SerialTestSupport.h"
#include "platform/core/UiHandOver.h"

using namespace serialtest;

TEST(UiHandOver, AWaitServesEachHandOverAtOnce)
{
    App();
    MainThread();
    UiHandOver handOver;
    handOver.Attach();
    // One job after the other, each sent only once the one before has run:
    // a wait that served a job only at its own periodic check (every 100 ms)
    // would need four seconds at the least.
    constexpr int kJobs = 40;
    int ran = 0;
    std::thread worker([&] {
        for (int i = 0; i < kJobs; ++i)
            handOver.Send([&](const std::atomic<bool>&) { ++ran; });
    });
    Watchdog dog("a wait for hand-overs", 60);
    const auto begin = std::chrono::steady_clock::now();
    handOver.WaitUntil([&] { return ran == kJobs; });
    const auto took = std::chrono::steady_clock::now() - begin;
    worker.join();
    EXPECT_EQ(ran, kJobs);
    EXPECT_LT(took, kJobs * std::chrono::milliseconds(100) / 2)
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}
