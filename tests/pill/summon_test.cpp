#include <gtest/gtest.h>

#include <algorithm>

#include "log_recorder.h"
#include "pill/passthrough.h"
#include "pill/summon.h"
#include "pill/tray.h"
#include "support.h"

namespace zelmapp::pill_testing {
namespace {

using platform::TrayIconEvent;
using platform::sim::SimDesktop;

constexpr TrayIconEvent CLICK{TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left, true};
constexpr TrayIconEvent DOUBLE{TrayIconEvent::Kind::DoubleClick, TrayIconEvent::Button::Left, true};

// The icon on the simulated tray, and a hidden main window to bring forward.
struct TrayPill : PillApp {
    TrayPill() {
        platform::WindowSpec main;
        main.label = "main";
        main.visible = false;
        EXPECT_TRUE(fw().build_window(main));
        EXPECT_TRUE(tray::build_icon(app()));
    }
    void icon(const TrayIconEvent& e) {
        ASSERT_TRUE(fw().tray_icon_event(tray::TRAY_ID, e));
        fw().pump_until_idle();
    }
    bool peeked() { return pill::current_snapshot(app()).face.peeked; }
    long timers() {
        auto names = sim.threads().spawned_names();
        return std::count(names.begin(), names.end(), "zelmapp-tray-click");
    }
};

TEST(Summon, OneClickSummonsThePillHalfASecondLater) {
    TrayPill t;
    t.icon(CLICK);
    ASSERT_TRUE(test_support::thread_asleep(t.sim, "zelmapp-tray-click"));
    t.sim.clock().advance(499ms);
    EXPECT_FALSE(t.peeked());
    t.sim.clock().advance(1ms);
    ASSERT_TRUE(gone(t.sim, "zelmapp-tray-click"));
    EXPECT_TRUE(t.peeked());
    EXPECT_FALSE(t.fw().window("main")->visible);
}

TEST(Summon, ADoubleClickOpensTheAppAndSummonsNothing) {
    TrayPill t;
    // The system reports the second click's release too, after the double click.
    t.icon(CLICK);
    t.icon(DOUBLE);
    t.icon(CLICK);
    EXPECT_TRUE(t.fw().window("main")->visible);
    EXPECT_TRUE(t.fw().window("main")->focused);
    EXPECT_EQ(t.timers(), 1);
    ASSERT_TRUE(test_support::thread_asleep(t.sim, "zelmapp-tray-click"));
    t.sim.clock().advance(500ms);
    ASSERT_TRUE(gone(t.sim, "zelmapp-tray-click"));
    EXPECT_FALSE(t.peeked());
    // Past the 500 ms after the double click, a click is a click again.
    t.sim.clock().advance(1ms);
    t.icon(CLICK);
    EXPECT_EQ(t.timers(), 2);
    ASSERT_TRUE(test_support::thread_asleep(t.sim, "zelmapp-tray-click"));
    t.sim.clock().advance(500ms);
    ASSERT_TRUE(gone(t.sim, "zelmapp-tray-click"));
    EXPECT_TRUE(t.peeked());
}

// A summoned pill on the sim desktop, its capsule at (300, 100) 40 by 40,
// another program's window in front; the test runs the hit-test keeper's passes.
struct SummonedPill : PillApp {
    passthrough::KeeperState k;
    SummonedPill() {
        sim.desktop().stack(fw().native_handle("overlay"), {{0, 0, 620, 252}, SimDesktop::OWN_PID});
        sim.desktop().set_foreground(0x700);
        sim.desktop().set_cursor(5, 5);
        apply(PillEvent::of(Kind::Summon));
        acknowledge();
        EXPECT_TRUE(overlay_visible());
        EXPECT_TRUE(fw().set_outer_position("overlay", {0, 0}));  // from the default spot the reveal chose
        passthrough::store_report(app().get<PillHitRegion>(), *passthrough::make_report("r1", {{300, 100, 40, 40}}));
        passthrough::pass(app(), k);  // arms the watch
    }
    bool peeked() { return pill::current_snapshot(app()).face.peeked; }
    void pass_after(platform::Duration d) {
        sim.clock().advance(d);
        passthrough::pass(app(), k);
    }
    void press(bool down) {
        sim.desktop().set_left_button(down);
        passthrough::pass(app(), k);
    }
};

TEST(Summon, APressInTheFirst300msIsNotAClickOutside) {
    SummonedPill t;
    t.pass_after(100ms);
    t.press(true);  // the hand that clicked the icon, still down
    t.pass_after(250ms);
    t.pass_after(4s);
    EXPECT_TRUE(t.peeked());
}

TEST(Summon, AClickOutsideEndsThePeekThreeSecondsLater) {
    SummonedPill t;
    test_support::LogRecorder log;
    t.pass_after(300ms);
    t.press(true);
    t.press(false);
    t.pass_after(2999ms);
    EXPECT_TRUE(t.peeked());
    t.pass_after(1ms);
    EXPECT_FALSE(t.peeked());
    EXPECT_EQ(log.count_containing("tray summon: the pill goes away (a click landed outside it)"), 1u);
}

TEST(Summon, AnotherWindowInFrontEndsThePeekOnceThePointerLeavesThePill) {
    SummonedPill t;
    test_support::LogRecorder log;
    t.pass_after(300ms);
    t.sim.desktop().set_foreground(0x701);
    t.sim.desktop().set_cursor(320, 120);  // over the capsule: the end waits
    t.pass_after(10ms);
    t.pass_after(3s);
    t.pass_after(1s);
    EXPECT_TRUE(t.peeked());
    t.sim.desktop().set_cursor(5, 5);
    t.pass_after(10ms);
    EXPECT_FALSE(t.peeked());
    EXPECT_EQ(log.count_containing("tray summon: the pill goes away (another window came to the front)"), 1u);
}

}  // namespace
}  // namespace zelmapp::pill_testing
