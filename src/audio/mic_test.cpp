/*
 * Measures the loudness of the selected microphone on a worker thread and emits it as level
 * events. start_mic_test ends any earlier test, spawns run_mic_test and stores its stop flag and
 * thread in MicTest, where stop_mic_test finds them to signal and join. Packets reach the worker
 * through the filled channel and go back through the emptied one for reuse. A level of -1 stands
 * for a test that could not start.
 */
#include "audio/mic_test.h"

#include <chrono>
#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/capture.h"
#include "audio/state.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/guarded_state.h"

namespace zelmapp::audio {

namespace {

constexpr const char* LOG = "zelmapp_lib::audio";
constexpr auto PACKET_WAIT = std::chrono::milliseconds(50);
constexpr auto LEVEL_EVERY = std::chrono::milliseconds(45);
constexpr std::size_t ACCUMULATOR_ROOM = 8192;

void send_level(App& app, float level) {
    nlohmann::ordered_json payload;
    payload["level"] = level;
    (void)app.platform.framework.emit(MIC_LEVEL_EVENT, payload);  // a window that cannot take it is skipped
}

}  // namespace

// Squares are summed in double so that long runs of small samples keep their precision. For {0.6,
// -0.8} the mean square is (0.36 + 0.64) / 2 = 0.5 and the level about 0.71.
float mic_level(std::span<const float> samples) {
    if (samples.empty()) return 0.0f;
    double sum = 0.0;
    for (float s : samples) sum += static_cast<double>(s) * static_cast<double>(s);
    const auto rms = static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
    return std::min(rms, 1.0f);
}

void run_mic_test(App& app, std::shared_ptr<std::atomic<bool>> stop, std::optional<std::string> stored_name) {
    platform::AudioHost& host = app.platform.audio;
    platform::Clock& clock = app.platform.clock;

    auto filled = make_spsc_channel<Packet>(FILLED_CHANNEL_CAPACITY);
    auto emptied = make_spsc_channel<Packet>(EMPTIED_CHANNEL_CAPACITY);
    auto status = std::make_shared<CaptureStatus>();
    CaptureTimings timings;
    auto opened = open_input_stream(host, clock, stored_name, std::move(filled.sender), std::move(emptied.receiver),
                                    status, timings);
    if (!opened) {
        ZLOG_ERROR(LOG, "audio: mic-test failed to build input stream: {}", opened.error().message);
        send_level(app, -1.0f);
        return;
    }
    if (auto played = opened->stream->play(); !played) {
        ZLOG_ERROR(LOG, "audio: mic-test stream.play() failed: {}", played.error().message);
        send_level(app, -1.0f);
        opened->stream.reset();
        return;
    }

    ZLOG_INFO(LOG, "audio: mic-test started");
    std::vector<float> heard;
    // clear() keeps this capacity from window to window, so the vector grows only when one window
    // holds more samples than that.
    heard.reserve(ACCUMULATOR_ROOM);
    platform::MonoTime window_start = clock.now();
    while (!stop->load()) {
        Packet packet;
        // The wait is bounded so that the stop flag is looked at again even when no packet
        // arrives.
        const RecvResult r = filled.receiver.recv_for(clock, PACKET_WAIT, packet);
        if (r == RecvResult::Closed) break;
        if (r == RecvResult::Value) {
            heard.insert(heard.end(), packet.begin(), packet.end());
            // Back to the pool, so the callback never allocates; dropped when the pool's way is shut.
            (void)emptied.sender.try_send(packet);
        }
        const platform::MonoTime now = clock.now();
        // Also reached after a timed-out wait, so a silent channel still yields a level of 0. The
        // window closes on the first pass at or past 45 ms: with packets at 20, 40 and 60 ms the
        // level goes out at 60, and the next window counts from there.
        if (now - window_start >= LEVEL_EVERY) {
            send_level(app, mic_level(heard));
            heard.clear();
            window_start = now;
        }
    }
    opened->stream.reset();
    ZLOG_INFO(LOG, "audio: mic-test stopped");
}

void start_mic_test(App& app) {
    std::optional<std::string> name;
    // The worker gets its own copy of the name, so a later change of microphone does not affect a
    // test already running.
    name = read_state(app, &SelectedMic::name);
    // Joins the earlier worker first, so two tests never have the microphone open at once.
    stop_mic_test(app);

    HeldMicTest test;
    test.stop = std::make_shared<std::atomic<bool>>(false);
    // app is captured by reference, so it must stay alive until stop_mic_test has joined this
    // worker.
    auto thread = app.platform.threads.spawn(MIC_TEST_THREAD, 0, [&app, stop = test.stop, name] {
        run_mic_test(app, stop, name);
    });
    if (thread) {
        test.thread = std::move(*thread);
    } else {
        ZLOG_ERROR(LOG, "audio: could not spawn the mic-test worker ({})", thread.error().message);
        send_level(app, -1.0f);
    }
    auto& held = app.get<MicTest>();
    std::lock_guard lock(held.mu);
    held.test = std::move(test);
}

void stop_mic_test(App& app) {
    auto& held = app.get<MicTest>();
    // The join happens under the lock: the worker never takes it.
    std::lock_guard lock(held.mu);
    std::optional<HeldMicTest> test = std::move(held.test);
    // Moving from an optional leaves it engaged; without the reset, a second stop would find a
    // test whose stop pointer is null.
    held.test.reset();
    if (!test) return;
    test->stop->store(true);
    // There is no thread when the spawn failed, since start_mic_test stores the test even then.
    if (test->thread) test->thread->join();
}

}  // namespace zelmapp::audio
