// The pill's cue player on Linux against a private PulseAudio server: the
// cue files it reads, a newer cue cutting off an older one, and a sound
// server that is not there costing one log line and no waiting.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/page_host.h"
#include "app/setup.h"
#include "context/identity.h"
#include "cue_recording.h"
#include "platform/linux/cue_player.h"
#include "pulse_server.h"

namespace zelmapp::platform::lnx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::OutputRecorder;
using test_support::tones_in;

// What a player warned of, from whichever thread it warned on.
class Warnings {
public:
    std::function<void(const std::string&)> sink() {
        return [this](const std::string& line) {
            std::lock_guard lock(mu_);
            lines_.push_back(line);
        };
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mu_);
        return lines_;
    }

private:
    std::mutex mu_;
    std::vector<std::string> lines_;
};

std::string shipped(const char* path) {
    static const AppContext* ctx = new AppContext(lib::build_context());
    return lib::serve_page(*ctx, path).body;
}

CueSound tone(double hz, int ms, uint32_t rate = 44100, uint8_t channels = 1) {
    CueSound s{rate, channels, {}};
    const size_t frames = static_cast<size_t>(rate) * ms / 1000;
    for (size_t i = 0; i < frames; ++i)
        for (uint8_t c = 0; c < channels; ++c)
            s.samples.push_back(static_cast<int16_t>(8000 * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate)));
    return s;
}

// A WAVE file of the given chunks; each chunk is its id and its body.
std::string riff(const std::vector<std::pair<std::string, std::string>>& chunks) {
    auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    std::string body = "WAVE";
    for (const auto& [id, data] : chunks) {
        body += id + u32(static_cast<uint32_t>(data.size())) + data;
        if (data.size() % 2) body += '\0';
    }
    return "RIFF" + u32(static_cast<uint32_t>(body.size())) + body;
}

std::string fmt_chunk(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    return u16(tag) + u16(channels) + u32(rate) + u32(rate * align) + u16(align) + u16(bits);
}

TEST(CuePlayer, ReadsTheShippedCuesAndNoOtherKindOfFile) {
    for (const char* path : {"/sounds/start.wav", "/sounds/done.wav"}) {
        auto cue = read_cue_wav(shipped(path));
        ASSERT_TRUE(cue.has_value()) << path << ": " << cue.error().message;
        EXPECT_EQ(cue->rate, 44100u) << path;
        EXPECT_EQ(cue->channels, 1) << path;
        EXPECT_EQ(cue->samples.size(), 5292u) << path;  // 120 ms
    }
    const std::string four_samples("\x01\x00\x02\x00\x03\x00\x04\x00", 8);
    struct Case {
        const char* name;
        std::string file;
        size_t samples;  // 0: refused
    };
    const Case cases[] = {
        {"a stereo file after a chunk of odd size", riff({{"LIST", "abc"}, {"fmt ", fmt_chunk(1, 2, 48000, 16)}, {"data", four_samples}}), 4},
        {"8-bit samples", riff({{"fmt ", fmt_chunk(1, 1, 44100, 8)}, {"data", four_samples}}), 0},
        {"floating-point samples", riff({{"fmt ", fmt_chunk(3, 1, 44100, 16)}, {"data", four_samples}}), 0},
        {"six channels", riff({{"fmt ", fmt_chunk(1, 6, 44100, 16)}, {"data", four_samples + four_samples + four_samples}}), 0},
        {"samples before their format", riff({{"data", four_samples}, {"fmt ", fmt_chunk(1, 1, 44100, 16)}}), 0},
        {"a stereo file ending within a frame", riff({{"fmt ", fmt_chunk(1, 2, 44100, 16)}, {"data", four_samples.substr(0, 6)}}), 0},
        {"no samples at all", riff({{"fmt ", fmt_chunk(1, 1, 44100, 16)}}), 0},
        {"cut short", riff({{"fmt ", fmt_chunk(1, 1, 44100, 16)}, {"data", four_samples}}).substr(0, 50), 0},
        {"a page", shipped("/overlay.html"), 0},
    };
    for (const auto& c : cases) {
        auto cue = read_cue_wav(c.file);
        EXPECT_EQ(cue.has_value() ? cue->samples.size() : 0u, c.samples) << c.name;
        if (!cue) {
            EXPECT_EQ(cue.error().code, "bad_cue") << c.name;
        }
    }
}

// A cue whose data chunk is empty is silence, read without touching a byte
// past the header (the fuzz target's seed holds this very file).
TEST(CuePlayer, AnEmptyDataChunkIsSilence) {
    const std::string header_only("RIFF$\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80>\0\0\0}\0\0\x02\0\x10\0data\0\0\0\0", 44);
    ASSERT_EQ(header_only, riff({{"fmt ", fmt_chunk(1, 1, 16000, 16)}, {"data", ""}}));
    auto cue = read_cue_wav(header_only);
    ASSERT_TRUE(cue) << cue.error().message;
    EXPECT_EQ(cue->rate, 16000u);
    EXPECT_EQ(cue->channels, 1u);
    EXPECT_TRUE(cue->samples.empty());
}

TEST(CuePlayer, ANewerCueCutsOffTheOneStillPlaying) {
    test_support::PrivatePulseServer pulse;
    ASSERT_TRUE(pulse.running()) << pulse.error();
    Warnings warned;
    CuePlayer player(warned.sink());
    player.prepare();
    char dir[] = "/tmp/zelm-cues-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    {
        OutputRecorder recorder(fs::path(dir) / "cut.raw");
        ASSERT_TRUE(recorder.running());
        ASSERT_GE(recorder.await_start(), 4410u);
        // The second cue comes once the first is heard, 100 ms on: a busy
        // machine starts the first late, and a fixed wait from the call would
        // cut it before it sounded at all. The first is long enough that a
        // second cue arriving late still finds it playing.
        player.play(tone(880, 1500));
        bool heard = false;
        for (int i = 0; i < 500 && !(heard = !tones_in(recorder.so_far()).empty()); ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(heard) << "the first cue never reached the sound server";
        std::this_thread::sleep_for(100ms);
        player.play(tone(440, 200));
        // Past where the first cue, left to play, would still be sounding.
        std::this_thread::sleep_for(1800ms);
        const auto samples = recorder.stop();
        const auto tones = tones_in(samples);
        ASSERT_FALSE(tones.empty()) << "nothing reached the sound server";
        const size_t begin = tones.front().first;
        const size_t end = tones.back().first + static_cast<size_t>(tones.back().ms * 44.1);
        const double span_ms = static_cast<double>(end - begin) / 44.1;
        // Played out, the first cue alone would have lasted 1,500 ms.
        EXPECT_LT(span_ms, 1300) << "the first cue was not cut off";
        // The first cue sounded at least the 100 ms before the second was asked for, then the second's 200.
        EXPECT_GT(span_ms, 280);
        EXPECT_NEAR(test_support::hz_between(samples, begin, begin + 1764), 880, 30) << "the first 40 ms";
        EXPECT_NEAR(test_support::hz_between(samples, end - 7938, end), 440, 15) << "the last 180 ms";
    }
    const auto warnings = warned.lines();
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    fs::remove_all(dir);
}

TEST(CuePlayer, WithoutASoundServerCuesStaySilentWithOneLineAndPlayOnceItIsThere) {
    char dir[] = "/tmp/zelm-cues-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    ::setenv("XDG_RUNTIME_DIR", dir, 1);
    ::setenv("PULSE_SERVER", ("unix:" + std::string(dir) + "/nobody/native").c_str(), 1);
    Warnings warned;
    CuePlayer player(warned.sink());
    player.prepare();
    auto start = read_cue_wav(shipped("/sounds/start.wav"));
    ASSERT_TRUE(start.has_value());
    for (int i = 0; i < 3; ++i) {
        const auto asked = std::chrono::steady_clock::now();
        player.play(*start);
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 50ms) << "a cue waited for the sound server";
        std::this_thread::sleep_for(200ms);
    }
    {
        const auto warnings = warned.lines();
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_TRUE(warnings[0].starts_with("sound cues: the sound server")) << warnings[0];
    }

    test_support::PrivatePulseServer pulse;  // now there is one
    ASSERT_TRUE(pulse.running()) << pulse.error();
    OutputRecorder recorder(fs::path(dir) / "late.raw");
    ASSERT_TRUE(recorder.running());
    ASSERT_GE(recorder.await_start(), 4410u);
    player.play(*start);
    std::this_thread::sleep_for(1s);
    // A cue of another format gets a stream of its own.
    player.play(tone(660, 150, 48000, 2));
    std::this_thread::sleep_for(1s);
    const auto tones = tones_in(recorder.stop());
    ASSERT_EQ(tones.size(), 2u);
    // The monitor can lose a cue's first buffers as the output rewinds to take
    // the new stream in, never the tone; no more than the cue may come out.
    EXPECT_NEAR(tones[0].hz, 880, 18);
    EXPECT_LE(tones[0].ms, 126);
    EXPECT_GE(tones[0].ms, 60);
    EXPECT_NEAR(tones[1].hz, 660, 14);
    EXPECT_LE(tones[1].ms, 156);
    EXPECT_GE(tones[1].ms, 75);
    EXPECT_EQ(warned.lines().size(), 1u);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace zelmapp::platform::lnx
