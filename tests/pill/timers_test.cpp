/*
 * Steps the simulated clock to just before and then onto the moment a pill timer is due, and
 * compares the pill's face on both sides. Where a timer has a thread, the order is fixed: apply
 * the events, wait until the thread sleeps, advance the clock, wait until the thread is gone, then
 * read the face. The threads run in real time beside the test, so skipping a wait would let the
 * test read or advance too early.
 */
#include <gtest/gtest.h>

#include "support.h"

namespace zelmapp::pill_testing {
namespace {

using pill::SessionCutoff;

// Opens session 4 and ends it with the outcome, then waits for the result timer to sleep, so the
// caller may advance the clock at once. A failed ASSERT here leaves only this helper, not the
// calling test.
void show_result(PillApp& t, SessionOutcome outcome) {
    t.apply(PillEvent::session_opened(4, SessionCutoff::Silence));
    t.apply(PillEvent::session_result(4, outcome, pill::StopReason::Explicit));
    ASSERT_TRUE(test_support::thread_asleep(t.sim, "zelmapp-pill-result"));
}

PillFaceKind face(PillApp& t) { return pill::current_snapshot(t.app()).face.kind; }

TEST(Timers, DeliveredResultRestsAfterItsLinger) {
    PillApp t;
    show_result(t, SessionOutcome::Delivered);
    // The linger is 1250 ms: at 1249 the result still shows, and one more millisecond ends it.
    t.sim.clock().advance(1249ms);
    EXPECT_EQ(face(t), PillFaceKind::Result);
    t.sim.clock().advance(1ms);
    ASSERT_TRUE(gone(t.sim, "zelmapp-pill-result"));
    EXPECT_EQ(face(t), PillFaceKind::Rest);
}

TEST(Timers, NoSoundResultIsHeldWhileThePointerIsOverThePill) {
    PillApp t;
    show_result(t, SessionOutcome::NoSound);
    t.sim.clock().advance(6000ms);
    {
        // The pointer counts as seen at 6.00 s, and both steps below are measured from that: after
        // 100 ms the result is still held, after 150 ms it has been let go.
        auto& watch = t.app().get<HoverWatch>();
        std::lock_guard lock(watch.last_over_mu);
        watch.last_over = t.sim.clock().now();
    }
    t.sim.clock().advance(100ms);  // 6.10 s: seen 50 ms ago at 6.05, held
    EXPECT_EQ(face(t), PillFaceKind::Result);
    t.sim.clock().advance(50ms);  // 6.15 s: away for 150 ms
    ASSERT_TRUE(gone(t.sim, "zelmapp-pill-result"));
    EXPECT_EQ(face(t), PillFaceKind::Rest);
}

TEST(Timers, ANewSessionOvertakesTheResultTimer) {
    PillApp t;
    show_result(t, SessionOutcome::Delivered);
    t.apply(PillEvent::session_opened(5, SessionCutoff::Silence));
    // Two seconds is past the 1250 ms linger, so the old timer does run out; its expiry must leave
    // the face of session 5 alone.
    t.sim.clock().advance(2s);
    ASSERT_TRUE(gone(t.sim, "zelmapp-pill-result"));
    EXPECT_EQ(face(t), PillFaceKind::Session);
}

TEST(Timers, CollapseFiveSecondsAfterTheLastChange) {
    PillApp t;
    t.apply(PillEvent::set_pinned(true));
    t.apply(PillEvent::of(Kind::ShortcutPressed));
    ASSERT_TRUE(test_support::thread_asleep(t.sim, "zelmapp-pill-collapse"));
    t.sim.clock().advance(3s);
    t.apply(PillEvent::set_slot(std::nullopt));
    // Two timers now sleep: the first, from 0 s, is due at 5 s, and the one this change set at 3 s
    // is due at 8 s. The wait keeps the clock from moving before the second is asleep.
    ASSERT_TRUE(t.sim.clock().wait_for_sleepers(2));
    t.sim.clock().advance(2s);  // the first timer fires stale
    EXPECT_EQ(pill::current_snapshot(t.app()).face.extent, pill::RestExtent::Expanded);
    // 3 + 2 + 3 = 8 s, five seconds after the slot change.
    t.sim.clock().advance(3s);
    ASSERT_TRUE(gone(t.sim, "zelmapp-pill-collapse"));
    EXPECT_EQ(pill::current_snapshot(t.app()).face.extent, pill::RestExtent::Collapsed);
}

TEST(Timers, AttentionClearsAfterItsHold) {
    PillApp t;
    t.apply(PillEvent::set_pinned(true));
    t.apply(PillEvent::of(Kind::Summon));
    ASSERT_TRUE(test_support::thread_asleep(t.sim, "zelmapp-pill-attention"));
    // The hold is 1200 ms, checked one millisecond short of it and then exactly on it.
    t.sim.clock().advance(1199ms);
    EXPECT_TRUE(pill::current_snapshot(t.app()).face.attention);
    t.sim.clock().advance(1ms);
    ASSERT_TRUE(gone(t.sim, "zelmapp-pill-attention"));
    EXPECT_FALSE(pill::current_snapshot(t.app()).face.attention);
}

TEST(Timers, AWindowThatRefusesIsTriedThreeMoreTimes) {
    PillApp t;
    t.fw().fail_op("show", Error{"show_failed", "refused"});
    t.apply(PillEvent::set_pinned(true));
    t.acknowledge();
    auto out = t.apply(PillEvent::of(Kind::RetryPlacement));
    EXPECT_EQ(out.window, pill::WindowOutcome::Failed);
    ASSERT_TRUE(test_support::thread_asleep(t.sim, "zelmapp-pill-retry"));
    t.sim.clock().advance(4249ms);
    EXPECT_FALSE(t.sim.threads().running_ids("zelmapp-pill-retry").empty());
    // The refusal is lifted at 4249 ms with the retry thread still waiting, so the attempt at 4250
    // ms is the one that shows the window.
    t.fw().fail_op("show", std::nullopt);
    t.sim.clock().advance(1ms);
    ASSERT_TRUE(gone(t.sim, "zelmapp-pill-retry"));
    EXPECT_TRUE(t.overlay_visible());
}

TEST(Timers, ATimerThatCannotStartExpiresAtOnce) {
    PillApp t;
    // show_result would wait for a sleeping thread that never comes, so the events are applied
    // directly. The clock is not advanced: the face must be at rest as soon as apply returns.
    t.sim.threads().refuse("zelmapp-pill-result");
    t.apply(PillEvent::session_opened(4, SessionCutoff::Silence));
    t.apply(PillEvent::session_result(4, SessionOutcome::Delivered, pill::StopReason::Explicit));
    EXPECT_EQ(face(t), PillFaceKind::Rest);
}

}  // namespace
}  // namespace zelmapp::pill_testing
