/*
 * Checks how microphone audio becomes mono packets, and how the input device is chosen and opened.
 * The first tests drive the capture callback directly through Rig, which holds the far ends of two
 * channels: filled packets come out of one and used ones go back through the other. Later tests
 * open streams on a simulated platform whose microphones, errors and clock the test controls.
 * Microphones and the default must be set before the open, and a LogRecorder must exist before the
 * lines it is to catch.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "audio/capture.h"
#include "platform/sim/platform.h"
#include "audio/test_support.h"
#include "log_recorder.h"
#include "shell/diag.h"

namespace zelmapp::audio {
namespace {

using namespace std::chrono_literals;
using platform::SampleFormat;
using platform::StreamError;
using platform::sim::SimMic;
using platform::sim::SimSignal;
using test_support::LogRecorder;

// A capture callback wired to channels the test holds.
struct Rig {
    SpscReceiver<Packet> filled;
    SpscSender<Packet> emptied;
    std::shared_ptr<CaptureStatus> status = std::make_shared<CaptureStatus>();
    std::optional<CaptureCallback> cb;

    // The callback gets the sender of filled packets and the receiver of emptied ones; the rig
    // keeps the opposite ends. cb stays empty when make refuses the format, so push needs a format
    // that is accepted.
    Rig(SampleFormat format, uint16_t channels, std::size_t packet = 2048) {
        auto f = make_spsc_channel<Packet>(FILLED_CHANNEL_CAPACITY);
        auto e = make_spsc_channel<Packet>(EMPTIED_CHANNEL_CAPACITY);
        filled = std::move(f.receiver);
        emptied = std::move(e.sender);
        cb = CaptureCallback::make(format, channels, packet, std::move(f.sender), std::move(e.receiver), status);
    }
    // Passes the number of samples over all channels, not of frames. The callback sees raw memory,
    // so S must match the rig's format unless the block is empty.
    template <class S>
    void push(std::vector<S> block) {
        (*cb)(block.data(), block.size());
    }
    // Does not wait: the loop ends on anything but a value. The packets are not handed back here,
    // so a test that keeps taking them runs the pool down unless it returns them through emptied.
    std::vector<Packet> take() {
        std::vector<Packet> out;
        for (Packet p; filled.try_recv(p) == RecvResult::Value;) out.push_back(std::move(p));
        return out;
    }
};

TEST(Capture, FramesBecomeMonoByTheDevicesFormat) {
    struct Case {
        const char* what;
        SampleFormat format;
        uint16_t channels;
        std::vector<unsigned char> bytes;
        float mono;
    };
    auto bytes_of = []<class S>(std::initializer_list<S> v) {
        std::vector<unsigned char> b(v.size() * sizeof(S));
        std::memcpy(b.data(), std::data(v), b.size());
        return b;
    };
    // For i24 the top byte of the 32-bit word must not matter: 0x00800000 and -8388608 share their
    // low 24 bits, so both read as -1. Floats pass unclamped.
    const Case cases[] = {
        {"i16 stereo full", SampleFormat::I16, 2, bytes_of({int16_t(32767), int16_t(32767)}), 1.0f},
        {"i16 stereo opposed", SampleFormat::I16, 2, bytes_of({int16_t(32767), int16_t(-32767)}), 0.0f},
        {"i16 mono -32768", SampleFormat::I16, 1, bytes_of({int16_t(-32768)}), -32768.0f / 32767.0f},
        {"u16 mid", SampleFormat::U16, 1, bytes_of({uint16_t(32768)}), 0.0f},
        {"u16 top", SampleFormat::U16, 1, bytes_of({uint16_t(65535)}), 32767.0f / 32768.0f},
        {"i24 top", SampleFormat::I24, 1, bytes_of({int32_t(8388607)}), 8388607.0f / 8388608.0f},
        {"i24 bottom, top byte clear", SampleFormat::I24, 1, bytes_of({int32_t(0x00800000)}), -1.0f},
        {"i24 bottom, sign-extended", SampleFormat::I24, 1, bytes_of({int32_t(-8388608)}), -1.0f},
        {"i32 half", SampleFormat::I32, 1, bytes_of({int32_t(1) << 30}), 0.5f},
        {"f32 stereo", SampleFormat::F32, 2, bytes_of({0.5f, 0.25f}), 0.375f},
        {"f32 not clamped", SampleFormat::F32, 1, bytes_of({1.5f}), 1.5f},
        {"f64", SampleFormat::F64, 1, bytes_of({0.1}), 0.1f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(c.format, c.channels);
        ASSERT_TRUE(rig.cb.has_value());
        (*rig.cb)(c.bytes.data(), c.bytes.size() / platform::sample_format_bytes(c.format));
        auto packets = rig.take();
        ASSERT_EQ(packets.size(), 1u);
        ASSERT_EQ(packets[0].size(), 1u);
        EXPECT_FLOAT_EQ(packets[0][0], c.mono);
    }
}

// Refusal shows as an empty callback, before any audio arrives. The accepted six are the formats
// in the conversion table above.
TEST(Capture, OnlySixFormatsAreHandled) {
    for (SampleFormat f : {SampleFormat::I8, SampleFormat::I64, SampleFormat::U8, SampleFormat::U24,
                           SampleFormat::U32, SampleFormat::U64})
        EXPECT_FALSE(Rig(f, 1).cb.has_value()) << platform::sample_format_name(f);
}

// The expected sizes match the range's lower bound held between 2048 and 8192: 480 rises to 2048,
// 4096 is kept and 16384 falls to 8192.
TEST(Capture, PacketSizeFollowsTheBufferRange) {
    struct Case {
        std::optional<platform::BufferSizeRange> range;
        std::size_t packet;
    } cases[] = {
        {platform::BufferSizeRange{480, 4800}, 2048},
        {platform::BufferSizeRange{16384, 32768}, 8192},
        {platform::BufferSizeRange{4096, 8192}, 4096},
        {std::nullopt, 2048},
    };
    for (const Case& c : cases)
        EXPECT_EQ(packet_size_for({48000, 1, SampleFormat::F32, c.range}), c.packet);
}

TEST(Capture, BlocksSplitIntoPacketsAndPartialFramesAreIgnored) {
    Rig rig(SampleFormat::I16, 2, 2048);
    rig.push(std::vector<int16_t>(4097, 100));  // 2048 stereo frames and one odd sample
    auto packets = rig.take();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].size(), 2048u);

    rig.push(std::vector<float>(0));
    Rig big(SampleFormat::F32, 1, 2048);
    // 5000 frames fill two packets of 2048 and leave 904. The remainder goes out at once as a
    // short packet instead of waiting for the next block, so a consumer must read each packet's
    // size.
    big.push(std::vector<float>(5000, 0.1f));
    packets = big.take();
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0].size(), 2048u);
    EXPECT_EQ(packets[2].size(), 5000u - 4096u);
    EXPECT_EQ(big.status->dropped_frames, 0u);
}

// The callback can run out of room in two ways, a full channel or an empty pool. Either costs the
// whole 2048-frame block, which is counted in dropped_frames.
TEST(Capture, ABackedUpConsumerCostsFramesNeverAWait) {
    // Nobody reads: the channel holds its packets, the rest is counted.
    const std::size_t pushes = PACKET_POOL_SIZE + 36;
    Rig stalled(SampleFormat::F32, 1, 2048);
    for (std::size_t i = 0; i < pushes; ++i) stalled.push(std::vector<float>(2048, 0.2f));
    EXPECT_EQ(stalled.status->dropped_frames, (pushes - FILLED_CHANNEL_CAPACITY) * 2048u);
    EXPECT_EQ(stalled.take().size(), FILLED_CHANNEL_CAPACITY);

    // A reader that keeps every packet: the pool runs dry.
    Rig hoarder(SampleFormat::F32, 1, 2048);
    std::vector<Packet> kept;
    // Draining after each push keeps the channel from filling, so the pool is the limit: the last
    // 36 blocks find no packet and 36 × 2048 = 73728 frames are dropped.
    for (std::size_t i = 0; i < pushes; ++i) {
        hoarder.push(std::vector<float>(2048, 0.2f));
        for (auto& p : hoarder.take()) kept.push_back(std::move(p));
    }
    EXPECT_EQ(kept.size(), PACKET_POOL_SIZE);
    EXPECT_EQ(hoarder.status->dropped_frames, (pushes - PACKET_POOL_SIZE) * 2048u);

    // A reader that gives them back: nothing is lost, the pool stays whole.
    Rig polite(SampleFormat::F32, 1, 2048);
    for (int i = 0; i < 500; ++i) {
        polite.push(std::vector<float>(2048, 0.2f));
        for (auto& p : polite.take()) ASSERT_EQ(polite.emptied.try_send(p), SendResult::Sent);
    }
    EXPECT_EQ(polite.status->dropped_frames, 0u);
    // The packet returned last is still in the emptied channel until the callback runs again. This
    // push collects it and then uses one packet itself, which stays unread, hence the pool size
    // less one.
    polite.push(std::vector<float>(8, 0.f));  // takes back the last returns
    EXPECT_EQ(polite.cb->pool_size(), PACKET_POOL_SIZE - 1);
}

// Losing the device has its own code, and an overrun raises a counter while the stream stays
// running. DefaultDeviceChanged and RealtimeDenied leave the status as it was; the remaining kinds
// in the table mark the stream as failed.
TEST(Capture, StreamErrorsSetTheStatus) {
    struct Case {
        StreamError error;
        uint8_t failure;
        uint64_t overruns;
    } cases[] = {
        {StreamError::DefaultDeviceChanged, CAPTURE_RUNNING, 0}, {StreamError::RealtimeDenied, CAPTURE_RUNNING, 0},
        {StreamError::DeviceNotAvailable, CAPTURE_DEVICE_LOST, 0}, {StreamError::Overrun, CAPTURE_RUNNING, 1},
        {StreamError::DeviceBusy, CAPTURE_STREAM_FAILED, 0},     {StreamError::ServiceUnavailable, CAPTURE_STREAM_FAILED, 0},
        {StreamError::Backend, CAPTURE_STREAM_FAILED, 0},        {StreamError::StreamInvalidated, CAPTURE_STREAM_FAILED, 0},
    };
    for (const Case& c : cases) {
        CaptureStatus s;
        on_stream_error(s, c.error);
        EXPECT_EQ(s.failure, c.failure);
        EXPECT_EQ(s.overruns, c.overruns);
    }
    CaptureStatus s;  // a later error overwrites an earlier kind
    on_stream_error(s, StreamError::DeviceNotAvailable);
    on_stream_error(s, StreamError::Backend);
    EXPECT_EQ(s.failure, CAPTURE_STREAM_FAILED);
}

// The earlier name is what is left after cutting a space and the bracketed interface name from the
// end. A trailing space or a different interface gives none, and so does a cut that would leave
// nothing.
TEST(Capture, EarlierNames) {
    struct Case {
        const char* name;
        std::optional<std::string> interface;
        std::optional<std::string> earlier;
    } cases[] = {
        {"Microphone (USB Audio Device)", "USB Audio Device", "Microphone"},
        {"Microphone ()", "", "Microphone"},
        {" (USB Audio Device)", "USB Audio Device", std::nullopt},
        {"(USB Audio Device)", "USB Audio Device", std::nullopt},
        {"Microphone", "USB Audio Device", std::nullopt},
        {"Microphone (USB Audio Device) ", "USB Audio Device", std::nullopt},
        {"Microphone (Other)", "USB Audio Device", std::nullopt},
        {"Microphone (USB Audio Device)", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(legacy_device_name({c.name, c.interface}), c.earlier) << c.name;
}

// ---- through the simulated host ----

SimMic mic(std::string key, std::string name, std::optional<std::string> iface = std::nullopt) {
    // Tests steer and count a microphone by its key, while the opened input reports the id made
    // from it: key a comes back as id-a.
    SimMic m;
    m.key = key;
    m.name = std::move(name);
    m.interface_name = std::move(iface);
    m.id = "id-" + key;
    m.signal = SimSignal::sine(48000, 1, 440, 0.5, 1.0);
    return m;
}

struct Opened {
    Result<OpenedInput> result;
    std::string key;  // the device a stream was built on, "" for none
};

// Finds the device by comparing stream counts before and after the call, because the counts carry
// over when a test opens twice on one simulator. The watched keys are a to d; a microphone under
// another key would come back as "".
Opened open(platform::sim::SimPlatform& sim, const std::optional<std::string>& stored) {
    std::map<std::string, std::size_t> before;
    for (const char* k : {"a", "b", "c", "d"}) before[k] = sim.audio().streams_built(k);
    auto f = make_spsc_channel<Packet>(FILLED_CHANNEL_CAPACITY);
    auto e = make_spsc_channel<Packet>(EMPTIED_CHANNEL_CAPACITY);
    CaptureTimings t;
    Opened o{open_input_stream(sim.audio(), sim.clock(), stored, std::move(f.sender), std::move(e.receiver),
                               std::make_shared<CaptureStatus>(), t),
             ""};
    for (const char* k : {"a", "b", "c", "d"})
        if (sim.audio().streams_built(k) > before[k]) o.key = k;
    return o;
}

// An equal name wins, then the first listed device whose earlier name matches, then the system
// default. With no stored name the default is the normal choice and does not count as a fallback.
TEST(Capture, DeviceLookup) {
    const std::string found_earlier = "audio: found the stored input device by the name an earlier version used";
    const std::string unpinned = "audio: the default input is not in the device list — opening it unpinned";
    struct Case {
        const char* what;
        std::vector<SimMic> mics;
        std::optional<std::string> default_key;
        std::optional<std::string> stored;
        const char* opens;  // key, or nullptr for a failure
        bool fell_back;
        std::vector<std::string> lines_wanted;
    };
    // In the second case a is listed first, is the default and has the earlier name Headset, yet b
    // wins because its present name is equal. In the last case the fallback and the unpinned
    // attempt are both logged and the open still fails.
    const Case cases[] = {
        {"earlier name", {mic("a", "Microphone (USB Audio Device)", "USB Audio Device"), mic("b", "Line In")}, "b",
         "Microphone", "a", false, {found_earlier}},
        {"equal name beats earlier name",
         {mic("a", "Headset (Jabra Link)", "Jabra Link"), mic("b", "Headset")}, "a", "Headset", "b", false, {}},
        {"first of two earlier names",
         {mic("a", "Mic (Dock)", "Dock"), mic("b", "Mic (Desk)", "Desk")}, "b", "Mic", "a", false, {found_earlier}},
        {"system default", {mic("a", "Line In"), mic("b", "Webcam")}, "b", std::nullopt, "b", false, {}},
        {"stored device missing", {mic("a", "Line In"), mic("b", "Webcam")}, "b", "Jane's AirPods", "b", true, {}},
        {"stored device missing, no default", {mic("a", "Line In")}, std::nullopt, "Jane's AirPods", nullptr, true,
         {unpinned}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::sim::SimPlatform sim;
        sim.audio().set_mics(c.mics);
        sim.audio().set_default(c.default_key);
        LogRecorder log;
        auto o = open(sim, c.stored);
        if (!c.opens) {
            ASSERT_FALSE(o.result.has_value());
            EXPECT_EQ(o.result.error().message, "no default input device");
        } else {
            ASSERT_TRUE(o.result.has_value()) << o.result.error().message;
            EXPECT_EQ(o.key, c.opens);
            EXPECT_EQ(o.result->device_id, "id-" + std::string(c.opens));
            EXPECT_EQ(o.result->fallback_from.has_value(), c.fell_back);
        }
        for (const auto& want : c.lines_wanted) EXPECT_TRUE(log.contains(want)) << want;
        EXPECT_EQ(log.contains("not found — falling back to default"), c.fell_back);
        if (o.result && c.fell_back) {
            EXPECT_EQ(o.result->fallback_from, c.stored);
            EXPECT_EQ(o.result->opened_name, "Webcam");
        }
        // Device names are user text: logged as tags only.
        for (const auto& line : log.messages()) {
            for (const SimMic& m : c.mics) EXPECT_EQ(line.find(m.name), std::string::npos) << line;
            // A missing stored device is not among the microphones, so its name needs a check of
            // its own.
            if (c.stored) {
                EXPECT_EQ(line.find(*c.stored), std::string::npos) << line;
            }
        }
    }
}

// An unpinned open is reached in two ways: the default is not in the list, or the list cannot be
// read. Both must still give a stream on d.
TEST(Capture, ListingFailureOrAnUnlistedDefaultOpensTheDefaultUnpinned) {
    platform::sim::SimPlatform sim;
    sim.audio().set_mics({mic("a", "Line In")});
    sim.audio().set_unlisted_default(mic("d", "Hidden Default"));
    LogRecorder log;
    auto o = open(sim, std::nullopt);
    ASSERT_TRUE(o.result.has_value());
    EXPECT_EQ(o.key, "d");
    EXPECT_TRUE(log.contains("opening it unpinned"));

    sim.audio().fail_devices(Error::make("enumeration", "the device enumerator is not available"));
    LogRecorder log2;
    // Line In exists as a, but without a list the stored name cannot be looked up, so the default
    // opens.
    o = open(sim, "Line In");
    ASSERT_TRUE(o.result.has_value());
    EXPECT_EQ(o.key, "d");
    EXPECT_TRUE(log2.contains("audio: input_devices() failed (the device enumerator is not available)"));
    EXPECT_TRUE(log2.contains("opening it unpinned"));
}

// Errors from reading the configuration or building the stream must come through word for word,
// while a refused format gets a message that ends in its own name.
TEST(Capture, ConfigurationAndBuildFailuresAreTheSystemsMessages) {
    struct Case {
        const char* what;
        SampleFormat format;
        std::optional<Error> config_error, build_error;
        std::optional<std::string> message;  // none: opens
    };
    const Case cases[] = {
        {"f64 opens", SampleFormat::F64, {}, {}, std::nullopt},
        {"i8 refused", SampleFormat::I8, {}, {}, "unsupported sample format: i8"},
        {"u32 refused", SampleFormat::U32, {}, {}, "unsupported sample format: u32"},
        {"config unreadable", SampleFormat::F32, Error::make("config", "The device is in use"), {}, "The device is in use"},
        {"build refused", SampleFormat::F32, {}, Error::make("build", "Access is denied"), "Access is denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::sim::SimPlatform sim;
        SimMic m = mic("a", "Mic");
        m.format = c.format;
        m.config_error = c.config_error;
        m.build_error = c.build_error;
        sim.audio().set_mics({m});
        sim.audio().set_default("a");
        auto o = open(sim, std::nullopt);
        if (!c.message) {
            EXPECT_TRUE(o.result.has_value());
        } else {
            ASSERT_FALSE(o.result.has_value());
            EXPECT_EQ(o.result.error().message, *c.message);
        }
    }
}

// The stream already exists when starting it fails. One built and none open shows that it was
// closed again. The caller gets the bare system message; the log line also says which step failed.
TEST(Capture, AFailedStartClosesTheStream) {
    platform::sim::SimPlatform sim;
    SimMic m = mic("a", "Mic");
    m.play_error = Error::make("play", "The device is being used exclusively by another program");
    sim.audio().set_mics({m});
    sim.audio().set_default("a");
    LogRecorder log;
    auto capture = build_input_stream(sim.audio(), sim.clock(), std::nullopt);
    ASSERT_FALSE(capture.has_value());
    EXPECT_EQ(capture.error().message, "The device is being used exclusively by another program");
    EXPECT_TRUE(log.contains("audio: stream.play() failed: The device is being used exclusively by another program"));
    EXPECT_EQ(sim.audio().streams_built("a"), 1u);
    EXPECT_EQ(sim.audio().streams_open("a"), 0u);
}

// 441 frames at 44100 Hz make a 10 ms block, so ten clock steps of 100 ms must deliver 100 blocks,
// exactly 44100 frames.
TEST(Capture, StreamDeliversTheDevicesSoundAndReportsItsTrouble) {
    platform::sim::SimPlatform sim;
    SimMic m = mic("a", "USB Mic");
    m.rate = 44100;
    m.channels = 2;
    m.format = SampleFormat::I16;
    m.block_frames = 441;
    m.signal = SimSignal::sine(44100, 2, 1000, 0.5, 2.0);
    sim.audio().set_mics({m});
    sim.audio().set_default("a");
    LogRecorder log;
    auto capture = build_input_stream(sim.audio(), sim.clock(), std::nullopt);
    ASSERT_TRUE(capture.has_value()) << capture.error().message;
    EXPECT_EQ(capture->sample_rate, 44100u);
    EXPECT_TRUE(log.contains("audio: stream config = 44100 Hz / 2 ch / i16"));
    EXPECT_TRUE(log.contains("audio: packet pool = 264 × 2048 frames"));

    // The simulated device has to be waiting on the clock before the first advance; otherwise time
    // could pass before it starts to wait and the exact frame count would not hold.
    ASSERT_TRUE(sim.clock().wait_for_sleepers(1));
    std::size_t frames = 0;
    float peak = 0;
    auto drain = [&] {
        for (Packet p; capture->filled.try_recv(p) == RecvResult::Value;) {
            frames += p.size();
            for (float x : p) peak = std::max(peak, std::abs(x));
            capture->emptied.try_send(p);
        }
    };
    for (int i = 0; i < 10; ++i) {
        sim.clock().advance(100ms);
        drain();
    }
    EXPECT_EQ(frames, 44100u);
    // A 1000 Hz tone at 44100 Hz is sampled at 441 different phases, so some sample falls very
    // near the crest of 0.5, and averaging the two channels must not lower it.
    EXPECT_NEAR(peak, 0.5f, 1e-3);
    EXPECT_EQ(capture->status->dropped_frames, 0u);

    // The status is read after one more 10 ms block, which gives the simulated device a turn to
    // pass the trouble on.
    sim.audio().report_error("a", StreamError::Overrun);
    sim.clock().advance(10ms);
    EXPECT_EQ(capture->status->overruns, 1u);
    sim.audio().remove_mic("a");
    sim.clock().advance(10ms);
    EXPECT_EQ(capture->status->failure, CAPTURE_DEVICE_LOST);

    // Packets queued before the stream closed still come out first, so they are drained before the
    // receive that must report Closed.
    capture->stream.reset();
    drain();
    Packet p;
    EXPECT_EQ(capture->filled.try_recv(p), RecvResult::Closed);
}

TEST(Capture, SimulatedMicrophonesPlayFilesAndCanRunInRealTime) {
    auto wav = SimSignal::from_wav(test::fixture("vad_mix_16k.wav"));
    ASSERT_TRUE(wav.has_value()) << wav.error().message;
    EXPECT_EQ(wav->rate, 16000u);
    const SimSignal wide = wav->converted(48000, 2);
    EXPECT_EQ(wide.frames(), wav->frames() * 3);
    EXPECT_FALSE(SimSignal::from_wav(test::fixture("vad_mix_16k.scores")).has_value());

    platform::sim::SimPlatform sim;
    SimMic m = mic("a", "Mic");
    m.signal = *wav;
    m.pacing = platform::sim::SimPacing::RealTime;
    m.block_frames = 960;  // 20 ms
    sim.audio().set_mics({m});
    sim.audio().set_default("a");
    auto capture = build_input_stream(sim.audio(), sim.clock(), std::nullopt);
    ASSERT_TRUE(capture.has_value());
    std::this_thread::sleep_for(300ms);  // real time; the simulated clock stands still
    // At 20 ms a block, 300 ms hold 15 blocks. The floor of 5 leaves room for a slow machine, and
    // the ceiling of 16 is one block above the nominal count.
    std::size_t frames = 0;
    for (Packet p; capture->filled.try_recv(p) == RecvResult::Value;) frames += p.size();
    EXPECT_GE(frames, 960u * 5);
    EXPECT_LE(frames, 960u * 16);
}

// The default is matched by name, so both devices called Webcam are marked although only d is the
// default. The microphone with the unreadable description is left out, so four devices give three
// rows.
TEST(Capture, DeviceListMarksTheDefaultByName) {
    platform::sim::SimPlatform sim;
    SimMic unreadable = mic("c", "Broken");
    unreadable.description_readable = false;
    sim.audio().set_mics({mic("a", "Microphone (USB Audio Device)", "USB Audio Device"), mic("b", "Webcam"),
                          unreadable, mic("d", "Webcam")});
    sim.audio().set_default("d");
    auto rows = enumerate_input_devices(sim.audio());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].name, "Microphone (USB Audio Device)");
    EXPECT_EQ(rows[0].earlier_name, "Microphone");
    EXPECT_FALSE(rows[0].is_default);
    EXPECT_TRUE(rows[1].is_default);  // same name as the default
    EXPECT_TRUE(rows[2].is_default);
    for (const auto& r : rows) EXPECT_FALSE(r.chosen);

    sim.audio().fail_devices(Error::make("enumeration", "no"));
    EXPECT_TRUE(enumerate_input_devices(sim.audio()).empty());
}

}  // namespace
}  // namespace zelmapp::audio
