// Real capture on Linux: a private PulseAudio daemon with a virtual
// microphone fed by the speech fixture, captured through the linux backend
// and run through conversion, voice activity and the level meter.
#if ZELMAPP_HAVE_LINUX_BACKEND

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "audio/capture.h"
#include "audio/convert16k.h"
#include "audio/meter.h"
#include "audio/vad.h"
#include "platform/linux/clock.h"
#include "platform/linux/pulse_audio.h"
#include "platform/sim/platform.h"
#include "shell/app.h"
#include "shell/registry.h"
#include "audio/test_support.h"

extern char** environ;

namespace zelmapp::audio {
namespace {

using namespace std::chrono_literals;

// Runs a program with the daemon's environment; answers its pid, or -1.
pid_t spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    return pid;
}

int run(const std::vector<std::string>& argv) {
    const pid_t pid = spawn(argv);
    if (pid < 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PrivatePulse : public ::testing::Test {
protected:
    void SetUp() override {
        char dir_template[] = "/tmp/zelm-pulse-XXXXXX";
        ASSERT_NE(mkdtemp(dir_template), nullptr);
        dir_ = dir_template;
        chmod(dir_.c_str(), 0700);
        // The daemon, its clients and ours meet on the private socket only.
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        setenv("HOME", dir_.c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + dir_ + "/pulse/native").c_str(), 1);
        const int rc = run({"pulseaudio", "--daemonize=yes", "--exit-idle-time=-1", "-n", "--disallow-exit",
                            "--load=module-native-protocol-unix auth-anonymous=1",
                            "--load=module-null-sink sink_name=feed",
                            "--load=module-virtual-source source_name=mic master=feed.monitor"});
        ASSERT_EQ(rc, 0) << "pulseaudio did not start (is it installed? scripts/bootstrap installs it)";
        started_ = true;
        for (int i = 0; i < 100 && !std::filesystem::exists(dir_ + "/pulse/native"); ++i) std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(std::filesystem::exists(dir_ + "/pulse/native"));
        ASSERT_EQ(run({"pactl", "set-default-source", "mic"}), 0);
    }

    void TearDown() override {
        if (player_ > 0) {
            kill(player_, SIGTERM);
            waitpid(player_, nullptr, 0);
        }
        if (started_) run({"pulseaudio", "--kill"});
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }

    std::string dir_;
    bool started_ = false;
    pid_t player_ = -1;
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
    ASSERT_EQ(run({"pactl", "set-source-mute", "mic", "1"}), 0);
    EXPECT_EQ(host.is_muted("mic"), true);
    ASSERT_EQ(run({"pactl", "set-source-mute", "mic", "0"}), 0);
    EXPECT_FALSE(host.is_muted("no-such-source").has_value());

    auto capture = build_input_stream(host, clock, std::nullopt);
    ASSERT_TRUE(capture.has_value()) << capture.error().message;
    EXPECT_EQ(capture->device_id, "mic");
    EXPECT_FALSE(capture->fallback_from.has_value());

    player_ = spawn({"paplay", "-d", "feed", test::fixture("vad_mix_16k.wav").string()});
    ASSERT_GT(player_, 0);

    // The level meter, with the simulated desktop's page host to hear it.
    platform::sim::SimPlatform sim;
    platform::Platform real{sim.desktop(), sim.keyboard(), sim.clipboard(), sim.focus(), host,
                            sim.framework(), sim.system(), sim.threads(), clock, sim.files()};
    Registry registry;
    App app{real, registry};
    auto meter = make_meter_channel(1);
    std::thread meter_thread([&, rx = std::move(meter.receiver)]() mutable {
        run_vad_meter(app, std::move(rx), 1, std::make_shared<MicPhaseCell>(), nullptr, MeterPill{});
    });

    auto conv = to_16k(capture->sample_rate);
    ASSERT_TRUE(conv.has_value());
    auto vad = VoiceDetector::create();
    ASSERT_TRUE(vad.has_value());
    std::vector<int16_t> recording;
    std::size_t analysed = 0, speech_frames = 0, frames_in = 0;
    const auto until = clock.now() + 6s;
    while (clock.now() < until) {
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
    }
    capture->stream.reset();
    meter.feed.sender.close();
    meter_thread.join();

    EXPECT_GT(frames_in, capture->sample_rate * 4);  // about six seconds of sound
    EXPECT_EQ(capture->status->failure, CAPTURE_RUNNING);
    EXPECT_GT(speech_frames, 60u);  // the fixture holds about three seconds of speech
    std::size_t speech_events = 0;
    for (const auto& e : sim.framework().events_named(VAD_EVENT)) speech_events += e.payload["speech"] == true;
    EXPECT_GT(speech_events, 0u);
}

}  // namespace
}  // namespace zelmapp::audio

#endif
