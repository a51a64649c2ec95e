// A decode handed the scores a fresh detector gives its audio (the listen
// worker keeps them while the user speaks) measures speech from them: its
// own detector scores not one frame, and what it answers is what scoring the
// audio itself gives.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "audio/test_support.h"
#include "audio/vad.h"
#include "recognition/decode.h"
#include "recognition/transcribe.h"
#include "support.h"

namespace zelmapp::transcribe {
namespace {

using namespace recognition_test;

// The program's detector, counting the detectors made and the frames scored.
struct Counts {
    std::atomic<int> made{0};
    std::atomic<std::size_t> frames{0};
};
class CountingScorer final : public FrameScorer {
public:
    CountingScorer(std::unique_ptr<FrameScorer> inner, std::shared_ptr<Counts> counts)
        : inner_(std::move(inner)), counts_(std::move(counts)) {}
    float score(std::span<const int16_t, 256> frame) override {
        counts_->frames += 1;
        return inner_->score(frame);
    }
    void score_run(std::span<const int16_t> samples, std::span<float> scores) override {
        counts_->frames += std::min(samples.size() / 256, scores.size());
        inner_->score_run(samples, scores);
    }

private:
    std::unique_ptr<FrameScorer> inner_;
    std::shared_ptr<Counts> counts_;
};
ScorerFactory counting(std::shared_ptr<Counts> counts) {
    return [counts]() -> Result<std::unique_ptr<FrameScorer>> {
        counts->made += 1;
        auto inner = ZELM_TRY(neural_scorer()());
        return std::make_unique<CountingScorer>(std::move(inner), counts);
    };
}

void expect_same(const DecodeResult& got, const DecodeResult& want, const char* what) {
    EXPECT_EQ(got.text, want.text) << what;
    EXPECT_EQ(got.outcome, want.outcome) << what;
    EXPECT_EQ(got.speech_ms, want.speech_ms) << what;
    EXPECT_EQ(got.speech_rms, want.speech_rms) << what;
    EXPECT_EQ(got.leading_silence_ms, want.leading_silence_ms) << what;
    EXPECT_EQ(got.pauses, want.pauses) << what;
    EXPECT_EQ(got.segments.size(), want.segments.size()) << what;
    EXPECT_EQ(got.tokens.size(), want.tokens.size()) << what;
    EXPECT_EQ(got.prompt, want.prompt) << what;
}

TEST(HandedScores, TheDecodeScoresNoFrameAgainAndAnswersAsItsOwnScoringDoes) {
    const auto wav = audio::test::read_wav16(audio::test::fixture("vad_mix_16k.wav"));
    ASSERT_TRUE(wav.has_value());
    // Not a whole number of frames: the part after the last one is never scored.
    std::vector<int16_t> audio = wav->samples;
    audio.resize(audio.size() - 100);
    const std::size_t frames = audio.size() / 256;
    auto detector = audio::VoiceDetector::create();
    ASSERT_TRUE(detector.has_value()) << detector.error().message;
    std::vector<float> fresh(frames);
    detector->score_run(audio, fresh);

    test_model::Shape shape;
    shape.words = {"zelm", "types", "these", "words"};
    const auto bytes = test_model::write(shape);
    auto model = load_whisper_buffer(api(), as_bytes(bytes));
    ASSERT_TRUE(model.has_value());
    PrimingPrompt prompt{"Kubernetes, Grafana, ZelmApp", {"grafana", "kubernetes", "zelmapp"}, {}};
    const DecodeInputs own{audio, LanguagePlan{std::string("en"), std::nullopt, 1}, prompt, false, true};

    auto counts = std::make_shared<Counts>();
    auto want = decode_chunk(*model, false, counting(counts), own, false);
    ASSERT_TRUE(want.has_value()) << want.error().message;
    EXPECT_EQ(counts->made.load(), 1);
    EXPECT_EQ(counts->frames.load(), frames) << "without scores the decode scores every whole frame";
    // The fixture has speech with pauses in it, so the measures compared below mean something.
    ASSERT_EQ(want->outcome, DecodeOutcome::Text);
    ASSERT_GT(want->speech_ms, 1000u);
    ASSERT_FALSE(want->pauses.empty());

    std::vector<float> one_short(fresh.begin(), fresh.end() - 1);
    struct Case {
        const char* what;
        const std::vector<float>* scores;
        int made;
        std::size_t frames;
    };
    const Case cases[] = {
        {"the scores of the audio's frames", &fresh, 0, 0},
        {"scores of another length are not taken: the decode scores the audio itself", &one_short, 1, frames},
    };
    for (const Case& c : cases) {
        counts->made = 0;
        counts->frames = 0;
        DecodeInputs handed = own;
        handed.scores = std::span<const float>(*c.scores);
        auto got = decode_chunk(*model, false, counting(counts), handed, false);
        ASSERT_TRUE(got.has_value()) << c.what << ": " << got.error().message;
        EXPECT_EQ(counts->made.load(), c.made) << c.what;
        EXPECT_EQ(counts->frames.load(), c.frames) << c.what;
        expect_same(*got, *want, c.what);
    }

    // Through the decoder's entry, as the workers call it.
    counts->made = 0;
    counts->frames = 0;
    WhisperDecoder decoder(*model, false, counting(counts));
    auto entry = decoder.transcribe_scored(audio, fresh, own.plan, prompt, false, true);
    ASSERT_TRUE(entry.has_value()) << entry.error().message;
    EXPECT_EQ(counts->frames.load(), 0u);
    expect_same(*entry, *want, "the decoder's entry");
}

}  // namespace
}  // namespace zelmapp::transcribe
