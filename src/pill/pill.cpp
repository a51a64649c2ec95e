// The pill's controller: the reducer, its revision rule, the reveal gate and
// the emission of snapshots.
#include "pill/pill.h"

#include <mutex>

#include "pill/state.h"
#include "platform/surroundings.h"
#include "recognition/transcribe.h"
#include "settings/save.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/guarded_state.h"

namespace zelmapp::pill {
namespace {

using Kind = PillEvent::Kind;
using json = nlohmann::ordered_json;

// ModelLoading leaves the switch for the last return, so a value outside the three names also
// reads as "model-loading".
std::string_view wire(StartAvailability v) {
    switch (v) {
        case StartAvailability::Ready: return "ready";
        case StartAvailability::Unavailable: return "no-model";
        case StartAvailability::ModelLoading: break;
    }
    return "model-loading";
}
std::string_view wire(RestExtent v) { return v == RestExtent::Expanded ? "expanded" : "collapsed"; }
std::string_view wire(SessionCutoff v) { return v == SessionCutoff::Silence ? "silence" : "explicit-stop"; }
std::string_view wire(StopReason v) { return stop_reason_name(v); }
std::string_view wire(SessionPhase v) {
    // Indexed by the phase's number, so the order here must follow the enum's declaration; a phase
    // added or moved there needs the same change in this table.
    static constexpr std::string_view NAMES[] = {"starting",     "awaiting",     "nosignal",
                                                 "listening",    "holding",      "disconnected",
                                                 "disconnected-typing", "transcribing", "typing",
                                                 "finalizing"};
    return NAMES[static_cast<std::size_t>(v)];
}

json shortcut_json(const ShortcutStatus& s) {
    json j;
    j["status"] = s.registered ? "registered" : "unavailable";
    // Without a registration the key is left out altogether, not sent as null.
    if (s.registered) j["keys"] = s.keys;
    return j;
}

// Writes just the members that belong to the face's kind. An absent slot, issue or fallback goes
// out as an explicit null, while an absent start_reason is left out, so a reader has to handle
// both forms.
json face_json(const PillFace& f) {
    json j;
    switch (f.kind) {
        case PillFaceKind::Rest:
            j["face"] = "rest";
            j["start"] = wire(f.start);
            if (f.start_reason) j["start_reason"] = *f.start_reason;
            j["shortcut"] = shortcut_json(f.shortcut);
            j["slot"] = f.slot ? json("open-zelmpad") : json(nullptr);
            j["extent"] = wire(f.extent);
            j["attention"] = f.attention;
            j["peeked"] = f.peeked;
            break;
        case PillFaceKind::Session:
            j["face"] = "session";
            j["session_id"] = f.session_id;
            j["phase"] = wire(f.phase);
            j["cutoff"] = wire(f.cutoff);
            j["shortcut"] = shortcut_json(f.shortcut);
            j["issue"] = f.issue ? json{{"message", *f.issue}} : json(nullptr);
            if (f.fallback) {
                json fb;
                fb["chosen"] = f.fallback->chosen;
                fb["using"] = f.fallback->using_name ? json(*f.fallback->using_name) : json(nullptr);
                j["fallback"] = std::move(fb);
            } else {
                j["fallback"] = nullptr;
            }
            j["queued"] = f.queued;
            break;
        case PillFaceKind::Result:
            j["face"] = "result";
            j["session_id"] = f.session_id;
            j["reason"] = wire(f.reason);
            j["outcome"] = session_outcome_wire(f.outcome);
            break;
    }
    return j;
}

// The id alone is not enough: once session 7 has become a result, the face still carries 7 but is
// no longer a session, so late events for it are refused by the rules that ask here.
bool is_session(const FaceState& f, uint64_t id) { return f.kind == PillFaceKind::Session && f.session_id == id; }

// What an event's rule did: whether its guard held, and what follows it.
struct Rule {
    // False means the event was refused. The working copy is stored even then, so a rule must test
    // its guard before it writes a field.
    bool passed = false;
    // Allows a new revision; bump_revision still grants one only when the snapshot differs.
    bool bump = false;
    // Lets reconcile_window decide whether the window shows or hides after this event.
    bool gate = false;
};
constexpr Rule REFUSED{};
// For values loaded from the settings: the snapshot may change, but the window is neither shown
// nor hidden on their account.
constexpr Rule BUMP_QUIET{true, true, false};
constexpr Rule BUMP_GATE{true, true, true};
// For events that leave the drawing as it is. The revision stays, so a receipt already held for it
// still counts.
constexpr Rule GATE_ONLY{true, false, true};

// The settings the pill follows and what it shows at rest whatever its face.
Rule preference_rule(PillFields& w, const PillEvent& e) {
    switch (e.kind) {
        case Kind::PinnedLoaded: w.pinned = e.flag; return BUMP_QUIET;
        case Kind::SetPinned:
            w.pinned = e.flag;
            // A peek from before the pill was pinned would otherwise outlive the pinning, and
            // unpinning would leave the window wanted by a summons long past.
            w.peek.reset();
            return BUMP_GATE;
        case Kind::SlotLoaded: w.slot = e.slot; return BUMP_QUIET;
        case Kind::SetSlot: w.slot = e.slot; return BUMP_GATE;
        case Kind::SilenceLoaded: w.keep_listening = e.flag; return BUMP_QUIET;
        case Kind::SetSilence: w.keep_listening = e.flag; return BUMP_GATE;
        case Kind::KeycapsLoaded:
            // The event's flag says "shown" and the field says "hidden", hence the negation here
            // and in SetKeycaps.
            w.keycaps_hidden = !e.flag;
            w.keycaps_auto_hidden = e.auto_hidden;
            return BUMP_QUIET;
        // keycaps_auto_hidden stays as it is, so once the automatic hiding has happened, keycaps
        // switched back on are not hidden by it again.
        case Kind::SetKeycaps: w.keycaps_hidden = !e.flag; return BUMP_GATE;
        case Kind::ShortcutChanged: w.shortcut = e.shortcut; return BUMP_GATE;
        case Kind::StartChanged:
            w.start = e.start;
            // Clearing the reason in the other states keeps an old explanation from surviving into
            // a later one.
            w.start_reason = e.start == StartAvailability::Unavailable ? e.text : std::string();
            return BUMP_GATE;
        default: break;
    }
    return REFUSED;
}

// A microphone signal moves an open session's phase; "awaiting" never goes
// back over a session that has heard something or gone past its silence.
Rule mic_signal_rule(FaceState& face, const PillEvent& e) {
    if (!is_session(face, e.session_id) || !mic_open(face.phase)) return REFUSED;
    // The comparison leans on the declared order of the phases. The heard flag is needed beside
    // it: after speech, a Silent signal puts the phase back to NoSignal, and the phase alone would
    // then let Awaiting through.
    if (e.signal == MicSignalKind::Awaiting && (face.heard || face.phase > SessionPhase::NoSignal)) return REFUSED;
    face.phase = phase_for(e.signal);
    // Once true it stays true for the session; only a new FaceState clears it.
    face.heard = face.heard || e.signal == MicSignalKind::Speech || e.signal == MicSignalKind::Holding;
    return BUMP_GATE;
}

// A session queued behind a closing one, or its place in the queue given up.
Rule queued_rule(PillFields& w, const PillEvent& e) {
    if (e.flag) {
        // The id is that of the closing session being waited for, not of the one waiting.
        if (!is_session(w.face, e.session_id) || !closing(w.face.phase)) return REFUSED;
        w.queued_behind = e.session_id;
    } else {
        // An empty queued_behind is unequal to any id, so giving up a place that was never taken
        // is refused too.
        if (w.queued_behind != e.session_id) return REFUSED;
        w.queued_behind.reset();
    }
    return BUMP_GATE;
}

// What a dictation session tells the face, from its opening to its result.
Rule session_rule(PillFields& w, const PillEvent& e) {
    FaceState& face = w.face;
    switch (e.kind) {
        case Kind::SessionOpened:
            // At rest any id may open. Over a session or a result it must be a newer one: with 7
            // on the face, 6 and 7 are refused and 8 replaces it, so a late or repeated opening
            // can't restart an old session.
            if (face.kind != PillFaceKind::Rest && e.session_id <= face.session_id) return REFUSED;
            // A whole new FaceState, so the heard flag, the issue and the fallback of the session
            // before don't carry over.
            face = FaceState{.kind = PillFaceKind::Session,
                             .session_id = e.session_id,
                             .phase = SessionPhase::Starting,
                             .cutoff = e.cutoff};
            w.peek.reset();
            return BUMP_GATE;
        case Kind::SessionClosing:
            if (!closing(e.phase) || !is_session(face, e.session_id)) return REFUSED;
            face.phase = e.phase;
            return BUMP_GATE;
        case Kind::MicSignal: return mic_signal_rule(face, e);
        case Kind::QueuedNext: return queued_rule(w, e);
        case Kind::MicFellBack:
            if (!is_session(face, e.session_id) || !mic_open(face.phase)) return REFUSED;
            face.fallback = e.fallback;
            return BUMP_GATE;
        case Kind::IssueRaised:
            // No test of the phase here, unlike the fallback above: an issue may also arise while
            // the session is closing.
            if (!is_session(face, e.session_id)) return REFUSED;
            face.issue = e.text;
            return BUMP_GATE;
        case Kind::SessionResult:
            if (!is_session(face, e.session_id)) return REFUSED;
            face = FaceState{.kind = PillFaceKind::Result,
                             .session_id = e.session_id,
                             .outcome = e.outcome,
                             .reason = e.reason};
            return BUMP_GATE;
        default: break;
    }
    return REFUSED;
}

// A summons unfolds the resting pill: a pinned pill asks for attention, an
// unpinned one peeks out until the summons ends.
Rule summon_rule(PillFields& w) {
    if (w.face.kind != PillFaceKind::Rest) return REFUSED;
    // Both kinds of summons unfold the stored extent, though build_snapshot consults it only for a
    // pinned pill.
    w.face.extent = RestExtent::Expanded;
    if (w.pinned) {
        w.face.attention = true;
    } else {
        // Each summons gets its own number, which SummonEnded must name. If summons 3 is followed
        // by summons 4, the late end of 3 no longer matches and the pill stays out for 4.
        w.peek = ++w.peek_counter;
        w.face.attention = false;
    }
    return BUMP_GATE;
}

// The way back to rest, and what unfolds or folds the pill there. A timer's
// event counts only for the revision it was started for.
Rule rest_rule(PillFields& w, const PillEvent& e) {
    FaceState& face = w.face;
    const bool timer_current = e.revision == w.revision;
    switch (e.kind) {
        case Kind::ResultExpired:
            if (!timer_current || face.kind != PillFaceKind::Result || face.session_id != e.session_id) return REFUSED;
            face = FaceState::rest_expanded();
            return BUMP_GATE;
        case Kind::SessionReleased:
            // Accepts a session or a result with this id and needs no current revision, since it
            // comes from the session itself and not from a timer.
            if (face.kind == PillFaceKind::Rest || face.session_id != e.session_id) return REFUSED;
            face = FaceState::rest_expanded();
            return BUMP_GATE;
        case Kind::ShortcutPressed:
            if (face.kind != PillFaceKind::Rest) return REFUSED;
            face.extent = RestExtent::Expanded;
            return BUMP_GATE;
        case Kind::CollapseDue:
            if (!timer_current || face.kind != PillFaceKind::Rest || face.extent != RestExtent::Expanded)
                return REFUSED;
            face.extent = RestExtent::Collapsed;
            return BUMP_GATE;
        case Kind::Summon: return summon_rule(w);
        case Kind::SummonEnded:
            // Here the event's revision field carries the number of the peek, not a snapshot
            // revision.
            if (w.peek != e.revision) return REFUSED;
            w.peek.reset();
            return BUMP_GATE;
        case Kind::AttentionExpired:
            if (!timer_current || face.kind != PillFaceKind::Rest || !face.attention) return REFUSED;
            face.attention = false;
            return BUMP_GATE;
        default: break;
    }
    return REFUSED;
}

// The overlay window and the page drawing it: these change nothing drawn,
// only whether the window may show.
Rule renderer_rule(PillFields& w, const PillEvent& e) {
    switch (e.kind) {
        // The gate that follows finds the window wanted but not shown, and asks for it again at
        // once if the page's receipt is still current.
        case Kind::WindowLostExternally: w.shown = false; return GATE_ONLY;
        case Kind::RendererSynced:
            // A page with a new id has drawn nothing yet, so the old receipt must not open the
            // window for it. The same page syncing again keeps its receipt.
            if (w.renderer_id != e.text) w.receipt.reset();
            w.renderer_id = e.text;
            return GATE_ONLY;
        case Kind::Rendered:
            // A receipt from another page or for an older revision proves nothing about the
            // present drawing. In the second case needs_resend has the current snapshot sent
            // again.
            if (w.renderer_id != e.text || e.revision != w.revision) return REFUSED;
            w.receipt = std::pair{e.text, e.revision};
            return GATE_ONLY;
        // Changes no field; passing the gate is the whole effect, giving reconcile_window another
        // try.
        case Kind::RetryPlacement: return GATE_ONLY;
        default: break;
    }
    return REFUSED;
}

// Routes the event to the rule of its group. There is no default label, so a compiler that checks
// switches over enums can point out a kind not listed; the group rules have one and would refuse
// it silently.
Rule apply_rule(PillFields& w, const PillEvent& e) {
    switch (e.kind) {
        case Kind::PinnedLoaded:
        case Kind::SetPinned:
        case Kind::SlotLoaded:
        case Kind::SetSlot:
        case Kind::SilenceLoaded:
        case Kind::SetSilence:
        case Kind::KeycapsLoaded:
        case Kind::SetKeycaps:
        case Kind::ShortcutChanged:
        case Kind::StartChanged: return preference_rule(w, e);
        case Kind::SessionOpened:
        case Kind::SessionClosing:
        case Kind::MicSignal:
        case Kind::QueuedNext:
        case Kind::MicFellBack:
        case Kind::IssueRaised:
        case Kind::SessionResult: return session_rule(w, e);
        case Kind::ResultExpired:
        case Kind::SessionReleased:
        case Kind::ShortcutPressed:
        case Kind::CollapseDue:
        case Kind::Summon:
        case Kind::SummonEnded:
        case Kind::AttentionExpired: return rest_rule(w, e);
        case Kind::WindowLostExternally:
        case Kind::RendererSynced:
        case Kind::Rendered:
        case Kind::RetryPlacement: return renderer_rule(w, e);
    }
    return REFUSED;
}

// A failure is logged and goes no further, since the state is already stored. While the window is
// shown without a current receipt, the next event that changes nothing makes reduce ask for a
// resend.
void emit_snapshot(App& app, const PillSnapshot& snapshot) {
    json payload;
    try {
        payload = to_json(snapshot);
    } catch (const nlohmann::json::exception& e) {
        ZLOG_WARN(LOG, "failed to emit the pill snapshot: {}", e.what());
        return;
    }
    if (auto sent = app.platform.framework.emit(std::string(PILL_EVENT), payload); !sent)
        ZLOG_WARN(LOG, "failed to emit the pill snapshot: {}", sent.error().code);
}

}  // namespace

// Speech falls to the last return, as would a value outside the enum, so an unknown signal reads
// as listening.
SessionPhase phase_for(MicSignalKind signal) {
    switch (signal) {
        case MicSignalKind::Disconnected: return SessionPhase::Disconnected;
        case MicSignalKind::DisconnectedWithSpeech: return SessionPhase::DisconnectedTyping;
        case MicSignalKind::Awaiting: return SessionPhase::Awaiting;
        case MicSignalKind::Silent: return SessionPhase::NoSignal;
        case MicSignalKind::Holding: return SessionPhase::Holding;
        case MicSignalKind::Speech: break;
    }
    return SessionPhase::Listening;
}

// The ordered json type keeps the members in the order they are assigned here.
json to_json(const PillSnapshot& s) {
    json j;
    j["revision"] = s.revision;
    j["presence"] = s.pinned ? "pinned" : "summoned";
    j["keycaps"] = s.keycaps_hidden ? "hidden" : "shown";
    j["silence"] = s.keep_listening ? "keep-listening" : "stops-on-silence";
    j["face"] = face_json(s.face);
    return j;
}

std::string to_text(const PillSnapshot& snapshot) { return to_json(snapshot).dump(); }

// Copies only what the present face draws and leaves the rest at its defaults. A slot changed
// during a session therefore gives an equal snapshot and no new revision, and appears once the
// pill is back at rest. It takes no lock itself, so the caller must hold the controller's when
// passing the live fields.
PillSnapshot build_snapshot(const PillFields& c) {
    PillSnapshot s;
    s.revision = c.revision;
    s.pinned = c.pinned;
    s.keycaps_hidden = c.keycaps_hidden;
    s.keep_listening = c.keep_listening;
    PillFace& f = s.face;
    f.kind = c.face.kind;
    switch (c.face.kind) {
        case PillFaceKind::Rest:
            f.start = c.start;
            if (c.start == StartAvailability::Unavailable) f.start_reason = c.start_reason;
            f.shortcut = c.shortcut;
            f.slot = c.slot;
            // An unpinned pill is drawn expanded whenever it rests. Collapsing it changes the
            // stored extent but not the snapshot, so the revision stays.
            f.extent = c.pinned ? c.face.extent : RestExtent::Expanded;
            f.attention = c.face.attention;
            f.peeked = c.peek.has_value();
            break;
        case PillFaceKind::Session:
            f.session_id = c.face.session_id;
            f.phase = c.face.phase;
            f.cutoff = c.face.cutoff;
            f.shortcut = c.shortcut;
            f.issue = c.face.issue;
            f.fallback = c.face.fallback;
            // queued_behind may still name an earlier session, so it counts only when it matches
            // the one on the face and that one is closing.
            f.queued = c.queued_behind == c.face.session_id && closing(c.face.phase);
            break;
        case PillFaceKind::Result:
            f.session_id = c.face.session_id;
            f.reason = c.face.reason;
            f.outcome = c.face.outcome;
            break;
    }
    return s;
}

PillSnapshot current_snapshot(App& app) {
    return with_state<PillController>(app, [](const PillController& c) { return build_snapshot(c); });
}

uint64_t snapshot_revision(App& app) {
    return read_state<PillController>(app, &PillController::revision);
}

// Sets the revisions equal first, so that the comparison sees only what is drawn. From revision
// 41, a changed slot at rest gives 42, while setting the slot it already has leaves 41 and with it
// the page's receipt and the running timers.
void bump_revision(const PillFields& previous, PillFields& working) {
    working.revision = previous.revision;
    if (build_snapshot(previous) != build_snapshot(working)) working.revision = previous.revision + 1;
}

// Decides from the fields alone and records the new shown state before the window has been
// touched; reduce makes the actual call and takes the record back if it fails.
WindowAction reconcile_window(PillFields& w) {
    const bool wants = w.pinned || w.face.kind != PillFaceKind::Rest || w.peek.has_value();
    if (wants && !w.shown) {
        // The window opens only on a drawing of the current revision by the current page, so an
        // outdated one is not flashed up. At revision 5 with a receipt for 4 nothing happens; the
        // Rendered event for 5 passes the gate and shows it.
        if (w.renderer_id && w.receipt && w.receipt->first == *w.renderer_id && w.receipt->second == w.revision) {
            w.shown = true;
            return WindowAction::Show;
        }
        return WindowAction::Nothing;
    }
    // Hiding needs no receipt, as nothing has to be drawn for it.
    if (!wants && w.shown) {
        w.shown = false;
        return WindowAction::Hide;
    }
    return WindowAction::Nothing;
}

// Asked only when the revision did not move. A page that reports an older drawing gets the
// snapshot again: Rendered for 4 while the controller is at 5. For other events, a shown window
// without a receipt for the current revision is reason enough.
bool needs_resend(const PillFields& c, const PillEvent& e) {
    if (e.kind == Kind::Rendered) return c.renderer_id && *c.renderer_id == e.text && e.revision != c.revision;
    const bool current_receipt =
        c.renderer_id && c.receipt && c.receipt->first == *c.renderer_id && c.receipt->second == c.revision;
    return c.shown && !current_receipt;
}

// The controller's lock is held from the copy to the finished snapshot, window call included, so
// window changes follow the order of the events. Sending and timers are left to the caller, after
// the lock is released.
ReduceOutput reduce(App& app, PillController& controller, const PillEvent& event) {
    std::lock_guard lock(controller.mu);
    const PillFields previous = controller;
    PillFields working = previous;
    const Rule rule = apply_rule(working, event);
    WindowAction action = WindowAction::Nothing;
    if (rule.passed) {
        if (rule.bump) bump_revision(previous, working);
        if (rule.gate) action = reconcile_window(working);
    }
    // Assigns only the fields, leaving the controller's mutex alone. This comes before the window
    // calls, so their failure is corrected on the controller itself and not on the working copy.
    static_cast<PillFields&>(controller) = working;

    ReduceOutput out;
    if (action == WindowAction::Show) {
        out.window = show_overlay(app);
        // With shown put back, a later event that passes the gate can try again; otherwise the
        // pill would count as visible without being so. The hide below reverts the same way.
        if (out.window != WindowOutcome::Done) controller.shown = false;
    } else if (action == WindowAction::Hide) {
        out.window = hide_overlay(app);
        if (out.window != WindowOutcome::Done) controller.shown = true;
    }

    // What the hit-test keeper reads of the pill, which it may be resting
    // through until the pointer moves.
    if (controller.shown != previous.shown || controller.peek != previous.peek ||
        controller.renderer_id != previous.renderer_id)
        if (const auto* around = platform::surroundings_of(app.platform.desktop)) around->wake_rest();
    // A new revision takes precedence over a resend, since its snapshot goes out anyway.
    if (controller.revision != previous.revision) out.emit = Emit::Changed;
    else if (needs_resend(controller, event)) out.emit = Emit::Resend;
    // Built under the same lock as the change, so its content and revision belong together.
    if (out.emit != Emit::Skip) out.snapshot = build_snapshot(controller);
    return out;
}

// The steps that follow a reduction, outside the controller's lock. Timers start only for a new
// revision: a resend repeats one whose timers were already started, and starting them again would
// double them.
ReduceOutput apply(App& app, const PillEvent& event) {
    ReduceOutput out = reduce(app, app.get<PillController>(), event);
    if (out.window == WindowOutcome::Failed) start_retry(app);
    if (out.emit != Emit::Skip) emit_snapshot(app, *out.snapshot);
    if (out.emit == Emit::Changed) start_timers(app, *out.snapshot);
    return out;
}

void refresh_start_availability(App& app) {
    // A load that ended without a model is not "loading" any more.
    auto absence = transcribe::model_absence(app.get<transcribe::Transcriber>());
    if (!absence)
        apply(app, PillEvent::start_changed(StartAvailability::Ready));
    else if (absence->loading)
        apply(app, PillEvent::start_changed(StartAvailability::ModelLoading));
    else
        apply(app, PillEvent::start_changed(StartAvailability::Unavailable, absence->reason));
}

// Calls reduce directly and drops its output, so these values cause no sending, no timers and no
// retry. Their rules are quiet ones, so the window isn't opened either.
void startup_events(App& app, bool always_on, std::optional<PillSlotAction> slot, bool show_shortcut,
                    bool shortcut_auto_hidden, bool keep_listening) {
    auto& controller = app.get<PillController>();
    (void)reduce(app, controller, PillEvent::pinned_loaded(always_on));
    (void)reduce(app, controller, PillEvent::slot_loaded(slot));
    (void)reduce(app, controller, PillEvent::keycaps_loaded(show_shortcut, shortcut_auto_hidden));
    (void)reduce(app, controller, PillEvent::silence_loaded(keep_listening));
}

void silence_policy(App& app, bool keep_listening) { apply(app, PillEvent::set_silence(keep_listening)); }

void tell_shortcut_status(App& app, const ShortcutStatus& status) { apply(app, PillEvent::shortcut_changed(status)); }

// The callbacks keep a reference to the app, which must outlive the sink. Signals go to the
// session given here, while a fallback names its session in the call.
audio::MeterPill meter_pill(App& app, uint64_t session_id) {
    audio::MeterPill sink;
    sink.mic_state = [&app, session_id](uint8_t state) {
        // Dropped before the cast, which would otherwise make a signal outside the enum. Holding
        // serves as the upper bound, so a signal declared after it would be ignored until this
        // test is changed.
        if (state > static_cast<uint8_t>(MicSignalKind::Holding)) return;
        apply(app, PillEvent::mic_signal(session_id, static_cast<MicSignalKind>(state)));
    };
    sink.fallback = [&app](const std::string& chosen, const std::optional<std::string>& opened, uint64_t id) {
        apply(app, PillEvent::mic_fell_back(MicFallback{chosen, opened}, id));
    };
    return sink;
}

// Acts once, when the count first reaches the limit. The flag is tested and set under one lock, so
// two deliveries at the same moment can't both pass.
void keycap_auto_hide(App& app, uint64_t delivered_sessions) {
    bool just_set = false, showing = false;
    {
        auto& controller = app.get<PillController>();
        std::lock_guard lock(controller.mu);
        if (delivered_sessions >= KEYCAP_AUTO_HIDE_SESSIONS && !controller.keycaps_auto_hidden) {
            controller.keycaps_auto_hidden = true;
            // Keycaps already hidden still get the flag set and saved, but there is nothing to
            // redraw.
            showing = !controller.keycaps_hidden;
            just_set = true;
        }
    }
    if (!just_set) return;
    // Must stay outside the block above, because apply takes the controller's lock itself.
    if (showing) apply(app, PillEvent::set_keycaps(false));
    (void)settings::save_and_notify(app);
    ZLOG_INFO(LOG,
              "pill: the shortcut keycaps have been shown through {} delivered dictations and are now off by default — "
              "Settings turns them back on for good",
              KEYCAP_AUTO_HIDE_SESSIONS);
}

}  // namespace zelmapp::pill
