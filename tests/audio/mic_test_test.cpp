/*
 * Runs the microphone level test on a simulated platform. start_mic_test() puts a test into the
 * registry's MicTest and a worker thread opens the microphone, then sends its loudness to the page
 * as MIC_LEVEL_EVENT events, with -1 for a failure. Tests move the simulated clock and read those
 * events back. Stopping waits for the worker, which itself waits on simulated time, so a stop of a
 * live worker needs one thread to call it and another to move the clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "audio/mic_test.h"
#include "audio/state.h"
#include "platform/sim/platform.h"
#include "shell/app.h"
#include "shell/command_table.h"
#include "shell/diag.h"
#include "shell/registry.h"

namespace zelmapp::audio {
namespace {

using namespace std::chrono_literals;
using platform::sim::SimMic;
using platform::sim::SimSignal;

// Key, name and identifier differ on purpose: the simulated audio is addressed by key ("a"), while
// select() stores the name ("Mic a").
SimMic mic(const std::string& key, SimSignal signal) {
    SimMic m;
    m.key = key;
    m.name = "Mic " + key;
    m.id = "id-" + key;
    m.rate = 48000;
    m.signal = std::move(signal);
    return m;
}

// The simulated platform and the registry are declared before the app built from them, so they
// outlive it. The destructor stops the test in its body, before any member goes, so that no worker
// is left using them.
struct MicTestRig {
    platform::sim::SimPlatform sim;
    Registry registry;
    App app{sim.platform(), registry};

    MicTestRig() {
        registry.emplace<SelectedMic>();
        registry.emplace<MicTest>();
    }
    ~MicTestRig() { stop(); }

    void select(std::optional<std::string> name) {
        auto& s = app.get<SelectedMic>();
        std::lock_guard l(s.mu);
        s.name = std::move(name);
    }
    // Tells whether a test is stored, not whether its worker runs: it stays true after a failed
    // open, a refused thread or a lost stream, until a stop.
    bool held() {
        auto& t = app.get<MicTest>();
        std::lock_guard l(t.mu);
        return t.test.has_value();
    }
    // The worker sees its stop flag at its next wait, which simulated time
    // must reach: stop on another thread and move the clock meanwhile.
    void stop() {
        // With nothing held the call returns by itself, so this is also fine after a test has
        // already stopped its worker.
        auto done = std::async(std::launch::async, [&] { stop_mic_test(app); });
        while (done.wait_for(1ms) != std::future_status::ready) sim.clock().advance(5ms);
    }
    // Holds what was sent since the last clear_events(), so a test clears first when it wants the
    // levels of one stretch only.
    std::vector<float> levels() {
        std::vector<float> out;
        for (const auto& e : sim.framework().events_named(MIC_LEVEL_EVENT)) out.push_back(e.payload["level"].get<float>());
        return out;
    }
    // Waiting for both sleepers keeps the step from being lost: a clock moved before they sleep
    // would wake neither.
    void run_for(platform::Duration d) {
        ASSERT_TRUE(sim.clock().wait_for_sleepers(2));  // the worker and the stream
        sim.clock().advance(d);
    }
};

TEST(MicTest, LevelIsTheRootMeanSquareCappedAtOne) {
    const std::vector<float> square{1, -1, 1, -1};
    // The root mean square here is 1.5, which the cap brings down to 1.
    const std::vector<float> loud{1.5f, -1.5f};
    const std::vector<float> half{0.5f, -0.5f, 0.5f, -0.5f};
    EXPECT_EQ(mic_level(square), 1.0f);
    EXPECT_EQ(mic_level(loud), 1.0f);
    EXPECT_FLOAT_EQ(mic_level(half), 0.5f);
    // No samples give 0 and not the NaN of a division by zero.
    EXPECT_EQ(mic_level({}), 0.0f);
}

TEST(MicTest, SendsLevelsAboutEvery45Milliseconds) {
    MicTestRig rig;
    // A full-scale square wave has a root mean square of 1 over any stretch, so the levels do not
    // depend on where the worker cuts its blocks.
    auto square = SimSignal::square(48000, 1, 200, 1.0, 10.0);
    rig.sim.audio().set_mics({mic("a", square)});
    rig.sim.audio().set_default("a");
    start_mic_test(rig.app);
    rig.run_for(1s);
    const auto levels = rig.levels();
    // One second at 45 ms a level is about 22; the bounds leave room for sends that fall on packet
    // edges.
    EXPECT_GE(levels.size(), 19u);
    EXPECT_LE(levels.size(), 23u);
    for (float l : levels) EXPECT_FLOAT_EQ(l, 1.0f);

    // A device that stops delivering: level 0 about every 50 ms, not the last level again.
    rig.sim.audio().stall("a", true);
    rig.sim.framework().clear_events();
    rig.sim.clock().advance(500ms);
    const auto quiet = rig.levels();
    EXPECT_GE(quiet.size(), 9u);
    EXPECT_LE(quiet.size(), 11u);
    // The first level is left out, as it may still measure sound delivered before the stall.
    for (std::size_t i = 1; i < quiet.size(); ++i) EXPECT_EQ(quiet[i], 0.0f);

    rig.stop();
    EXPECT_FALSE(rig.held());
    EXPECT_EQ(rig.sim.audio().streams_open("a"), 0u);
    stop_mic_test(rig.app);  // nothing held: nothing happens
}

TEST(MicTest, ASecondStartSwitchesDevicesCleanly) {
    MicTestRig rig;
    rig.sim.audio().set_mics({mic("a", SimSignal::sine(48000, 1, 300, 0.5, 10)), mic("b", SimSignal::sine(48000, 1, 300, 0.25, 10))});
    rig.sim.audio().set_default("a");
    rig.select("Mic a");
    start_mic_test(rig.app);
    rig.run_for(100ms);
    rig.select("Mic b");
    // The second start has to end the first worker, which waits on simulated time, so it runs on
    // its own thread while this one moves the clock.
    auto restarted = std::async(std::launch::async, [&] { start_mic_test(rig.app); });
    while (restarted.wait_for(1ms) != std::future_status::ready) rig.sim.clock().advance(5ms);
    rig.sim.framework().clear_events();
    rig.run_for(200ms);
    EXPECT_EQ(rig.sim.audio().streams_open("a"), 0u);
    EXPECT_EQ(rig.sim.audio().streams_open("b"), 1u);
    const auto levels = rig.levels();
    ASSERT_FALSE(levels.empty());
    // A sine's root mean square is its amplitude over √2: about 0.177 for b against 0.354 for a,
    // far enough apart for the tolerance to tell the two devices.
    EXPECT_NEAR(levels.back(), 0.25f / std::sqrt(2.0f), 0.01f);
}

TEST(MicTest, AMicrophoneThatCannotOpenSendsMinusOneOnce) {
    MicTestRig rig;
    SimMic busy = mic("a", SimSignal::silence(48000, 1, 1));
    busy.build_error = Error::make("busy", "The device is already in use");
    rig.sim.audio().set_mics({busy});
    rig.sim.audio().set_default("a");
    diag::init_logger();
    std::vector<std::string> errors;
    const int sink = diag::add_sink([&](diag::Level l, std::string_view, std::string_view m) {
        if (l == diag::Level::Error) errors.emplace_back(m);
    });
    start_mic_test(rig.app);
    // The failure comes from the worker's thread without the clock moving, so it is awaited in
    // real time.
    for (int i = 0; i < 1000 && rig.levels().empty(); ++i) std::this_thread::sleep_for(1ms);
    // Half a second more would show a repeated -1, or level 0 events, if the worker went on after
    // the failure.
    rig.sim.clock().advance(500ms);
    EXPECT_EQ(rig.levels(), std::vector<float>{-1.0f});
    EXPECT_TRUE(rig.held());  // still counts as running until stopped
    // The stop comes before the sink is removed and the errors are read, so no worker can still be
    // adding to the vector.
    rig.stop();
    diag::remove_sink(sink);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "audio: mic-test failed to build input stream: The device is already in use");
}

TEST(MicTest, PageCommandsAnswerNull) {
    MicTestRig rig;
    rig.sim.audio().set_mics({mic("a", SimSignal::silence(48000, 1, 1))});
    rig.sim.audio().set_default("a");
    // The second stop finds nothing held and must still answer like the first.
    for (const char* name : {"start_mic_test", "stop_mic_test", "stop_mic_test"}) {
        const commands::CommandEntry* entry = commands::find_command(name);
        ASSERT_NE(entry, nullptr);
        std::optional<platform::Reply> reply;
        platform::CommandCall call;
        call.name = name;
        call.reply = platform::Responder([&](platform::Reply r) { reply = std::move(r); });
        if (std::string_view(name) == "stop_mic_test") {
            auto done = std::async(std::launch::async, [&] { entry->handler(rig.app, std::move(call), {}); });
            while (done.wait_for(1ms) != std::future_status::ready) rig.sim.clock().advance(5ms);
        } else {
            entry->handler(rig.app, std::move(call), {});
            EXPECT_TRUE(rig.held());
        }
        // Nothing waits for the answer here, so a handler has to reply before it returns.
        ASSERT_TRUE(reply.has_value()) << name;
        EXPECT_EQ(reply->kind, platform::Reply::Kind::Success);
        EXPECT_EQ(reply->json, "null");
    }
    EXPECT_FALSE(rig.held());
}

TEST(MicTest, ARefusedWorkerThreadIsReportedAndStillHeld) {
    MicTestRig rig;
    rig.sim.audio().set_mics({mic("a", SimSignal::silence(48000, 1, 1))});
    rig.sim.audio().set_default("a");
    rig.sim.threads().refuse(MIC_TEST_THREAD);
    start_mic_test(rig.app);
    // Read with no wait at all: with no worker to report it, the failure must be sent before
    // start_mic_test() returns.
    EXPECT_EQ(rig.levels(), std::vector<float>{-1.0f});
    EXPECT_TRUE(rig.held());
    // Called directly, with nobody moving the clock, so it would hang if it waited for a worker.
    stop_mic_test(rig.app);  // no thread to join
    EXPECT_FALSE(rig.held());
}

TEST(MicTest, AStreamThatGoesAwayEndsTheWorker) {
    MicTestRig rig;
    rig.sim.audio().set_mics({mic("a", SimSignal::sine(48000, 1, 300, 0.5, 10))});
    rig.sim.audio().set_default("a");
    start_mic_test(rig.app);
    rig.run_for(100ms);
    rig.sim.audio().end_streams("a");
    // The worker sees the end when it next wakes, so the clock moves on each time
    // something sleeps on it (a move made before the worker was back asleep would
    // wake nobody) until the worker has closed the stream. Its thread is a real
    // one: a machine busy with the whole suite can take seconds to run it.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (rig.sim.audio().streams_open("a") > 0 && std::chrono::steady_clock::now() < deadline)
        if (rig.sim.clock().wait_for_sleepers(1, 100ms)) rig.sim.clock().advance(10ms);
    EXPECT_EQ(rig.sim.audio().streams_open("a"), 0u);
    rig.sim.framework().clear_events();
    rig.sim.clock().advance(200ms);
    // A live worker would have sent about four levels in these 200 ms, and a lost stream is not
    // reported as -1 here either.
    EXPECT_TRUE(rig.levels().empty());
    EXPECT_TRUE(rig.held());
}

}  // namespace
}  // namespace zelmapp::audio
