#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/onnx_reader.h"
#include "audio/vad.h"
#include "test_support.h"

namespace zelmapp::audio {
namespace {

// The fixture (tools/make_vad_fixture.sh) in frames of 256 samples.
struct Stretch {
    const char* what;
    std::size_t first, last;  // frames, inclusive
};
constexpr Stretch ROOM_TONE{"room tone", 0, 31};
constexpr Stretch SPEECH{"speech", 32, 219};
constexpr Stretch ZEROS{"exact zeros", 224, 251};  // the first frames after speech still hold its end
constexpr Stretch NOISE{"white noise", 252, 315};

std::vector<int16_t> fixture_audio() {
    auto wav = test::read_wav16(test::fixture("vad_mix_16k.wav"));
    EXPECT_TRUE(wav.has_value());
    if (!wav) return {};
    EXPECT_EQ(wav->rate, 16000u);
    EXPECT_EQ(wav->channels, 1u);
    return wav->samples;
}

std::vector<float> reference_scores() {
    std::ifstream in(test::fixture("vad_mix_16k.scores"));
    std::vector<float> s;
    for (float v; in >> v;) s.push_back(v);
    return s;
}

std::vector<float> score_all(VoiceDetector& vad, const std::vector<int16_t>& audio) {
    std::vector<float> out;
    for (std::size_t i = 0; i + VAD_FRAME <= audio.size(); i += VAD_FRAME)
        out.push_back(vad.score(std::span<const int16_t, VAD_FRAME>(audio.data() + i, VAD_FRAME)));
    return out;
}

TEST(Vad, AgreesWithTheReferenceRuntime) {
    const auto audio = fixture_audio();
    const auto ref = reference_scores();
    auto vad = VoiceDetector::create();
    ASSERT_TRUE(vad.has_value()) << vad.error().message;
    const auto got = score_all(*vad, audio);
    ASSERT_EQ(got.size(), ref.size());
    ASSERT_EQ(got.size(), NOISE.last + 1);
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], ref[i], 1e-3) << "frame " << i;
}

TEST(Vad, ClassesSpeechSilenceAndNoise) {
    const auto audio = fixture_audio();
    auto vad = VoiceDetector::create();
    ASSERT_TRUE(vad.has_value());
    const auto scores = score_all(*vad, audio);
    ASSERT_GT(scores.size(), NOISE.last);
    auto speech_frames = [&](const Stretch& s) {
        std::size_t n = 0;
        for (std::size_t i = s.first; i <= s.last; ++i) n += scores[i] >= SPEECH_THRESHOLD;
        return n;
    };
    for (const Stretch& quiet : {ROOM_TONE, ZEROS, NOISE}) EXPECT_EQ(speech_frames(quiet), 0u) << quiet.what;
    // Words have gaps; most of the stretch is still speech.
    EXPECT_GE(speech_frames(SPEECH), (SPEECH.last - SPEECH.first + 1) * 8 / 10);
    for (float s : scores) {
        EXPECT_GE(s, 0.0f);
        EXPECT_LE(s, 1.0f);
    }
}

TEST(Vad, ResetStartsAFreshSession) {
    const auto audio = fixture_audio();
    auto vad = VoiceDetector::create();
    ASSERT_TRUE(vad.has_value());
    const auto first = score_all(*vad, audio);
    vad->reset();
    EXPECT_EQ(score_all(*vad, audio), first);
    // A detector that keeps its state scores the same audio differently.
    EXPECT_NE(score_all(*vad, audio), first);
}

// A detector made anew for every decode shares the loaded weights and makes
// only its own state; one that has scored other audio and is reset must give
// the very scores a new one gives, in runs as frame by frame.
TEST(Vad, AResetDetectorScoresAsANewOne) {
    const auto audio = fixture_audio();
    ASSERT_FALSE(audio.empty());
    auto fresh = VoiceDetector::create();
    ASSERT_TRUE(fresh.has_value());
    std::vector<float> want(audio.size() / VAD_FRAME);
    fresh->score_run(audio, want);

    auto used = VoiceDetector::create();
    ASSERT_TRUE(used.has_value());
    // Other audio first, by both ways of scoring, ending mid-block.
    std::vector<int16_t> other(audio.rbegin(), audio.rend());
    std::vector<float> ignored(37);
    used->score_run(other, ignored);
    (void)used->score(std::span<const int16_t, VAD_FRAME>(other.data(), VAD_FRAME));
    used->reset();
    std::vector<float> got(want.size());
    used->score_run(audio, got);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(want[i])) << "frame " << i;

    used->reset();
    const auto by_frame = score_all(*used, audio);
    ASSERT_EQ(by_frame.size(), want.size());
    for (std::size_t i = 0; i < by_frame.size(); ++i)
        ASSERT_EQ(std::bit_cast<uint32_t>(by_frame[i]), std::bit_cast<uint32_t>(want[i])) << "frame " << i;
}

TEST(Vad, WeightsAreBuiltIn) {
    const auto bytes = embedded_vad_weights();
    ASSERT_FALSE(bytes.empty()) << "the build did not embed the voice-activity weights";
    // Byte for byte the file the build was given, and aligned for the reader.
    std::ifstream in(ZELMAPP_VAD_WEIGHTS_FILE, std::ios::binary);
    const std::string file{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(bytes.size(), file.size());
    EXPECT_EQ(std::memcmp(bytes.data(), file.data(), file.size()), 0);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes.data()) % 64, 0u);
    auto tensors = onnx::read_initializers(bytes);
    ASSERT_TRUE(tensors.has_value()) << tensors.error().message;
    ASSERT_TRUE(tensors->contains("model.encoder.0.reparam_conv.weight"));
    EXPECT_EQ(tensors->at("model.encoder.0.reparam_conv.weight").dims, (std::vector<int64_t>{128, 129, 3}));
}

TEST(Vad, DamagedModelFilesAreRefused) {
    const auto good = embedded_vad_weights();
    ASSERT_FALSE(good.empty());
    const std::vector<std::byte> whole(good.begin(), good.end());
    auto cut = [&](std::size_t n) { return std::vector<std::byte>(whole.begin(), whole.begin() + n); };
    auto corrupt = whole;
    for (std::size_t i = 0; i < 4; ++i) corrupt[i] = std::byte{0xff};  // the first field key
    struct Case {
        const char* what;
        std::vector<std::byte> bytes;
        const char* code;
    } cases[] = {
        {"empty", {}, "onnx_format"},
        {"cut short", cut(whole.size() / 2), "onnx_format"},
        {"cut after one byte", cut(1), "onnx_format"},
        {"overwritten", corrupt, "onnx_format"},
        {"not a model", std::vector<std::byte>(64, std::byte{0x0a}), "onnx_format"},
        // A well-formed message with a graph that has no weights.
        {"another network", {std::byte{0x3a}, std::byte{0x02}, std::byte{0x12}, std::byte{0x00}}, "vad_model"},
    };
    for (const Case& c : cases) {
        auto model = load_vad_model(c.bytes);
        ASSERT_FALSE(model.has_value()) << c.what;
        EXPECT_EQ(model.error().code, c.code) << c.what;
        EXPECT_FALSE(model.error().message.empty());
    }
}

TEST(OnnxReader, ReadsFloatDataAsWellAsRawData) {
    // graph { initializer { dims: [2] data_type: FLOAT float_data: [1.5, -2] name: "w" } }
    const unsigned char tensor[] = {0x08, 0x02, 0x10, 0x01, 0x22, 0x08, 0x00, 0x00, 0xc0, 0x3f,
                                    0x00, 0x00, 0x00, 0xc0, 0x42, 0x01, 'w'};
    std::vector<std::byte> model{std::byte{0x3a}, std::byte{sizeof tensor + 2}, std::byte{0x2a}, std::byte{sizeof tensor}};
    for (unsigned char b : tensor) model.push_back(std::byte{b});
    auto t = onnx::read_initializers(model);
    ASSERT_TRUE(t.has_value()) << t.error().message;
    ASSERT_TRUE(t->contains("w"));
    EXPECT_EQ(t->at("w").values, (std::vector<float>{1.5f, -2.0f}));
    // The same tensor claiming three values does not match its data.
    model[5] = std::byte{0x03};
    EXPECT_EQ(onnx::read_initializers(model).error().code, "onnx_format");
}

}  // namespace
}  // namespace zelmapp::audio
