// The pre-pass scores a whole recording at once, with the detector's layers
// before its recurrent cell run over many frames together. That must change
// nothing: every score bit for bit what the frame-by-frame detector gives,
// the state it leaves the same, and so the speech time, loudness and pauses
// that the decode reads.
#include <cstring>
#include <random>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "audio/kernels.h"
#include "audio/test_support.h"
#include "audio/vad.h"
#include "recognition/decode.h"

namespace zelmapp {
namespace {

using audio::VAD_FRAME;
using audio::VoiceDetector;

std::vector<int16_t> fixture_audio() {
    auto wav = audio::test::read_wav16(audio::test::fixture("vad_mix_16k.wav"));
    EXPECT_TRUE(wav.has_value());
    return wav ? wav->samples : std::vector<int16_t>{};
}

std::vector<float> one_by_one(VoiceDetector& vad, std::span<const int16_t> audio) {
    std::vector<float> out;
    for (std::size_t i = 0; i + VAD_FRAME <= audio.size(); i += VAD_FRAME)
        out.push_back(vad.score(std::span<const int16_t, VAD_FRAME>(audio.data() + i, VAD_FRAME)));
    return out;
}

// Floats compared by their bits: equal within a tolerance is not enough here.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(VadRun, ScoresBitForBitAsFrameByFrame) {
    const auto audio = fixture_audio();
    ASSERT_GT(audio.size(), 300 * VAD_FRAME);
    auto reference = VoiceDetector::create();
    ASSERT_TRUE(reference.has_value()) << reference.error().message;
    const auto expected = one_by_one(*reference, audio);

    // Where a recording is cut into runs, in frames: one run, runs across the
    // batch and cell-group edges, single frames, and runs mixed with frames
    // scored one at a time (negative: that many frames through score()).
    struct Case {
        const char* what;
        std::vector<long> pieces;
    };
    const std::vector<Case> cases = {
        {"one run", {}},
        {"runs of 1, 3, 4, 5, 15, 16, 17 and 33 frames", {1, 3, 4, 5, 15, 16, 17, 33}},
        {"frames, then a run, then frames", {-7, 100, -3}},
        {"a run, then frames, then a run", {31, -2, 64}},
    };
    for (const Case& c : cases) {
        auto vad = VoiceDetector::create();
        ASSERT_TRUE(vad.has_value());
        std::vector<float> got;
        std::size_t at = 0;
        auto run = [&](std::size_t frames) {
            std::vector<float> scores(frames);
            // A few samples past the last whole frame are left alone.
            const std::size_t from = at * VAD_FRAME;
            vad->score_run(std::span<const int16_t>(audio).subspan(from, std::min(frames * VAD_FRAME + 100, audio.size() - from)),
                           scores);
            got.insert(got.end(), scores.begin(), scores.end());
            at += frames;
        };
        for (long piece : c.pieces) {
            if (piece > 0) {
                run(std::size_t(piece));
            } else {
                auto some = one_by_one(*vad, std::span<const int16_t>(audio).subspan(at * VAD_FRAME, std::size_t(-piece) * VAD_FRAME));
                got.insert(got.end(), some.begin(), some.end());
                at += std::size_t(-piece);
            }
        }
        run(expected.size() - at);  // the rest
        EXPECT_TRUE(same_bits(got, expected)) << c.what;

        // The state it leaves is the frame-by-frame one: the same audio again
        // scores alike on both.
        auto again = std::vector<float>(expected.size());
        vad->score_run(audio, again);
        EXPECT_TRUE(same_bits(again, one_by_one(*reference, audio))) << c.what;
        reference->reset();
        one_by_one(*reference, audio);
    }
}

TEST(VadRun, ThePrePassMeasuresAsBefore) {
    // The pre-pass on the detector that scores runs, against the same
    // detector driven one frame at a time.
    class FrameByFrame final : public transcribe::FrameScorer {
    public:
        explicit FrameByFrame(VoiceDetector d) : d_(std::move(d)) {}
        float score(std::span<const int16_t, 256> f) override { return d_.score(f); }

    private:
        VoiceDetector d_;
    };
    const auto audio = fixture_audio();
    auto run_scorer = transcribe::neural_scorer()();
    ASSERT_TRUE(run_scorer.has_value());
    FrameByFrame frames(std::move(*VoiceDetector::create()));
    const auto got = transcribe::measure_speech(audio, **run_scorer);
    const auto expected = transcribe::measure_speech(audio, frames);
    EXPECT_EQ(got.speech_ms, expected.speech_ms);
    EXPECT_EQ(got.leading_silence_ms, expected.leading_silence_ms);
    EXPECT_EQ(got.speech_rms, expected.speech_rms);
    EXPECT_EQ(got.pauses, expected.pauses);
    // The fixture has speech with gaps in it, so all of these were compared.
    EXPECT_GT(expected.speech_ms, 1000u);
    EXPECT_GT(expected.pauses.size(), 0u);
}

// The split products and the many-column products against matmul itself, on
// each instruction set this processor has: bit for bit.
TEST(VadRun, SplitAndManyColumnProductsMatchMatmul) {
    namespace k = audio::kernels;
    struct Set {
        const char* name;
        bool present;
        decltype(&k::plain::matmul) matmul;
        decltype(&k::plain::matmul_into) into;
        decltype(&k::plain::matmul_begin) begin;
        decltype(&k::plain::matmul_finish) finish;
    };
    const Set sets[] = {
        {"plain", true, k::plain::matmul, k::plain::matmul_into, k::plain::matmul_begin, k::plain::matmul_finish},
        {"avx2", k::avx2::supported(), k::avx2::matmul, k::avx2::matmul_into, k::avx2::matmul_begin,
         k::avx2::matmul_finish},
        // The 16-lane versions must give the AVX2 results themselves.
        {"avx512", k::avx512::supported(), k::avx2::matmul, k::avx512::matmul_into, k::avx512::matmul_begin,
         k::avx512::matmul_finish},
    };
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    const std::size_t rows = 29, ld = 264, first = 128, k_all = 256;  // rows not a multiple of any block
    std::vector<float> w(rows * ld), bias(rows);
    for (float& v : w) v = value(rng);
    for (float& v : bias) v = value(rng);
    const std::size_t max_cols = 13;
    std::vector<std::vector<float>> x(max_cols, std::vector<float>(k_all));
    for (auto& col : x)
        for (float& v : col) v = value(rng);
    std::vector<const float*> xp;
    for (const auto& col : x) xp.push_back(col.data());

    for (const Set& set : sets) {
        if (!set.present) continue;
        for (std::size_t cols : {1u, 2u, 3u, 4u, 5u, 8u, 13u}) {
            // matmul, four columns at a time, is the reference.
            std::vector<float> expected(rows * cols);
            for (std::size_t c0 = 0; c0 < cols; c0 += 4) {
                const std::size_t n = std::min<std::size_t>(4, cols - c0);
                std::vector<float> part(rows * n);
                set.matmul(w.data(), rows, ld, k_all, xp.data() + c0, n, bias.data(), part.data());
                for (std::size_t r = 0; r < rows; ++r)
                    for (std::size_t c = 0; c < n; ++c) expected[(c0 + c) * rows + r] = part[r * n + c];
            }
            std::vector<float> into(rows * cols);
            std::vector<float*> outs;
            for (std::size_t c = 0; c < cols; ++c) outs.push_back(into.data() + c * rows);
            set.into(w.data(), rows, ld, k_all, xp.data(), cols, bias.data(), outs.data(), 1);
            EXPECT_TRUE(same_bits(into, expected)) << set.name << ", " << cols << " columns";

            std::vector<float> sums(cols * rows * k::LANES), split(rows * cols);
            set.begin(w.data(), rows, ld, first, xp.data(), cols, sums.data());
            for (std::size_t c = 0; c < cols; ++c)
                set.finish(w.data() + first, rows, ld, k_all - first, x[c].data() + first, sums.data() + c * rows * k::LANES,
                           bias.data(), split.data() + c * rows);
            EXPECT_TRUE(same_bits(split, expected)) << set.name << ", split, " << cols << " columns";
        }
    }
}

}  // namespace
}  // namespace zelmapp
