// The record of running threads the program's end reads: a thread is in it
// from its spawn until its body and everything the body captured are gone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/posix_threads.h"
#include "platform/sim/threads.h"

namespace zelmapp::platform {
namespace {

// Notes, as it goes, whether the record still named its thread.
struct Witness {
    const Threads* threads;
    std::atomic<bool>* listed_at_its_end;
    ~Witness() {
        auto names = threads->live_names();
        listed_at_its_end->store(std::find(names.begin(), names.end(), "zelmapp-witness") != names.end());
    }
};

template <class T>
void the_record_follows_each_thread_to_its_very_end() {
    T threads;
    std::atomic<bool> go{false};
    std::atomic<bool> listed{false};
    auto witness = std::make_shared<Witness>(Witness{&threads, &listed});
    auto spawned = threads.spawn("zelmapp-witness", 0, [&go, w = std::move(witness)] {
        while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ASSERT_TRUE(spawned.has_value());
    (*spawned)->detach();
    EXPECT_EQ(threads.live_names(), std::vector<std::string>{"zelmapp-witness"});
    go = true;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!threads.live_names().empty() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(threads.live_names().empty());
    // What the body captured went while the thread was still on the record.
    EXPECT_TRUE(listed.load());
}

TEST(LiveThreads, PosixThreadsNameEachThreadUntilWhatItCapturedIsGone) {
    the_record_follows_each_thread_to_its_very_end<PosixThreads>();
}

TEST(LiveThreads, SimThreadsNameEachThreadUntilWhatItCapturedIsGone) {
    the_record_follows_each_thread_to_its_very_end<sim::SimThreads>();
}

TEST(LiveThreads, ARefusedSpawnLeavesNoName) {
    sim::SimThreads threads;
    threads.refuse("zelmapp-refused");
    EXPECT_FALSE(threads.spawn("zelmapp-refused", 0, [] {}).has_value());
    EXPECT_TRUE(threads.live_names().empty());
}

}  // namespace
}  // namespace zelmapp::platform
