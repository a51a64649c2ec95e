// A full setup followed by its end finishes: every thread setup started is
// asked to stop before any is joined, so none is left waiting on a channel
// nothing closes.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "pill/state.h"
#include "app/setup/support.h"

namespace zelmapp::setup_testing {
namespace {

// Runs `body` and answers whether it ended within `bound`. A body that hangs
// would hang the test binary at its end as well, so the process ends here
// with the failure named.
template <class F>
bool ends_within(std::chrono::seconds bound, F body, const char* what) {
    std::promise<void> done;
    auto finished = done.get_future();
    std::thread runner([&] {
        body();
        done.set_value();
    });
    if (finished.wait_for(bound) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not end within %lld s\n", what, static_cast<long long>(bound.count()));
        std::fflush(stderr);
        std::_Exit(1);
    }
    runner.join();
    return true;
}

TEST(SetupEnd, AFullSetupAndItsEndFinish) {
    for (int round = 0; round < 3; ++round) {
        TestApp t;
        ASSERT_TRUE(t.run_setup());
        ASSERT_FALSE(t.threads.empty());
        auto started = std::chrono::steady_clock::now();
        EXPECT_TRUE(ends_within(std::chrono::seconds(20), [&] { lib::end_setup(t.app(), t.threads); }, "the end of setup"));
        EXPECT_TRUE(t.threads.empty());
        // The chunk worker's channel is closed and the saver stopped.
        {
            auto& channel = t.app().get<ChunkChannel>();
            std::lock_guard lock(channel.mu);
            EXPECT_FALSE(channel.sender.has_value());
        }
        RecordProperty("end_ms_round_" + std::to_string(round),
                       std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - started)
                                          .count()));
    }
}

// The tray lists the microphones on a thread of its own that uses the App:
// the end waits for it, so the App never goes while a listing runs.
TEST(SetupEnd, TheEndWaitsForAMicrophoneListingStillRunning) {
    TestApp t;
    t.sim.audio().hold_listing(true);
    ASSERT_TRUE(t.run_setup());
    for (int i = 0; i < 500 && t.sim.audio().listings_held() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(t.sim.audio().listings_held(), 0u) << "setup lists the microphones for the tray";
    std::atomic<bool> ended{false};
    std::thread ender([&] {
        lib::end_setup(t.app(), t.threads);
        ended = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(ended) << "the end returned while the listing still ran";
    t.sim.audio().hold_listing(false);
    ender.join();
    auto& mics = t.app().get<TrayMics>();
    std::lock_guard lock(mics.mu);
    EXPECT_EQ(mics.running, 0u);
}

}  // namespace
}  // namespace zelmapp::setup_testing
