// The session machine over the simulated desktop and the sim microphone, with
// the real listen worker and delivery verdict: a chunk channel of the test's
// own stands in for the chunk worker and keeps what it is sent, and the pill,
// the tray and the result presenter are recorded. The listen worker waits on
// the sim clock, so the rig moves simulated time while a session records and
// while it stops.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/state.h"
#include "dictation/chunk_queue.h"
#include "dictation/listen.h"
#include "delivery/state.h"
#include "delivery/verdict.h"
#include "history/new_entry.h"
#include "history/state.h"
#include "pill/state.h"
#include "platform/sim/platform.h"
#include "recognition/transcribe.h"
#include "dictation/links.h"
#include "dictation/machine.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/dispatch.h"
#include "shell/registry.h"
#include "app/state_registration.h"
#include "transforms/aim.h"
#include "transforms/injection_gate.h"
#include "updater/state.h"
#include "log_recorder.h"
#include "sim_pacing.h"

namespace zelmapp::testing_support {

using namespace std::chrono_literals;
using platform::WindowId;
using test_support::LogRecorder;

// What the fakes saw.
struct Seen {
    std::mutex mu;
    std::vector<pill::PillEvent> pill;
    std::vector<std::string> tooltips;
    std::vector<uint64_t> chunks;           // sessions of the chunks the chunk worker got (markers included)
    std::deque<audio::AudioChunk> held;     // chunks (with their holds) a test keeps from settling
    bool hold_chunks = false;
    struct Result {
        uint64_t session;
        StopReason reason;
        SessionOutcome outcome;
    };
    std::vector<Result> results;
};

inline constexpr uint32_t OTHER_PID = 700;

class SessionTest : public ::testing::Test {
protected:
    SessionTest() {
        lib::register_state(registry, updater::Feed{});
        auto& transcriber = registry.emplace<transcribe::Transcriber>();
        transcriber.loaded->value = transcribe::LoadedModel{};
        lib::injection_gate().pill.store(PILL);
        lib::injection_gate().main.store(MAIN);
        // The report rows stay queued where the tests read them.
        sim.threads().refuse(std::string(verdict::REPORT_THREAD));
        // A microphone that hears a steady, quiet, non-zero sound.
        platform::sim::SimMic mic;
        mic.key = "a";
        mic.name = "Mic a";
        mic.rate = 16000;
        mic.block_frames = 160;
        mic.signal.rate = 16000;
        mic.signal.channels = 1;
        mic.signal.loop = true;
        mic.signal.samples.assign(1600, 0.01f);
        sim.audio().set_mics({mic});
        sim.audio().set_default(mic.key);
        // Session ids repeat between tests, never in the program.
        for (uint64_t id = 1; id <= 16; ++id) (void)audio::take_destroyed_for_session(id);
        install_fakes();
        // Our own windows and two applications.
        auto& d = sim.desktop();
        d.add_window(PILL, {0, OWN_PID, "ZelmAppPill"});
        d.add_window(PILL_CHILD, {PILL, OWN_PID, "Chrome_WidgetWin_1"});
        d.add_window(MAIN, {0, OWN_PID, "ZelmAppMain"});
        d.add_window(TASKBAR, {0, 900, "Shell_TrayWnd"});
        d.set_image_path(900, "C:\\Windows\\explorer.exe");
        add_app(NOTEPAD, 701, "C:\\Windows\\System32\\notepad.exe");
        add_app(WORD, 702, "C:\\Program Files\\Office\\WINWORD.EXE");
    }

    ~SessionTest() override {
        if (HasFailure()) std::fprintf(stderr, "---- the log ----\n%s----\n", log.dump().c_str());
        // Let every thread the machine started reach its end before the desktop goes.
        {
            std::lock_guard lock(seen.mu);
            for (auto& chunk : seen.held) chunk.samples.clear();  // settled, not counted as lost
            seen.held.clear();
            seen.hold_chunks = false;
        }
        {
            auto& queue = app.get<QueuedDictation>();
            std::lock_guard lock(queue.mu);
            queue.queued.reset();
        }
        while_advancing([&] {
            auto& audio_session = app.get<AudioSession>();
            std::lock_guard lock(audio_session.mu);
            // A session still recording is cancelled, which joins its worker.
            if (auto s = std::move(audio_session.session)) (void)audio::cancel_listen_session(std::move(*s));
        });
        auto left = sim.settle_threads();
        sim.framework().end_loop();
        if (left.empty()) left = sim.settle_threads();
        if (!left.empty()) ADD_FAILURE() << "threads outlived the test: " << ::testing::PrintToString(left);
        stop_chunk_worker();
        lib::injection_gate().pill.store(0);
        lib::injection_gate().main.store(0);
    }

    void add_app(WindowId id, uint32_t pid, const std::string& path) {
        sim.desktop().add_window(id, {0, pid, "AppWindow"});
        sim.desktop().set_image_path(pid, path);
    }

    void install_fakes() {
        auto& h = app.get<DictationLinks>();
        h.pill_apply = [this](App& a, const pill::PillEvent& e) {
            {
                std::lock_guard lock(seen.mu);
                seen.pill.push_back(e);
            }
            auto& controller = a.get<PillController>();
            std::lock_guard lock(controller.mu);
            ++controller.revision;
        };
        h.tray_tooltip = [this](App&, std::string_view text) {
            std::lock_guard lock(seen.mu);
            seen.tooltips.emplace_back(text);
        };
        h.caption_engine = [](App&, auto, uint64_t) {};
        h.chunk_sender = [this](App&) { return chunk_ends.sender; };
        h.present_result = [this](App&, uint64_t id, StopReason reason, SessionOutcome outcome) {
            std::lock_guard lock(seen.mu);
            seen.results.push_back({id, reason, outcome});
        };
        // The chunk worker: notes each chunk's session, keeps it when told to, else drops it (settling its hold).
        chunk_worker = std::thread([this] {
            while (!chunk_worker_stop.load()) {
                audio::AudioChunk chunk;
                if (chunk_ends.receiver.try_recv(chunk) != audio::RecvResult::Value) {
                    std::this_thread::sleep_for(1ms);
                    continue;
                }
                std::lock_guard lock(seen.mu);
                if (chunk_observer) chunk_observer(chunk);
                seen.chunks.push_back(chunk.session_id);
                if (seen.hold_chunks) {
                    seen.held.push_back(std::move(chunk));
                } else {
                    // Taken as a transcriber takes them: not lost audio.
                    chunk.samples.clear();
                }
            }
        });
    }

    void stop_chunk_worker() {
        chunk_worker_stop.store(true);
        if (chunk_worker.joinable()) chunk_worker.join();
        chunk_ends.receiver.close();
        std::lock_guard lock(seen.mu);
        for (auto& chunk : seen.held) chunk.samples.clear();
        seen.held.clear();
    }

    int paced_threads_asleep(std::chrono::milliseconds bound) { return test_support::paced_threads_asleep(sim, bound); }
    bool thread_asleep(const char* name) { return test_support::thread_asleep(sim, name); }
    template <class F>
    void while_advancing(F&& f) {
        test_support::while_advancing(sim, STEP, std::forward<F>(f));
    }
    void advance_paced(platform::Duration d) { test_support::advance_paced(sim, d, STEP); }
    // A press of the shortcut. A stop lets the session record a second first,
    // and time moves while the listen worker is joined.
    void trigger() {
        if (state() == AppState::Listening) advance_paced(1s);
        while_advancing([&] { machine::handle_trigger(app); });
    }
    void cancel() {
        while_advancing([&] { machine::request_cancel(app, machine::ORIGIN_TRAY, machine::SessionFilter::any()); });
    }
    // History's key of session `id`.
    std::string session_key(uint64_t id) {
        return history::session_key(history::process_run_id(), app.platform.system, id);
    }
    // The report rows queued for History: (session key, sentence), oldest first.
    std::vector<std::pair<std::string, std::string>> report_rows() {
        auto& r = app.get<PendingReports>();
        std::lock_guard l(r.mu);
        std::vector<std::pair<std::string, std::string>> out;
        for (auto& report : r.reports)
            if (auto* row = std::get_if<SessionReport::Row>(&report.value))
                out.emplace_back(row->entry.session.value_or(""), row->entry.text);
        return out;
    }
    // The rows filed in History: (session key, text), oldest first; `severity` only, when given.
    std::vector<std::pair<std::string, std::string>> history_rows(
        std::optional<history::RowSeverity> severity = std::nullopt) {
        auto& h = app.get<History>();
        std::lock_guard l(h.mu);
        std::vector<std::pair<std::string, std::string>> out;
        for (auto& row : h.rows)
            if (row->type == history::EntryKind::Error && (!severity || row->severity == *severity)) out.emplace_back(row->session.value_or(""), row->text);
        return out;
    }
    // The notice rows of the sessions, filed in History or queued for it.
    std::vector<std::string> notices() {
        std::vector<std::string> out;
        for (auto& [key, text] : history_rows(history::RowSeverity::Notice)) out.push_back(text);
        auto& r = app.get<PendingReports>();
        std::lock_guard l(r.mu);
        for (auto& report : r.reports)
            if (auto* row = std::get_if<SessionReport::Row>(&report.value))
                if (row->entry.type == history::EntryKind::Error && row->entry.severity == history::RowSeverity::Notice)
                    out.push_back(row->entry.text);
        return out;
    }
    std::size_t listen_workers_started() { return log.count_containing("audio: listen worker started"); }

    // The Polished worker's fake: types the text and returns to idle.
    void polished_worker_delivers() {
        app.get<DictationLinks>().transcription = [this](App& a, worker::Recorded, std::optional<transcribe::LoadedModel>,
                                             uint64_t id) {
            // Transcribing takes a while: the thinking entry, which started this
            // thread, has announced itself before the text is typed.
            const auto bound = std::chrono::steady_clock::now() + 20s;
            while (std::chrono::steady_clock::now() < bound) {
                bool thinking = false;
                for (const auto& e : sim.framework().events_named("zelmapp://state"))
                    thinking = thinking || e.payload["state"] == "thinking";
                if (thinking) break;
                std::this_thread::sleep_for(1ms);
            }
            machine::set_state(a, AppState::Typing);
            verdict::mark_transcribed(a.get<DeliveryVerdict>(), id);
            verdict::mark_settled(a.get<DeliveryVerdict>(), id);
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
        const auto bound = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < bound) {
            sim.framework().pump_until_idle();
            if (done()) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    static constexpr uint32_t OWN_PID = platform::sim::SimDesktop::OWN_PID;
    static constexpr WindowId PILL = 0x100, PILL_CHILD = 0x101, MAIN = 0x200, TASKBAR = 0x300;
    static constexpr WindowId NOTEPAD = 0x1000, WORD = 0x2000;

    platform::sim::SimPlatform sim;
    Registry registry;
    App app{sim.platform(), registry};
    Seen seen;
    LogRecorder log;
    static constexpr platform::Duration STEP = 20ms;
    audio::ChunkChannelEnds chunk_ends = audio::make_chunk_channel();
    std::function<void(audio::AudioChunk&)> chunk_observer;  // called under seen.mu
    std::atomic<bool> chunk_worker_stop{false};
    std::thread chunk_worker;
};

}  // namespace zelmapp::testing_support
