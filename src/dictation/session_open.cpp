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

// Keeps the list newest first without duplicates: with a, b, c stored, using c again gives c, a,
// b. A ninth distinct program pushes the oldest one out.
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
        // A copy, so CaptureApp still holds the older capture while SessionHandover is being
        // written. For a moment both records have it, and at no moment does neither.
        std::optional<SessionCapture> previous = Guarded(current).read(&CaptureApp::capture);
        if (previous) with_state<SessionHandover>(app, [&](auto& handover) { handover.capture = std::move(previous); });
        std::lock_guard lock(current.mu);
        current.capture = capture;
    }
    // Raised only after the capture is in place, so code that reads the new id can already find
    // its capture.
    app.get<SessionId>().value.store(capture.session_id);
    // The id and both flags change under one lock, so a reader holding it cannot see the new id
    // beside the previous session's flags.
    with_state<SegmentHandoff>(app, [&](auto& handoff) {
        handoff.session_id = capture.session_id;
        handoff.stop_decided = false;
        handoff.segment_sent = false;
    });
    with_state<SessionEnd>(app, [](auto& end) { end.at.reset(); });
    verdict::open_session(app.get<DeliveryVerdict>(), capture.session_id);
    with_state<SessionRoutingState>(app, [&](auto& routing) { routing.session_id = capture.session_id; });
}

// The caption engine and its feed, when the session gets a caption.
void start_caption(App& app, audio::ListenArgs& args, DictationMode mode, uint64_t session_id) {
    const auto& links = app.get<DictationLinks>();
    auto feed = preview::start_engine(app, session_id, mode, {links.caption_model_installed, links.caption_engine});
    // Without a feed the session simply runs with no caption. The feed has to be in the arguments
    // before they are moved to the listen worker.
    if (feed) args.caption = std::move(*feed);
}

// Splits one channel in two: the bell goes to the meter thread and the feed to the listen worker
// through the arguments. This must run before start_listen_worker takes them.
void start_meter(App& app, audio::ListenArgs& args, uint64_t session_id) {
    auto channel = audio::make_meter_channel(app.platform.framework, app.platform.clock, session_id);
    // The thread gets its own copies, because args is moved away by the caller while the meter may
    // still be running.
    auto phase = args.phase;
    auto device = args.device;
    auto bell = channel.bell;
    auto spawned = app.platform.threads.spawn(audio::VAD_METER_THREAD, 0, [&app, session_id, phase, device, bell] {
        audio::run_vad_meter(app, session_id, phase, device, pill::meter_pill(app, session_id), bell);
    });
    if (!spawned) {
        ZLOG_WARN("zelmapp_lib::audio",
                  "audio: could not spawn the VAD meter thread ({}) — pill meter disabled, the pill will not show the "
                  "\"Mic open\" phase for this session, and \"Nothing heard yet\" is being lowered to \"Listening…\" "
                  "because nothing will be watching for the speech that would clear it",
                  spawned.error().code);
        app.get<DictationLinks>().pill_apply(app, pill::PillEvent::mic_signal(session_id, pill::MicSignalKind::Speech));
        // args.meter stays unset here, so the listen worker is not handed a feed that no thread
        // reads.
        return;
    }
    (*spawned)->detach();
    args.meter = std::move(channel.feed);
}

}  // namespace

// Looks in CaptureApp first and SessionHandover second, the reverse of the order publish_session
// writes them. A capture replaced between the two lookups is therefore still found. The result is
// a copy, empty when neither record holds the session.
std::optional<SessionCapture> capture_for_session(App& app, uint64_t session_id) {
    auto own = [session_id](auto& s) -> std::optional<SessionCapture> {
        if (s.capture && s.capture->session_id == session_id) return s.capture;
        return std::nullopt;
    };
    if (auto capture = with_state<CaptureApp>(app, own)) return capture;
    return with_state<SessionHandover>(app, own);
}

bool is_terminal(std::string_view exe) {
    // An exact match on the whole file name: "xterm" is found, but a name with a path or different
    // letter case is not.
    return std::find(TERMINALS.begin(), TERMINALS.end(), exe) != TERMINALS.end();
}

// Decides what the text is aimed at. An ordinary window in front is the target itself (Observed).
// When the pill or the taskbar is in front, the remembered window stands in (Recovered), and with
// nothing remembered the target is Unknown (Blind). For example, the taskbar in front with
// editor.exe remembered gives AnotherApp, editor.exe, Recovered.
FoundTarget last_foreground(App& app, const powermode::WindowClassification& current,
                            std::optional<platform::WindowId> root, powermode::WindowRelation relation) {
    // Called for every window kind, because the generation stored in the result comes from this
    // call even when the remembered value goes unused.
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
    // These ids describe the window in front. For a recovered target that is the pill or the
    // taskbar, so they are left at their defaults instead of being paired with another program.
    if (found.aim == Aim::Observed && snapshot.found) {
        found.root = snapshot.root;
        found.focus = snapshot.focus;
        found.process_id = snapshot.process_id;
    }
    return found;
}

// Turns the found target and the current delivery settings into the record that the rest of the
// session reads. It only builds the value; publish_session makes it visible.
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
    // Overrides the user's delivery method, since pasting by Ctrl+V does not work there. It must
    // come before the flags are built, as FLAG_TYPED is taken from capture.delivery.
    if (terminal) {
        capture.delivery = InjectMethod::Type;
        capture.group = "Terminals";
    }

    // A target without a program name asks for the style with no name at all, not with an empty
    // one.
    const bool no_punctuation =
        powermode::session_text_style(app, named ? std::optional<std::string_view>(found.target.exe) : std::nullopt)
            .no_punctuation;

    // A terminal whose style keeps punctuation gets FLAG_TERMINAL, FLAG_TYPED and its aim bits.
    // session_capture later masks the aim byte off, so changing the layout here affects that mask
    // too.
    capture.flags = (terminal ? FLAG_TERMINAL : 0u) | (no_punctuation ? FLAG_NO_PUNCTUATION : 0u) |
                    (capture.delivery == InjectMethod::Type ? FLAG_TYPED : 0u) | aim_flag(found.aim);
    return capture;
}

namespace {

// What a session freezes when it opens: later changes to these settings wait for the next one.
struct FrozenSettings {
    std::optional<std::string> device;
    uint32_t silence_ms = 0;
    std::shared_ptr<std::atomic<bool>> pill_interaction;
    audio::ChunkSender chunks;
    DictationMode mode{};
    bool hold_allowed = false;
};

FrozenSettings freeze_session_settings(App& app) {
    FrozenSettings f;
    f.device = read_state(app, &SelectedMic::name);
    f.silence_ms = read_state(app, &SilenceMs::ms);
    // The one shared value among the frozen ones: this copies the pointer, so a later change to
    // the flag is seen by the running session. It is cleared on the next line so that an
    // interaction from an earlier session does not carry over.
    f.pill_interaction = app.get<PillInteraction>().active;
    f.pill_interaction->store(false);
    f.chunks = app.get<DictationLinks>().chunk_sender(app);
    f.mode = read_state(app, &DictationModeState::mode);
    // Also published, so code that reads SessionDictationMode gets the mode this session opened
    // with even if the setting changes meanwhile.
    with_state<SessionDictationMode>(app, [&](auto& frozen) { frozen.mode = f.mode; });
    f.hold_allowed = app.get<LongDictationHold>().enabled.load();
    return f;
}

struct OpenedSession {
    uint64_t session_id = 0;
    FoundTarget found;
    SessionCapture capture;
};

// The new session's id, target and capture, published. A delivery holds
// SessionGate for its whole run; the main thread does not wait for it and
// publishes without it (publish_session).
OpenedSession open_session(App& app, const std::shared_ptr<QueuedStart>& queued) {
    auto& gate = app.get<SessionGate>();
    // Deferred so that the branch below can choose between trying and waiting. Once taken, the
    // lock is held until the function returns, which covers finding the target and publishing it.
    std::unique_lock gate_lock(gate.mu, std::defer_lock);
    if (app.platform.framework.on_main_thread()) {
        if (!gate_lock.try_lock())
            ZLOG_INFO(TARGET, "session opening: a delivery is under way — opening without waiting for it");
    } else {
        gate_lock.lock();
    }
    OpenedSession o;
    // The id is only worked out here. SessionId itself changes in publish_session, after the
    // capture has been stored.
    o.session_id = app.get<SessionId>().value.load() + 1;
    // A queued start brings the target found for it earlier, so the window in front at this moment
    // is not looked at.
    o.found = queued ? queued->target : find_target(app);
    o.capture = build_capture(app, o.session_id, o.found);
    if (o.found.target.tag == TargetKindTag::AnotherApp && !o.found.target.exe.empty())
        remember_recent_app(app, o.found.target.exe);
    publish_session(app, o.capture);
    return o;
}

void announce_session(App& app, const OpenedSession& o, const FrozenSettings& f, bool queued) {
    ZLOG_INFO(TARGET, "session {} starting (mode = {}, foreground = {} — {}, aim = {})", o.session_id,
              dictation_mode_label(f.mode), powermode::target_kind_name(o.found.foreground.kind),
              powermode::describe_window_for_log(o.found.foreground), aim_name(o.found.aim));
    // A silence time of 0 means that silence does not end the session: 0 gives ExplicitStop, while
    // 1500 gives Silence.
    const auto cutoff = f.silence_ms == 0 ? pill::SessionCutoff::ExplicitStop : pill::SessionCutoff::Silence;
    app.get<DictationLinks>().pill_apply(app, pill::PillEvent::session_opened(o.session_id, cutoff));
    if (!queued) emit_sound_cue(app, "start", o.session_id);
}

// Moves the chunk sender out of the frozen settings, so it can be called only once for each
// FrozenSettings. The caption and meter parts are added afterwards by start_caption and
// start_meter.
audio::ListenArgs listen_args(App& app, const OpenedSession& o, FrozenSettings& f,
                              const std::shared_ptr<QueuedStart>& queued) {
    audio::ListenArgs args;
    args.app = &app;
    args.input = audio::FreshInput{f.device};
    args.silence_ms = f.silence_ms;
    args.live = f.mode == DictationMode::Instant;
    args.hold_allowed = f.hold_allowed;
    args.session_id = o.session_id;
    args.chunk_sender = std::move(f.chunks);
    args.pill_interaction = f.pill_interaction;
    args.capture_target = o.capture.target;
    // A queued dictation counts from when it was queued: queued at second 10 and opened at second
    // 12, it starts at 10.
    args.dictation_start = queued ? queued->queued_at : app.platform.clock.now();
    return args;
}

// The listen worker for the session: the queued recorder, which already holds
// the microphone, takes this session's arguments; otherwise a new thread.
// `started` says whether either came to run.
std::shared_ptr<audio::ListenSession> start_listen_worker(App& app, audio::ListenArgs args,
                                                          const std::shared_ptr<QueuedStart>& queued, bool& started) {
    // Copied out first, because args may already have been moved away when the error is logged.
    const uint64_t session_id = args.session_id;
    if (queued && queued->handover && queued->listen) {
        // The session's flags are tied to the arguments before send moves them to the waiting
        // recorder.
        audio::bind_session_flags(*queued->listen, args);
        auto session = std::move(queued->listen);
        started = queued->handover->send(std::move(args));
        if (!started)
            ZLOG_ERROR("zelmapp_lib::audio", "audio: the queued dictation could not take session {}", session_id);
        // The handover serves a single session, so it is dropped whether or not the send worked.
        // The session is returned in both cases, leaving the caller an object to store and later
        // stop.
        queued->handover.reset();
        return session;
    }
    auto session = std::make_shared<audio::ListenSession>();
    audio::bind_session_flags(*session, args);
    // The shared pointer keeps the arguments alive until the thread runs. The thread body moves
    // them out, so it must run only once.
    auto owned = std::make_shared<audio::ListenArgs>(std::move(args));
    auto spawned = audio::spawn_listen_thread(app, *session, [owned] { return audio::listen_thread(std::move(*owned)); });
    started = spawned.has_value();
    if (!started)
        ZLOG_ERROR("zelmapp_lib::audio", "audio: could not spawn the listen worker ({})", spawned.error().code);
    return session;
}

}  // namespace

// Opens a session in a fixed order: freeze the settings, take the queued start, publish the new id
// and capture, announce them, then start the caption, the meter and the listen worker. The
// arguments are filled step by step and moved to the worker last, so anything that adds to them
// belongs before start_listen_worker.
void on_enter_listening(App& app) {
    audio::stop_mic_test(app);
    FrozenSettings frozen = freeze_session_settings(app);
    // The queue is emptied before the gate is taken.
    std::shared_ptr<QueuedStart> queued =
        with_state<QueuedDictation>(app, [](auto& queue) { return std::move(queue.queued); });

    const OpenedSession opened = open_session(app, queued);
    // The pill hears of the session before the meter starts, so the mic signal that start_meter
    // may send comes after session_opened.
    announce_session(app, opened, frozen, queued != nullptr);

    audio::ListenArgs args = listen_args(app, opened, frozen, queued);
    start_caption(app, args, frozen.mode, opened.session_id);
    start_meter(app, args, opened.session_id);
    bool started = false;
    auto session = start_listen_worker(app, std::move(args), queued, started);
    if (!started) {
        // The session ends through the ordinary auto-stop path.
        verdict::queue_report_rows(app, opened.session_id, SessionOutcome::Problem, {LISTEN_REFUSED});
        audio::spawn_transition_helper(app, opened.session_id, AppState::Idle, 0);
    }
    // Stored after a refused start as well. on_enter_idle takes the pointer out of here and
    // cancels or stops the session.
    with_state<AudioSession>(app, [&](auto& a) { a.session = std::move(session); });
}

}  // namespace zelmapp::machine
