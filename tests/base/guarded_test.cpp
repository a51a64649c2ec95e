// Reading and changing a state object under its own lock in one expression.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>

#include "base/guarded.h"

namespace zelmapp {
namespace {

// A lock that knows whether it is held, and a field whose copies remember
// whether that lock was held while they were taken.
struct WatchedLock {
    bool held = false;
    void lock() {
        ASSERT_FALSE(held) << "locked twice";
        held = true;
    }
    void unlock() { held = false; }
};

struct Watched {
    const WatchedLock* lock = nullptr;
    bool copied_under_lock = false;
    explicit Watched(const WatchedLock* l) : lock(l) {}
    Watched(const Watched& other) : lock(other.lock), copied_under_lock(other.lock->held) {}
    Watched& operator=(const Watched&) = default;
};

struct WatchedState {
    WatchedLock mu;
    Watched field{&mu};
    std::string name = "kept";
};

TEST(Guarded, ReadCopiesTheFieldWhileTheLockIsHeldAndReleasesItAfter) {
    WatchedState state;
    Watched copy = Guarded(state).read(&WatchedState::field);
    EXPECT_TRUE(copy.copied_under_lock);
    EXPECT_FALSE(state.mu.held);
    EXPECT_EQ(Guarded(state).read(&WatchedState::name), "kept");
}

TEST(Guarded, WithHoldsTheLockForTheWholeCallAndAnswersWhatTheCallAnswers) {
    WatchedState state;
    bool held_at_start = false;
    bool held_at_end = false;
    std::string before = Guarded(state).with([&](WatchedState& s) {
        held_at_start = s.mu.held;
        std::string old = s.name;
        s.name = "changed";
        held_at_end = s.mu.held;
        return old;
    });
    EXPECT_TRUE(held_at_start);
    EXPECT_TRUE(held_at_end);
    EXPECT_FALSE(state.mu.held);
    EXPECT_EQ(before, "kept");
    EXPECT_EQ(state.name, "changed");
}

// With a real mutex, another thread cannot take the lock while `with` runs.
TEST(Guarded, AnotherThreadCannotTakeTheLockWhileWithRuns) {
    struct State {
        std::mutex mu;
        int value = 0;
    } state;
    bool other_got_it = true;
    Guarded(state).with([&](State& s) {
        std::thread other([&] {
            other_got_it = s.mu.try_lock();
            if (other_got_it) s.mu.unlock();
        });
        other.join();
        s.value = 1;
    });
    EXPECT_FALSE(other_got_it);
    EXPECT_TRUE(state.mu.try_lock());
    state.mu.unlock();
}

}  // namespace
}  // namespace zelmapp
