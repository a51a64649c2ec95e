/*
 * Reads the clocks and sleeps to absolute deadlines, on a condition variable or directly on an
 * atomic word. A thread changing such a word must store the new value before calling wake_word,
 * since a woken waiter that still finds the old value sleeps again.
 */
#include "platform/linux/clock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <thread>

namespace zelmapp::platform::lnx {

MonoTime LinuxClock::now() const { return std::chrono::steady_clock::now(); }

WallTime LinuxClock::wall_now() const { return std::chrono::system_clock::now(); }

void LinuxClock::sleep_until(MonoTime deadline) { std::this_thread::sleep_until(deadline); }

bool LinuxClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, MonoTime deadline,
                            const std::function<bool()>& pred) {
    // False means the deadline passed with `pred` still false; the lock is held again either way.
    return cv.wait_until(lock, deadline, pred);
}

namespace {
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the futex sleeps on the atomic's own four bytes");
const uint32_t* futex_word(const std::atomic<uint32_t>& word) { return reinterpret_cast<const uint32_t*>(&word); }
}  // namespace

void LinuxClock::wait_word_until(const std::atomic<uint32_t>& word, uint32_t value, MonoTime deadline) {
    // The steady clock is CLOCK_MONOTONIC, which a bitset wait's absolute deadline is read against.
    const auto since = deadline.time_since_epoch();
    // Split because tv_nsec must stay below one billion: 2.5 s becomes 2 and 500000000.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    const timespec at{static_cast<time_t>(secs.count()),
                      static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count())};
    while (word.load() == value && now() < deadline) {
        // The kernel compares the word with `value` again before sleeping, so a change just after
        // the load above is not slept through.
        const long r = ::syscall(SYS_futex, futex_word(word), FUTEX_WAIT_BITSET_PRIVATE, value, &at, nullptr,
                                 FUTEX_BITSET_MATCH_ANY);
        if (r == -1 && errno == ETIMEDOUT) return;
        // Woken, the word already changed, or a signal: look again.
    }
}

// INT_MAX wakes all waiters on the word, within this process only.
void LinuxClock::wake_word(const std::atomic<uint32_t>& word) {
    ::syscall(SYS_futex, futex_word(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace zelmapp::platform::lnx
