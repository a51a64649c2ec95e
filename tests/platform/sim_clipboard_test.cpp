/*
 * Checks that SimClipboard stays busy while another app holds it, with the hold measured on a
 * SimClock, and that reading and writing need an open clipboard.
 */
#include <gtest/gtest.h>

#include "platform/sim/clipboard.h"
#include "platform/sim/clock.h"

namespace zelmapp::platform::sim {
namespace {

using namespace std::chrono_literals;

TEST(SimClipboard, HeldByAnotherAppUntilTheClockPassesTheHold) {
    SimClock clock;
    SimClipboard clipboard(clock);
    clipboard.copy_from_other_app("theirs");
    const uint32_t before = clipboard.sequence_number();

    clipboard.hold_for(600ms);
    EXPECT_EQ(clipboard.open().error().code, "busy");
    clock.advance(599ms);
    EXPECT_EQ(clipboard.open().error().code, "busy");
    // 599 ms plus 1 ms reaches the 600 ms hold exactly, and that instant already counts as free.
    clock.advance(1ms);
    ASSERT_TRUE(clipboard.open());

    EXPECT_EQ(clipboard.text().value(), "theirs");
    ASSERT_TRUE(clipboard.set_text("ours", true));
    clipboard.close();
    // Taken after the other app's copy, so the one step comes from set_text; open and close add
    // none.
    EXPECT_EQ(clipboard.sequence_number(), before + 1);
    EXPECT_TRUE(clipboard.last_write_private());
    // Windows refuses to read or write a clipboard this process has not opened.
    EXPECT_EQ(clipboard.text().error().code, "not_open");
    EXPECT_EQ(clipboard.set_text("x", false).error().code, "not_open");
    EXPECT_EQ(clipboard.contents(), "ours");
}

}  // namespace
}  // namespace zelmapp::platform::sim
