// Audio kernels, each quoted as a ratio of CPU time to the audio it handles:
//   Convert48kTo16k   "x_realtime": seconds of 48 kHz audio converted per CPU second (goal >= 1000)
//   VadFrame          "core_percent": CPU time per 16 ms frame as a percentage of 16 ms (goal <= 0.3)
//   VadPrePass/R      "ms_per_5s": CPU time of a decode's pre-pass over 5 s, frame by frame (R 0),
//                     in runs (R 1), and in runs on one detector reset before each chunk (R 2):
//                     the time of the scoring alone, without making a detector
//   VadCreate/F       the making of a fresh detector alone (F 0), and with its first
//                     one-frame run, which makes the run's buffers (F 1), in microseconds
#include <benchmark/benchmark.h>

#include <cmath>
#include <optional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "audio/convert16k.h"
#include "audio/kernels.h"
#include "audio/vad.h"

namespace {

using namespace zelmapp::audio;

void Convert48kTo16k(benchmark::State& state) {
    const uint32_t rate = 48000;
    std::vector<float> second(rate);
    for (std::size_t i = 0; i < second.size(); ++i)
        second[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * i / rate));
    Converter16k conv = *to_16k(rate);
    std::vector<int16_t> out;
    out.reserve(2 * TARGET_RATE);
    const std::size_t packet = 1024;  // a typical capture packet
    for (auto _ : state) {
        out.clear();
        for (std::size_t pos = 0; pos < second.size(); pos += packet)
            to_16k(conv, std::span<const float>(second).subspan(pos, std::min(packet, second.size() - pos)), out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(kernels::using_avx2() ? "avx2" : "plain");
}
BENCHMARK(Convert48kTo16k)->Unit(benchmark::kMicrosecond);

void VadFrame(benchmark::State& state) {
    auto vad = VoiceDetector::create();
    if (!vad) {
        state.SkipWithError(vad.error().message.c_str());
        return;
    }
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 2000.0f);
    std::vector<int16_t> audio(VAD_FRAME * 64);
    for (int16_t& s : audio) s = static_cast<int16_t>(std::clamp(noise(rng), -32767.0f, 32767.0f));
    std::size_t frame = 0;
    for (auto _ : state) {
        const int16_t* p = audio.data() + (frame++ % 64) * VAD_FRAME;
        benchmark::DoNotOptimize(vad->score(std::span<const int16_t, VAD_FRAME>(p, VAD_FRAME)));
    }
    // CPU seconds per second of audio, in percent: the share of one core
    // that keeping up with live audio (62.5 frames a second) takes.
    state.counters["core_percent"] = benchmark::Counter(static_cast<double>(state.iterations()) * 0.016 / 100.0,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(kernels::using_avx2() ? "avx2" : "plain");
}
BENCHMARK(VadFrame)->Unit(benchmark::kMicrosecond);

// The decode's pre-pass over a 5 s chunk with a fresh detector, as the
// decode runs it: 0 frame by frame, 1 in runs (the program's way). The two
// give the very same scores; "ms_per_5s" is the CPU time of one chunk.
void VadPrePass(benchmark::State& state) {
    if (!VoiceDetector::create()) return state.SkipWithError("no detector weights in this build");
    std::mt19937 rng(2);
    std::normal_distribution<float> noise(0.0f, 2000.0f);
    std::vector<int16_t> audio(80000);
    for (int16_t& s : audio) s = static_cast<int16_t>(std::clamp(noise(rng), -32767.0f, 32767.0f));
    std::vector<float> scores(audio.size() / VAD_FRAME);
    const bool runs = state.range(0) >= 1;
    const bool reused = state.range(0) == 2;
    auto kept = VoiceDetector::create();
    for (auto _ : state) {
        std::optional<VoiceDetector> fresh;
        if (!reused) fresh.emplace(*VoiceDetector::create());
        VoiceDetector* vad = reused ? &*kept : &*fresh;
        if (reused) vad->reset();
        if (runs) {
            vad->score_run(audio, scores);
        } else {
            for (std::size_t k = 0; k < scores.size(); ++k)
                scores[k] = vad->score(std::span<const int16_t, VAD_FRAME>(audio.data() + k * VAD_FRAME, VAD_FRAME));
        }
        benchmark::DoNotOptimize(scores.data());
    }
    state.counters["ms_per_5s"] = benchmark::Counter(static_cast<double>(state.iterations()) / 1000.0,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(std::string(reused ? "runs, reused detector" : runs ? "runs" : "frame by frame") +
                   (kernels::using_avx512() ? ", avx512" : kernels::using_avx2() ? ", avx2" : ", plain"));
}
BENCHMARK(VadPrePass)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

void VadCreate(benchmark::State& state) {
    if (!VoiceDetector::create()) return state.SkipWithError("no detector weights in this build");
    std::vector<int16_t> frame(VAD_FRAME, 100);
    float score = 0;
    const bool first_run = state.range(0) == 1;
    for (auto _ : state) {
        auto vad = VoiceDetector::create();
        if (first_run) vad->score_run(frame, std::span<float>(&score, 1));
        benchmark::DoNotOptimize(&*vad);
    }
    benchmark::DoNotOptimize(score);
}
BENCHMARK(VadCreate)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
