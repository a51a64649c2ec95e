// The listen worker's CPU cost while listening, converter and detector
// included, in clock time: a 48 kHz microphone delivers real speech (the VAD
// fixture, looped) in real time for 60 s (ZELMAPP_LISTEN_BENCH_SECONDS to
// change it) into a Live keep-listening session on the real clock, and the
// worker thread's own CPU time is divided by the wall time.
//   ListenWorker60s  "worker_core_percent": worker CPU / wall time, percent of one core (goal < 1)
//                    "process_core_percent": the whole process meanwhile (the simulated capture thread included)
//                    "reference_core_percent": the converter and the detector alone on the same audio, hot, in
//                                              this run: what the worker costs at the very least
//                    "chunks": soft-pause chunks cut on the way
#include <benchmark/benchmark.h>

#include <time.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "audio/convert16k.h"
#include "dictation/listen.h"
#include "audio/state.h"
#include "delivery/state.h"
#include "platform/sim/platform.h"
#include "dictation/state.h"
#include "shell/app.h"
#include "shell/registry.h"

namespace {

using namespace zelmapp;
using namespace std::chrono_literals;

// The steady clock behind the Clock interface.
class RealClock final : public platform::Clock {
public:
    platform::MonoTime now() const override { return std::chrono::steady_clock::now(); }
    platform::WallTime wall_now() const override { return std::chrono::system_clock::now(); }
    void sleep_until(platform::MonoTime deadline) override { std::this_thread::sleep_until(deadline); }
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, platform::MonoTime deadline,
                    const std::function<bool()>& pred) override {
        return cv.wait_until(lock, deadline, pred);
    }
};

double cpu_seconds(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void ListenWorker60s(benchmark::State& state) {
    const char* env = std::getenv("ZELMAPP_LISTEN_BENCH_SECONDS");
    const double seconds = env ? std::atof(env) : 60.0;
    const auto fixture = std::filesystem::path(__FILE__).parent_path().parent_path() / "tests" / "audio" / "fixtures" /
                         "vad_mix_16k.wav";
    auto wav = platform::sim::SimSignal::from_wav(fixture);
    if (!wav) {
        state.SkipWithError("no fixture");
        return;
    }
    for (auto _ : state) {
        platform::sim::SimPlatform sim;
        RealClock clock;
        platform::Platform real{sim.desktop(), sim.keyboard(),  sim.clipboard(), sim.focus(),   sim.audio(),
                                sim.framework(), sim.system(), sim.threads(),  clock,         sim.files()};
        Registry registry;
        registry.emplace<StateHolder>();
        registry.emplace<SessionId>();
        registry.emplace<StartGate>();
        registry.emplace<SessionDictationMode>();
        registry.emplace<LastStopReason>();
        registry.emplace<SessionTrailingSilenceMs>();
        registry.emplace<DeliveryVerdict>();
        registry.emplace<PendingReports>();
        App app{real, registry};

        platform::sim::SimMic mic;
        mic.key = "bench";
        mic.name = "Bench";
        mic.rate = 48000;
        mic.block_frames = 480;
        mic.signal = wav->converted(48000, 1);
        mic.signal.loop = true;
        mic.pacing = platform::sim::SimPacing::RealTime;
        sim.audio().set_mics({mic});
        sim.audio().set_default("bench");

        auto chunks = audio::make_chunk_channel(4096);
        audio::ListenArgs args;
        args.app = &app;
        args.live = true;
        args.session_id = 1;
        args.chunk_sender = chunks.sender;
        args.dictation_start = clock.now();
        auto stop = args.stop;
        double worker_cpu = 0;
        const double process_before = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
        const auto wall_start = std::chrono::steady_clock::now();
        std::thread worker([&] {
            const double t0 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
            auto recording = audio::run_listen_worker(std::move(args));
            worker_cpu = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - t0;
            benchmark::DoNotOptimize(recording.data());
        });
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        stop->store(true);
        worker.join();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
        const double process_cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process_before;
        int n = 0;
        audio::AudioChunk c;
        while (chunks.receiver.try_recv(c) == audio::RecvResult::Value) {
            ++n;
            c.samples.clear();
        }
        // The reference: the same seconds of audio through a fresh converter and detector, back to back.
        double reference_cpu = 0;
        {
            const auto audio48 = wav->converted(48000, 1);
            auto conv = audio::to_16k(48000);
            auto vad = audio::VoiceDetector::create();
            if (conv && vad) {
                const double t0 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
                std::vector<int16_t> out;
                const std::size_t packet = 2048;
                const auto total = static_cast<std::size_t>(wall * 48000);
                for (std::size_t done = 0; done < total; done += packet) {
                    const std::size_t at = done % (audio48.samples.size() - packet);
                    const std::size_t before = out.size();
                    audio::to_16k(*conv, std::span<const float>(audio48.samples).subspan(at, packet), out);
                    for (std::size_t f = before - before % 256; f + 256 <= out.size(); f += 256)
                        benchmark::DoNotOptimize(vad->score(std::span<const int16_t, 256>(out.data() + f, 256)));
                }
                reference_cpu = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - t0;
            }
        }
        state.counters["reference_core_percent"] = 100.0 * reference_cpu / wall;
        state.counters["worker_core_percent"] = 100.0 * worker_cpu / wall;
        state.counters["process_core_percent"] = 100.0 * process_cpu / wall;
        state.counters["audio_seconds"] = wall;
        state.counters["chunks"] = n;
    }
}
BENCHMARK(ListenWorker60s)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
