// Whole dictations on the simulated desktop: a recording of real speech
// played through the sim microphone, the real listen worker and session
// machine, the transcription workers, the user's rules and delivery into an
// edit control of another program, Polished and Live, pasted and typed. The
// decoder is a fake with fixed text, so the words that arrive are exact; one
// run goes through a generated whisper model instead.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "../../../tools/test_model_writer.h"
#include "dictation/chunk_queue.h"
#include "audio/state.h"
#include "base/utf16.h"
#include "delivery/clipboard_state.h"
#include "delivery/state.h"
#include "history/state.h"
#include "log_recorder.h"
#include "pill/state.h"
#include "platform/sim/platform.h"
#include "recognition/transcribe.h"
#include "recognition/whisper_lib.h"
#include "dictation/links.h"
#include "dictation/machine.h"
#include "dictation/state.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/registry.h"
#include "app/setup.h"
#include "app/state_registration.h"
#include "sim_pacing.h"
#include "transforms/injection_gate.h"
#include "updater/state.h"
#include "dictation/chunk_worker.h"
#include "dictation/workers/dictation_support.h"

namespace zelmapp::workers_testing {
namespace {

using namespace std::chrono_literals;
using platform::WindowId;

class Dictation : public ::testing::Test {
protected:
    static constexpr WindowId PILL = 0x100, MAIN = 0x200, EDITOR = 0x1000, EDITOR_FIELD = 0x1001;
    static constexpr uint32_t EDITOR_PID = 701, EDITOR_THREAD = 7011;
    static constexpr platform::Duration STEP = 20ms;

    Dictation() {
        lib::register_state(registry, updater::Feed{});
        use_decoder(registry, decoder);
        lib::injection_gate().pill.store(PILL);
        lib::injection_gate().main.store(MAIN);
        // The recording: half a second of room tone, the sentence, then a quiet room.
        const char* source = std::getenv("ZELMAPP_SOURCE_DIR");
        auto wav = platform::sim::SimSignal::from_wav(std::filesystem::path(source ? source : ".") /
                                                      "tests/audio/fixtures/vad_mix_16k.wav");
        EXPECT_TRUE(wav.has_value()) << "the speech fixture did not load";
        platform::sim::SimMic mic;
        mic.key = "a";
        mic.name = "Mic a";
        mic.rate = 16000;
        mic.block_frames = 160;
        if (wav) {
            mic.signal = *wav;
            // Up to the end of the speech; then a quiet room, not digital zeros.
            mic.signal.samples.resize(std::min<std::size_t>(mic.signal.samples.size(), 8192 + 16000 * 21 / 10));
            uint32_t seed = 1;
            for (int i = 0; i < 16000 * 30; ++i) {
                seed = seed * 1664525u + 1013904223u;
                mic.signal.samples.push_back(static_cast<float>(static_cast<int32_t>(seed >> 16) - 32768) / 32768.0f * 0.0005f);
            }
        }
        sim.audio().set_mics({mic});
        sim.audio().set_default(mic.key);
        // Session ids repeat between tests, never in the program.
        for (uint64_t id = 1; id <= 16; ++id) (void)audio::take_destroyed_for_session(id);

        quiet_page_hooks(app);
        chunks.emplace(app, registry);

        // Our windows, and an editor of another program with its field focused.
        auto& d = sim.desktop();
        d.add_window(PILL, {0, OWN_PID, "ZelmAppPill"});
        d.add_window(MAIN, {0, OWN_PID, "ZelmAppMain"});
        d.add_window(EDITOR, {0, EDITOR_PID, "MainWindow"});
        d.add_window(EDITOR_FIELD, {EDITOR, EDITOR_PID, "Edit"});
        d.set_image_path(EDITOR_PID, "C:\\Windows\\System32\\notepad.exe");
        d.set_gui_thread(EDITOR, EDITOR_THREAD, {EDITOR, EDITOR_FIELD, EDITOR_FIELD});
        d.set_gui_thread(EDITOR_FIELD, EDITOR_THREAD, {EDITOR, EDITOR_FIELD, EDITOR_FIELD});
        d.add_control(EDITOR_FIELD, {});
        d.set_paste_reader(EDITOR, platform::sim::SimPasteReader{5ms, 1, EDITOR_PID, EDITOR});
        d.set_foreground(EDITOR);
    }

    ~Dictation() override {
        chunks->close(app);
        EXPECT_TRUE(advance_until([&] { return chunks->done(); })) << "the chunk worker did not end";
        chunks.reset();
        // A paste leaves a restore waiting on the clock and the clipboard's
        // owner thread running; both end before the desktop goes.
        auto& clipboard = app.get<ClipboardMachinery>();
        EXPECT_TRUE(advance_until([&] { return clipboard.restores_running.load() == 0; }));
        clipboard.shutdown();
        auto left = sim.settle_threads();
        sim.framework().end_loop();
        if (left.empty()) left = sim.settle_threads();
        if (!left.empty()) ADD_FAILURE() << "threads outlived the test: " << ::testing::PrintToString(left);
        lib::injection_gate().pill.store(0);
        lib::injection_gate().main.store(0);
    }

    // Moves time in small steps while some thread sleeps on the clock (never
    // ahead of the listen worker), running the main loop, until `done` holds;
    // false after `limit` of real time.
    template <class F>
    bool advance_until(F done, std::chrono::seconds limit = 30s) {
        const auto bound = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < bound) {
            sim.framework().pump_until_idle();
            if (done()) return true;
            if (test_support::paced_threads_asleep(sim, 5ms) >= 0 && sim.clock().sleepers() > 0) sim.clock().advance(10ms);
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    AppState state() { return machine::current_state(app); }
    std::string field_text() { return utf16::to_utf8(sim.desktop().control_text_of(EDITOR_FIELD)); }

    // One press of the shortcut, with the clock paced under the listen worker.
    void press() { test_support::while_advancing(sim, STEP, [&] { machine::handle_trigger(app); }); }
    // Speaks for `d` of simulated time.
    void record_for(platform::Duration d) { test_support::advance_paced(sim, d, STEP); }
    static constexpr uint32_t OWN_PID = platform::sim::SimDesktop::OWN_PID;
    platform::sim::SimPlatform sim;
    Registry registry;
    App app{sim.platform(), registry};
    std::shared_ptr<FixedWords> decoder = std::make_shared<FixedWords>();
    std::optional<ChunkWorkerRun> chunks;
};

struct Case {
    const char* name;
    DictationMode mode;
    InjectMethod method;
};

class Dictations : public Dictation, public ::testing::WithParamInterface<Case> {};

TEST_P(Dictations, TheSpokenSentenceArrivesInTheEditorAndIsFiledOnce) {
    const Case& c = GetParam();
    set_mode(app, c.mode);
    set_method(app, c.method);
    press();
    ASSERT_EQ(state(), AppState::Listening);
    record_for(3s);
    press();
    const std::string want = std::string(SPOKEN) + " ";  // the trailing space is on by default
    ASSERT_TRUE(advance_until([&] { return field_text() == want && state() == AppState::Idle; }))
        << "the editor holds \"" << field_text() << "\"";
    EXPECT_GE(decoder->calls.load(), 1);
    EXPECT_EQ(dictations_filed(app), 1u);
}

INSTANTIATE_TEST_SUITE_P(ModesAndMethods, Dictations,
                         ::testing::Values(Case{"PolishedPasted", DictationMode::Flow, InjectMethod::Paste},
                                           Case{"PolishedTyped", DictationMode::Flow, InjectMethod::Type},
                                           Case{"LivePasted", DictationMode::Instant, InjectMethod::Paste},
                                           Case{"LiveTyped", DictationMode::Instant, InjectMethod::Type}),
                         [](const auto& info) { return std::string(info.param.name); });

// The real decode path: a generated whisper model hears the recording. What
// it makes of the sound is not words, but the dictation runs its whole way
// and the machine comes back to idle.
TEST_F(Dictation, AGeneratedModelTakesTheRealDecodePathToTheEnd) {
    auto api = transcribe::whisper_api();
    if (!api) GTEST_SKIP() << "the whisper library is not here (scripts/bootstrap builds it)";
    auto bytes = test_model::write(test_model::Shape{});
    auto model = transcribe::load_whisper_buffer(
        **api, std::span<const std::byte>(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(model.has_value());
    use_decoder(registry, std::make_shared<transcribe::WhisperDecoder>(std::move(*model), false));
    set_mode(app, DictationMode::Flow);
    test_support::LogRecorder log;
    press();
    record_for(3s);
    press();
    // The pages hear of each state after the machine is in it.
    auto last_state = [&] {
        const auto events = sim.framework().events_named("zelmapp://state");
        return events.empty() ? std::string() : events.back().payload["state"].get<std::string>();
    };
    // A real decode takes well under a second alone, but its threads wait on
    // each other by spinning, and a machine running the whole suite at once
    // can stretch it past 40 s, and one shared by several suites past 200 s.
    ASSERT_TRUE(advance_until([&] { return state() == AppState::Idle && last_state() == "idle"; }, 300s));
    EXPECT_EQ(log.count_containing(" chars in "), 1u) << "the recording was decoded once";
}

}  // namespace
}  // namespace zelmapp::workers_testing
