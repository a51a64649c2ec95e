// The per-session delivery: the verdict on the window in front, bringing the
// target back, the editability question, then the delivery routine.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "base/guarded.h"
#include "base/utf8.h"
#include "delivery/inject.h"
#include "delivery/reclaim.h"
#include "dictation/diagnosis.h"
#include "dictation/inject_session.h"
#include "dictation/links.h"
#include "dictation/same_app.h"
#include "dictation/state.h"
#include "pill/gesture.h"
#include "powermode/focus.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/ending.h"
#include "shell/guarded_state.h"
#include "transforms/injection_gate.h"

namespace zelmapp::worker {
namespace {

using namespace std::chrono_literals;
using powermode::TargetKindTag;
using powermode::WindowClassification;
using Kind = TargetCheckKind;

constexpr std::string_view LOG = "zelmapp_lib::worker";
constexpr auto MAIN_WINDOW_WAIT = 250ms;
constexpr auto MAIN_WINDOW_POLL = 10ms;
// How long keys still held may stretch that wait.
constexpr auto MAIN_WINDOW_HELD_KEYS_LIMIT = 2s;

// Deliveries that went ahead without a comparable target, for the whole run.
std::atomic<uint64_t> UNVERIFIED_DELIVERIES{0};

// The window handles and main-window flags, read as single values.
struct OwnWindows {
    platform::WindowId pill = 0;
    platform::WindowId notes = 0;
    platform::WindowId main = 0;
    bool main_focused = false;
    bool main_text_field = false;

    static OwnWindows read() {
        auto& gate = lib::injection_gate();
        return OwnWindows{gate.pill.load(), gate.notes.load(), gate.main.load(), lib::MAIN_WINDOW_FOCUSED.load(),
                          lib::MAIN_WINDOW_TEXT_FIELD.load()};
    }
    bool main_ready() const { return main != 0 && main_focused && main_text_field; }
};

platform::WindowId own_root(const WindowClassification& c) { return c.kind.root != 0 ? c.kind.root : c.root; }

bool is_main_window(const WindowClassification& c, const OwnWindows& w) {
    return c.kind.tag == TargetKindTag::OurWindow && w.main != 0 && own_root(c) == w.main;
}

// One of our windows that may take text: the notes window, or the main
// window while a text field in it has the focus.
bool admitted_own_window(const WindowClassification& c, const OwnWindows& w) {
    if (c.kind.tag != TargetKindTag::OurWindow) return false;
    platform::WindowId root = own_root(c);
    return (w.notes != 0 && root == w.notes) || (w.main_ready() && root == w.main);
}

// The window facts kept for a text that arrives after the next session opened.
struct LateIdentity {
    std::optional<platform::WindowId> root;
    std::optional<platform::WindowId> focus;
    std::optional<uint32_t> process_id;
};

// What is in front: the classification, and with a late identity the facts too.
struct Front {
    WindowClassification classification;
    std::optional<platform::WindowId> root;
    std::optional<platform::WindowId> focus;
    std::optional<uint32_t> process_id;
};

Front look_at_front(App& app, bool full) {
    Front f;
    if (full) {
        auto snap = powermode::foreground_snapshot(app);
        f.classification = snap.classification;
        if (snap.found && snap.root != 0) f.root = snap.root;
        f.focus = snap.focus;
        f.process_id = snap.process_id;
        return f;
    }
    platform::WindowId window = app.platform.desktop.foreground_window();
    f.classification = window == 0 ? powermode::nothing_in_front() : powermode::classify_window(app, window);
    return f;
}

// Whether `now` is the captured program's window. An observed target's own
// window in front again, still owned by the process that owned it, is that
// target even when its program file now reads otherwise (replaced on disk
// while it runs, say): the names are what settles it only when the window
// facts cannot. `pid` is the window's process when already read.
uint8_t program_answer(App& app, const SessionCapture& capture, const WindowClassification& now,
                       std::optional<uint32_t> pid = std::nullopt) {
    const uint8_t answer = is_same_app(capture.target, now.kind);
    if (answer != APP_DIFFERENT || capture.aim != zelmapp::Aim::Observed) return answer;
    if (capture.target.tag != TargetKindTag::AnotherApp || now.kind.tag != TargetKindTag::AnotherApp) return answer;
    if (!capture.root || !capture.process_id || *capture.root != now.root) return answer;
    if (!pid)
        if (auto read = app.platform.desktop.process_id(now.root)) pid = *read;
    return pid && *pid == *capture.process_id ? APP_SAME : answer;
}

template <class T>
bool differ(const std::optional<T>& a, const std::optional<T>& b) {
    return a && b && *a != *b;
}

bool strict_same_window(App& app, const std::optional<SessionCapture>& capture, const LateIdentity& late,
                        const Front& front, const OwnWindows& windows) {
    if (!capture || capture->aim != zelmapp::Aim::Observed) return false;
    auto tag = front.classification.kind.tag;
    if (tag == TargetKindTag::OurPill || tag == TargetKindTag::Taskbar) return false;
    if (tag == TargetKindTag::OurWindow && !admitted_own_window(front.classification, windows)) return false;
    if (program_answer(app, *capture, front.classification, front.process_id) != APP_SAME) return false;
    if (differ(late.root, front.root) || differ(late.process_id, front.process_id) || differ(late.focus, front.focus))
        return false;
    return late.root && front.root && late.process_id && front.process_id && late.focus && front.focus;
}

std::string_view late_window_text(const LateIdentity& late, const Front& front) {
    if (differ(late.root, front.root)) return "a different window of that application";
    if (differ(late.process_id, front.process_id)) return "a window handle now owned by another process";
    if (differ(late.focus, front.focus)) return "the same window, focus on a different control";
    if (late.root && front.root && late.process_id && front.process_id && late.focus && front.focus)
        return "the same window";
    return "cannot tell which window";
}

struct Situation {
    uint64_t session_id = 0;
    std::optional<SessionCapture> capture;
    std::optional<LateIdentity> late;
    std::optional<platform::Duration> since_end;
};

// The verdict on `front` for a session that is `current` or not.
TargetCheck decide(App& app, const Situation& s, bool current, const Front& front, const OwnWindows& windows) {
    if (!current) {
        if (s.late) {
            if (strict_same_window(app, s.capture, *s.late, front, windows)) return TargetCheck{Kind::YesLate};
            ZLOG_INFO(LOG, "session {}: late text not typed — in front is {}", s.session_id,
                      late_window_text(*s.late, front));
        }
        return TargetCheck{Kind::SupersededBySession};
    }
    const auto& now = front.classification;
    switch (now.kind.tag) {
        case TargetKindTag::OurPill: return TargetCheck{Kind::PillHasFocus};
        case TargetKindTag::Taskbar: return TargetCheck{Kind::ShellHasFocus};
        case TargetKindTag::OurWindow:
            if (!admitted_own_window(now, windows)) return TargetCheck{Kind::OurWindowHasFocus};
            break;
        case TargetKindTag::AnotherApp:
        case TargetKindTag::Unknown: break;
    }
    uint8_t answer = s.capture ? program_answer(app, *s.capture, now) : APP_CANNOT_TELL;
    if (answer == APP_SAME && is_same_app(s.capture->target, now.kind) == APP_DIFFERENT)
        ZLOG_INFO(LOG, "session {}: its window is in front, owned by the same process, though the program file now "
                       "reads differently — the same target",
                  s.session_id);
    if (s.capture && s.capture->aim == zelmapp::Aim::Observed && answer == APP_DIFFERENT)
        return TargetCheck{now.kind.tag == TargetKindTag::OurWindow ? Kind::OurWindowHasFocus : Kind::TargetMoved};
    if (answer == APP_SAME) return TargetCheck{Kind::Yes};
    return TargetCheck{Kind::YesUnverified, s.since_end};
}

// The mid-delivery check's own decision: only what must stop a delivery.
std::optional<Kind> must_stop(App& app, const Situation& s, const Front& front, const OwnWindows& windows) {
    if (s.late && !strict_same_window(app, s.capture, *s.late, front, windows)) return Kind::SupersededBySession;
    const auto& now = front.classification;
    if (now.kind.tag == TargetKindTag::OurPill) return Kind::PillHasFocus;
    if (now.kind.tag == TargetKindTag::Taskbar) return Kind::ShellHasFocus;
    const bool admitted = admitted_own_window(now, windows);
    if (now.kind.tag == TargetKindTag::OurWindow && !admitted) return Kind::OurWindowHasFocus;
    if (s.capture && s.capture->aim == zelmapp::Aim::Observed && program_answer(app, *s.capture, now) == APP_DIFFERENT)
        return admitted ? Kind::OurWindowHasFocus : Kind::TargetMoved;
    return std::nullopt;
}

WindowClassification at_open(const Situation& s) {
    if (s.capture) return s.capture->foreground;
    WindowClassification c;
    c.kind.tag = TargetKindTag::Unknown;
    c.relation = powermode::WindowRelation::NotRecorded;
    return c;
}

TargetKindTag captured_kind(const Situation& s) { return s.capture ? s.capture->target.tag : TargetKindTag::Unknown; }

std::string diagnosis(App& app, const Situation& s, std::string_view headline, Kind verdict,
                      const WindowClassification& now, const std::optional<std::string>& reclaim) {
    ForegroundReport r;
    r.headline = headline;
    r.reason = std::string(target_check_name(verdict));
    r.session_id = s.session_id;
    r.captured_kind = captured_kind(s);
    r.at_open = at_open(s);
    r.kind_now = now.kind.tag;
    r.now = now;
    r.gesture = describe_pill_gesture(last_pill_gesture(), app.platform.clock.now());
    r.reclaim = reclaim;
    if (s.capture) r.aim = s.capture->aim;
    r.stamp = app.platform.clock.wall_now();
    return foreground_diagnosis(r);
}

DeliveryOutcome not_typed(TargetCheck check) { return DeliveryOutcome{DeliveryOutcome::Kind::NotTyped, check, {}}; }

DeliveryOutcome ended_by_quit(uint64_t session_id) {
    ZLOG_INFO(LOG, "inject (session {}): ZelmApp is quitting — nothing more typed", session_id);
    return DeliveryOutcome{DeliveryOutcome::Kind::Failed, {}, std::string(QUIT_MID_DELIVERY)};
}

// A delivery that stopped part way: `typed` characters of the text as it was
// sent went out. The text sent starts where the row's text loses its leading
// white space, so that many more of the row's characters count as done.
DeliveryOutcome partly_typed(TargetCheck check, const std::string& text, std::size_t typed) {
    DeliveryOutcome out = not_typed(check);
    if (typed == 0) return out;
    const std::size_t lead = utf8::count_chars(text) - utf8::count_chars(utf8::trim_start(text));
    out.typed = std::min(typed + lead, utf8::count_chars(text));
    return out;
}

// What the mid-delivery check saw last and why it stopped.
struct MidDelivery {
    std::mutex mu;
    WindowClassification last;
    std::optional<Kind> stopped;
};

// The session's capture, from the one still current or from the handover a
// newer session left; a handed-over capture of an older session whose
// successor has typed nothing yet keeps its window facts for a late text.
Situation situation_of(App& app, uint64_t session_id, uint64_t current_id) {
    Situation s;
    s.session_id = session_id;
    with_state<CaptureApp>(app, [&](auto& c) {
        if (c.capture && c.capture->session_id == session_id) s.capture = c.capture;
    });
    if (s.capture) return s;
    with_state<SessionHandover>(app, [&](auto& h) {
        if (!h.capture || h.capture->session_id != session_id) return;
        s.capture = h.capture;
        if (session_id < current_id && (!h.delivery_reached || h.newest_delivered != current_id))
            s.late = LateIdentity{h.capture->root, h.capture->focus, h.capture->process_id};
    });
    return s;
}

struct DeliverySettings {
    InjectMethod mode;
    bool trailing_space;
};

// The capture's own delivery settings; without a capture, the global ones.
DeliverySettings delivery_settings(App& app, const Situation& s, uint64_t current_id) {
    if (s.capture) return DeliverySettings{s.capture->delivery, s.capture->trailing_space};
    DeliverySettings out{read_state(app, &InjectSettings::method, &InjectSettings::method_mu),
                         read_state(app, &InjectSettings::trailing_space, &InjectSettings::trailing_space_mu)};
    if (s.session_id == current_id) {
        ZLOG_WARN(LOG,
                  "session {} is the current one and has no capture snapshot — this should be impossible; its text "
                  "will be delivered on the global settings, with no per-application profile",
                  s.session_id);
    } else {
        ZLOG_DEBUG(LOG, "session {}: no capture snapshot of its own (superseded) — delivery falls back to the global "
                        "settings",
                   s.session_id);
    }
    return out;
}

std::optional<platform::Duration> time_since_end(App& app) {
    return with_state<SessionEnd>(app, [&](auto& end) -> std::optional<platform::Duration> {
        if (!end.at) return std::nullopt;
        return app.platform.clock.now() - *end.at;
    });
}

// The window the capture recorded, in the form the reclaim compares against.
WindowClassification captured_window(const Situation& s) {
    WindowClassification captured;
    if (!s.capture) return captured;
    captured.kind = s.capture->target;
    captured.root =
        s.capture->target.tag == TargetKindTag::OurWindow ? s.capture->target.root : s.capture->root.value_or(0);
    captured.window = s.capture->root.value_or(0);
    return captured;
}

// The main window's two reports trail what the desktop says is in front:
// its focus comes from the toolkit's focus events, its text field from the
// page. A window just brought to the front reports a moment after it comes,
// and a key grab (our own shortcut's, whose stop chord may still be down
// here) takes both away for as long as it holds the keyboard, giving them
// back when the keys go up. So the wait lasts while keys are held (within a
// bound) and a short while after. Whether the window came to report.
bool wait_for_main_window(App& app, platform::MonoTime started, OwnWindows& windows) {
    auto& clock = app.platform.clock;
    auto until = started + MAIN_WINDOW_WAIT;
    while (!windows.main_ready()) {
        const auto now = clock.now();
        if (now - started < MAIN_WINDOW_HELD_KEYS_LIMIT && app.platform.keyboard.held_keys().any())
            until = std::max(until, now + MAIN_WINDOW_WAIT);
        if (now + MAIN_WINDOW_POLL > until) break;
        clock.sleep_for(MAIN_WINDOW_POLL);
        windows = OwnWindows::read();
    }
    return windows.main_ready();
}

// The verdict, the front and our windows as the delivery goes on with them,
// and what a reclaim of the foreground said and raised.
struct Aimed {
    TargetCheck check;
    Front front;
    OwnWindows windows;
    std::optional<std::string> reclaim_sentence;
    std::optional<WindowClassification> raised;
};

// With the pill or the shell in front of the current session, the target is
// brought back to the front and the verdict taken again on what is there now.
void reclaim_foreground(App& app, const Situation& s, Aimed& a) {
    const platform::MonoTime started = app.platform.clock.now();
    auto result = reclaim::restore_target_foreground(app, captured_window(s), a.front.classification,
                                                     s.capture.has_value(),
                                                     s.capture ? s.capture->foreground_generation : 0);
    a.reclaim_sentence = reclaim::report_sentence(result.outcome, app.platform.system.system_name());
    if (result.outcome == reclaim::ReclaimOutcome::Reclaimed) {
        a.front = look_at_front(app, s.late.has_value());
        a.windows = OwnWindows::read();
        if (is_main_window(a.front.classification, a.windows))
            ZLOG_INFO(LOG, "session {}: after the reclaim, the main window {} a text field", s.session_id,
                      wait_for_main_window(app, started, a.windows) ? "reports" : "does not report");
        a.check = decide(app, s, s.session_id == app.get<SessionId>().value.load(), a.front, a.windows);
        a.raised = a.front.classification;
    }
    ZLOG_INFO(LOG, "session {}: the pill had the foreground — {}", s.session_id, *a.reclaim_sentence);
}

// The verdict on what is in front, with the time since the recording ended
// that an unverified delivery reports.
Aimed aim_at_front(App& app, Situation& s, uint64_t current_id) {
    Aimed a;
    a.front = look_at_front(app, s.late.has_value());
    s.since_end = time_since_end(app);
    a.windows = OwnWindows::read();
    a.check = decide(app, s, s.session_id == current_id, a.front, a.windows);
    if (s.session_id == current_id && (a.check.kind == Kind::PillHasFocus || a.check.kind == Kind::ShellHasFocus))
        reclaim_foreground(app, s, a);
    else if (a.check.kind == Kind::OurWindowHasFocus && !a.windows.main_ready() &&
             is_main_window(a.front.classification, a.windows)) {
        const platform::MonoTime started = app.platform.clock.now();
        const bool ready = wait_for_main_window(app, started, a.windows);
        ZLOG_INFO(LOG, "session {}: the main window in front {} a text field after {} ms", s.session_id,
                  ready ? "reports" : "does not report",
                  std::chrono::duration_cast<std::chrono::milliseconds>(app.platform.clock.now() - started).count());
        if (ready) {
            a.front = look_at_front(app, s.late.has_value());
            a.check = decide(app, s, s.session_id == app.get<SessionId>().value.load(), a.front, a.windows);
        }
    }
    return a;
}

// Whether the verdict lets the text go out; a refusal is logged and reported
// (the report sent with the session gate released).
bool verdict_allows(App& app, const Situation& s, const Aimed& a, std::unique_lock<std::mutex>& gate) {
    const uint64_t current_now = app.get<SessionId>().value.load();
    switch (a.check.kind) {
        case Kind::Yes:
        case Kind::YesUnverified: return true;
        case Kind::YesLate:
            ZLOG_INFO(LOG,
                      "session {}: late text typed while session {} is current — the same window still in front, and "
                      "session {} has typed nothing yet",
                      s.session_id, current_now, current_now);
            return true;
        default: break;
    }
    const auto& now = a.front.classification;
    ZLOG_WARN(LOG, "session {} (current {}): text not typed — {} (captured {} — {}, focused {} — {})", s.session_id,
              current_now, target_check_name(a.check.kind), powermode::target_kind_name(captured_kind(s)),
              powermode::describe_window_for_log(at_open(s)), powermode::target_kind_name(now.kind),
              powermode::describe_window_for_log(now));
    std::string report = diagnosis(app, s, HEADLINE_NOT_TYPED, a.check.kind, now, a.reclaim_sentence);
    gate.unlock();
    app.get<DictationLinks>().report(std::move(report));
    return false;
}

// Whether the focused control can take text; a control that says it cannot stops the delivery.
bool takes_text(App& app, uint64_t session_id, bool profiled, const Front& front) {
    auto editable = powermode::start_focus_probe(app, profiled, front.classification.kind.tag);
    ZLOG_INFO(LOG, "session {}: text field — {}", session_id, editable.sentence());
    if (editable.verdict != powermode::EditabilityVerdict::NotEditable) return true;
    ZLOG_WARN(LOG, "session {}: text not typed — {} (focused {} — {})", session_id, editable.sentence(),
              powermode::target_kind_name(front.classification.kind),
              powermode::describe_window_for_log(front.classification));
    return false;
}

// Once a session has reached its delivery, an older session's late text no longer types into its window.
void mark_delivery_reached(App& app, uint64_t session_id) {
    with_state<SessionHandover>(app, [&](auto& h) {
        h.newest_delivered = h.delivery_reached ? std::max(h.newest_delivered, session_id) : session_id;
        h.delivery_reached = true;
    });
}

// A verified target arms the paste's content check with the target program.
inject::PasteContext paste_context(App& app, const Situation& s, const TargetCheck& check, const std::string& row_id) {
    inject::PasteContext paste;
    paste.session_id = s.session_id;
    paste.row_id = row_id;
    if (check.kind != Kind::Yes || !s.capture) return paste;
    inject::ContentCheckArm guard;
    guard.target_program = s.capture->target.exe;
    guard.target_probe = [&app, capture = *s.capture] {
        platform::WindowId window = app.platform.desktop.foreground_window();
        if (window == 0) return false;
        uint8_t answer = program_answer(app, capture, powermode::classify_window(app, window));
        return capture.aim == zelmapp::Aim::Observed ? answer == APP_SAME : answer != APP_DIFFERENT;
    };
    paste.arm = std::move(guard);
    return paste;
}

void log_unverified_delivery(const TargetCheck& check, const Front& front) {
    uint64_t count = UNVERIFIED_DELIVERIES.fetch_add(1) + 1;
    std::string when =
        check.since_end
            ? fmt::format("{:.1f}s after the recording ended", std::chrono::duration<double>(*check.since_end).count())
            : std::string("still recording");
    // Nothing in front is a fact the check read, not a detection that failed.
    if (front.classification.relation == powermode::WindowRelation::NoForeground)
        ZLOG_WARN(LOG, "inject: no window had the keyboard focus — typed unverified ({}); {} unverified "
                       "injection(s) this run",
                  when, count);
    else
        ZLOG_WARN(LOG,
                  "inject: foreground detection failed — typed unverified ({}); {} unverified injection(s) "
                  "this run",
                  when, count);
}

DeliveryOutcome delivered(App& app, uint64_t session_id, const Aimed& a, std::unique_lock<std::mutex>& gate) {
    if (a.check.kind == Kind::YesUnverified) log_unverified_delivery(a.check, a.front);
    if (a.raised) {
        std::string note = pill_cover_note(session_id, *a.raised, app.platform.clock.wall_now());
        gate.unlock();
        app.get<DictationLinks>().report(std::move(note));
    }
    return DeliveryOutcome{DeliveryOutcome::Kind::Delivered};
}

DeliveryOutcome changed_mid_delivery(App& app, const Situation& s, const Aimed& a, MidDelivery& mid,
                                     const std::string& text, std::size_t typed, std::unique_lock<std::mutex>& gate) {
    auto [last, verdict] = Guarded(mid).with(
        [](auto& m) { return std::pair{m.last, m.stopped.value_or(Kind::TargetMoved)}; });
    ZLOG_WARN(LOG, "session {}: foreground changed mid-injection — text withheld ({}; now {} — {})", s.session_id,
              target_check_name(verdict), powermode::target_kind_name(last.kind),
              powermode::describe_window_for_log(last));
    std::string report = diagnosis(app, s, HEADLINE_CHANGED_MID_INJECTION, verdict, last, a.reclaim_sentence);
    gate.unlock();
    app.get<DictationLinks>().report(std::move(report));
    return partly_typed(TargetCheck{verdict}, text, typed);
}

// What the delivery routine's answer means for the session.
DeliveryOutcome outcome_of_send(App& app, const Situation& s, const Aimed& a, MidDelivery& mid,
                                const std::string& text, const inject::SendOutcome& answer,
                                std::unique_lock<std::mutex>& gate) {
    using R = inject::SendOutcome::Kind;
    const uint64_t session_id = s.session_id;
    if (answer.kind != R::Delivered && end_begun(app)) return ended_by_quit(session_id);
    switch (answer.kind) {
        case R::Delivered: return delivered(app, session_id, a, gate);
        case R::ClipboardHeld:
            ZLOG_WARN(LOG, "session {}: the clipboard was held by another application — text withheld", session_id);
            return not_typed(TargetCheck{Kind::ClipboardBusy, std::nullopt, answer.repeat});
        case R::TargetChanged: return changed_mid_delivery(app, s, a, mid, text, answer.typed, gate);
        case R::KeysHeld:
            ZLOG_WARN(LOG, "session {}: keys held down while typing — {} character(s) typed, the rest withheld",
                      session_id, answer.typed);
            return partly_typed(TargetCheck{Kind::KeysHeld}, text, answer.typed);
        case R::Unanswered:
            ZLOG_WARN(LOG,
                      "session {}: the application did not answer the insert — the text may or may not be there, and "
                      "nothing more was typed",
                      session_id);
            return DeliveryOutcome{DeliveryOutcome::Kind::Unanswered};
        case R::Failed: return DeliveryOutcome{DeliveryOutcome::Kind::Failed, {}, answer.failure};
    }
    return DeliveryOutcome{DeliveryOutcome::Kind::Failed, {}, answer.failure};
}

}  // namespace

DeliveryOutcome inject_for_session(App& app, uint64_t session_id, const std::string& text, inject::BreakKind lead,
                                   inject::BreakKind trailing, const std::string& row_id) {
    std::unique_lock gate(app.get<SessionGate>().mu);
    if (is_session_cancelled(app, session_id)) {
        ZLOG_INFO(LOG, "inject (session {}): the session was cancelled — not typed", session_id);
        return DeliveryOutcome{DeliveryOutcome::Kind::Cancelled};
    }
    if (end_begun(app)) return ended_by_quit(session_id);
    const uint64_t current_id = app.get<SessionId>().value.load();

    Situation s = situation_of(app, session_id, current_id);
    const DeliverySettings settings = delivery_settings(app, s, current_id);
    const std::optional<std::string> group = s.capture ? s.capture->group : std::nullopt;
    const bool terminal = s.capture && (s.capture->flags & FLAG_TERMINAL) != 0;

    Aimed a = aim_at_front(app, s, current_id);
    if (!verdict_allows(app, s, a, gate)) return not_typed(a.check);
    if (!takes_text(app, session_id, group.has_value(), a.front)) return not_typed(TargetCheck{Kind::NoTextField});
    mark_delivery_reached(app, session_id);
    inject::PasteContext paste = paste_context(app, s, a.check, row_id);

    auto mid = std::make_shared<MidDelivery>();
    mid->last = a.front.classification;
    auto still_in_front = [&app, &s, mid] {
        Front now = look_at_front(app, s.late.has_value());
        auto stop = must_stop(app, s, now, OwnWindows::read());
        Guarded(*mid).with([&](auto& m) {
            m.last = now.classification;
            if (stop) m.stopped = stop;
        });
        return !stop.has_value();
    };

    // deliver_text leaves the breaks out for typed input and for a profile
    // (a terminal is both).
    inject::DeliveryPlan plan;
    plan.mode = settings.mode;
    plan.flatten_lines = terminal;
    plan.trailing_space = settings.trailing_space;
    plan.profile = group;
    plan.session_id = session_id;
    auto answer = inject::deliver_text(app, text, plan, lead, trailing, still_in_front, paste);
    return outcome_of_send(app, s, a, *mid, text, answer, gate);
}

}  // namespace zelmapp::worker
