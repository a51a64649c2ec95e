#include <gtest/gtest.h>

#include <functional>

#include "audio/state.h"
#include "log_recorder.h"
#include "pill/passthrough.h"
#include "pill/topmost.h"
#include "support.h"

namespace zelmapp::pill_testing {
namespace {

using pill::PillStanding;
using pill::Tri;
using platform::sim::SimDesktop;

constexpr uint32_t TOPMOST = platform::WS_EX_TOPMOST;

// A shown pill whose overlay is on the sim desktop's z-order at (0, 0), 620 by 252.
struct ShownPill : PillApp {
    platform::WindowId overlay = 0;
    ShownPill() {
        overlay = fw().native_handle("overlay");
        sim.desktop().stack(overlay, {{0, 0, 620, 252}, SimDesktop::OWN_PID});
        EXPECT_TRUE(sim.desktop().set_extended_style(overlay, TOPMOST));
        apply(PillEvent::set_pinned(true));
        acknowledge();
        EXPECT_TRUE(overlay_visible());
        EXPECT_TRUE(fw().set_outer_position("overlay", {0, 0}));
    }
    void report(double x, double y, double w, double h) {
        auto r = passthrough::make_report("r1", {{x, y, w, h}});
        passthrough::take_report(app(), *r);
    }
    uint32_t style() { return *sim.desktop().extended_style(overlay); }
    // The capsule's box at (300, 100), 40 by 40, and the pointer away from it; the desktop hears what moves or not.
    void pointer_away(bool hearing) {
        sim.desktop().hear_changes(hearing);
        report(300, 100, 40, 40);
        sim.desktop().set_cursor(5, 5);
    }
};

TEST(HitTest, ClickThroughFollowsThePointerAndIsWrittenOnlyOnChange) {
    ShownPill t;
    passthrough::KeeperState k;
    // No report yet: doubt keeps the window clickable.
    t.sim.desktop().set_cursor(5, 5);
    EXPECT_TRUE(passthrough::pass(t.app(), k));
    EXPECT_EQ(t.style() & passthrough::WS_EX_TRANSPARENT, 0u);
    t.report(300, 100, 40, 40);
    const auto writes = t.sim.desktop().style_writes();
    passthrough::pass(t.app(), k);
    EXPECT_EQ(t.style(), TOPMOST | passthrough::CLICK_THROUGH_MASK);
    passthrough::pass(t.app(), k);
    EXPECT_EQ(t.sim.desktop().style_writes(), writes + 1);
    t.sim.desktop().set_cursor(320, 120);
    passthrough::pass(t.app(), k);
    EXPECT_EQ(t.style(), TOPMOST);
    // Hidden while click-through: the next idle pass clears both bits.
    t.sim.desktop().set_cursor(5, 5);
    passthrough::pass(t.app(), k);
    ASSERT_EQ(t.style(), TOPMOST | passthrough::CLICK_THROUGH_MASK);
    t.apply(PillEvent::set_pinned(false));
    EXPECT_FALSE(passthrough::pass(t.app(), k));
    EXPECT_EQ(t.style(), TOPMOST);
    auto& watch = t.app().get<HoverWatch>();
    std::lock_guard lock(watch.watch_mu);
    EXPECT_EQ(watch.polls, 5u);
    EXPECT_EQ(watch.yes, 1u);
    EXPECT_EQ(watch.unknown, 1u);
}

// What a pass asks of the desktop while nothing moves. Where the desktop
// hears motion, moves and shapes itself, a quiet pass asks not even the
// pointer; a move it heard is answered at the next pass; a pointer warped
// unheard is found by the pointer question that comes every second all the same.
TEST(HitTest, AQuietPassAsksTheDesktopNothingWhereItHearsWhatMoves) {
    constexpr int PASSES = 400;
    struct Case {
        const char* what;
        bool hearing;
        std::size_t most_reads;  // pointer (and window handle) questions over PASSES quiet passes
    };
    const Case cases[] = {
        {"a desktop that hears nothing: the pointer and the window on every pass", false, PASSES},
        {"a desktop that hears: the pointer and the window every second, nothing between",
         true, PASSES / passthrough::FULL_PASS_EVERY + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ShownPill t;
        t.pointer_away(c.hearing);
        passthrough::KeeperState k;
        for (int i = 0; i < 3; ++i) passthrough::pass(t.app(), k);  // the first look, the write, the settled mark
        ASSERT_EQ(t.style(), TOPMOST | passthrough::CLICK_THROUGH_MASK);
        const auto reads = t.sim.desktop().cursor_reads();
        const auto handles = t.fw().handle_reads();
        for (int i = 0; i < PASSES; ++i) passthrough::pass(t.app(), k);
        EXPECT_LE(t.sim.desktop().cursor_reads() - reads, c.most_reads);
        EXPECT_LE(t.fw().handle_reads() - handles, c.most_reads);
        if (c.hearing) {
            EXPECT_GE(t.sim.desktop().cursor_reads() - reads, PASSES / (passthrough::FULL_PASS_EVERY + 1));
            EXPECT_GE(t.fw().handle_reads() - handles, PASSES / (passthrough::FULL_PASS_EVERY + 1));
        }
        // A heard move over the pill is answered at the next pass.
        t.sim.desktop().set_cursor(320, 120);
        passthrough::pass(t.app(), k);
        EXPECT_EQ(t.style(), TOPMOST);
        {
            auto& watch = t.app().get<HoverWatch>();
            std::lock_guard lock(watch.watch_mu);
            EXPECT_EQ(watch.polls, PASSES + 4u);
            EXPECT_EQ(watch.yes, 1u);
        }
        // Warped away unheard: found at the next pointer question, not later.
        passthrough::pass(t.app(), k);  // hears its own style write
        t.sim.desktop().warp_cursor(5, 5);
        int passes = 0;
        while ((t.style() & passthrough::WS_EX_TRANSPARENT) == 0 && passes < 300) {
            passthrough::pass(t.app(), k);
            ++passes;
        }
        EXPECT_EQ(t.style(), TOPMOST | passthrough::CLICK_THROUGH_MASK);
        EXPECT_LE(passes, static_cast<int>(c.hearing ? passthrough::FULL_PASS_EVERY + 1 : 1));
        if (c.hearing) { EXPECT_GT(passes, 1); }
    }
}

// Where the desktop hears what moves, a pass that changed nothing while
// nothing counts time (the pointer away from the pill, no drag, no peek)
// rests through the quiet passes to the next full one: about one pass a
// second while nothing moves, and a warped pointer is still found by the
// pointer question of that pass.
TEST(HitTest, AStillPassRestsToTheNextFullPass) {
    using namespace std::chrono_literals;
    constexpr auto SLOT = 50ms;
    ShownPill t;
    t.pointer_away(true);
    passthrough::KeeperState k;
    for (int i = 0; i < 3; ++i) passthrough::pass(t.app(), k);
    ASSERT_EQ(t.style(), TOPMOST | passthrough::CLICK_THROUGH_MASK);
    // Ten seconds of a loop whose rests nothing ends.
    const auto reads = t.sim.desktop().cursor_reads();
    int passes = 0;
    for (auto time = 0ms; time < 10s; ++passes) {
        passthrough::pass(t.app(), k);
        const uint32_t slots = passthrough::rest_slots(k, true, true);
        time += std::chrono::duration_cast<std::chrono::milliseconds>(SLOT * slots);
        EXPECT_EQ(passthrough::after_rest(k, slots, SLOT, 0ns), 0ns);
    }
    EXPECT_GE(passes, 9);
    EXPECT_LE(passes, 12);
    EXPECT_GE(t.sim.desktop().cursor_reads() - reads, 9u) << "the full pass still asks the pointer every second";
    // Warped over the pill unheard: the first pass after a rest asks the pointer.
    t.sim.desktop().warp_cursor(320, 120);
    passthrough::pass(t.app(), k);
    EXPECT_EQ(t.style(), TOPMOST);
    EXPECT_EQ(passthrough::rest_slots(k, true, true), 1u) << "the pointer over the pill is timed: no long rest";
}

TEST(HitTest, OnlyAStillPassRestsLong) {
    struct Case {
        const char* what;
        std::function<void(ShownPill&)> make;
        bool hearing;
        bool long_rest;
    };
    const Case cases[] = {
        {"nothing moves, the pointer away", [](ShownPill&) {}, true, true},
        {"the desktop hears nothing", [](ShownPill&) {}, false, false},
        {"the pointer near the pill", [](ShownPill& t) { t.sim.desktop().set_cursor(290, 90); }, true, false},
        {"a drag under way", [](ShownPill& t) { t.app().get<PillInteraction>().active->store(true); }, true, false},
        {"the tray's peek",
         [](ShownPill& t) {
             t.apply(PillEvent::set_pinned(false));
             t.apply(PillEvent::of(PillEvent::Kind::Summon));
             t.acknowledge();
             ASSERT_TRUE(t.overlay_visible());
             ASSERT_TRUE(t.fw().set_outer_position("overlay", {0, 0}));
         },
         true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ShownPill t;
        t.pointer_away(c.hearing);
        c.make(t);
        passthrough::KeeperState k;
        for (int i = 0; i < 4; ++i) passthrough::pass(t.app(), k);
        EXPECT_EQ(passthrough::rest_slots(k, true, c.hearing) > 1, c.long_rest);
        EXPECT_EQ(passthrough::rest_slots(k, false, c.hearing), 1u) << "a hidden pill's rest is one slot";
        t.app().get<PillInteraction>().active->store(false);
    }
}

// Whatever ends a rest, the pass that answers it runs at the start of the
// cadence's next slot, and the quiet passes the slots gone by stood for are
// counted, so that the full pass comes when it would have.
TEST(HitTest, ARestEndsAtTheStartOfTheNextSlot) {
    using namespace std::chrono_literals;
    using std::chrono::nanoseconds;
    struct Case {
        const char* what;
        uint32_t quiet, slots;
        nanoseconds left;
        nanoseconds wait;
        uint32_t quiet_after;
    };
    const Case cases[] = {
        {"one slot, something came 30 ms in", 3, 1, 20ms, 20ms, 3},
        {"one slot, nothing came", 3, 1, 0ns, 0ns, 3},
        {"a long rest nothing ended: the full pass is next", 0, 21, 0ns, 0ns, passthrough::FULL_PASS_EVERY},
        {"a long rest ended 130 ms in", 0, 21, 1050ms - 130ms, 20ms, 2},
        {"a long rest ended at once", 5, 16, 800ms, 50ms, 5},
        {"a long rest ended in its last slot", 5, 16, 10ms, 10ms, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        passthrough::KeeperState k;
        k.quiet_passes = c.quiet;
        EXPECT_EQ(passthrough::after_rest(k, c.slots, 50ms, c.left), c.wait);
        EXPECT_EQ(k.quiet_passes, c.quiet_after);
    }
}

// What the keeper may be resting through until the pointer moves wakes it:
// a new outline from the page (not the same one sent again), the pill shown
// or hidden, the tray's peek.
TEST(HitTest, ThePillsOwnChangesWakeTheKeepersRest) {
    ShownPill t;
    const auto wakes = [&] { return t.sim.desktop().rest_wakes(); };
    auto before = wakes();
    t.report(300, 100, 40, 40);
    EXPECT_GT(wakes(), before);
    struct Step {
        const char* what;
        std::function<void()> act;
        bool wakes;
    };
    const Step steps[] = {
        {"a new outline", [&] { t.report(300, 100, 60, 40); }, true},
        {"the same outline again", [&] { t.report(300, 100, 60, 40); }, false},
        {"the pill hidden", [&] { t.apply(PillEvent::set_pinned(false)); }, true},
        {"the tray's peek", [&] { t.apply(PillEvent::of(PillEvent::Kind::Summon)); }, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        before = wakes();
        s.act();
        EXPECT_EQ(wakes() > before, s.wakes);
    }
}

TEST(Topmost, Classification) {
    const lib::Box on{289, 78, 331, 118};
    const std::vector<lib::MonitorRect> one = {{0, 0, 1920, 1080, 1.0}};
    struct Case {
        const char* name;
        pill::StandingFacts facts;
        PillStanding want;
    } cases[] = {
        {"hidden", {on, Tri::No, Tri::No, one, Tri::Yes, Tri::No}, PillStanding::Hidden},
        {"minimized", {on, Tri::Yes, Tri::Yes, one, Tri::Yes, Tri::No}, PillStanding::Minimized},
        {"off every display", {lib::Box{5000, 5000, 5042, 5040}, Tri::Yes, Tri::No, one, Tri::Yes, Tri::No},
         PillStanding::OffScreen},
        {"lost its top-most bit", {on, Tri::Yes, Tri::No, one, Tri::No, Tri::No}, PillStanding::NotTopmost},
        {"covered, top-most unreadable", {on, Tri::Yes, Tri::No, one, Tri::Unreadable, Tri::Yes}, PillStanding::Covered},
        {"nothing readable", {std::nullopt, Tri::Unreadable, Tri::Unreadable, std::nullopt, Tri::Unreadable, Tri::Unreadable},
         PillStanding::Unreadable},
        {"only visibility readable", {std::nullopt, Tri::Yes, Tri::Unreadable, std::nullopt, Tri::Unreadable, Tri::Unreadable},
         PillStanding::Fine},
    };
    for (const auto& c : cases) EXPECT_EQ(pill::classify(c.facts), c.want) << c.name;
}

TEST(Topmost, CoveredOnceThenQuiet) {
    ShownPill t;
    test_support::LogRecorder log;
    // Our own window, a cloaked one and one only touching the box never cover.
    t.sim.desktop().stack(0x501, {{0, 0, 700, 300}, SimDesktop::OWN_PID});
    t.sim.desktop().stack(0x502, {{0, 0, 700, 300}, 77});
    t.sim.desktop().set_cloaked(0x502, true);
    t.sim.desktop().stack(0x503, {{331, 0, 700, 300}, 78});
    pill::TopmostState k;
    pill::topmost_pass(t.app(), k);
    EXPECT_EQ(k.last, PillStanding::Fine);
    t.sim.desktop().stack(0x504, {{250, 50, 400, 150}, 79});
    const auto raises = t.fw().band_calls().size();
    pill::topmost_pass(t.app(), k);
    pill::topmost_pass(t.app(), k);
    EXPECT_EQ(k.last, PillStanding::Covered);
    EXPECT_EQ(t.fw().band_calls().size(), raises + 2);  // keep_above and raise, once
    EXPECT_EQ(log.count_containing("another always-on-top window had been put over the pill and the pill was put back on top"), 1u);
}

TEST(Topmost, TwoOffScreenPassesLoseTheWindowOnce) {
    ShownPill t;
    pill::TopmostState k;
    ASSERT_TRUE(t.fw().set_outer_position("overlay", {5000, 5000}));
    pill::topmost_pass(t.app(), k);
    EXPECT_TRUE(t.fields().shown);
    EXPECT_EQ(t.fw().window("overlay")->position, (platform::PhysicalPoint{5000, 5000}));
    test_support::LogRecorder log;
    pill::topmost_pass(t.app(), k);
    // Lost and revealed again at once (the receipt is current), at a spot on screen.
    EXPECT_TRUE(t.fields().shown);
    EXPECT_EQ(t.fw().window("overlay")->position, (platform::PhysicalPoint{650, -18}));
    EXPECT_EQ(log.count_containing("the pill window was on no display and was brought back"), 1u);
}

// Where the desktop hears the window's moves, a pass that heard none finds
// the window where the last pass read it; a heard change has the next pass
// read it again, and a window moved off every display is still caught.
TEST(Topmost, APassThatHeardNothingKeepsThePosition) {
    ShownPill t;
    t.sim.desktop().hear_changes(true);
    pill::TopmostState k;
    pill::topmost_pass(t.app(), k);  // starts the hearing
    pill::topmost_pass(t.app(), k);  // the first mark
    const auto reads = t.fw().position_reads();
    for (int i = 0; i < 10; ++i) pill::topmost_pass(t.app(), k);
    EXPECT_EQ(t.fw().position_reads(), reads);
    EXPECT_EQ(k.last, PillStanding::Fine);
    ASSERT_TRUE(t.fw().set_outer_position("overlay", {5000, 5000}));
    t.sim.desktop().set_cursor(1, 1);  // heard, as the move would be
    test_support::LogRecorder log;
    pill::topmost_pass(t.app(), k);
    EXPECT_EQ(t.fw().position_reads(), reads + 1);
    pill::topmost_pass(t.app(), k);
    EXPECT_EQ(log.count_containing("the pill window was on no display and was brought back"), 1u);
    // A new episode asks afresh.
    k.new_episode();
    const auto before = t.fw().position_reads();
    pill::topmost_pass(t.app(), k);
    EXPECT_EQ(t.fw().position_reads(), before + 1);
}

TEST(Topmost, HeldPillIsCheckedFromThe31stPass) {
    ShownPill t;
    test_support::LogRecorder log;
    t.app().get<PillInteraction>().active->store(true);
    ASSERT_TRUE(t.sim.desktop().set_extended_style(t.overlay, 0));  // not top-most: a check raises it
    pill::TopmostState k;
    const auto raises = t.fw().band_calls().size();
    for (int i = 0; i < 30; ++i) pill::topmost_pass(t.app(), k);
    EXPECT_EQ(t.fw().band_calls().size(), raises);
    pill::topmost_pass(t.app(), k);
    pill::topmost_pass(t.app(), k);
    EXPECT_EQ(t.fw().band_calls().size(), raises + 4);
    EXPECT_EQ(log.count_containing("the pill has been marked as held without moving for over a minute and is being checked anyway"), 1u);
    ASSERT_TRUE(t.fw().set_outer_position("overlay", {10, 0}));
    pill::topmost_pass(t.app(), k);
    EXPECT_EQ(k.held, 1u);
    t.app().get<PillInteraction>().active->store(false);
}

TEST(Topmost, AnInformedPassWithoutOtherFactsIsFine) {
    ShownPill t;
    test_support::LogRecorder log;
    pill::TopmostState k;
    for (const char* op : {"outer_position", "monitors", "window_minimized"}) t.fw().fail_op(op, Error{"x", "y"});
    t.sim.desktop().fail_stacking(true);
    // Visible reads yes here, so the pass is informed: Fine.
    pill::topmost_pass(t.app(), k);
    EXPECT_EQ(k.last, PillStanding::Fine);
    EXPECT_EQ(log.count_containing("cannot read the pill window's standing on screen — it will not be put back if it is lost"), 0u);
}

TEST(Topmost, AnUnreadableStandingIsLoggedOncePerRun) {
    ShownPill t;
    test_support::LogRecorder log;
    pill::TopmostState k;
    for (const char* op : {"window_visible", "outer_position", "monitors", "window_minimized"}) t.fw().fail_op(op, Error{"x", "y"});
    t.sim.desktop().fail_stacking(true);
    const auto raises = t.fw().band_calls().size();
    pill::topmost_pass(t.app(), k);
    pill::topmost_pass(t.app(), k);
    EXPECT_EQ(k.last, PillStanding::Unreadable);
    k.new_episode();  // hidden and shown again: still the same run
    pill::topmost_pass(t.app(), k);
    EXPECT_EQ(log.count_containing("cannot read the pill window's standing on screen — it will not be put back if it is lost"), 1u);
    EXPECT_EQ(t.fw().band_calls().size(), raises);
    EXPECT_TRUE(t.fields().shown);
}

}  // namespace
}  // namespace zelmapp::pill_testing
