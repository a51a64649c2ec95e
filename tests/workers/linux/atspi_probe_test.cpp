// The Linux accessibility probe without an accessibility bus: it fails as a
// value, so delivery can take its "cannot tell" path, and the process lives on.

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/linux/focus_probe.h"
#include "powermode/focus.h"

namespace zelmapp::worker_testing {
namespace {

TEST(LinuxFocusProbe, NoAccessibilityBusFailsCleanly) {
    const char* saved = std::getenv("AT_SPI_BUS_ADDRESS");
    std::string keep = saved ? saved : "";
    ::setenv("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/zelmapp-no-a11y-bus", 1);
    platform::lnx::LinuxFocusProbe probe;
    auto element = probe.focused_element();
    ASSERT_FALSE(element);
    EXPECT_EQ(element.error().code, "unavailable");
    auto answer = powermode::probe_answer(element, 1);
    EXPECT_EQ(powermode::verdict_of(answer), (powermode::EditabilityVerdict{powermode::EditabilityVerdict::CannotTell, 2}));
    if (saved) ::setenv("AT_SPI_BUS_ADDRESS", keep.c_str(), 1);
    else ::unsetenv("AT_SPI_BUS_ADDRESS");
}

}  // namespace
}  // namespace zelmapp::worker_testing
