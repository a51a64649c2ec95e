/*
 * Drives the microphone mute watcher against simulated audio, threads, system name and clock. A
 * test starts a check, waits until the watcher sleeps on the simulated clock, then moves that
 * clock to make the next readings happen. Results come back two ways: the packed status word, read
 * through current(), and the log lines of the watcher's own target. Watcher threads are counted
 * across the whole process by running(), so a test sets the stop flag and sees them end before the
 * next one counts.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio/mic_mute.h"
#include "audio/test_support.h"
#include "log_recorder.h"
#include "platform/sim/platform.h"
#include "shell/diag.h"

namespace zelmapp::mic_mute {
namespace {

using namespace std::chrono_literals;
using platform::sim::SimMic;
using test_support::LogRecorder;

// The mute check's own lines since the last call.
std::vector<std::string> take_mute_lines(LogRecorder& log) {
    std::vector<std::string> out;
    // Lines of other targets are taken from the recorder too and dropped here, so a test cannot
    // look for them afterwards.
    for (auto& line : log.take())
        if (line.target == "zelmapp_lib::mic_mute") out.push_back(std::move(line.message));
    return out;
}

// Key and identifier are the same string, so "m1" names this microphone both to the simulated
// audio and to start_check().
SimMic mic(const std::string& id) {
    SimMic m;
    m.key = id;
    m.name = "Mic " + id;
    m.id = id;
    return m;
}

// Waits (in real time) until no watcher runs, moving simulated time along.
void wait_all_ended(platform::sim::SimPlatform& sim) {
    // Bounded by real time, at least 500 ms in all, so a watcher that hangs fails the check below
    // instead of blocking the suite.
    for (int i = 0; i < 500 && running() > 0; ++i) {
        sim.clock().advance(100ms);
        std::this_thread::sleep_for(1ms);
    }
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(running(), 0u);
}

TEST(MicMute, ReadingsAgeOut) {
    MuteStatus s;
    s.start = platform::sim::SimClock::kStart;
    // The word holds the reading in its low 8 bits and, above them, the milliseconds from start to
    // the reading. Taken at 1000, it still counts at 4000, exactly 3000 ms later, and is Unknown
    // at 4001.
    s.word = pack(MuteReading::Muted, 1000);
    EXPECT_EQ(current(s, s.start + 4000ms), MuteReading::Muted);  // 3 s old
    EXPECT_EQ(current(s, s.start + 4001ms), MuteReading::Unknown);
    s.word = pack(MuteReading::NotMuted, 1000);
    EXPECT_EQ(current(s, s.start + 1500ms), MuteReading::NotMuted);
    s.word = pack(MuteReading::Unknown, 1000);
    EXPECT_EQ(current(s, s.start + 1500ms), MuteReading::Unknown);
    EXPECT_EQ(pack(MuteReading::Muted, ~uint64_t{0}) >> 8, (uint64_t{1} << 56) - 1);  // saturates
}

TEST(MicMute, WatcherPublishesReadingsAndLogsOnlyChanges) {
    // The system that answers is named as its user knows it.
    for (std::string system : {"Windows", "Linux"}) {
        SCOPED_TRACE(system);
        platform::sim::SimPlatform sim;
        sim.system().set_system_name(system);
        sim.audio().set_mics({mic("m1")});
        sim.audio().set_muted("m1", true);
        LogRecorder log;
        auto status = start_check(sim.threads(), sim.audio(), sim.clock(), sim.system(), std::string("m1"));
        ASSERT_FALSE(status->stop->load());
        // Once the watcher sleeps, its first reading is published; checking the status before that
        // would race with its thread.
        ASSERT_TRUE(sim.clock().wait_for_sleepers(1));
        EXPECT_EQ(current(*status, sim.clock().now()), MuteReading::Muted);
        // Three more readings give the same answer, so the single line expected below also shows
        // that repeats are not logged.
        sim.clock().advance(3s);
        EXPECT_EQ(take_mute_lines(log), std::vector<std::string>{"audio: " + system + " reports the microphone muted"});

        sim.audio().set_muted("m1", false);
        sim.clock().advance(1s);
        EXPECT_EQ(current(*status, sim.clock().now()), MuteReading::NotMuted);
        sim.clock().advance(3s);
        EXPECT_EQ(take_mute_lines(log),
                  std::vector<std::string>{"audio: " + system + " reports the microphone unmuted"});

        // The device goes: unknown, with a fresh age every second, warned once.
        sim.audio().remove_mic("m1");
        sim.clock().advance(1s);
        const uint64_t first = status->word.load();
        // The low byte is the reading, and 0 there is Unknown. The bits above must still grow a
        // second later, which tells a watcher that keeps failing to read from one that has
        // stopped.
        EXPECT_EQ(first & 0xff, 0u);
        sim.clock().advance(1s);
        EXPECT_GT(status->word.load() >> 8, first >> 8);
        sim.clock().advance(2s);
        EXPECT_EQ(take_mute_lines(log),
                  std::vector<std::string>{"audio: could not read the microphone's mute setting"});

        // Stopped during its sleep, it ends within 100 ms.
        sim.clock().advance(30ms);
        status->stop->store(true);
        sim.clock().advance(100ms);
        // The thread's end is waited for in real time, because the simulated clock does not show
        // when a real thread has finished.
        for (int i = 0; i < 200 && running() > 0; ++i) std::this_thread::sleep_for(1ms);
        EXPECT_EQ(running(), 0u);
    }
}

TEST(MicMute, NotMutedAtFirstLogsNothing) {
    platform::sim::SimPlatform sim;
    sim.audio().set_mics({mic("m1")});
    LogRecorder log;
    auto status = start_check(sim.threads(), sim.audio(), sim.clock(), sim.system(), std::string("m1"));
    ASSERT_TRUE(sim.clock().wait_for_sleepers(1));
    sim.clock().advance(2s);
    // The unmuted line reports a change from muted, so a microphone that was never muted leaves
    // the log empty.
    EXPECT_TRUE(take_mute_lines(log).empty());
    status->stop->store(true);
    wait_all_ended(sim);
}

TEST(MicMute, AFifthCheckOrARefusedThreadLeavesTheSessionUnknown) {
    platform::sim::SimPlatform sim;
    std::vector<std::shared_ptr<MuteStatus>> checks;
    for (int i = 0; i < 5; ++i) sim.audio().add_mic(mic("m" + std::to_string(i)));
    LogRecorder log;
    for (int i = 0; i < 4; ++i)
        checks.push_back(start_check(sim.threads(), sim.audio(), sim.clock(), sim.system(), "m" + std::to_string(i)));
    EXPECT_EQ(running(), 4u);
    auto fifth = start_check(sim.threads(), sim.audio(), sim.clock(), sim.system(), std::string("m4"));
    // A stop flag already set in the returned status is how the caller learns that no watcher runs
    // behind it.
    EXPECT_TRUE(fifth->stop->load());
    EXPECT_EQ(current(*fifth, sim.clock().now()), MuteReading::Unknown);
    EXPECT_EQ(running(), 4u);
    EXPECT_EQ(take_mute_lines(log), std::vector<std::string>{"audio: microphone mute check skipped — earlier checks have not finished"});
    for (auto& c : checks) c->stop->store(true);
    // The four watchers must be gone before the refusal below, or the limit would turn the check
    // away before a thread was asked for.
    wait_all_ended(sim);

    sim.threads().refuse(THREAD);
    auto refused = start_check(sim.threads(), sim.audio(), sim.clock(), sim.system(), std::string("m0"));
    EXPECT_TRUE(refused->stop->load());
    // A refused thread must not go on counting as a running check, or refusals would use up the
    // four places.
    EXPECT_EQ(running(), 0u);
    const auto lines = take_mute_lines(log);
    ASSERT_EQ(lines.size(), 1u);
    // Only the start is compared, since the text in the parentheses comes from the refusal itself.
    EXPECT_TRUE(lines[0].starts_with("audio: could not spawn the microphone mute check ("));

    // No identifier: no check and no line.
    auto none = start_check(sim.threads(), sim.audio(), sim.clock(), sim.system(), std::nullopt);
    EXPECT_TRUE(none->stop->load());
    EXPECT_TRUE(take_mute_lines(log).empty());
}

// Between readings the watcher sleeps a whole second on its stop flag: it
// wakes once per reading, not every 100 ms to look at the flag, and a stop
// ends it at once, with no time passing.
TEST(MicMuteCost, TheWatcherWakesOncePerReadingAndAStopEndsItAtOnce) {
    platform::sim::SimPlatform sim;
    audio::test::CountingClock clock(sim.clock());
    sim.audio().set_mics({mic("m1")});
    auto status = start_check(sim.threads(), sim.audio(), clock, sim.system(), std::string("m1"));
    ASSERT_TRUE(sim.clock().wait_for_sleepers(1));
    EXPECT_EQ(current(*status, clock.now()), MuteReading::NotMuted);

    const std::size_t before = clock.sleeps.load();
    for (int s = 0; s < 10; ++s) sim.clock().advance(1s);
    // Ten seconds make ten sleeps; looking at the flag every 100 ms would make about a hundred.
    EXPECT_EQ(clock.sleeps.load() - before, 10u);
    // Each of those wakes made a reading: the newest is at most a second old.
    EXPECT_GE(status->word.load() >> 8, 10'000u);

    // This puts the stop in the middle of a one-second sleep, so the watcher cannot be waking for
    // a reading anyway.
    sim.clock().advance(400ms);
    const platform::MonoTime stopped_at = sim.clock().now();
    status->stop->store(true);
    for (int i = 0; i < 2000 && running() > 0; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(running(), 0u);
    // The clock has not moved since the stop, so it was the flag that woke the watcher and not the
    // passing of time.
    EXPECT_EQ(sim.clock().now(), stopped_at);
}

}  // namespace
}  // namespace zelmapp::mic_mute
