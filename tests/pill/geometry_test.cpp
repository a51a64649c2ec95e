/*
 * These tests pin down how the pill's window position, its saved position and the monitors relate.
 * The visible pill is an anchor box inside a larger window, 289 px from its left and 78 px from
 * its top at scale 1, so window coordinates can be negative while the pill is on screen. Saved y
 * values keep the older anchor offset of 18, which makes them 60 px larger than the window's y at
 * scale 1. The first tests call the pure functions; the later ones go through PillApp, where
 * placement follows an acknowledgement and a RetryPlacement event.
 */
#include <gtest/gtest.h>

#include "pill/commands.h"
#include "pill/placement.h"
#include "settings/state.h"
#include "support.h"

namespace zelmapp::pill_testing {
namespace {

using lib::MonitorRect;

platform::MonitorInfo monitor(int32_t x, int32_t y, uint32_t w, uint32_t h, double s) {
    return {{x, y}, {w, h}, {x, y}, {w, h}, s};
}

TEST(Geometry, LengthsAtScaleOneAndAQuarter) {
    const std::vector<MonitorRect> m = {{0, 0, 2400, 1350, 1.25}};
    // 78 * 1.25 is 97.5 and the box's top drops the half, while rounded_len takes 18 * 1.25 = 22.5
    // up to 23.
    EXPECT_EQ(lib::anchor_box(0, 0, 1.25).top, 97);
    // The 60 px difference scales to 75, and window_y_for_saved must undo it exactly, or the pill
    // would drift with each save and restore.
    EXPECT_EQ(lib::saved_y_for_window(100, 200, m), 275);
    EXPECT_EQ(lib::rounded_len(lib::OLD_ANCHOR_Y, 1.25), 23);
    EXPECT_EQ(lib::window_y_for_saved(100, 275, m), 200);
}

TEST(Geometry, TheVisibleMinimumIsTwentyFourPixels) {
    const std::vector<MonitorRect> m = {{0, 0, 1920, 1080, 1.0}};
    // The anchor box's left edge 23 or 24 pixels inside the monitor's right edge.
    const int32_t x23 = 1920 - 23 - lib::ANCHOR_X, x24 = 1920 - 24 - lib::ANCHOR_X;
    EXPECT_FALSE(lib::on_screen(lib::anchor_box(x23, 100, 1.0), m));
    EXPECT_TRUE(lib::on_screen(lib::anchor_box(x24, 100, 1.0), m));
}

TEST(Geometry, MonitorTiesGoToTheFirstListed) {
    // The anchor point lies on neither monitor, 62 pixels from each.
    const MonitorRect upper{0, 0, 1000, 1000, 1.0}, lower{0, 1201, 1000, 1000, 2.0};
    // The anchor is measured at each monitor's own scale: 983 + 78 = 1061 is 62 below row 999, and
    // 983 + 156 = 1139 is 62 above row 1201.
    EXPECT_EQ(lib::anchor_scale(100, 983, {upper, lower}), 1.0);
    EXPECT_EQ(lib::anchor_scale(100, 983, {lower, upper}), 2.0);
    // One pixel nearer the lower monitor decides for it.
    EXPECT_EQ(lib::anchor_scale(100, 984, {upper, lower}), 2.0);
}

TEST(Geometry, OldSavedYShowsTheCapsuleWhereItWas) {
    PillApp t;
    t.fw().set_monitors({monitor(0, 0, 1920, 1080, 1.0)});
    commands::store_position(t.app(), 500, 318);  // saved by a build whose anchor y was 18
    t.apply(PillEvent::set_pinned(true));
    t.acknowledge();
    t.apply(PillEvent::of(Kind::RetryPlacement));
    auto w = t.fw().window("overlay");
    ASSERT_TRUE(w->visible);
    EXPECT_EQ(w->position, (platform::PhysicalPoint{500, 258}));
    EXPECT_EQ(w->position.y + lib::ANCHOR_Y, 318 + lib::OLD_ANCHOR_Y);
}

TEST(Geometry, AnUnpluggedMonitorsSpotFallsBackToTheDefault) {
    PillApp t;
    t.fw().set_monitors({monitor(0, 0, 1920, 1080, 1.0)});
    commands::store_position(t.app(), 2500, 300);
    t.apply(PillEvent::set_pinned(true));
    t.acknowledge();
    t.apply(PillEvent::of(Kind::RetryPlacement));
    auto w = t.fw().window("overlay");
    // The default centres the 42 px wide anchor box, with its top 60 px down the monitor: x is 939
    // - 289 = 650 and y is -18.
    EXPECT_EQ(w->position, (platform::PhysicalPoint{(1920 - 42) / 2 - 289, 60 - 78}));
    auto& position = t.app().get<PillPosition>();
    std::lock_guard lock(position.x_mu);
    // The fallback moves only the window; the saved x survives.
    EXPECT_EQ(position.x, 2500);
}

TEST(Geometry, SlideBackMeetsTheRightEdge) {
    const std::vector<MonitorRect> m = {{0, 0, 1920, 1080, 1.0}};
    auto target = commands::slide_target({2400, 300}, 1.0, m);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->x + lib::ANCHOR_X + lib::ANCHOR_WIDTH, 1920);
    EXPECT_EQ(target->y, 300);
    // No target means the pill is already on screen and needs no slide.
    EXPECT_FALSE(commands::slide_target({500, 300}, 1.0, m));
}

TEST(Geometry, DragEndSlidesBackAndSaves) {
    PillApp t;
    t.fw().set_monitors({monitor(0, 0, 1920, 1080, 1.0)});
    ASSERT_TRUE(t.fw().set_outer_position("overlay", {2400, 300}));
    // Ending the interaction is what triggers the slide and the save.
    EXPECT_EQ(t.call("set_pill_interacting", {{"active", false}}).json, "null");
    EXPECT_EQ(t.fw().window("overlay")->position, (platform::PhysicalPoint{1920 - 42 - 289, 300}));
    auto& position = t.app().get<PillPosition>();
    std::lock_guard lock(position.y_mu);
    // The saved y is 300 + 60, not the window's own y.
    EXPECT_EQ(position.y, 360);
}

}  // namespace
}  // namespace zelmapp::pill_testing
