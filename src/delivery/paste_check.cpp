/*
 * Decides, after a paste chord has gone out, whether the text reached its target, and may send the
 * chord a second time. A snapshot of the control from before the chord is compared with one read
 * afterwards, while the clipboard's read record gives a second line of evidence. check_paste
 * drives it: it copies the shared paste state, runs the content check if it was armed, closes it,
 * then waits for read evidence and files, remembers and logs the verdict. The repeat is sent only
 * with the session gate and clipboard lock held, and only when the control is unchanged and the
 * clipboard still holds the paste.
 */
#include "delivery/paste_check.h"

#include <sodium/crypto_hash_sha256.h>

#include "base/guarded.h"
#include "base/utf16.h"
#include "delivery/clipboard_state.h"
#include "delivery/inject_internal.h"
#include "delivery/restore.h"
#include "powermode/focus.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "delivery/links.h"

namespace zelmapp {
namespace paste_check {
namespace {

using namespace std::chrono_literals;
// Given separately to the text read and the selection read, so one snapshot can spend it twice.
constexpr auto TEXT_READ = 100ms;
constexpr auto PING = 250ms;
// In UTF-16 units: a control with 65535 of them is still read, one with 65536 counts as
// unreadable.
constexpr uint32_t MAX_TEXT = 65535;

// Turns CR LF and a lone CR into one LF, so that texts differing only in line-break style compare
// equal: "a\r\n\rb" becomes "a\n\nb".
std::u16string normalised(std::u16string units) {
    std::u16string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (units[i] == u'\r') {
            out.push_back(u'\n');
            if (i + 1 < units.size() && units[i + 1] == u'\n') ++i;
        } else {
            out.push_back(units[i]);
        }
    }
    return out;
}

// Counts matches that do not overlap, since each search resumes after the whole previous match:
// "aa" is found twice in "aaaa", not three times.
uint32_t occurrences(const std::u16string& hay, const std::u16string& needle) {
    // An empty needle matches at every position and would not advance the search, so the loop
    // would not end without this return.
    if (needle.empty()) return 0;
    uint32_t n = 0;
    for (std::size_t at = hay.find(needle); at != std::u16string::npos; at = hay.find(needle, at + needle.size())) ++n;
    return n;
}

// Clamps at UINT32_MAX instead of wrapping, which would make a huge sum look small in the length
// comparison.
uint32_t sat_add(uint32_t a, uint32_t b) { return a > UINT32_MAX - b ? UINT32_MAX : a + b; }

}  // namespace

// Takes the evidence that compare_snapshots works on. A hung control, a failed read, an oversized
// text or a reversed selection gives nullopt, which the comparison reports as Unreadable.
std::optional<ControlSnapshot> read_control_text(App& app, platform::WindowId control, const std::string& pasted) {
    auto& desktop = app.platform.desktop;
    if (desktop.is_hung(control)) return std::nullopt;
    auto text = desktop.control_text(control, TEXT_READ);
    if (!text || text->size() > MAX_TEXT) return std::nullopt;
    auto sel = desktop.selection(control, TEXT_READ);
    // Equal ends are accepted: that is a bare caret with nothing selected.
    if (!sel || sel->second < sel->first) return std::nullopt;
    ControlSnapshot snap;
    std::vector<uint8_t> bytes = utf16::to_le_bytes(*text);
    // The digest covers the raw text, before line breaks are normalised, so even a change of
    // line-break style shows up as a change.
    crypto_hash_sha256(snap.digest.data(), bytes.data(), bytes.size());
    snap.sel_start = sel->first;
    snap.sel_end = sel->second;
    snap.length = static_cast<uint32_t>(text->size());
    // Unpaired surrogates become U+FFFD before the line-break rule.
    std::u16string control_norm = normalised(utf16::from_utf8(utf16::to_utf8(*text)));
    // The pasted text takes the same route as the control's text; without that, a multi-line paste
    // could fail to match its own copy in the control.
    std::u16string pasted_norm = normalised(utf16::from_utf8(pasted));
    snap.occurrences = occurrences(control_norm, pasted_norm);
    snap.pasted_length = static_cast<uint32_t>(pasted_norm.size());
    return snap;
}

// Arrived needs more occurrences than before plus a plausible length; Unchanged needs the same
// text and the same selection. Everything else readable is ChangedOtherwise, which blocks a
// repeat.
SnapshotChange compare_snapshots(const ControlSnapshot& before, const std::optional<ControlSnapshot>& after) {
    if (!after) return SnapshotChange::Unreadable;
    if (after->length != before.length || after->occurrences != before.occurrences) {
        if (after->occurrences <= before.occurrences) return SnapshotChange::ChangedOtherwise;
        uint32_t selected = before.sel_end > before.sel_start ? before.sel_end - before.sel_start : 0;
        // A paste replaces the selection, so the selected length is added back. With 10 units
        // before, 4 of them selected, and 3 pasted, the result is 9 units: 9 + 4 >= 10 + 3 holds.
        // The test is a lower bound because length counts CR LF as two units while pasted_length
        // counts it as one.
        return sat_add(after->length, selected) >= sat_add(before.length, before.pasted_length)
                   ? SnapshotChange::Arrived
                   : SnapshotChange::ChangedOtherwise;
    }
    // Length and occurrences are equal here, but other text of the same length or a moved caret
    // still counts as a change.
    if (after->pasted_length == before.pasted_length && after->digest == before.digest &&
        after->sel_start == before.sel_start && after->sel_end == before.sel_end)
        return SnapshotChange::Unchanged;
    return SnapshotChange::ChangedOtherwise;
}

// Both ids must still resolve to the process ids noted for them, so an id that now belongs to
// another process is refused. A zero process id is refused too.
bool window_process(App& app, const CheckedControl& c) {
    auto& desktop = app.platform.desktop;
    auto a = desktop.process_id(c.control);
    auto b = desktop.process_id(c.window);
    return a && b && *a != 0 && *b != 0 && *a == c.control_pid && *b == c.window_pid;
}

// Checks process and response twice, 30 ms apart, so a control that is just going away is less
// likely to pass. Four pings of 250 ms each plus the pause can block for about a second, so it
// should run before locks are taken.
bool control_alive(App& app, const CheckedControl& c) {
    auto& desktop = app.platform.desktop;
    if (!window_process(app, c)) return false;
    if (!desktop.ping(c.control, PING) || !desktop.ping(c.window, PING)) return false;
    app.platform.clock.sleep_for(30ms);
    if (!window_process(app, c)) return false;
    return desktop.ping(c.control, PING) && desktop.ping(c.window, PING);
}

// Test and set happen under one guard, so of two callers racing for the same paste just one gets
// true. A failed chord leaves nothing to claim here.
bool claim_outcome_filing(PasteCheckState& st) {
    return Guarded(st).with([](auto& s) {
        bool file = !s.chord_failed && !s.outcome_filed;
        if (file) s.outcome_filed = true;
        return file;
    });
}

bool same_control(App& app, platform::WindowId control, platform::WindowId window) {
    if (app.platform.desktop.foreground_window() != window) return false;
    auto f = powermode::focused_window(app, window);
    // A missing focus becomes 0 and so fails to match a real control.
    if (f.state != powermode::GuiState::Read || f.focus.value_or(0) != control) return false;
    // A missing caret is accepted; a caret reported in another control is not.
    return f.caret.value_or(control) == control;
}

}  // namespace paste_check

namespace inject {
namespace {

using clipboard::ReadRecord;
using paste_check::SnapshotChange;
using platform::MonoTime;
using namespace std::chrono_literals;

// How the content check ended. TargetRead, Undecided and NotRun carry no verdict of their own and
// leave the decision to the read evidence.
enum class Summary : uint8_t { NotRun, TargetRead, InControlFirst, NotSentAgain, InControlSecond, StillMissing, Undecided };
// None means this source has not decided, which either keeps the wait going or lets the other
// source speak.
enum class Verdict : uint8_t { None, CountedDelivered, MayNotHaveArrived };

// Indexed by the bare numbers passed to undecided and returned by repeat_block, so the order is
// part of the code: inserting an entry anywhere but at the end shifts the messages after it.
// Entries 0 to 7 are the answers of repeat_block.
constexpr std::string_view REASONS[] = {
    "the check ran past its window",
    "a newer session has started",
    "the session was cancelled",
    "a newer paste has taken the clipboard over",
    "the clipboard no longer holds the pasted text",
    "the window in front changed",
    "the focus left the control",
    "a modifier key was already held",
    "the checked control is no longer in its process",
    "the paste check could not reach the control",
    "the paste check could not take the session gate",
    "the paste check could not take the clipboard lock",
    "the words in the control may be a newer paste's",
    "the control changed some other way",
    "the control could not be read",
    "the second chord's time was not recorded",
    "the clipboard no longer held this paste, or its read record was gone",
    "the second chord failed before its V",
    "the target or the clipboard moved",
};

long long ms_between(MonoTime a, MonoTime b) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

// Working state for one run of the check. It holds references to the context and the clipboard
// machinery, so it must not outlive them.
struct Check {
    RestoreContext& ctx;
    App& app;
    ClipboardMachinery& m;
    Summary summary = Summary::NotRun;
    // Index into REASONS; -1 stands for no reason and must not be used as an index.
    int reason = -1;
    bool second = false;
    long long read_ms = 0;

    void undecided(int r) {
        summary = Summary::Undecided;
        reason = r;
    }
    void undecided_logged(int r) {
        ZLOG_INFO(LOG, "inject: {} — inconclusive", REASONS[r]);
        undecided(r);
    }
    std::optional<ReadRecord> read_state(uint64_t paste_id) {
        // The live entry wins over the stored record; the result is empty when neither exists.
        auto in = clipboard::paste_in_flight(app, paste_id);
        return in.live ? in.live : in.record;
    }
    // Waits on the watched paste until it is read, retired or the clipboard
    // changed, or `deadline` passes.
    void read_wait(uint64_t paste_id, MonoTime deadline, bool known, uint32_t after_write) {
        auto& clock = app.platform.clock;
        std::unique_lock lock(m.watched_mu);
        while (m.watched && m.watched->paste_id == paste_id && m.watched->read.kind == ReadRecord::Kind::NotYet) {
            MonoTime now = clock.now();
            if (now >= deadline) return;
            if (known) {
                uint32_t seq = app.platform.clipboard.sequence_number();
                // A sequence number of 0 is no evidence of a change, so the wait goes on.
                if (seq != 0 && seq != after_write) return;
            }
            // A clipboard change does not signal this condition variable, so the wait is cut into
            // slices of at most 20 ms and the sequence number is looked at again after each one.
            clock.wait_until(lock, m.watched_paste_changed, std::min(deadline, now + 20ms), [&] {
                return !m.watched || m.watched->paste_id != paste_id || m.watched->read.kind != ReadRecord::Kind::NotYet;
            });
        }
    }
    // Last gate before the second chord: returns the index of the first reason against it, or
    // nullopt when it may go. The caller already holds the session gate and the clipboard lock,
    // and the state mutex is held throughout.
    std::optional<int> repeat_block(const CheckedControl& checked, bool known, uint32_t after_write) {
        auto& clock = app.platform.clock;
        std::lock_guard lock(ctx.state->mu);
        auto end = ctx.state->repeat_window_end;
        // Demands more than 100 ms of remaining window: with the end at 1000 ms, 899 passes and
        // 900 is refused. No recorded end is refused as well.
        if (!end || !(clock.now() + 100ms < *end)) return 0;
        if (app.get<DeliveryLinks>().current_session(app) != ctx.session_id) return 1;
        if (app.get<DeliveryLinks>().is_session_cancelled(app, ctx.session_id)) return 2;
        if (m.paste_serial.load() != ctx.serial) return 3;
        uint32_t seq = app.platform.clipboard.sequence_number();
        // Stricter than read_wait: an unknown sequence number blocks the repeat, because the chord
        // would paste whatever the clipboard now holds.
        if (seq == 0 || !known || seq != after_write) return 4;
        if (!ctx.arm->target_probe || !ctx.arm->target_probe()) return 5;
        if (!paste_check::same_control(app, checked.control, checked.window)) return 6;
        if (win_key_down(app).any()) return 7;
        return std::nullopt;
    }

    // Looks at the control 400 ms after the first chord and sets the summary. The slow liveness
    // checks come before the locks; the text comparison, the decision and any second chord run
    // under them.
    void content_check(MonoTime chord, uint64_t paste_id, bool known, uint32_t after_write, const CheckedControl& checked) {
        auto& clock = app.platform.clock;
        read_wait(paste_id, chord + 400ms, known, after_write);
        if (auto r = read_state(paste_id); r && r->kind == ReadRecord::Kind::Target) {
            summary = Summary::TargetRead;
            return;
        }
        // read_wait may return early for another reader or a clipboard change, and the control
        // still gets its full 400 ms to show the text.
        clock.sleep_until(chord + 400ms);
        if (!paste_check::window_process(app, checked)) return undecided_logged(8);
        if (!paste_check::control_alive(app, checked)) return undecided_logged(9);
        // The session gate is taken before the clipboard lock, each with a 100 ms limit, and a
        // failure on the second must give the first back.
        if (!app.get<DeliveryLinks>().try_lock_session_gate(app, 100ms)) return undecided_logged(10);
        if (!m.clipboard_lock.try_lock_until(clock, clock.now() + 100ms)) {
            app.get<DeliveryLinks>().unlock_session_gate(app);
            return undecided_logged(11);
        }
        // Nothing unlocks by itself on return, so each path below has to call this exactly once,
        // or hand it to second_chord.
        auto release = [&] {
            m.clipboard_lock.unlock();
            app.get<DeliveryLinks>().unlock_session_gate(app);
        };
        // Asked again because waiting for the two locks gave the window time to go away.
        if (!paste_check::window_process(app, checked)) {
            release();
            return undecided_logged(8);
        }
        auto after = paste_check::read_control_text(app, checked.control, ctx.arm->pasted_text);
        read_ms = ms_between(chord, clock.now());
        SnapshotChange change = paste_check::compare_snapshots(checked.before, after);
        auto read = read_state(paste_id);
        uint32_t seq = app.platform.clipboard.sequence_number();
        // True only while this paste is provably still on the clipboard and the target has not
        // read it; otherwise a second chord could insert foreign or duplicate text.
        bool on_clipboard = seq != 0 && known && seq == after_write && read && read->kind != ReadRecord::Kind::Target;
        switch (change) {
            case SnapshotChange::Arrived:
                // A newer paste may have put the same words there, so the arrival is credited only
                // while this paste's serial is the latest.
                if (m.paste_serial.load() == ctx.serial) summary = Summary::InControlFirst;
                else undecided(12);
                return release();
            case SnapshotChange::ChangedOtherwise: undecided(13); return release();
            case SnapshotChange::Unreadable: undecided(14); return release();
            case SnapshotChange::Unchanged: break;
        }
        if (!on_clipboard) {
            // The target did read the paste although its text looks unchanged, so a repeat is
            // ruled out and the read evidence decides.
            if (read && read->kind == ReadRecord::Kind::Target) summary = Summary::TargetRead;
            else {
                summary = Summary::NotSentAgain;
                reason = 16;
            }
            return release();
        }
        if (auto block = repeat_block(checked, known, after_write)) {
            ZLOG_INFO(LOG, "inject: the paste check will not send the chord again — {}", REASONS[*block]);
            summary = Summary::NotSentAgain;
            reason = *block;
            return release();
        }
        // The locks stay held on this path and second_chord releases them.
        second_chord(chord, known, after_write, checked, release);
    }

    // Sends the chord once more and judges the result against the same snapshot taken before the
    // first chord. Must be entered with both locks held.
    template <class Release>
    void second_chord(MonoTime chord, bool known, uint32_t after_write, const CheckedControl& checked, Release release) {
        auto& clock = app.platform.clock;
        second = true;
        ZLOG_INFO(LOG, "inject: the pasted text did not arrive in {} ms — sending the chord once more",
                  ms_between(chord, clock.now()));
        std::optional<MonoTime> second_time;
        // Repeats the target, focus and clipboard conditions at sending time, since they can
        // change after repeat_block has passed.
        auto steady = [&] {
            uint32_t seq = app.platform.clipboard.sequence_number();
            return ctx.arm->target_probe && ctx.arm->target_probe() &&
                   paste_check::same_control(app, checked.control, checked.window) && seq != 0 && known &&
                   seq == after_write;
        };
        // Notes the time only if everything still holds and the window is open, so an empty
        // second_time later means this probe did not pass.
        auto probe_a = [&] {
            auto end = Guarded(*ctx.state).read(&PasteCheckState::repeat_window_end);
            if (!steady() || !end || !(clock.now() < *end)) return false;
            second_time = clock.now();
            return true;
        };
        // Publishes the new chord time and restarts the window from it. An empty time clears the
        // recorded chord, and check_paste then stops after closing the content check.
        auto probe_b = [&] {
            Guarded(*ctx.state).with([&](auto& s) {
                s.chord_time = second_time;
                if (second_time) s.repeat_window_end = *second_time + CHECK_WINDOW;
            });
            return true;
        };
        SendOutcome out = send_paste_chord(app, steady, probe_a, probe_b);
        // Released before the 400 ms wait below, so other sessions and pastes are not held up by
        // it.
        release();
        if (out.kind == SendOutcome::Kind::TargetChanged) {
            ZLOG_INFO(LOG, "inject: the second chord was not sent — the target or the clipboard moved");
            summary = Summary::NotSentAgain;
            reason = 18;
            return;
        }
        if (out.kind == SendOutcome::Kind::Failed) {
            // Without a recorded time the failure came before the V, so nothing was pasted. With
            // one, the paste may have gone through and the control is still examined.
            if (!second_time) {
                ZLOG_WARN(LOG, "inject: the second chord failed ({}) — may not have arrived", out.failure);
                summary = Summary::NotSentAgain;
                reason = 17;
                return;
            }
            ZLOG_WARN(LOG, "inject: the second chord's release failed after its V ({})", out.failure);
        }
        if (!second_time) return undecided(15);
        clock.sleep_until(*second_time + 400ms);
        if (!paste_check::window_process(app, checked)) return undecided_logged(8);
        if (!paste_check::control_alive(app, checked)) return undecided(9);
        if (!paste_check::window_process(app, checked)) return undecided_logged(8);
        auto after = paste_check::read_control_text(app, checked.control, ctx.arm->pasted_text);
        if (!after) return undecided(14);
        read_ms = ms_between(*second_time, clock.now());
        // Two more occurrences than before mean that both chords landed: 1 before and 3 now
        // triggers the warning, 2 now does not.
        if (after->occurrences >= sat_twice(checked.before.occurrences))
            ZLOG_WARN(LOG, "inject: the pasted text is in the control twice after the second chord");
        // The control was unchanged just before the second chord, so the first snapshot is still
        // the right baseline.
        switch (paste_check::compare_snapshots(checked.before, after)) {
            case SnapshotChange::Unchanged: summary = Summary::StillMissing; return;
            case SnapshotChange::Arrived:
                if (m.paste_serial.load() == ctx.serial) summary = Summary::InControlSecond;
                else undecided(12);
                return;
            case SnapshotChange::ChangedOtherwise: return undecided(13);
            case SnapshotChange::Unreadable: return undecided(14);
        }
    }
    // Adds two, clamped at UINT32_MAX: 0 gives 2 and 5 gives 7.
    static uint32_t sat_twice(uint32_t n) { return n > UINT32_MAX - 2 ? UINT32_MAX : n + 2; }

    std::string summary_sentence() const {
        std::string r = reason >= 0 ? std::string(REASONS[reason]) : "";
        switch (summary) {
            case Summary::TargetRead: return "the target read the pasted text after the first chord, nothing sent again";
            case Summary::InControlFirst: return fmt::format("the pasted text was in the control {} ms after the first chord, nothing sent again", read_ms);
            case Summary::NotSentAgain: return "the pasted text was not in the control and the chord was not sent again — " + r;
            case Summary::InControlSecond: return fmt::format("the pasted text was in the control {} ms after the second chord", read_ms);
            case Summary::StillMissing: return fmt::format("the pasted text was still not in the control {} ms after the second chord", read_ms);
            case Summary::Undecided: return fmt::format("the check could not decide after the {} chord — {}", second ? "second" : "first", r);
            case Summary::NotRun: break;
        }
        return "";
    }
};

ContentOutcome content_outcome_of(Summary s) {
    switch (s) {
        case Summary::InControlFirst:
        case Summary::InControlSecond: return ContentOutcome::InControl;
        case Summary::NotSentAgain:
        case Summary::StillMissing: return ContentOutcome::NotInControl;
        case Summary::Undecided: return ContentOutcome::Inconclusive;
        // TargetRead and NotRun end here, as neither says anything about the control's text.
        default: return ContentOutcome::NoContentVerdict;
    }
}

// The paste as its write and chord left it.
struct PasteFacts {
    bool watched = false;
    bool armed = false;
    bool known = false;
    uint64_t paste_id = 0;
    uint32_t after_write = 0;
    std::optional<MonoTime> chord;
    CheckedControl checked;
};

// Copies everything under one guard so the fields belong to the same moment; the check then works
// from the copy while the shared state may move on.
PasteFacts facts_of(PasteCheckState& st) {
    return Guarded(st).with([](auto& s) {
        // Positional initialisation: the order must follow the fields of PasteFacts, and swapping
        // the adjacent bools would still compile.
        return PasteFacts{s.watched,    s.content_armed,        s.sequence_known, s.paste_id,
                          s.sequence_after_write, s.chord_time, s.checked};
    });
}

// Ends the content check with its summary; answers its verdict and the
// chord time now on record (the second chord's, when one went out).
std::pair<Verdict, std::optional<MonoTime>> close_content_check(PasteCheckState& st, Summary summary) {
    auto chord = Guarded(st).with([&](auto& s) {
        // Withdrawing the window and the armed flag together with storing the outcome keeps others
        // under this guard from seeing a half-closed check.
        s.repeat_window_end.reset();
        s.content_armed = false;
        s.content_outcome = content_outcome_of(summary);
        return s.chord_time;
    });
    Verdict content = Verdict::None;
    if (summary == Summary::InControlFirst || summary == Summary::InControlSecond) content = Verdict::CountedDelivered;
    if (summary == Summary::NotSentAgain || summary == Summary::StillMissing) content = Verdict::MayNotHaveArrived;
    return {content, chord};
}

// What the final verdict rests on.
struct ReadEvidence {
    Verdict verdict = Verdict::None;
    bool from_content = false;
    std::optional<ReadRecord> state;
    bool passed = false;  // the read bound had passed
    uint32_t seq = 0;
};

// What the read record says of the paste: none while the target may still
// read it.
Verdict read_verdict_of(const clipboard::InFlight& in, bool passed, bool changed) {
    // With no live entry nothing more can come, so the stored record decides at once, and a
    // missing record counts as not arrived.
    if (!in.live) {
        bool taken = in.record && (in.record->kind == ReadRecord::Kind::Target || in.record->kind == ReadRecord::Kind::Other);
        return taken ? Verdict::CountedDelivered : Verdict::MayNotHaveArrived;
    }
    switch (in.live->kind) {
        case ReadRecord::Kind::Target:
        case ReadRecord::Kind::Other: return Verdict::CountedDelivered;
        case ReadRecord::Kind::Unidentified: return Verdict::MayNotHaveArrived;
        case ReadRecord::Kind::NotYet: break;
    }
    // Still unread: None until the bound passes or the clipboard changes, after which this paste
    // can no longer be expected to be read.
    return passed || changed ? Verdict::MayNotHaveArrived : Verdict::None;
}

// Waits for the read evidence until `deadline`; the content check's verdict
// stands unless the target itself read the paste.
ReadEvidence await_read_evidence(Check& c, const PasteFacts& paste, MonoTime deadline, Verdict content) {
    App& app = c.app;
    ReadEvidence e;
    // Ends at the deadline at the latest, because passed turns an unread paste into
    // MayNotHaveArrived. A content verdict does not skip the wait in read_wait.
    for (;;) {
        c.read_wait(paste.paste_id, deadline, paste.known, paste.after_write);
        e.passed = app.platform.clock.now() >= deadline;
        auto in = clipboard::paste_in_flight(app, paste.paste_id);
        e.state = in.live ? in.live : in.record;
        e.seq = app.platform.clipboard.sequence_number();
        Verdict read_verdict = read_verdict_of(in, e.passed, paste.known && e.seq != 0 && e.seq != paste.after_write);
        bool target_read = e.state && e.state->kind == ReadRecord::Kind::Target;
        // A StillMissing summary followed by a read from the target itself therefore ends as
        // CountedDelivered, decided by the read evidence.
        e.from_content = content != Verdict::None && !target_read;
        e.verdict = e.from_content ? content : read_verdict;
        if (e.verdict != Verdict::None) return e;
    }
}

// A paste that may not have arrived while still on the clipboard unread is
// remembered for the session; the target's read of it clears that.
void note_unconfirmed_paste(ClipboardMachinery& m, const ReadEvidence& e, const PasteFacts& paste, uint64_t session) {
    std::lock_guard lock(m.unconfirmed_mu);
    auto& u = m.unconfirmed_paste;
    bool not_yet = e.state && e.state->kind == ReadRecord::Kind::NotYet;
    bool still_ours = e.seq != 0 && paste.known && e.seq == paste.after_write;
    // All four are needed: a paste already read, or replaced on the clipboard, can no longer be
    // picked up late and is not remembered.
    if (e.verdict == Verdict::MayNotHaveArrived && not_yet && e.passed && still_ours) {
        u = UnconfirmedPaste{true, session};
    } else if (e.verdict == Verdict::CountedDelivered && e.state && e.state->kind == ReadRecord::Kind::Target &&
               u.pending && u.session == session) {
        u.pending = false;
    }
}

// Takes the first chord's time even when a second one went out.
void log_check_closed(const Check& c, const ReadEvidence& e, MonoTime first_chord) {
    if (auto line = explain_clipboard_reader(e.state, first_chord)) ZLOG_INFO(LOG, "{}", *line);
    if (e.from_content) {
        ZLOG_INFO(LOG, "{}", e.verdict == Verdict::CountedDelivered
                                 ? "inject: the pasted text is in the control — counted as delivered"
                                 : "inject: the pasted text is not in the control — may not have arrived");
    }
    if (c.summary != Summary::NotRun) {
        ZLOG_INFO(LOG, "inject: paste check closed — {} — {}, decided by {}", c.summary_sentence(),
                  e.verdict == Verdict::CountedDelivered ? "counted as delivered" : "may not have arrived",
                  e.from_content ? "the control's text" : "the read evidence");
    }
}

}  // namespace

// Runs the whole check for one paste and blocks its caller through the waits. It does nothing if
// the paste was not watched or no chord time was recorded.
void check_paste(RestoreContext& ctx) {
    App& app = *ctx.app;
    const PasteFacts paste = facts_of(*ctx.state);
    if (!paste.watched || !paste.chord) return;
    Check c{ctx, app, app.get<ClipboardMachinery>()};
    if (ctx.arm && paste.armed) c.content_check(*paste.chord, paste.paste_id, paste.known, paste.after_write, paste.checked);
    // Closed even when the content check did not run, so the repeat window is withdrawn before the
    // longer wait begins.
    auto [content, chord] = close_content_check(*ctx.state, c.summary);
    if (!chord) return;

    const platform::Duration bound = read_bound(app, paste.paste_id);
    // The bound counts from the chord on record: with a second chord 450 ms after the first, the
    // deadline moves 450 ms later.
    ReadEvidence evidence = await_read_evidence(c, paste, *chord + bound, content);
    note_unconfirmed_paste(app.get<ClipboardMachinery>(), evidence, paste, ctx.session_id);
    // The claim comes second in the condition so that a delivered paste does not use it up.
    if (evidence.verdict == Verdict::MayNotHaveArrived && paste_check::claim_outcome_filing(*ctx.state))
        file_paste_check_outcome(app, ctx.session_id, ctx.row_id, evidence.state, bound);
    log_check_closed(c, evidence, *paste.chord);
}

}  // namespace inject
}  // namespace zelmapp
