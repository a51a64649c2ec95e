/*
 * Drives tasks::Runtime on simulated threads to check where tasks and blocking steps run, how the
 * pool grows or copes with refused threads, and what shutdown does to work that is queued or
 * awaited. Gates and promises hold tasks at known points, so the order of events comes from
 * handshakes more than from timing. Tasks that stand for calls own a responder, and the ReplyLog
 * behind it shows that a call is answered even when its task is dropped without running.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shell/commands.h"
#include "platform/sim/threads.h"
#include "shell/reply_log.h"
#include "shell/tasks.h"

namespace zelmapp {
namespace {

using platform::sim::SimThreads;
using testing_support::ReplyLog;
using namespace std::chrono_literals;

// A one-shot gate a test opens to let waiting jobs go on.
class Gate {
public:
    // The flag changes under the mutex, so a waiter that has just found it false cannot miss the
    // notification before it sleeps. notify_all matters because several tasks may wait on one
    // gate.
    void open() {
        {
            std::lock_guard lock(mu_);
            open_ = true;
        }
        cv_.notify_all();
    }
    // Returns at once when the gate is already open, so open() may come first. The predicate also
    // sends a spurious wakeup back to sleep.
    void wait() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Runs on a worker and sends back the value of `f` there.
template <class F>
auto on_worker(tasks::Runtime& rt, F f) {
    // The promise is shared between this frame and the queued task. `f` must return a value, since
    // a void result could not be passed to set_value.
    auto promise = std::make_shared<std::promise<decltype(f())>>();
    auto future = promise->get_future();
    bool queued = rt.spawn([promise, f = std::move(f)]() mutable { promise->set_value(f()); });
    // EXPECT is used because ASSERT needs a function that returns void, and this one returns the
    // value of `f`.
    EXPECT_TRUE(queued);
    EXPECT_EQ(future.wait_for(2s), std::future_status::ready);
    return future.get();
}

TEST(Tasks, WorkersAndBlockingStepsRunOnTheirNamedThreads) {
    SimThreads threads;
    tasks::Runtime rt(threads);
    EXPECT_EQ(rt.worker_threads(), 2u);
    EXPECT_EQ(rt.blocking_threads(), 0u);  // made when first needed

    // The outer lambda runs on a worker and the inner one on a blocking thread, so the pair holds
    // the names of both. Which of the two workers takes the task is open, so either name passes
    // below.
    auto names = on_worker(rt, [&] {
        auto step = rt.run_blocking([&] { return threads.current_name(); });
        return std::pair(threads.current_name(), step.value_or("no result"));
    });
    EXPECT_TRUE(names.first == "zelmapp-task-1" || names.first == "zelmapp-task-2") << names.first;
    EXPECT_EQ(names.second, "zelmapp-blocking-1");
}

TEST(Tasks, ABlockingStepThatThrowsBringsBackNoResult) {
    SimThreads threads;
    tasks::Runtime rt(threads);
    auto outcome = on_worker(rt, [&] {
        // The return type is spelled out because a lambda that only throws would be deduced as
        // void, and the outcome here is meant to be for an int.
        return rt.run_blocking([]() -> int { throw std::runtime_error("dialog broke"); });
    });
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), tasks::NoResult::Failed);
    // The pool goes on serving.
    EXPECT_EQ(on_worker(rt, [&] { return rt.run_blocking([] { return 7; }).value_or(0); }), 7);
}

// With two workers, the first task can sit at the gate while the second runs to its reply. The log
// of the first must still be empty at that point, because nothing has opened the gate.
TEST(Tasks, TwoBackgroundCommandsMayAnswerInTheOppositeOrder) {
    SimThreads threads;
    tasks::Runtime rt(threads);
    Gate first_may_finish;
    std::vector<std::string> order;
    std::mutex order_mu;
    ReplyLog log_a, log_b;
    auto record = [&](std::string what) {
        std::lock_guard lock(order_mu);
        order.push_back(std::move(what));
    };
    ASSERT_TRUE(rt.spawn([&, reply = log_a.responder()]() mutable {
        first_may_finish.wait();
        record("first");
        commands::reply_null(reply);
    }));
    ASSERT_TRUE(rt.spawn([&, reply = log_b.responder()]() mutable {
        record("second");
        commands::reply_null(reply);
    }));
    ASSERT_TRUE(log_b.wait_for(1));
    EXPECT_TRUE(log_a.replies().empty());
    first_may_finish.open();
    ASSERT_TRUE(log_a.wait_for(1));
    // Read without the mutex: each task records before it replies, and both replies have been
    // waited for, so no push is still to come.
    EXPECT_EQ(order, (std::vector<std::string>{"second", "first"}));
}

// Each task keeps its worker until the release, so three can run together only if the pool has
// grown from one worker to its limit of three.
TEST(Tasks, ThePoolAddsWorkersWhileEveryOneIsBusy) {
    SimThreads threads;
    tasks::Runtime rt(threads, {.workers = 1, .max_workers = 3, .max_blocking = 1});
    Gate release;
    std::atomic<int> running{0};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(rt.spawn([&] {
            ++running;
            release.wait();
        }));
    }
    // Polls for about a second at most (200 waits of 5 ms) and stops as soon as the third task has
    // started.
    for (int i = 0; i < 200 && running < 3; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(running.load(), 3);
    EXPECT_EQ(rt.worker_threads(), 3u);
    // The checks above are EXPECTs, so a wrong count still reaches this line, without which the
    // tasks would stay at the gate.
    release.open();
}

TEST(Tasks, ARefusedThreadOnlyMeansFewerWorkers) {
    SimThreads threads;
    threads.refuse("zelmapp-task-1");
    threads.refuse("zelmapp-blocking-1");
    tasks::Runtime rt(threads);
    EXPECT_GE(rt.worker_threads(), 1u);
    auto names = on_worker(rt, [&] {
        // No blocking thread can be made: the step runs on the worker itself.
        auto step = rt.run_blocking([&] { return threads.current_name(); });
        return std::pair(threads.current_name(), step.value_or("no result"));
    });
    // The refused name is passed over and not tried again under the same number, so the surviving
    // worker is the second.
    EXPECT_EQ(names.first, "zelmapp-task-2");
    EXPECT_EQ(names.second, names.first);
}

TEST(Tasks, WithNoWorkerATaskIsDestroyedUnrun) {
    SimThreads threads;
    testing_support::refuse_pool(threads, "zelmapp-task-");
    tasks::Runtime rt(threads);
    EXPECT_EQ(rt.worker_threads(), 0u);
    bool ran = false;
    ReplyLog log;
    // A refused spawn destroys the closure and the responder inside it before the result is
    // checked, so the reply can be read below without waiting.
    EXPECT_FALSE(rt.spawn([&, reply = log.responder()]() mutable {
        ran = true;
        commands::reply_null(reply);
    }));
    EXPECT_FALSE(ran);
    // The call it held answered for itself as it went.
    ASSERT_EQ(log.replies().size(), 1u);
    // A rejection, where reply_null would have been the task's own answer.
    EXPECT_EQ(log.replies()[0].kind, platform::Reply::Kind::Rejection);
}

TEST(Tasks, ShutdownDropsQueuedTasksAndTheirCallsAreAnswered) {
    SimThreads threads;
    auto rt = std::make_unique<tasks::Runtime>(threads, tasks::RuntimeOptions{.workers = 1, .max_workers = 1});
    Gate first_may_end;
    std::promise<void> first_started;
    ASSERT_TRUE(rt->spawn([&] {
        first_started.set_value();
        first_may_end.wait();
    }));
    // Waits until the first task occupies the single worker. Otherwise the stop could find it
    // still queued and drop it as well.
    first_started.get_future().wait();
    bool second_ran = false;
    ReplyLog second;
    ASSERT_TRUE(rt->spawn([&, reply = second.responder()]() mutable {  // queued behind the first
        second_ran = true;
        commands::reply_null(reply);
    }));

    // shutdown() waits for the running task, which ends only when this thread opens the gate.
    // Called directly here, it would never return.
    std::thread stopper([&] { rt->shutdown(); });
    ASSERT_TRUE(second.wait_for(1));  // dropped while the first still runs
    first_may_end.open();
    stopper.join();  // the running task finished and its thread was joined

    EXPECT_FALSE(second_ran);
    ASSERT_EQ(second.replies().size(), 1u);
    EXPECT_EQ(second.replies()[0].kind, platform::Reply::Kind::Rejection);
    // Once stopped, the runtime takes no further tasks.
    EXPECT_FALSE(rt->spawn([] {}));
}

TEST(Tasks, ShutdownCancelsAwaitedBlockingSteps) {
    SimThreads threads;
    auto rt = std::make_unique<tasks::Runtime>(threads, tasks::RuntimeOptions{.workers = 2, .max_blocking = 1});
    Gate step_may_end;
    std::promise<void> first_step_started;
    std::promise<tasks::Blocking<int>> second_outcome;
    // The one blocking thread is held by the first step, so the second step
    // waits in the queue (or, if the stop comes first, is refused at once).
    ASSERT_TRUE(rt->spawn([&] {
        rt->run_blocking([&] {
            first_step_started.set_value();
            step_may_end.wait();
            return 1;
        });
    }));
    first_step_started.get_future().wait();
    std::promise<void> second_task_started;
    ASSERT_TRUE(rt->spawn([&] {
        second_task_started.set_value();
        second_outcome.set_value(rt->run_blocking([] { return 2; }));
    }));
    // The second task must have begun before the stop. Dropped from the queue, it would never set
    // second_outcome.
    second_task_started.get_future().wait();

    std::thread stopper([&] { rt->shutdown(); });
    auto second = second_outcome.get_future();
    // The outcome has to arrive while the first step is still held at its gate, which shows that
    // cancelling does not wait for the blocking thread to come free.
    ASSERT_EQ(second.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(second.get(), tasks::Blocking<int>(std::unexpected(tasks::NoResult::Cancelled)));
    step_may_end.open();
    stopper.join();
    // After the stop a step is cancelled at once, here even when asked for from the test's own
    // thread, and its 3 never comes back.
    EXPECT_EQ(rt->run_blocking([] { return 3; }), tasks::Blocking<int>(std::unexpected(tasks::NoResult::Cancelled)));
}

}  // namespace
}  // namespace zelmapp
