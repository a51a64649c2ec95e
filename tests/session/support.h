// The session machine over the simulated desktop, with fakes in every seam:
// the listen worker records until stopped, the chunk worker keeps what it is
// sent, and the pill, the tray and the result presenter are recorded.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/state.h"
#include "delivery/state.h"
#include "pill/state.h"
#include "platform/sim/platform.h"
#include "recognition/transcribe.h"
#include "session/hooks_seam.h"
#include "session/machine.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/dispatch.h"
#include "shell/registry.h"
#include "shell/state_registration.h"
#include "transforms/aim.h"
#include "transforms/gate_seam.h"
#include "updater/state.h"

namespace zelmapp::testing_support {

using namespace std::chrono_literals;
using platform::WindowId;

// Keeps each diagnostic line logged during its lifetime, so a test can ask afterwards what was
// said. Lines can arrive from the machine's own threads while the test reads, which is why the
// sink and both queries take the same mutex.
class SessionLog {
public:
    SessionLog() {
        // The sink holds this object's address, so a SessionLog has to stay where it was built.
        // The members are ready before this body runs, so a line may arrive as soon as the sink is
        // added.
        id_ = diag::add_sink([this](diag::Level level, std::string_view, std::string_view message) {
            std::lock_guard lock(mu_);
            lines_.emplace_back(level, std::string(message));
        });
    }
    // Runs before the mutex and the list are destroyed, so the sink is unregistered while both
    // still exist.
    ~SessionLog() { diag::remove_sink(id_); }
    // Matches the whole line, not a part of it, and ignores the level.
    bool has(const std::string& message) const {
        std::lock_guard lock(mu_);
        for (const auto& [level, line] : lines_)
            if (line == message) return true;
        return false;
    }
    std::size_t count_containing(const std::string& piece) const {
        std::lock_guard lock(mu_);
        std::size_t n = 0;
        // Adds one per matching line, however often the piece occurs within it.
        for (const auto& [level, line] : lines_) n += line.find(piece) != std::string::npos;
        return n;
    }

private:
    mutable std::mutex mu_;
    std::vector<std::pair<diag::Level, std::string>> lines_;
    int id_ = 0;
};

// What the fakes saw.
struct Seen {
    // Guards every field below. The fakes write under it, possibly from the machine's threads, so
    // a test has to lock it before reading.
    std::mutex mu;
    std::vector<pill::PillEvent> pill;
    std::vector<std::string> tooltips;
    std::vector<uint64_t> listen_sessions;  // listen configurations the worker ran, by session
    std::vector<uint64_t> chunks;           // sessions of the chunks the chunk worker got (markers included)
    // Clearing this destroys the chunks and with them whatever holds they carry.
    std::deque<audio::AudioChunk> held;     // chunks (with their holds) a test keeps from settling
    bool hold_chunks = false;
    struct Result {
        uint64_t session;
        StopReason reason;
        verdict::SessionOutcome outcome;
    };
    std::vector<Result> results;
    std::vector<std::pair<uint64_t, std::string>> error_rows;
    std::vector<std::pair<uint64_t, std::string>> report_rows;
};

// Differs from the process ids the fixture registers: 4242, 900, 701 and 702.
inline constexpr uint32_t OTHER_PID = 700;

// Builds an app whose hooks write into `seen`, on a desktop with known windows. A test drives the
// machine, then waits with eventually() for what its threads bring about. The hooks and the
// injection gate live outside the fixture, so the destructor puts both back for the next test.
class SessionTest : public ::testing::Test {
protected:
    SessionTest() {
        lib::register_state(registry, updater::Feed{});
        auto& transcriber = registry.emplace<transcribe::Transcriber>();
        // Gives the transcriber a model value up front, so sessions do not begin with none loaded.
        transcriber.loaded->value = transcribe::LoadedModel{};
        lib::injection_gate().pill.store(PILL);
        lib::injection_gate().main.store(MAIN);
        install_fakes();
        // Our own windows and two applications.
        auto& d = sim.desktop();
        d.set_own_process_id(OWN_PID);
        d.add_window(PILL, {0, OWN_PID, "ZelmAppPill"});
        // Names PILL where the top-level windows have 0, so the gate's pill id reaches this window
        // only through its parent.
        d.add_window(PILL_CHILD, {PILL, OWN_PID, "Chrome_WidgetWin_1"});
        d.add_window(MAIN, {0, OWN_PID, "ZelmAppMain"});
        d.add_window(TASKBAR, {0, 900, "Shell_TrayWnd"});
        d.set_image_path(900, "C:\\Windows\\explorer.exe");
        add_app(NOTEPAD, 701, "C:\\Windows\\System32\\notepad.exe");
        add_app(WORD, 702, "C:\\Program Files\\Office\\WINWORD.EXE");
    }

    ~SessionTest() override {
        // Let every thread the machine started reach its end before the desktop goes.
        {
            // The flag is cleared under the same lock as the list, so a chunk sent during the
            // drain below cannot be held again.
            std::lock_guard lock(seen.mu);
            seen.held.clear();
            seen.hold_chunks = false;
        }
        {
            // Drops a waiting dictation, so the rounds below have none to start. The scope ends
            // the lock before pumping, since work run by the pump may need this mutex.
            auto& queue = app.get<QueuedDictation>();
            std::lock_guard lock(queue.mu);
            queue.queued.reset();
        }
        {
            auto& audio_session = app.get<AudioSession>();
            std::lock_guard lock(audio_session.mu);
            audio_session.session.reset();
        }
        // Several rounds are needed because work delivered by one pump can start a timer or thread
        // that ends only in the next. Together they pass 100 simulated seconds but only about 100
        // ms of real time.
        for (int round = 0; round < 5; ++round) {
            sim.clock().advance(20s);
            std::this_thread::sleep_for(20ms);
            sim.framework().pump_until_idle();
        }
        sim.framework().end_loop();
        std::this_thread::sleep_for(30ms);
        // The hooks capture this fixture, so they are taken out only after the drain and before
        // its members are destroyed.
        seam::reset_hooks();
        lib::injection_gate().pill.store(0);
        lib::injection_gate().main.store(0);
    }

    void add_app(WindowId id, uint32_t pid, const std::string& path) {
        sim.desktop().add_window(id, {0, pid, "AppWindow"});
        sim.desktop().set_image_path(pid, path);
    }

    // The closures capture `this` and may run on threads the machine starts, so whatever they
    // record goes in under seen.mu. A test can replace a single hook afterwards.
    void install_fakes() {
        auto& h = seam::hooks();
        h.pill_apply = [this](App& a, const pill::PillEvent& e) {
            {
                // This lock ends before the controller's is taken, so the two are never held
                // together here.
                std::lock_guard lock(seen.mu);
                seen.pill.push_back(e);
            }
            auto& controller = a.get<PillController>();
            std::lock_guard lock(controller.mu);
            // This hook stands in for the real pill update, so it has to move the revision on
            // itself for a change to show.
            ++controller.revision;
        };
        h.tray_tooltip = [this](App&, std::string_view text) {
            std::lock_guard lock(seen.mu);
            seen.tooltips.emplace_back(text);
        };
        // Notes the session first, then loops until the stop flag is set, so a session that is
        // never stopped keeps its thread here. Samples are written only after the stop: 16000 of
        // them, all 100, so a finished recording is never empty.
        h.listen_worker = [this](App&, std::shared_ptr<audio::ListenConfig> config) {
            {
                std::lock_guard lock(seen.mu);
                seen.listen_sessions.push_back(config->session_id);
            }
            while (!config->flags.stop->load()) std::this_thread::sleep_for(1ms);
            std::lock_guard lock(config->recording->mu);
            config->recording->samples.assign(16000, 100);
        };
        h.vad_meter = [](App&, auto, uint64_t) {};
        h.caption_engine = [](App&, auto, uint64_t) {};
        // Answers nullopt for every chunk, so none is handed back to the sender. The session id is
        // read before the chunk may be moved away; a chunk that is not held is destroyed on
        // return.
        h.chunk_send = [this](audio::AudioChunk chunk) -> std::optional<audio::AudioChunk> {
            std::lock_guard lock(seen.mu);
            seen.chunks.push_back(chunk.session_id);
            if (seen.hold_chunks) seen.held.push_back(std::move(chunk));
            return std::nullopt;
        };
        h.present_result = [this](App&, uint64_t id, StopReason reason, verdict::SessionOutcome outcome) {
            std::lock_guard lock(seen.mu);
            seen.results.push_back({id, reason, outcome});
        };
        h.error_row = [this](App&, uint64_t id, const std::string& sentence, const std::string&) {
            std::lock_guard lock(seen.mu);
            seen.error_rows.emplace_back(id, sentence);
        };
        // Flattens the rows: two rows for session 4 become two entries, both with id 4, in the
        // order given. The outcome is not kept.
        h.report_rows = [this](App&, uint64_t id, verdict::SessionOutcome, const std::vector<std::string>& rows) {
            std::lock_guard lock(seen.mu);
            for (const auto& r : rows) seen.report_rows.emplace_back(id, r);
        };
    }

    // The Polished worker's fake: types the text and returns to idle.
    void polished_worker_delivers() {
        // Has to be installed before the session reaches transcription. It ignores the samples and
        // the model and only walks the states. Both marks are made before Idle, so code that
        // reacts to Idle finds the session already settled.
        seam::hooks().transcription = [](App& a, std::vector<int16_t>, std::optional<transcribe::LoadedModel>,
                                         uint64_t id) {
            machine::set_state(a, AppState::Typing);
            verdict::mark_transcribed(a, id);
            verdict::mark_settled(a, id);
            machine::set_state(a, AppState::Idle);
        };
    }

    AppState state() { return machine::current_state(app); }
    uint64_t session() { return app.get<SessionId>().value.load(); }
    void set_mode(DictationMode mode) {
        auto& m = app.get<DictationModeState>();
        std::lock_guard lock(m.mu);
        m.mode = mode;
    }
    // Writes the holder directly instead of going through machine::set_state, so a test can start
    // from any state without the effects of a transition.
    void force_state(AppState s) {
        auto& holder = app.get<StateHolder>();
        std::lock_guard lock(holder.mu);
        holder.state = s;
    }
    bool queued() {
        auto& queue = app.get<QueuedDictation>();
        std::lock_guard lock(queue.mu);
        return queue.queued != nullptr;
    }
    std::vector<nlohmann::json> state_events() {
        std::vector<nlohmann::json> out;
        for (const auto& e : sim.framework().events_named("zelmapp://state")) out.push_back(e.payload);
        return out;
    }
    std::vector<std::string> state_names() {
        std::vector<std::string> out;
        // Relies on each state payload having a string under "state".
        for (const auto& p : state_events()) out.push_back(p["state"].get<std::string>());
        return out;
    }
    std::optional<SessionCapture> capture_app() {
        auto& c = app.get<CaptureApp>();
        std::lock_guard lock(c.mu);
        return c.capture;
    }
    std::optional<SessionCapture> handover() {
        auto& c = app.get<SessionHandover>();
        std::lock_guard lock(c.mu);
        return c.capture;
    }
    // Waits in real time for a condition the machine's threads bring about.
    template <class F>
    bool eventually(F done) {
        // Tries up to 2000 times with 1 ms sleeps, so failure takes at least two real seconds.
        // Each turn pumps first, because the condition may depend on work still posted to the
        // loop. Simulated time does not move here; a test waiting on a timer has to advance the
        // clock itself.
        for (int i = 0; i < 2000; ++i) {
            sim.framework().pump_until_idle();
            if (done()) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    static constexpr uint32_t OWN_PID = 4242;
    static constexpr WindowId PILL = 0x100, PILL_CHILD = 0x101, MAIN = 0x200, TASKBAR = 0x300;
    static constexpr WindowId NOTEPAD = 0x1000, WORD = 0x2000;

    // Order matters: app is built from sim and registry, so both come before it. Destruction runs
    // backwards, so log removes its sink first and sim goes last.
    platform::sim::SimPlatform sim;
    Registry registry;
    App app{sim.platform(), registry};
    Seen seen;
    SessionLog log;
};

}  // namespace zelmapp::testing_support
