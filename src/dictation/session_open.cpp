// The listening entry: a new session id, the target and how text reaches
// it, the frozen settings, and the listen, meter and caption threads.
#include <algorithm>
#include <array>

#include "audio/mic_test.h"
#include "audio/state.h"
#include "base/guarded.h"
#include "dictation/links.h"
#include "dictation/machine.h"
#include "pill/pill.h"
#include "recognition/preview.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/guarded_state.h"
#include "transforms/aim.h"
#include "transforms/powermode.h"
#include "transforms/unicode.h"

namespace zelmapp::machine {
namespace {

using powermode::TargetKindTag;

// The program files of terminals, where Ctrl+V is not paste: Windows's, then
// the Linux desktops' (the file each one's windows belong to).
constexpr std::array<std::string_view, 25> TERMINALS = {
    "windowsterminal.exe", "wt.exe", "powershell.exe", "pwsh.exe", "cmd.exe", "conhost.exe", "alacritty.exe",
    "wezterm-gui.exe", "mintty.exe",
    "gnome-terminal-server", "kgx", "konsole", "xfce4-terminal", "mate-terminal", "lxterminal", "qterminal", "tilix",
    "xterm", "urxvt", "rxvt", "kitty", "alacritty", "wezterm-gui", "foot", "st"};
constexpr std::size_t RECENT_APPS_MAX = 8;
constexpr const char* LISTEN_REFUSED =
    "The system refused a new thread, so this dictation couldn't start recording. Close a few things and try again.";

void remember_recent_app(App& app, const std::string& exe) {
    auto& recent = app.get<RecentApps>();
    std::lock_guard lock(recent.mu);
    std::erase(recent.apps, exe);
    recent.apps.insert(recent.apps.begin(), exe);
    if (recent.apps.size() > RECENT_APPS_MAX) recent.apps.resize(RECENT_APPS_MAX);
}

// Writes the new session's records. The older session's capture moves to
// SessionHandover before CaptureApp is replaced and before the id is raised,
// so a delivery of the older session finds its capture at every moment,
// whether or not this opening holds SessionGate.
void publish_session(App& app, const SessionCapture& capture) {
    {
        auto& current = app.get<CaptureApp>();
        std::optional<SessionCapture> previous;
        previous = Guarded(current).read(&CaptureApp::capture);
        if (previous) {
            auto& handover = app.get<SessionHandover>();
            std::lock_guard lock(handover.mu);
            handover.capture = std::move(previous);
        }
        std::lock_guard lock(current.mu);
        current.capture = capture;
    }
    app.get<SessionId>().value.store(capture.session_id);
    {
        auto& handoff = app.get<SegmentHandoff>();
        std::lock_guard lock(handoff.mu);
        handoff.session_id = capture.session_id;
        handoff.stop_decided = false;
        handoff.segment_sent = false;
    }
    {
        auto& end = app.get<SessionEnd>();
        std::lock_guard lock(end.mu);
        end.at.reset();
    }
    verdict::open_session(app.get<DeliveryVerdict>(), capture.session_id);
    {
        auto& routing = app.get<SessionRoutingState>();
        std::lock_guard lock(routing.mu);
        routing.session_id = capture.session_id;
    }
}

// The caption engine and its feed, when the session gets a caption.
void start_caption(App& app, audio::ListenArgs& args, DictationMode mode, uint64_t session_id) {
    const auto& links = app.get<DictationLinks>();
    auto feed = preview::start_engine(app, session_id, mode, {links.caption_model_installed, links.caption_engine});
    if (feed) args.caption = std::move(*feed);
}

void start_meter(App& app, audio::ListenArgs& args, uint64_t session_id) {
    auto channel = audio::make_meter_channel(session_id);
    auto receiver = std::make_shared<audio::SpscReceiver<audio::MeterMessage>>(std::move(channel.receiver));
    auto phase = args.phase;
    auto device = args.device;
    auto bell = channel.bell;
    auto spawned =
        app.platform.threads.spawn(audio::VAD_METER_THREAD, 0, [&app, receiver, session_id, phase, device, bell] {
            audio::run_vad_meter(app, std::move(*receiver), session_id, phase, device, pill::meter_pill(app, session_id),
                                 bell);
        });
    if (!spawned) {
        ZLOG_WARN("zelmapp_lib::audio",
                  "audio: could not spawn the VAD meter thread ({}) — pill meter disabled, the pill will not show the "
                  "\"Mic open\" phase for this session, and \"Nothing heard yet\" is being lowered to \"Listening…\" "
                  "because nothing will be watching for the speech that would clear it",
                  spawned.error().code);
        app.get<DictationLinks>().pill_apply(app, pill::PillEvent::mic_signal(session_id, pill::MicSignalKind::Speech));
        return;
    }
    (*spawned)->detach();
    args.meter = std::move(channel.feed);
}

}  // namespace

std::optional<SessionCapture> capture_for_session(App& app, uint64_t session_id) {
    {
        auto& current = app.get<CaptureApp>();
        std::lock_guard lock(current.mu);
        if (current.capture && current.capture->session_id == session_id) return current.capture;
    }
    auto& handover = app.get<SessionHandover>();
    std::lock_guard lock(handover.mu);
    if (handover.capture && handover.capture->session_id == session_id) return handover.capture;
    return std::nullopt;
}

bool is_terminal(std::string_view exe) {
    return std::find(TERMINALS.begin(), TERMINALS.end(), exe) != TERMINALS.end();
}

FoundTarget last_foreground(App& app, const powermode::WindowClassification& current,
                            std::optional<platform::WindowId> root, powermode::WindowRelation relation) {
    auto remembered = aim::remember_foreground(app, current.kind, root, relation);
    FoundTarget found;
    found.foreground = current;
    found.generation = remembered.generation;
    if (current.kind.tag != TargetKindTag::OurPill && current.kind.tag != TargetKindTag::Taskbar) {
        found.target = current.kind;
        found.aim = Aim::Observed;
        return found;
    }
    using Value = LastForegroundSlot::Value;
    switch (remembered.value) {
        case Value::Application:
            found.target = powermode::TargetKind{TargetKindTag::AnotherApp, remembered.exe, 0};
            found.aim = Aim::Recovered;
            break;
        case Value::OurWindow:
            found.target = powermode::TargetKind{TargetKindTag::OurWindow, {}, remembered.root};
            found.aim = Aim::Recovered;
            break;
        case Value::Empty:
            found.target = powermode::TargetKind{TargetKindTag::Unknown, {}, 0};
            found.aim = Aim::Blind;
            break;
    }
    return found;
}

FoundTarget find_target(App& app) {
    auto snapshot = powermode::foreground_snapshot(app);
    std::optional<platform::WindowId> root;
    if (snapshot.found) root = snapshot.root;
    auto found = last_foreground(app, snapshot.classification, root, snapshot.classification.relation);
    if (found.aim == Aim::Observed && snapshot.found) {
        found.root = snapshot.root;
        found.focus = snapshot.focus;
        found.process_id = snapshot.process_id;
    }
    return found;
}

SessionCapture build_capture(App& app, uint64_t session_id, const FoundTarget& found) {
    SessionCapture capture;
    capture.session_id = session_id;
    capture.target = found.target;
    capture.aim = found.aim;
    capture.root = found.root;
    capture.focus = found.focus;
    capture.process_id = found.process_id;
    capture.foreground = found.foreground;
    capture.foreground_generation = found.generation;
    capture.delivery = read_state(app, &InjectSettings::method, &InjectSettings::method_mu);
    capture.trailing_space = read_state(app, &InjectSettings::trailing_space, &InjectSettings::trailing_space_mu);

    const bool named = found.target.tag == TargetKindTag::AnotherApp && !found.target.exe.empty();
    const bool terminal = named && is_terminal(found.target.exe);
    if (terminal) {
        capture.delivery = InjectMethod::Type;
        capture.group = "Terminals";
    }

    const bool no_punctuation =
        powermode::session_text_style(app, named ? std::optional<std::string_view>(found.target.exe) : std::nullopt)
            .no_punctuation;

    capture.flags = (terminal ? FLAG_TERMINAL : 0u) | (no_punctuation ? FLAG_NO_PUNCTUATION : 0u) |
                    (capture.delivery == InjectMethod::Type ? FLAG_TYPED : 0u) | aim_flag(found.aim);
    return capture;
}

void on_enter_listening(App& app) {
    // 1-3: what this session freezes.
    audio::stop_mic_test(app);
    std::optional<std::string> device;
    device = read_state(app, &SelectedMic::name);
    uint32_t silence_ms;
    silence_ms = read_state(app, &SilenceMs::ms);
    auto pill_interaction = app.get<PillInteraction>().active;
    pill_interaction->store(false);
    auto chunks = app.get<DictationLinks>().chunk_sender(app);
    DictationMode mode;
    mode = read_state(app, &DictationModeState::mode);
    {
        auto& frozen = app.get<SessionDictationMode>();
        std::lock_guard lock(frozen.mu);
        frozen.mode = mode;
    }
    const bool hold_allowed = app.get<LongDictationHold>().enabled.load();

    // 4: the queue is emptied before the gate is taken.
    std::shared_ptr<QueuedStart> queued;
    queued = with_state<QueuedDictation>(app, [](auto& queue) { return std::move(queue.queued); });

    // 5-13. A delivery holds SessionGate for its whole run; the main thread
    // does not wait for it and publishes without it (publish_session).
    auto& gate = app.get<SessionGate>();
    std::unique_lock gate_lock(gate.mu, std::defer_lock);
    if (app.platform.framework.on_main_thread()) {
        if (!gate_lock.try_lock())
            ZLOG_INFO(TARGET, "session opening: a delivery is under way — opening without waiting for it");
    } else {
        gate_lock.lock();
    }
    const uint64_t session_id = app.get<SessionId>().value.load() + 1;
    FoundTarget found = queued ? queued->target : find_target(app);
    SessionCapture capture = build_capture(app, session_id, found);
    if (found.target.tag == TargetKindTag::AnotherApp && !found.target.exe.empty())
        remember_recent_app(app, found.target.exe);
    publish_session(app, capture);
    if (gate_lock.owns_lock()) gate_lock.unlock();

    // 14-16.
    ZLOG_INFO(TARGET, "session {} starting (mode = {}, foreground = {} — {}, aim = {})", session_id,
              dictation_mode_label(mode), powermode::target_kind_name(found.foreground.kind),
              powermode::describe_window_for_log(found.foreground), aim_name(found.aim));
    app.get<DictationLinks>().pill_apply(app, pill::PillEvent::session_opened(session_id, silence_ms == 0 ? pill::SessionCutoff::ExplicitStop : pill::SessionCutoff::Silence));
    if (!queued) emit_sound_cue(app, "start", session_id);

    // 17-19.
    audio::ListenArgs args;
    args.app = &app;
    args.input = audio::FreshInput{device};
    args.silence_ms = silence_ms;
    args.live = mode == DictationMode::Instant;
    args.hold_allowed = hold_allowed;
    args.session_id = session_id;
    args.chunk_sender = std::move(chunks);
    args.pill_interaction = pill_interaction;
    args.capture_target = capture.target;
    args.dictation_start = queued ? queued->queued_at : app.platform.clock.now();
    start_caption(app, args, mode, session_id);
    start_meter(app, args, session_id);

    std::shared_ptr<audio::ListenSession> session;
    bool started = false;
    if (queued && queued->handover && queued->listen) {
        // The queued recorder already holds the microphone: it gets this
        // session's arguments and becomes its listen worker.
        audio::bind_session_flags(*queued->listen, args);
        session = std::move(queued->listen);
        started = queued->handover->send(std::move(args));
        if (!started)
            ZLOG_ERROR("zelmapp_lib::audio", "audio: the queued dictation could not take session {}", session_id);
        queued->handover.reset();
    } else {
        session = std::make_shared<audio::ListenSession>();
        audio::bind_session_flags(*session, args);
        auto owned = std::make_shared<audio::ListenArgs>(std::move(args));
        auto spawned = audio::spawn_listen_thread(app, *session, [owned] { return audio::listen_thread(std::move(*owned)); });
        started = spawned.has_value();
        if (!started)
            ZLOG_ERROR("zelmapp_lib::audio", "audio: could not spawn the listen worker ({})", spawned.error().code);
    }
    if (!started) {
        // 20: the session ends through the ordinary auto-stop path.
        verdict::queue_report_rows(app, session_id, SessionOutcome::Problem, {LISTEN_REFUSED});
        audio::spawn_transition_helper(app, session_id, AppState::Idle, 0);
    }

    // 21.
    auto& audio_session = app.get<AudioSession>();
    std::lock_guard lock(audio_session.mu);
    audio_session.session = std::move(session);
}

}  // namespace zelmapp::machine
