// Real capture on Linux: a private PulseAudio daemon with a virtual
// microphone fed by the speech fixture, captured through the linux backend
// and run through conversion, voice activity and the level meter.
#if ZELMAPP_HAVE_LINUX_BACKEND

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "audio/capture.h"
#include "audio/convert16k.h"
#include "audio/meter.h"
#include "audio/vad.h"
#include "platform/linux/clock.h"
#include "platform/linux/cue_player.h"
#include "platform/linux/pulse_audio.h"
#include "platform/sim/platform.h"
#include "shell/app.h"
#include "shell/registry.h"
#include "audio/test_support.h"
#include "pulse_server.h"
#include "test_support.h"

namespace zelmapp::audio {
namespace {

using namespace std::chrono_literals;

using test_support::run_program;

class PrivatePulse : public ::testing::Test {
protected:
    void SetUp() override {
        server_.emplace();
        ASSERT_TRUE(server_->running()) << server_->error();
    }
    void TearDown() override { server_.reset(); }

    std::optional<test_support::PrivatePulseServer> server_;
};

TEST_F(PrivatePulse, CapturesTheVirtualMicrophoneAndTheMeterHearsSpeech) {
    platform::lnx::PulseAudioHost host;
    platform::lnx::LinuxClock clock;

    auto def = host.default_input_device();
    ASSERT_TRUE(def.has_value());
    EXPECT_EQ(def->id, "mic");
    auto rows = enumerate_input_devices(host);
    ASSERT_EQ(rows.size(), 1u);  // the output's monitor is not an input
    EXPECT_TRUE(rows[0].is_default);

    EXPECT_EQ(host.is_muted("mic"), false);
    ASSERT_EQ(run_program({"pactl", "set-source-mute", "mic", "1"}), 0);
    EXPECT_EQ(host.is_muted("mic"), true);
    ASSERT_EQ(run_program({"pactl", "set-source-mute", "mic", "0"}), 0);
    EXPECT_FALSE(host.is_muted("no-such-source").has_value());

    auto capture = build_input_stream(host, clock, std::nullopt);
    ASSERT_TRUE(capture.has_value()) << capture.error().message;
    EXPECT_EQ(capture->device_id, "mic");
    EXPECT_FALSE(capture->fallback_from.has_value());

    ASSERT_TRUE(server_->play(test::fixture("vad_mix_16k.wav")));

    // The level meter, with the simulated desktop's page host to hear it.
    platform::sim::SimPlatform sim;
    platform::Platform real{sim.desktop(), sim.keyboard(), sim.clipboard(), sim.focus(), host,
                            sim.framework(), sim.system(), sim.threads(), clock, sim.files()};
    Registry registry;
    App app{real, registry};
    auto meter = make_meter_channel(sim.framework(), clock, 1);
    std::thread meter_thread([&, bell = meter.bell] {
        run_vad_meter(app, 1, std::make_shared<MicPhaseCell>(), nullptr, MeterPill{}, bell);
    });

    auto conv = to_16k(capture->sample_rate);
    ASSERT_TRUE(conv.has_value());
    auto vad = VoiceDetector::create();
    ASSERT_TRUE(vad.has_value());
    std::vector<int16_t> recording;
    std::size_t analysed = 0, speech_frames = 0, frames_in = 0;
    // Six seconds of sound, counted in samples rather than on the clock: on a
    // starved machine the sound server and this loop can run seconds behind
    // the microphone, and what was recorded must still all arrive.
    const std::size_t wanted = std::size_t(capture->sample_rate) * 6;
    const auto start = clock.now();
    const auto until = start + 20s;
    while (frames_in < wanted && clock.now() < until) {
        Packet p;
        const RecvResult r = capture->filled.recv_for(clock, 50ms, p);
        ASSERT_NE(r, RecvResult::Closed);
        if (r != RecvResult::Value) continue;
        frames_in += p.size();
        to_16k(*conv, p, recording);
        capture->emptied.try_send(p);
        for (; analysed + VAD_FRAME <= recording.size(); analysed += VAD_FRAME) {
            const std::span<const int16_t, VAD_FRAME> frame(recording.data() + analysed, VAD_FRAME);
            const bool speech = vad->score(frame) >= SPEECH_THRESHOLD;
            speech_frames += speech;
            double sum = 0;
            for (int16_t s : frame) sum += double(s) * s;
            meter.feed.offer(std::min(float(std::sqrt(sum / VAD_FRAME) / 32767), 1.0f), speech);
        }
        meter.feed.flush();
    }
    capture->stream.reset();
    meter.feed.close();
    meter_thread.join();

    EXPECT_GE(frames_in, wanted) << "in " << std::chrono::duration<double>(clock.now() - start).count()
                                 << " s; frames the capture had no room for: " << capture->status->dropped_frames.load();
    EXPECT_EQ(capture->status->failure, CAPTURE_RUNNING);
    EXPECT_GT(speech_frames, 60u);  // the fixture holds about three seconds of speech
    std::size_t speech_events = 0;
    for (const auto& e : sim.framework().events_named(VAD_EVENT)) speech_events += e.payload["speech"] == true;
    EXPECT_GT(speech_events, 0u);
}

// The milliseconds of sound per packet the capture hands over in `span`,
// on average (none when no packet came). What waited from before is let go
// first: it was sent before the span.
std::optional<double> ms_per_packet(CaptureStream& capture, platform::Clock& clock, platform::Duration span) {
    for (Packet p; capture.filled.try_recv(p) == RecvResult::Value;) capture.emptied.try_send(p);
    std::size_t packets = 0, frames = 0;
    const auto until = clock.now() + span;
    while (clock.now() < until) {
        Packet p;
        if (capture.filled.recv_for(clock, 20ms, p) != RecvResult::Value) continue;
        ++packets;
        frames += p.size();
        capture.emptied.try_send(p);
    }
    if (packets == 0) return std::nullopt;
    return 1000.0 * static_cast<double>(frames) / packets / capture.sample_rate;
}

// The private microphone hears the output the cues play on, as one made of
// an output's monitor does: the output plays in blocks of the shortest
// latency its streams ask for, and the microphone hands its sound over in
// those blocks, a wake-up of the program each. The cue stream asks for its
// short latency only while a cue plays; resting, before the first cue and
// again after one, it leaves the capture its own blocks of about 40 ms.
TEST_F(PrivatePulse, TheCueStreamHoldsTheOutputToItsShortLatencyOnlyWhileACuePlays) {
    platform::lnx::PulseAudioHost host;
    platform::lnx::LinuxClock clock;
    platform::lnx::CuePlayer cues([](const std::string&) {});
    cues.prepare();
    const auto stream_open = [&] {
        return run_program({"sh", "-c", "pactl list short sink-inputs | grep -q ."}) == 0;
    };
    for (int i = 0; i < 100 && !stream_open(); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(stream_open()) << "the cue stream never opened";

    auto capture = build_input_stream(host, clock, std::nullopt);
    ASSERT_TRUE(capture.has_value()) << capture.error().message;
    // Nothing else plays: a player's own stream would hand the output its
    // sound in the pieces it wrote them, seconds later.
    Packet first;
    ASSERT_EQ(capture->filled.recv_for(clock, 10s, first), RecvResult::Value);
    capture->emptied.try_send(first);

    const auto before_any_cue = ms_per_packet(*capture, clock, 1500ms);
    // The cue lasts 120 ms and the stream rests a second after it.
    cues.play(platform::lnx::CueSound{44100, 1, std::vector<int16_t>(5292, 0)});
    std::this_thread::sleep_for(150ms);
    const auto while_playing = ms_per_packet(*capture, clock, 700ms);
    // A second past the rest, for a sound server slow to run its timer.
    std::this_thread::sleep_for(1300ms);
    const auto after_the_cue = ms_per_packet(*capture, clock, 1500ms);
    capture->stream.reset();

    ASSERT_TRUE(before_any_cue && while_playing && after_the_cue);
    EXPECT_GE(*before_any_cue, 32.0);
    EXPECT_LE(*while_playing, 13.0) << "the cue played without its short latency";
    EXPECT_GE(*after_the_cue, 32.0) << "the stream went on holding the output after the cue";
}

// A sound server that takes the connection and then says nothing (a hung
// daemon): the audio calls fail within a few seconds, not the library's 30.
TEST(PulseAudioHost, AServerThatNeverAnswersFailsTheCallWithinItsBound) {
    test_support::TempDir dir;
    const std::string path = (dir / "native").string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    test_support::ScopedEnv server("PULSE_SERVER", "unix:" + path);

    platform::lnx::PulseAudioHost host;
    const auto start = std::chrono::steady_clock::now();
    auto devices = host.input_devices();
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(devices);
    EXPECT_EQ(devices.error().code, "audio_service");
    EXPECT_LT(took, 10s);

    ::close(listener);
}

// The program's end stops the queries: one waiting on a server that does not
// answer gives up at once, whether it waits for the connection (a hung
// daemon) or for a listing on a connection made before the daemon stalled
// (one under memory pressure), and every later query fails straight away.
TEST(PulseAudioHost, StoppingTheQueriesEndsOneWaitingForTheConnection) {
    test_support::TempDir dir;
    const std::string path = (dir / "native").string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    test_support::ScopedEnv server("PULSE_SERVER", "unix:" + path);

    platform::lnx::PulseAudioHost host;
    auto listing = std::async(std::launch::async, [&host] { return host.input_devices(); });
    std::this_thread::sleep_for(300ms);
    const auto stopped_at = std::chrono::steady_clock::now();
    host.stop_queries();
    ASSERT_EQ(listing.wait_for(2s), std::future_status::ready) << "the listing still waits on the silent server";
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 2s);
    auto devices = listing.get();
    ASSERT_FALSE(devices);
    EXPECT_EQ(devices.error().code, "stopped");
    auto later = host.input_devices();
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().code, "stopped");
    ::close(listener);
}

TEST_F(PrivatePulse, StoppingTheQueriesEndsAListingTheStalledServerNeverAnswers) {
    platform::lnx::PulseAudioHost host;
    ASSERT_TRUE(host.input_devices());  // connected while the daemon answered
    const pid_t daemon = server_->daemon_pid();
    ASSERT_GT(daemon, 0);
    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    auto listing = std::async(std::launch::async, [&host] { return host.input_devices(); });
    const bool waiting = listing.wait_for(500ms) == std::future_status::timeout;
    host.stop_queries();
    const bool ended = listing.wait_for(2s) == std::future_status::ready;
    ::kill(daemon, SIGCONT);
    EXPECT_TRUE(waiting) << "the stalled daemon answered anyway";
    ASSERT_TRUE(ended) << "the listing still waits on the stalled daemon";
    auto devices = listing.get();
    ASSERT_FALSE(devices);
    EXPECT_EQ(devices.error().code, "stopped");
    EXPECT_FALSE(host.default_input_device());
}

}  // namespace
}  // namespace zelmapp::audio

#endif
