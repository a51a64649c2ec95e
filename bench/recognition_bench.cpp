// Recognition costs, each quoted against the decoder's own time in the same run:
//   DecodeOverhead/M/S/H  the fixed cost of a 5 s decode: the time spent outside
//                    whisper_full_with_state (speech pre-pass, state, prompt,
//                    parameters, collection, and the state's release: the
//                    whole call is timed) as "outside_ms" and as
//                    "overhead_fraction" of the time inside it. M: 0 the tiny
//                    generated model, 1 the base-sized one, both speaking
//                    models, whose greedy pass stands as a real model's does
//                    on clear speech. S: 0 a fresh state made and freed by
//                    every decode, 1 the model's kept state (the program's
//                    way); "fallbacks" is the share of decodes that fell back
//                    to sampling (and so gave their kept state up). H: 0 the
//                    decode's own detector scores the audio, 1 the scores come
//                    with the audio, as the listen worker hands them over.
//                    Printed as min, median and max of 3 runs.
//                    Goals, kept state with handed scores: outside at most
//                    2 ms, and at most 0.03 of the decoder's time on the
//                    base-sized model. "prepass_ms" and "state_ms" are the
//                    pre-pass and the taking of a state.
//   BaseEncoder/N    the encoder of a base-sized generated model (state 512,
//                    6 layers, f16, zero weights) on N threads; the ratio of the
//                    1-thread and 4-thread times shows the thread count takes
//                    effect. The label names the CPU features ggml chose.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "../tools/test_model_writer.h"
#include "audio/vad.h"
#include "recognition/decode.h"
#include "recognition/transcribe.h"
#include "recognition/whisper_lib.h"

namespace {

using namespace zelmapp;
using namespace zelmapp::transcribe;

std::vector<int16_t> tone(std::size_t n) {
    std::vector<int16_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = int16_t(3000 * std::sin(double(i) * 2 * 3.14159265 * 220 / 16000));
    return out;
}

// The real detector's cost, with every frame counted as speech so that the
// decoder always runs.
class CostlyScorer final : public FrameScorer {
public:
    explicit CostlyScorer(audio::VoiceDetector d) : d_(std::move(d)) {}
    float score(std::span<const int16_t, 256> f) override {
        benchmark::DoNotOptimize(d_.score(f));
        return 1.0f;
    }
    void score_run(std::span<const int16_t> samples, std::span<float> scores) override {
        d_.score_run(samples, scores);
        benchmark::DoNotOptimize(scores.data());
        std::fill(scores.begin(), scores.end(), 1.0f);
    }

private:
    audio::VoiceDetector d_;
};

class AllSpeech final : public FrameScorer {
public:
    float score(std::span<const int16_t, 256>) override { return 1.0f; }
};

ScorerFactory costly() {
    return []() -> Result<std::unique_ptr<FrameScorer>> {
        auto d = audio::VoiceDetector::create();
        if (!d) return std::make_unique<AllSpeech>();  // a build without the detector's weights
        return std::make_unique<CostlyScorer>(std::move(*d));
    };
}

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void DecodeOverhead(benchmark::State& state) {
    auto api = whisper_api();
    if (!api) return state.SkipWithError("speech library unavailable");
    const bool base = state.range(0) == 1;
    static const std::vector<std::string> words = {"zelm", "types", "these", "words"};
    static const std::vector<unsigned char> tiny_bytes = [] {
        test_model::Shape s;
        s.words = words;
        return test_model::write(s);
    }();
    static const std::vector<unsigned char> base_bytes = [] {
        test_model::Shape s = test_model::base_sized();
        s.words = words;
        return test_model::write(s);
    }();
    const auto& bytes = base ? base_bytes : tiny_bytes;
    auto loaded = load_whisper_buffer(**api, {reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()});
    if (!loaded) return state.SkipWithError("model did not load");
    WhisperModel model = *loaded;
    if (state.range(1) == 0) model.states = nullptr;  // every decode makes and frees its own state
    auto audio = tone(80000);
    PrimingPrompt prompt{"Kubernetes, Grafana, ZelmApp", {"grafana", "kubernetes", "zelmapp"}, {}};
    DecodeInputs in{audio, LanguagePlan{std::string("en"), std::nullopt, 1}, prompt, false, true};
    // Every frame speech, as the costly scorer answers, so that the decoder runs.
    const std::vector<float> handed(audio.size() / 256, 1.0f);
    const bool hands = state.range(2) == 1;
    if (hands) in.scores = std::span<const float>(handed);
    // One decode first: the detector's weights and, for a kept state, the state itself.
    if (auto warm = decode_chunk(model, false, costly(), in, false); !warm) return state.SkipWithError(warm.error().message.c_str());
    double inside = 0, outside = 0, prepass = 0, making_state = 0, fallbacks = 0;
    for (auto _ : state) {
        DecodeTiming timing;
        auto t0 = std::chrono::steady_clock::now();
        auto r = decode_chunk(model, false, costly(), in, false, &timing);
        const double call_ms = ms_since(t0);  // the state's release included
        if (!r) return state.SkipWithError(r.error().message.c_str());
        inside += timing.inside_ms;
        outside += call_ms - timing.inside_ms;
        prepass += timing.prepass_ms;
        making_state += timing.state_ms;
        fallbacks += timing.fell_back ? 1 : 0;
    }
    const double n = double(state.iterations());
    state.counters["inside_ms"] = inside / n;
    state.counters["outside_ms"] = outside / n;
    state.counters["overhead_fraction"] = outside / inside;
    state.counters["prepass_ms"] = prepass / n;
    state.counters["state_ms"] = making_state / n;
    state.counters["fallbacks"] = fallbacks / n;
    state.SetLabel(std::string(base ? "base-sized" : "tiny") + (state.range(1) ? ", kept state" : ", fresh state") +
                   (hands                             ? ", scores handed over"
                    : audio::VoiceDetector::create() ? ", neural pre-pass"
                                                     : ", no detector weights in this build"));
}
double least(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double most(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }
BENCHMARK(DecodeOverhead)
    ->ArgsProduct({{0}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(3)
    ->ComputeStatistics("min", least)
    ->ComputeStatistics("max", most)
    ->ReportAggregatesOnly(true);
BENCHMARK(DecodeOverhead)
    ->ArgsProduct({{1}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3)
    ->ComputeStatistics("min", least)
    ->ComputeStatistics("max", most)
    ->ReportAggregatesOnly(true);

void BaseEncoder(benchmark::State& state) {
    auto api = whisper_api();
    if (!api) return state.SkipWithError("speech library unavailable");
    static std::vector<unsigned char> bytes = test_model::write(test_model::base_sized());
    static auto model = load_whisper_buffer(**api, {reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()});
    if (!model) return state.SkipWithError("model did not load");
    void* lib = ::dlopen((default_bins_dir() / "libwhisper.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    auto encode = reinterpret_cast<int (*)(whisper_context*, whisper_state*, int, int)>(
        ::dlsym(lib, "whisper_encode_with_state"));
    if (!encode) return state.SkipWithError("no encoder entry");
    whisper_context* ctx = model->context.get();
    whisper_state* st = (*api)->init_state(ctx);
    auto audio = tone(80000);
    std::vector<float> pcm(audio.size());
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = float(audio[i]) / 32767.0f;
    const int threads = int(state.range(0));
    (*api)->pcm_to_mel_with_state(ctx, st, pcm.data(), int(pcm.size()), threads);
    for (auto _ : state) benchmark::DoNotOptimize(encode(ctx, st, 0, threads));
    (*api)->free_state(st);
    state.SetLabel(backend_summary(**api));
}
BENCHMARK(BaseEncoder)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
