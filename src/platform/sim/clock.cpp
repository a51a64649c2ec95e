/*
 * Runs threads against a time that moves only when advance_to moves it. A thread that sleeps or
 * waits adds an Entry to the shared Core and blocks; advance_to takes due entries out one by one,
 * sets the time to the deadline, wakes the thread and then waits for its Turn to end. The woken
 * thread remembers that debt in a thread_local, and settles it when it blocks on the clock again
 * or ends. Core::mu guards the entries and turns, and a waiter's own mutex is taken before it.
 */
#include "platform/sim/clock.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zelmapp::platform::sim {

namespace {

using RealClock = std::chrono::steady_clock;

// Whether a woken thread has had its turn: it blocked on the clock again,
// ended, or was judged blocked elsewhere.
struct Turn {
    bool done = false;
};

// One thread blocked on the clock.
struct Entry {
    MonoTime deadline;
    uint64_t seq = 0;
    std::condition_variable_any* user_cv = nullptr;  // set for wait_until, null for sleep_until
    // Atomic because a wait_until predicate reads it under the caller's mutex, not under Core::mu.
    std::atomic<bool> woken{false};
    bool resumed = false;
    pid_t tid = 0;
    // Filled in on construction, so the thread that is going to block must create its own entry.
    std::thread::id thread = std::this_thread::get_id();
    std::shared_ptr<Turn> turn;
};

}  // namespace

struct SimClock::Core {
    mutable std::mutex mu;
    // Sleepers wait here; the advancing thread and wait_for_sleepers wait here too.
    mutable std::condition_variable cv;
    std::atomic<int64_t> now_ns{kStart.time_since_epoch().count()};
    // Wall time is monotonic time plus this offset. At the start it is 1735689600 s - 3600 s =
    // 1735686000 s, so that wall time begins at kWallStart.
    std::atomic<int64_t> wall_offset_ns{(kWallStart.time_since_epoch() -
                                         std::chrono::duration_cast<WallTime::duration>(
                                             kStart.time_since_epoch()))
                                            .count()};
    uint64_t next_seq = 0;
    std::vector<std::shared_ptr<Entry>> entries;
    // Held for a whole advance. `mu` cannot do this, as an advance releases it whenever it waits.
    std::mutex advance_mu;

    MonoTime now() const { return MonoTime(Duration(now_ns.load())); }
    void set_now(MonoTime t) { now_ns.store(t.time_since_epoch().count()); }
};

namespace {

// The turn a thread owes the clock that woke it, settled when the thread next
// blocks on that clock or ends.
struct OwedTurn {
    std::shared_ptr<SimClock::Core> core;
    std::shared_ptr<Turn> turn;

    void settle_locked() {
        if (turn) {
            turn->done = true;
            core->cv.notify_all();
        }
        turn.reset();
        core.reset();
    }
    void settle() {
        if (!core) return;
        // settle_locked drops `core`; this copy keeps the mutex alive until the lock on it is
        // released.
        auto c = core;
        std::lock_guard lock(c->mu);
        settle_locked();
    }
    ~OwedTurn() { settle(); }
};

thread_local OwedTurn t_owed;

// Settles a turn owed to a clock other than `core` (its lock is not ours to hold).
void settle_foreign(const std::shared_ptr<SimClock::Core>& core) {
    if (t_owed.core && t_owed.core != core) t_owed.settle();
}

void settle_own_locked(const std::shared_ptr<SimClock::Core>& core) {
    if (t_owed.core == core) t_owed.settle_locked();
}

void take_turn_locked(const std::shared_ptr<SimClock::Core>& core, Entry& e) {
    e.resumed = true;
    e.tid = ::gettid();
    t_owed.core = core;
    t_owed.turn = e.turn;
    core->cv.notify_all();
}

// The scheduler state of thread `tid` of this process ('R', 'S', 'D', ...), 0 when gone.
char thread_state(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    if (!in) return 0;
    std::string line;
    std::getline(in, line);
    // The name field stands in parentheses and may itself contain ')' or spaces, so the last ')'
    // is the one to count from: in "7 (a) b) S 1" the state is two characters on.
    auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return '?';
    return line[close + 2];
}

constexpr auto kBlockedElsewhere = std::chrono::milliseconds(20);
constexpr auto kResumeGiveUp = std::chrono::seconds(5);

}  // namespace

SimClock::SimClock() : core_(std::make_shared<Core>()) {}

SimClock::~SimClock() = default;

MonoTime SimClock::now() const { return core_->now(); }

WallTime SimClock::wall_now() const {
    auto mono = std::chrono::duration_cast<WallTime::duration>(core_->now().time_since_epoch());
    return WallTime(mono + WallTime::duration(core_->wall_offset_ns.load()));
}

void SimClock::set_wall_now(WallTime wall) {
    auto mono = std::chrono::duration_cast<WallTime::duration>(core_->now().time_since_epoch());
    core_->wall_offset_ns.store((wall.time_since_epoch() - mono).count());
}

void SimClock::sleep_until(MonoTime deadline) {
    auto core = core_;
    settle_foreign(core);
    std::unique_lock lock(core->mu);
    // Leaves an owed turn open: the thread has not blocked, so it is still having its turn.
    if (deadline <= core->now()) return;
    auto e = std::make_shared<Entry>();
    e->deadline = deadline;
    e->seq = core->next_seq++;
    core->entries.push_back(e);
    // The new entry is already listed when the old turn ends, both under one lock, so advance_to
    // finds it. With 100 ms sleeps, advance(1s) thus meets deadlines at 100, 200 and so on to 1000
    // ms.
    settle_own_locked(core);
    core->cv.notify_all();
    core->cv.wait(lock, [&] { return e->woken.load(); });
    take_turn_locked(core, *e);
}

bool SimClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, MonoTime deadline,
                          const std::function<bool()>& pred) {
    auto core = core_;
    settle_foreign(core);
    for (;;) {
        if (pred()) return true;
        std::shared_ptr<Entry> e;
        {
            std::lock_guard g(core->mu);
            if (deadline > core->now()) {
                e = std::make_shared<Entry>();
                e->deadline = deadline;
                e->seq = core->next_seq++;
                e->user_cv = &cv;
                core->entries.push_back(e);
                settle_own_locked(core);
                core->cv.notify_all();
            }
        }
        if (!e) return pred();
        // Releases the caller's mutex while blocked. Either ending leads back to the top of the
        // loop, where the predicate is tested again.
        cv.wait(lock, [&] { return e->woken.load() || pred(); });
        std::lock_guard g(core->mu);
        if (e->woken.load()) {
            take_turn_locked(core, *e);
        } else {
            // Notified before the deadline: an entry left behind would make a later advance wake a
            // waiter that is no longer there.
            std::erase(core->entries, e);
            core->cv.notify_all();
        }
    }
}

void SimClock::advance(Duration d) { advance_to(now() + d); }

void SimClock::advance_to(MonoTime target) {
    auto& core = core_;
    std::lock_guard one_at_a_time(core->advance_mu);
    std::unique_lock lock(core->mu);
    for (;;) {
        // Equal deadlines go by seq, the order of registration. The search is repeated on each
        // round, since a woken thread may have added a new entry.
        auto due = std::min_element(core->entries.begin(), core->entries.end(), [](const auto& a, const auto& b) {
            return a->deadline != b->deadline ? a->deadline < b->deadline : a->seq < b->seq;
        });
        if (due == core->entries.end() || (*due)->deadline > target) break;
        std::shared_ptr<Entry> e = *due;
        core->entries.erase(due);
        if (e->deadline > core->now()) core->set_now(e->deadline);
        e->turn = std::make_shared<Turn>();
        e->woken.store(true);

        // Wake it. A waiter checks its flag under its own mutex, which we do not
        // hold, so a notify can slip past it; notify again until it answers.
        auto started = RealClock::now();
        while (!e->resumed) {
            if (e->user_cv) e->user_cv->notify_all();
            else core->cv.notify_all();
            core->cv.wait_for(lock, std::chrono::milliseconds(1));
            if (!e->resumed && RealClock::now() - started > kResumeGiveUp) {
                std::fprintf(stderr,
                             "SimClock: a woken thread did not resume within 5 s; is the mutex it waits with "
                             "held by the thread that advances the clock?\n");
                // Makes the loop below fall through: the thread has not reported its tid, so its
                // state cannot be looked up.
                e->turn->done = true;
                break;
            }
        }

        // Let it run until it blocks again.
        std::shared_ptr<Turn> turn = e->turn;
        std::optional<RealClock::time_point> blocked_since;
        while (!turn->done) {
            core->cv.wait_for(lock, std::chrono::milliseconds(1));
            if (turn->done) break;
            // Released while /proc is read, so that the woken thread can get into the clock and
            // end its turn.
            lock.unlock();
            char state = thread_state(e->tid);
            lock.lock();
            if (state == 0 || state == 'Z' || state == 'X') break;
            if (state == 'S' || state == 'T' || state == 't') {
                if (!blocked_since) blocked_since = RealClock::now();
                else if (RealClock::now() - *blocked_since >= kBlockedElsewhere) break;
            } else {
                // A sample that shows it running restarts the 20 ms count, so short pauses do not
                // end the turn.
                blocked_since.reset();
            }
        }
        turn->done = true;
    }
    if (target > core->now()) core->set_now(target);
}

std::size_t SimClock::sleepers() const {
    std::lock_guard lock(core_->mu);
    return core_->entries.size();
}

bool SimClock::sleeping(std::thread::id thread) const {
    std::lock_guard lock(core_->mu);
    return std::ranges::any_of(core_->entries, [&](const auto& e) { return e->thread == thread; });
}

bool SimClock::wait_for_sleepers(std::size_t n, std::chrono::milliseconds real_timeout) const {
    std::unique_lock lock(core_->mu);
    // sleep_until and wait_until notify cv after adding an entry, which makes this check run
    // again.
    return core_->cv.wait_for(lock, real_timeout, [&] { return core_->entries.size() >= n; });
}

}  // namespace zelmapp::platform::sim
