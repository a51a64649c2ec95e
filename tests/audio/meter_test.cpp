#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "audio/meter.h"
#include "audio/test_support.h"
#include "platform/sim/platform.h"
#include "shell/app.h"
#include "shell/registry.h"

namespace zelmapp::audio {
namespace {

using namespace std::chrono_literals;
using test::CountingClock;

TEST(Meter, PhaseMapsToThePillsMicrophoneState) {
    const std::optional<uint8_t> expected[] = {2, 4, 5, 3, 0, 1, std::nullopt, std::nullopt};
    for (uint8_t phase = 0; phase < 8; ++phase) EXPECT_EQ(pill_mic_state(phase), expected[phase]) << int(phase);
}

TEST(Meter, VadPayloadKeepsItsKeyOrder) {
    EXPECT_EQ(vad_event_payload({7, 0.5f, true}).dump(), R"({"speech":true,"level":0.5,"session_id":7})");
    EXPECT_EQ(vad_event_payload({8, std::numeric_limits<float>::quiet_NaN(), false}).dump(),
              R"({"speech":false,"level":null,"session_id":8})");
    EXPECT_EQ(vad_event_payload({8, std::numeric_limits<float>::infinity(), false}).dump(),
              R"({"speech":false,"level":null,"session_id":8})");
}

TEST(Meter, FeedCountsWhatTheChannelCannotTake) {
    platform::sim::SimPlatform sim;
    auto ch = make_meter_channel(sim.clock(), 3);
    for (std::size_t i = 0; i < METER_CHANNEL_CAPACITY + 5; ++i) ch.feed.offer(0.1f, false);
    EXPECT_EQ(ch.feed.dropped, 5u);
    // A meter that is gone is not counted.
    ch.receiver.close();
    ch.feed.offer(0.1f, false);
    EXPECT_EQ(ch.feed.dropped, 5u);
}

// Waits, in real time, until `n` meter events have been emitted.
bool await_events(platform::sim::SimPlatform& sim, std::size_t n) {
    for (int i = 0; i < 500; ++i) {
        if (sim.framework().events_named(VAD_EVENT).size() >= n) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

struct PillRecord {
    std::mutex mu;
    std::vector<uint8_t> states;
    std::vector<std::pair<uint64_t, float>> levels;
    std::vector<std::string> fallbacks;
};

TEST(Meter, ForwardsFramesPhasesAndTheFallbackOnce) {
    platform::sim::SimPlatform sim;
    Registry registry;
    App app{sim.platform(), registry};
    auto ch = make_meter_channel(sim.clock(), 42);
    auto phase = std::make_shared<MicPhaseCell>();
    auto device = std::make_shared<OpenedDeviceCell>();
    PillRecord pill;
    MeterPill sink{
        [&](uint8_t s) { std::lock_guard l(pill.mu); pill.states.push_back(s); },
        [&](uint64_t id, float level) { std::lock_guard l(pill.mu); pill.levels.emplace_back(id, level); },
        [&](const std::string& stored, const std::optional<std::string>& opened, uint64_t id) {
            std::lock_guard l(pill.mu);
            pill.fallbacks.push_back(stored + "->" + opened.value_or("?") + "@" + std::to_string(id));
        },
    };
    std::thread meter([&, rx = std::move(ch.receiver), bell = ch.bell]() mutable {
        run_vad_meter(app, std::move(rx), 42, phase, device, sink, bell);
    });
    auto settle = [&](platform::Duration d) {
        ASSERT_TRUE(sim.clock().wait_for_sleepers(1));
        sim.clock().advance(d);
    };

    settle(100ms);
    EXPECT_TRUE(pill.states.empty());  // still "starting"
    phase->value = 4;
    settle(100ms);
    phase->value = 9;  // not a phase: not forwarded
    settle(100ms);
    settle(100ms);
    {
        std::lock_guard l(pill.mu);
        EXPECT_EQ(pill.states, std::vector<uint8_t>{0});
    }

    ch.feed.offer(0.25f, true);
    ch.feed.flush();
    ASSERT_TRUE(await_events(sim, 1));
    {
        std::lock_guard l(pill.mu);
        ASSERT_EQ(pill.levels.size(), 1u);
        EXPECT_EQ(pill.levels[0], (std::pair<uint64_t, float>{42, 0.25f}));
    }
    auto events = sim.framework().events_named(VAD_EVENT);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload["speech"], true);
    EXPECT_EQ(events[0].payload["session_id"], 42);
    // The page reads the payload in its own key order; a sorted object would put "level" first.
    EXPECT_EQ(events[0].payload.dump(), R"({"speech":true,"level":0.25,"session_id":42})");

    EXPECT_TRUE(device->set({"Headset", "Laptop Microphone"}));
    EXPECT_FALSE(device->set({"Other", std::nullopt}));
    settle(100ms);
    settle(100ms);
    {
        std::lock_guard l(pill.mu);
        EXPECT_EQ(pill.fallbacks, std::vector<std::string>{"Headset->Laptop Microphone@42"});
    }

    // The listen worker ends: the meter ends without a last event.
    ch.feed.close();
    meter.join();
    EXPECT_EQ(sim.framework().events_named(VAD_EVENT).size(), 1u);
}

// The listen worker offers a packet's frames one after the other and then
// flushes: the meter takes them in one wake and hands them on as one
// delivery, each frame still its own event in order. Between packets it
// sleeps until rung or for its whole wait, rather than looking at the
// channel every few milliseconds.
TEST(MeterCost, APacketsFramesTravelAsOneDeliveryAndTheMeterSleepsBetweenPackets) {
    platform::sim::SimPlatform sim;
    CountingClock clock(sim.clock());
    platform::Platform counted{sim.desktop(), sim.keyboard(), sim.clipboard(), sim.focus(),   sim.audio(),
                               sim.framework(), sim.system(), sim.threads(),   clock,        sim.files()};
    Registry registry;
    App app{counted, registry};
    auto ch = make_meter_channel(clock, 5);
    std::thread meter([&, rx = std::move(ch.receiver), bell = ch.bell]() mutable {
        run_vad_meter(app, std::move(rx), 5, nullptr, nullptr, MeterPill{}, bell);
    });
    ASSERT_TRUE(sim.clock().wait_for_sleepers(1));

    const std::vector<std::vector<float>> packets = {{0.1f, 0.2f, 0.3f}, {0.4f, 0.5f}, {0.6f, 0.7f, 0.8f}};
    std::size_t offered = 0;
    for (const auto& packet : packets) {
        for (float level : packet) ch.feed.offer(level, level > 0.35f);
        ch.feed.flush();
        offered += packet.size();
        ASSERT_TRUE(await_events(sim, offered));
        ASSERT_TRUE(sim.clock().wait_for_sleepers(1));
    }
    const auto events = sim.framework().events_named(VAD_EVENT);
    ASSERT_EQ(events.size(), offered);
    std::vector<float> levels;
    std::vector<std::size_t> per_delivery;
    for (std::size_t i = 0; i < events.size(); ++i) {
        levels.push_back(events[i].payload["level"].get<float>());
        if (i == 0 || events[i].delivery != events[i - 1].delivery) per_delivery.push_back(0);
        ++per_delivery.back();
    }
    EXPECT_EQ(levels, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f}));
    EXPECT_EQ(per_delivery, (std::vector<std::size_t>{3, 2, 3}));

    // A second with nothing offered: ten waits of 100 ms (and the one it is
    // in when the second ends), not one look every 5 ms.
    const std::size_t before = clock.sleeps.load();
    sim.clock().advance(1s);
    EXPECT_LE(clock.sleeps.load() - before, 11u);

    ch.feed.close();
    meter.join();
    EXPECT_EQ(sim.framework().events_named(VAD_EVENT).size(), offered);
}

}  // namespace
}  // namespace zelmapp::audio
