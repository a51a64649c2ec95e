#include <gtest/gtest.h>

#include <algorithm>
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

TEST(Meter, APassKeepsAtMostASecondOfFrames) {
    platform::sim::SimPlatform sim;
    auto ch = make_meter_channel(sim.framework(), sim.clock(), 3);
    for (std::size_t i = 0; i < METER_CHANNEL_CAPACITY + 5; ++i) ch.feed.offer(0.1f, false);
    EXPECT_EQ(ch.feed.dropped, 5u);
    ch.feed.flush();
    EXPECT_EQ(sim.framework().events_named(VAD_EVENT).size(), METER_CHANNEL_CAPACITY);
    // The next pass has room again.
    ch.feed.offer(0.2f, true);
    EXPECT_EQ(ch.feed.dropped, 5u);
    // The end sends what is left; a closed feed drops frames without counting them.
    ch.feed.close();
    EXPECT_EQ(sim.framework().events_named(VAD_EVENT).size(), METER_CHANNEL_CAPACITY + 1);
    ch.feed.offer(0.1f, false);
    ch.feed.flush();
    EXPECT_EQ(ch.feed.dropped, 5u);
    EXPECT_EQ(sim.framework().events_named(VAD_EVENT).size(), METER_CHANNEL_CAPACITY + 1);
}

// However the worker's passes fall, the readings go out about ten times a
// second, never two sends closer than the gap nor one later than the gap
// and a pass, and every frame arrives once, in order, the last ones at the
// close.
TEST(MeterCost, ReadingsGoOutAboutTenTimesASecondWhateverThePassesSpacing) {
    const std::vector<std::vector<int>> spacings_ms = {{50}, {45, 55}, {20}, {30, 70}, {100}, {130}};
    for (const auto& spacings : spacings_ms) {
        platform::sim::SimPlatform sim;
        auto ch = make_meter_channel(sim.framework(), sim.clock(), 9);
        const auto start = sim.clock().now();
        std::vector<platform::MonoTime> sends;
        float next = 0.0f;
        std::vector<float> offered;
        for (std::size_t pass = 0; sim.clock().now() - start < 3s; ++pass) {
            for (int i = 0; i < 3; ++i) {
                ch.feed.offer(next, false);
                offered.push_back(next);
                next += 0.001f;
            }
            const std::size_t before = sim.framework().events_named(VAD_EVENT).size();
            ch.feed.flush();
            if (sim.framework().events_named(VAD_EVENT).size() != before) sends.push_back(sim.clock().now());
            sim.clock().advance(std::chrono::milliseconds(spacings[pass % spacings.size()]));
        }
        ch.feed.close();

        const int longest = *std::max_element(spacings.begin(), spacings.end());
        for (std::size_t i = 1; i < sends.size(); ++i) {
            const auto gap = sends[i] - sends[i - 1];
            EXPECT_GE(gap, METER_SEND_GAP) << spacings[0];
            EXPECT_LE(gap, METER_SEND_GAP + std::chrono::milliseconds(longest)) << spacings[0];
        }
        const double per_second = static_cast<double>(sends.size()) / 3.0;
        EXPECT_LE(per_second, 1000.0 / METER_SEND_GAP.count() + 1.0) << spacings[0];
        if (longest <= METER_SEND_GAP.count()) EXPECT_GE(per_second, 5.0) << spacings[0];
        std::vector<float> arrived;
        for (const auto& e : sim.framework().events_named(VAD_EVENT)) arrived.push_back(e.payload["level"].get<float>());
        EXPECT_EQ(arrived, offered) << spacings[0];
    }
}

// Waits, in real time, until `done()`.
bool await(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

struct PillRecord {
    std::mutex mu;
    std::vector<uint8_t> states;
    std::vector<std::string> fallbacks;
};

TEST(Meter, ForwardsFramesPhasesAndTheFallbackOnce) {
    platform::sim::SimPlatform sim;
    Registry registry;
    App app{sim.platform(), registry};
    auto ch = make_meter_channel(sim.framework(), sim.clock(), 42);
    auto phase = std::make_shared<MicPhaseCell>();
    auto device = std::make_shared<OpenedDeviceCell>();
    PillRecord pill;
    MeterPill sink{
        [&](uint8_t s) { std::lock_guard l(pill.mu); pill.states.push_back(s); },
        [&](const std::string& stored, const std::optional<std::string>& opened, uint64_t id) {
            std::lock_guard l(pill.mu);
            pill.fallbacks.push_back(stored + "->" + opened.value_or("?") + "@" + std::to_string(id));
        },
    };
    std::thread meter([&, bell = ch.bell] { run_vad_meter(app, 42, phase, device, sink, bell); });
    auto states = [&] { std::lock_guard l(pill.mu); return pill.states; };
    auto fallbacks = [&] { std::lock_guard l(pill.mu); return pill.fallbacks; };

    ASSERT_TRUE(sim.clock().wait_for_sleepers(1));
    EXPECT_TRUE(states().empty());  // still "starting"
    phase->value = 9;  // not a phase: not forwarded
    ch.feed.ring();
    phase->value = 4;
    ch.feed.ring();
    ASSERT_TRUE(await([&] { return !states().empty(); }));
    ch.feed.ring();  // the same phase again: nothing new
    ASSERT_TRUE(sim.clock().wait_for_sleepers(1));
    EXPECT_EQ(states(), std::vector<uint8_t>{0});

    // The readings go out from the worker's own thread, at its flush.
    ch.feed.offer(0.25f, true);
    EXPECT_TRUE(sim.framework().events_named(VAD_EVENT).empty());
    ch.feed.flush();
    auto events = sim.framework().events_named(VAD_EVENT);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload["speech"], true);
    EXPECT_EQ(events[0].payload["session_id"], 42);
    // The page reads the payload in its own key order; a sorted object would put "level" first.
    EXPECT_EQ(events[0].payload.dump(), R"({"speech":true,"level":0.25,"session_id":42})");

    EXPECT_TRUE(device->set({"Headset", "Laptop Microphone"}));
    EXPECT_FALSE(device->set({"Other", std::nullopt}));
    ch.feed.ring();
    ASSERT_TRUE(await([&] { return !fallbacks().empty(); }));
    ch.feed.ring();
    ASSERT_TRUE(sim.clock().wait_for_sleepers(1));
    EXPECT_EQ(fallbacks(), std::vector<std::string>{"Headset->Laptop Microphone@42"});

    // The listen worker ends: the meter ends without a last event.
    ch.feed.close();
    meter.join();
    EXPECT_EQ(sim.framework().events_named(VAD_EVENT).size(), 1u);
}

// The listen worker offers a packet's frames one after the other and then
// flushes: they go out in one delivery with those of the pass before, each
// frame still its own event in order, from the worker's own thread. The
// meter thread sleeps through them all, waiting for a ring alone, not
// looking at anything every few milliseconds nor at every pass.
TEST(MeterCost, TwoPassesFramesTravelAsOneDeliveryAndTheMeterSleepsThroughThem) {
    platform::sim::SimPlatform sim;
    CountingClock clock(sim.clock());
    platform::Platform counted{sim.desktop(), sim.keyboard(), sim.clipboard(), sim.focus(),   sim.audio(),
                               sim.framework(), sim.system(), sim.threads(),   clock,        sim.files()};
    Registry registry;
    App app{counted, registry};
    auto ch = make_meter_channel(sim.framework(), clock, 5);
    auto phase = std::make_shared<MicPhaseCell>();
    std::thread meter([&, bell = ch.bell] { run_vad_meter(app, 5, phase, nullptr, MeterPill{}, bell); });
    ASSERT_TRUE(sim.clock().wait_for_sleepers(1));
    const std::size_t before = clock.sleeps.load();

    const std::vector<std::vector<float>> packets = {{0.1f, 0.2f, 0.3f}, {0.4f, 0.5f}, {0.6f, 0.7f, 0.8f}};
    for (const auto& packet : packets) {
        for (float level : packet) ch.feed.offer(level, level > 0.35f);
        ch.feed.flush();
        sim.clock().advance(50ms);
    }
    const auto events = sim.framework().events_named(VAD_EVENT);
    std::vector<float> levels;
    std::vector<std::size_t> per_delivery;
    for (std::size_t i = 0; i < events.size(); ++i) {
        levels.push_back(events[i].payload["level"].get<float>());
        if (i == 0 || events[i].delivery != events[i - 1].delivery) per_delivery.push_back(0);
        ++per_delivery.back();
    }
    EXPECT_EQ(levels, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f}));
    EXPECT_EQ(per_delivery, (std::vector<std::size_t>{3, 5}));

    // A second more: still the one wait it began with.
    sim.clock().advance(1s);
    EXPECT_EQ(clock.sleeps.load(), before);
    // A phase wakes it once.
    phase->value = 1;
    ch.feed.ring();
    ASSERT_TRUE(await([&] { return clock.sleeps.load() == before + 1; }));

    ch.feed.close();
    meter.join();
    EXPECT_EQ(sim.framework().events_named(VAD_EVENT).size(), 8u);
}

}  // namespace
}  // namespace zelmapp::audio
