#include <gtest/gtest.h>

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
        passthrough::store_report(app().get<PillHitRegion>(), *r);
    }
    uint32_t style() { return *sim.desktop().extended_style(overlay); }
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
        t.sim.desktop().hear_changes(c.hearing);
        t.report(300, 100, 40, 40);
        t.sim.desktop().set_cursor(5, 5);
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
