/*
 * Runs the processor check against a simulated system with features switched off, then follows a
 * refusal through to its log line, its message box and the exit code.
 */
#include <string>

#include <gtest/gtest.h>

#include "settings/cpu_floor.h"
#include "support.h"

namespace zelmapp::cpu_floor {
namespace {

using settings::testing::LogRecorder;
using settings::testing::TestApp;

TEST(CpuFloor, MissingFeaturesInTheFixedOrder) {
    struct Case {
        std::vector<std::string> off;
        std::vector<std::string> missing;
    };
    // The last row switches the features off in one order and expects another, which shows that
    // the checker sets the order and not the caller.
    const std::vector<Case> cases = {
        {{}, {}},
        {{"f16c"}, {"f16c"}},
        {{"f16c", "avx", "fma", "avx2", "bmi2"}, {"avx", "avx2", "bmi2", "fma", "f16c"}},
    };
    for (const auto& c : cases) {
        TestApp t;
        for (const auto& feature : c.off) t.sim.system().set_cpu_feature(feature, false);
        EXPECT_EQ(missing_features(t.sim.system()), c.missing);
    }
}

TEST(CpuFloor, RefusalLogsTheMissingNamesAndShowsTheMessage) {
    TestApp t;
    // No data folder: the line still reaches the logger and the box still shows.
    t.sim.system().set_local_data_root(std::nullopt);
    LogRecorder log;
    // The log line repeats the list passed in, here both names, while the box has fixed wording
    // that mentions AVX2 alone. A change to the list must therefore not be expected in the box
    // text.
    refuse_to_start(t.sim.platform(), {"avx2", "f16c"});
    show_message(t.sim.platform().framework);
    EXPECT_TRUE(log.has(diag::Level::Error,
                        "processor check: this processor lacks avx2 f16c, which the speech engine is compiled to use; "
                        "ZelmApp will not start"));
    auto boxes = t.sim.framework().message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "ZelmApp");
    EXPECT_EQ(boxes[0].icon, platform::MessageIcon::Error);
    EXPECT_EQ(boxes[0].text,
              "ZelmApp needs a newer processor. This computer's processor is missing features ZelmApp's speech "
              "recognition requires (AVX2). ZelmApp will now close.");
    EXPECT_EQ(EXIT_CODE, 3);
}

}  // namespace
}  // namespace zelmapp::cpu_floor
