// A whole Polished dictation on the Linux desktop: the recorded sentence
// played into a virtual microphone of a private PulseAudio daemon, captured
// by the listen worker, transcribed (by the fixed-words stand-in, so the
// words are exact), tidied, and typed or pasted into the focused GTK entry
// of another program on a private X server, all on the real clock.
#if ZELMAPP_HAVE_LINUX_BACKEND

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "audio/meter.h"
#include "delivery/clipboard_state.h"
#include "entry_window.h"
#include "platform/linux/audio_host.h"
#include "platform/linux/clipboard.h"
#include "platform/linux/clock.h"
#include "platform/linux/desktop.h"
#include "platform/linux/focus_probe.h"
#include "platform/linux/keyboard.h"
#include "platform/posix_threads.h"
#include "platform/sim/platform.h"
#include "pulse_server.h"
#include "app/state_registration.h"
#include "updater/feed.h"
#include "dictation/workers/dictation_support.h"
#include "x_server.h"

namespace zelmapp::workers_testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

[[maybe_unused]] const bool plays_entry = test_support::play_entry_window_if_asked();

// The real threads, counted, so the test can tell when every thread the
// dictation started has ended.
class CountedThreads final : public platform::Threads {
public:
    Result<std::unique_ptr<platform::ThreadHandle>> spawn(const std::string& name, std::size_t stack_bytes,
                                                         std::function<void()> body) override {
        ++running_;
        auto handle = real_.spawn(name, stack_bytes, [this, body = std::move(body)] {
            body();
            --running_;
        });
        if (!handle) --running_;
        return handle;
    }
    std::string current_name() const override { return real_.current_name(); }
    int running() const { return running_.load(); }

private:
    platform::PosixThreads real_;
    std::atomic<int> running_{0};
};

// The program on the real desktop, microphone, threads and clock; its pages,
// files and system services are simulated.
struct LinuxDictationApp {
    platform::sim::SimPlatform sim;
    platform::lnx::LinuxDesktop desktop;
    platform::lnx::LinuxKeyboard keyboard;
    platform::lnx::LinuxClipboard clipboard;
    platform::lnx::LinuxFocusProbe focus;
    platform::lnx::LinuxAudioHost audio;
    platform::lnx::LinuxClock clock;
    CountedThreads threads;
    platform::Platform platform{desktop, keyboard, clipboard, focus, audio, sim.framework(),
                                sim.system(), threads, clock, sim.files()};
    Registry registry;
    App app{platform, registry};
    std::shared_ptr<FixedWords> decoder = std::make_shared<FixedWords>();
    std::optional<ChunkWorkerRun> chunks;

    LinuxDictationApp() {
        lib::register_state(registry, updater::Feed{});
        use_decoder(registry, decoder);
        quiet_page_hooks(app);
        chunks.emplace(app, registry);
    }
    ~LinuxDictationApp() {
        chunks->close(app);
        chunks.reset();
        auto& m = app.get<ClipboardMachinery>();
        EXPECT_TRUE(wait_until([&] { return m.restores_running.load() == 0; }, 20s)) << "the clipboard was never put back";
        m.shutdown();
        EXPECT_TRUE(wait_until([&] { return threads.running() == 0; }, 20s))
            << threads.running() << " threads outlived the dictation";
        sim.framework().end_loop();
    }

    // Runs the main loop until `done` holds; false once `bound` has passed.
    template <class F>
    bool wait_until(F done, Clock::duration bound) {
        const auto deadline = Clock::now() + bound;
        for (;;) {
            sim.framework().pump_until_idle();
            if (done()) return true;
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
    }
    AppState state() { return machine::current_state(app); }
    // The level meter has shown speech to the pages.
    bool heard_speech() {
        for (const auto& e : sim.framework().events_named(audio::VAD_EVENT))
            if (e.payload["speech"] == true) return true;
        return false;
    }
};

class LinuxDictation : public ::testing::TestWithParam<InjectMethod> {
protected:
    void SetUp() override {
        xserver_.emplace();
        ASSERT_TRUE(xserver_->running()) << xserver_->error();
        ::setenv("DISPLAY", xserver_->name().c_str(), 1);
        pulse_.emplace();
        ASSERT_TRUE(pulse_->running()) << pulse_->error();
        // No accessibility bus on the test display: the editability probe cannot tell, as on many desktops.
        ::setenv("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/zelmapp-no-a11y-bus", 1);
        entry_.emplace();
        ASSERT_TRUE(entry_->start()) << "the entry never got the focus";
    }
    void TearDown() override {
        entry_.reset();
        pulse_.reset();
        xserver_.reset();
        ::unsetenv("DISPLAY");
    }

    std::optional<test_support::PrivateXServer> xserver_;
    std::optional<test_support::PrivatePulseServer> pulse_;
    std::optional<test_support::EntryWindow> entry_;
};

TEST_P(LinuxDictation, ThePolishedSentenceArrivesInTheFocusedEntry) {
    const char* source = std::getenv("ZELMAPP_SOURCE_DIR");
    const auto wav = std::filesystem::path(source ? source : ".") / "tests/audio/fixtures/vad_mix_16k.wav";
    const std::string want = std::string(SPOKEN) + " ";  // the trailing space is on by default
    {
        LinuxDictationApp t;
        set_mode(t.app, DictationMode::Flow);
        set_method(t.app, GetParam());

        machine::handle_trigger(t.app);
        ASSERT_TRUE(t.wait_until([&] { return t.state() == AppState::Listening; }, 20s));
        ASSERT_TRUE(pulse_->play(wav));
        // The sound server may take a moment to start the microphone: stop
        // once the sentence (about two seconds) has been heard from its start.
        ASSERT_TRUE(t.wait_until([&] { return t.heard_speech(); }, 20s)) << "the microphone never heard the sentence";
        std::this_thread::sleep_for(2500ms);
        // The shortcut again, unless the quiet after the sentence already stopped it.
        if (t.state() == AppState::Listening) machine::handle_trigger(t.app);

        // The main loop keeps running while the entry is watched.
        EXPECT_TRUE(t.wait_until([&] { return entry_->wait_text(want, 20ms); }, 30s))
            << "the entry holds \"" << entry_->text() << "\"";
        EXPECT_TRUE(t.wait_until([&] { return t.state() == AppState::Idle; }, 20s));
        EXPECT_GE(t.decoder->calls.load(), 1);
        EXPECT_EQ(dictations_filed(t.app), 1u);
        EXPECT_FALSE(t.keyboard.held_keys().any());
    }
    // Nothing more arrives once the program is done.
    EXPECT_EQ(entry_->text(), want);
}

INSTANTIATE_TEST_SUITE_P(Methods, LinuxDictation, ::testing::Values(InjectMethod::Type, InjectMethod::Paste),
                         [](const auto& info) { return std::string(info.param == InjectMethod::Type ? "Typed" : "Pasted"); });

}  // namespace
}  // namespace zelmapp::workers_testing

#endif
