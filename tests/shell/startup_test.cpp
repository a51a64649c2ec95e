#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log_recorder.h"
#include "platform/sim/platform.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/registry.h"
#include "app/lib.h"

namespace {

using namespace zelmapp;
namespace sim = zelmapp::platform::sim;
using zelmapp::test_support::LogRecorder;

class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("zelm-startup-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        // No data folder: the process-wide diagnostic log must not be opened on
        // a simulated platform that dies with the test.
        sim_.emplace();
    }
    void TearDown() override {
        sim_.reset();
        std::filesystem::remove_all(root_);
    }

    std::filesystem::path root_;
    std::optional<sim::SimPlatform> sim_;
};

TEST_F(Startup, ProcessorWithoutAvx2AndFmaIsRefusedBeforeAnythingStarts) {
    sim_->system().set_cpu_feature("avx2", false);
    sim_->system().set_cpu_feature("fma", false);
    LogRecorder log;
    lib::StartupTrace trace;

    int code = lib::run_on(sim_->platform(), {}, "/", &trace);

    EXPECT_EQ(code, 3);
    EXPECT_TRUE(trace.processor_refused);
    EXPECT_FALSE(trace.state_registered);
    EXPECT_FALSE(trace.context_built);
    EXPECT_FALSE(trace.loop_started);

    std::vector<std::string> processor_lines;
    for (const auto& line : log.lines())
        if (line.target == "zelmapp_lib::cpu_floor") processor_lines.push_back(line.message);
    ASSERT_EQ(processor_lines.size(), 1u);
    EXPECT_EQ(processor_lines[0],
              "processor check: this processor lacks avx2 fma, which the speech engine is compiled to use; ZelmApp "
              "will not start");

    auto boxes = sim_->framework().message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "ZelmApp");
    EXPECT_EQ(boxes[0].icon, platform::MessageIcon::Error);

    // Nothing else started: no thread but the log's writer, no instance guard, no window, no settings read.
    for (const auto& name : sim_->threads().spawned_names()) EXPECT_EQ(name, "zelm-diagnostic");
    EXPECT_TRUE(sim_->framework().instance_claims().empty());
    EXPECT_TRUE(sim_->framework().window_labels().empty());
    EXPECT_TRUE(sim_->files().calls().empty());
}

TEST_F(Startup, FullProcessorStartsAndRunsTheLoopUntilQuit) {
    LogRecorder log;
    lib::StartupTrace trace;
    ASSERT_TRUE(sim_->framework().post_to_main([this] { sim_->framework().quit(7); }));

    int code = lib::run_on(sim_->platform(), {"--silent"}, "/home/user", &trace);

    EXPECT_EQ(code, 7);
    EXPECT_FALSE(trace.processor_refused);
    EXPECT_TRUE(trace.state_registered);
    EXPECT_TRUE(trace.context_built);
    EXPECT_TRUE(trace.loop_started);
    EXPECT_TRUE(trace.setup_ran);
    for (const auto& line : log.lines()) EXPECT_NE(line.target, "zelmapp_lib::cpu_floor") << line.message;

    // The context was built on its own 8 MiB thread, before the guard was claimed.
    auto spawned = sim_->threads().spawned_names();
    ASSERT_FALSE(spawned.empty());
    EXPECT_EQ(spawned.front(), "zelmapp-context");
    auto claims = sim_->framework().instance_claims();
    ASSERT_EQ(claims.size(), 1u);
    EXPECT_EQ(claims[0].identifier, "in.qerv.zelmapp");
    EXPECT_EQ(claims[0].args, std::vector<std::string>{"--silent"});
}

TEST_F(Startup, SecondLaunchHandsOverAndLeavesWithZero) {
    sim_->framework().script_instance_claim(platform::InstanceClaim::HandedOver);
    lib::StartupTrace trace;

    int code = lib::run_on(sim_->platform(), {"--silent"}, "/", &trace);

    EXPECT_EQ(code, 0);
    EXPECT_TRUE(trace.handed_over);
    EXPECT_FALSE(trace.loop_started);
    EXPECT_TRUE(sim_->framework().window_labels().empty());
}

TEST_F(Startup, HandOverInTheRunningInstanceRaisesTheMainWindow) {
    LogRecorder log;
    auto& fw = sim_->framework();
    // Setup builds the main window; the user then hides and minimises it.
    ASSERT_TRUE(fw.post_to_main([&fw] {
        ASSERT_TRUE(fw.hide_window("main"));
        ASSERT_TRUE(fw.set_minimised("main", true));
        fw.deliver_second_launch({"--silent"}, "/elsewhere");
        // Let the hand-over and the raise it posts run before quitting.
        fw.post_to_main([&fw] { fw.post_to_main([&fw] { fw.quit(0); }); });
    }));

    EXPECT_EQ(lib::run_on(sim_->platform(), {}, "/"), 0);

    auto window = fw.window("main");
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->visible);  // --silent in the second launch has no effect
    EXPECT_TRUE(window->focused);
    EXPECT_FALSE(window->minimised);
    EXPECT_TRUE(log.contains("a second launch handed over"));
}

TEST_F(Startup, RaiseThatCannotBePostedLogsTheWarning) {
    LogRecorder log;
    Registry registry;
    App app{sim_->platform(), registry};
    sim_->framework().end_loop();

    lib::raise_existing_instance(app, {}, "/");

    bool warned = false;
    for (const auto& line : log.lines())
        warned |= line.level == diag::Level::Warn && line.target == "zelmapp_lib" &&
                  line.message.starts_with("single-instance: could not raise the existing window: ");
    EXPECT_TRUE(warned);
}

// The state a run builds goes as it returns, so no thread its setup started
// may still be at work on it then. Here the tray's microphone listing waits on
// a sound system that does not answer until the run has returned (a server
// under memory pressure): the end stops the query instead of waiting for it,
// joins the listing's thread and frees the state; the pill's keepers, the
// chunk worker and the update check are idle.
TEST_F(Startup, NoThreadTheRunStartedIsStillAtWorkWhenItReturns) {
    using namespace std::chrono_literals;
    auto& fw = sim_->framework();
    auto& audio = sim_->audio();
    audio.hold_listing(true);
    std::atomic<bool> returned{false};
    std::atomic<bool> listing_seen{false};
    std::thread driver([&] {
        for (int i = 0; i < 5000 && audio.listings_held() == 0; ++i) std::this_thread::sleep_for(1ms);
        listing_seen = audio.listings_held() > 0;
        fw.quit(0);
        // The hold outlasts the run: only its own end can free the listing.
        while (!returned.load()) std::this_thread::sleep_for(1ms);
        audio.hold_listing(false);
    });

    LogRecorder log;
    lib::StartupTrace trace;
    const int code = lib::run_on(sim_->platform(), {}, "/", &trace);
    const bool stopped = audio.queries_stopped();
    auto left = sim_->threads().running();
    returned = true;
    driver.join();

    EXPECT_EQ(code, 0);
    EXPECT_TRUE(listing_seen) << "setup lists the microphones for the tray";
    EXPECT_TRUE(stopped) << "the end left the sound system's queries running";
    std::string names;
    for (const auto& name : trace.threads_left) names += " " + name;
    EXPECT_TRUE(trace.threads_left.empty()) << "the end's bound passed with these running:" << names;
    EXPECT_FALSE(log.contains("did not stop within"));
    // The model's load is waited for by what it says it has done, which it
    // says just before it ends.
    std::erase(left, "zelmapp-model-load");
    names.clear();
    for (const auto& name : left) names += " " + name;
    EXPECT_TRUE(left.empty()) << "still running:" << names;
    const auto spawned = sim_->threads().spawned_names();
    EXPECT_NE(std::find(spawned.begin(), spawned.end(), "zelmapp-tray-mics"), spawned.end());
    const auto detached = sim_->threads().detached_names();
    EXPECT_EQ(std::find(detached.begin(), detached.end(), "zelmapp-tray-mics"), detached.end())
        << "the listing's thread was let go, not joined";
}

TEST(StartupDeath, ContextThreadThatCannotBeMadeStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            sim::SimPlatform sim;
            sim.threads().refuse("zelmapp-context");
            lib::run_on(sim.platform(), {}, "/");
        },
        "unable to create thread with 8MiB stack");
}

}  // namespace
