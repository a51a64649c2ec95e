/*
 * Drives the pill's placement code against a simulated framework whose monitors, windows and
 * failures each test sets up. The pure calculation is compared with a table, then the same numbers
 * are expected as the position of the "overlay" window after place_pill_window. The other tests
 * cover what happens when a monitor, a window or a framework call is not available. An operation
 * made to fail with fail_op must be set before the call under test.
 */
#include <gtest/gtest.h>

#include "pill/placement.h"
#include "support.h"

namespace zelmapp::setup_testing {
namespace {

TEST(Placement, DefaultSpotOnThePrimaryMonitor) {
    struct Case {
        int32_t x;
        uint32_t width;
        double scale;
        lib::Spot spot;
    } cases[] = {
        {0, 1920, 1.0, {650, -18}},
        {0, 1920, 1.5, {495, -27}},
        {-1920, 1920, 1.25, {-1347, -22}},
        {0, 2560, 1.75, {738, -31}},
    };
    // The expected x values fit a width of 620 times the scale, centred on the monitor: at 1.5
    // that is 930, and (1920 - 930) / 2 = 495. Halves go up: 737.5 gives 738, and -1347.5 gives
    // -1347. The y values are -18 times the scale, so -22.5 gives -22.
    for (const auto& c : cases) {
        EXPECT_EQ(lib::default_pill_spot(c.x, 0, c.width, c.scale), c.spot) << c.width << " at " << c.scale;
        TestApp t;
        platform::MonitorInfo m;
        m.position = {c.x, 0};
        m.size = {c.width, 1080};
        m.work_size = m.size;
        m.scale = c.scale;
        t.sim.framework().set_monitors({m});
        ASSERT_TRUE(t.sim.framework().build_window(t.context.window("overlay")->to_spec()));
        ASSERT_TRUE(lib::place_pill_window(t.app()));
        EXPECT_EQ(t.sim.framework().window("overlay")->position, (platform::PhysicalPoint{c.spot.x, c.spot.y}));
    }
}

TEST(Placement, NoPrimaryMonitorMovesNothing) {
    TestApp t;
    // Having no primary monitor counts as success and leaves the window where it was; only a query
    // that fails, set up further down, makes the call return false.
    t.sim.framework().set_monitors({}, std::nullopt);
    ASSERT_TRUE(t.sim.framework().build_window(t.context.window("overlay")->to_spec()));
    auto before = t.sim.framework().window("overlay")->position;
    EXPECT_TRUE(lib::place_pill_window(t.app()));
    EXPECT_EQ(t.sim.framework().window("overlay")->position, before);
    t.sim.framework().fail_op("primary_monitor", Error::make("query"));
    EXPECT_FALSE(lib::place_pill_window(t.app()));
}

TEST(Placement, ARefusedBandCallIsWarnedAndTheSecondStillMade) {
    TestApp t;
    ASSERT_TRUE(t.sim.framework().build_window(t.context.window("overlay")->to_spec()));
    t.sim.framework().fail_op("keep_above", Error::make("refused"));
    LogRecorder log;
    lib::pill_back_to_band(t.app());
    // The refused call is recorded too, so this list proves both the order and that the first
    // failure does not stop the second call.
    EXPECT_EQ(t.sim.framework().band_calls(), (std::vector<std::string>{"keep_above overlay", "raise overlay"}));
    EXPECT_EQ(log.count_containing("could not put the pill back in the topmost band"), 1u);
    EXPECT_EQ(log.count_containing("top of the band"), 0u);
}

TEST(Placement, MissingWindowIsAWarning) {
    TestApp t;
    LogRecorder log;
    lib::pill_back_to_band(t.app());
    EXPECT_TRUE(log.has("raise_overlay: no HWND for 'overlay'"));
}

TEST(Placement, MonitorRectsOrEmpty) {
    TestApp t;
    platform::MonitorInfo a, b;
    a.size = {1920, 1080};
    b.position = {1920, -200};
    b.size = {2560, 1440};
    b.scale = 1.5;
    t.sim.framework().set_monitors({a, b});
    auto rects = lib::monitor_rects(t.app());
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[1], (lib::MonitorRect{1920, -200, 2560, 1440, 1.5}));
    t.sim.framework().fail_op("monitors", Error::make("query"));
    // Recording starts just before the failing query, to show that the empty result comes without
    // a log line.
    LogRecorder log;
    EXPECT_TRUE(lib::monitor_rects(t.app()).empty());
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace zelmapp::setup_testing
