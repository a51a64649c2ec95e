#include "delivery/paste_check.h"

#include <sodium/crypto_hash_sha256.h>

#include "base/utf16.h"
#include "delivery/clipboard_state.h"
#include "delivery/inject.h"
#include "powermode/focus.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "delivery/links.h"

namespace zelmapp {
namespace paste_check {
namespace {

using namespace std::chrono_literals;
constexpr auto TEXT_READ = 100ms;
constexpr auto PING = 250ms;
constexpr uint32_t MAX_TEXT = 65535;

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

uint32_t occurrences(const std::u16string& hay, const std::u16string& needle) {
    if (needle.empty()) return 0;
    uint32_t n = 0;
    for (std::size_t at = hay.find(needle); at != std::u16string::npos; at = hay.find(needle, at + needle.size())) ++n;
    return n;
}

uint32_t sat_add(uint32_t a, uint32_t b) { return a > UINT32_MAX - b ? UINT32_MAX : a + b; }

}  // namespace

std::optional<ControlSnapshot> read_control_text(App& app, platform::WindowId control, const std::string& pasted) {
    auto& desktop = app.platform.desktop;
    if (desktop.is_hung(control)) return std::nullopt;
    auto text = desktop.control_text(control, TEXT_READ);
    if (!text || text->size() > MAX_TEXT) return std::nullopt;
    auto sel = desktop.selection(control, TEXT_READ);
    if (!sel || sel->second < sel->first) return std::nullopt;
    ControlSnapshot snap;
    std::vector<uint8_t> bytes = utf16::to_le_bytes(*text);
    crypto_hash_sha256(snap.digest.data(), bytes.data(), bytes.size());
    snap.sel_start = sel->first;
    snap.sel_end = sel->second;
    snap.length = static_cast<uint32_t>(text->size());
    // Unpaired surrogates become U+FFFD before the line-break rule.
    std::u16string control_norm = normalised(utf16::from_utf8(utf16::to_utf8(*text)));
    std::u16string pasted_norm = normalised(utf16::from_utf8(pasted));
    snap.occurrences = occurrences(control_norm, pasted_norm);
    snap.pasted_length = static_cast<uint32_t>(pasted_norm.size());
    return snap;
}

SnapshotChange compare_snapshots(const ControlSnapshot& before, const std::optional<ControlSnapshot>& after) {
    if (!after) return SnapshotChange::Unreadable;
    if (after->length != before.length || after->occurrences != before.occurrences) {
        if (after->occurrences <= before.occurrences) return SnapshotChange::ChangedOtherwise;
        uint32_t selected = before.sel_end > before.sel_start ? before.sel_end - before.sel_start : 0;
        return sat_add(after->length, selected) >= sat_add(before.length, before.pasted_length)
                   ? SnapshotChange::Arrived
                   : SnapshotChange::ChangedOtherwise;
    }
    if (after->pasted_length == before.pasted_length && after->digest == before.digest &&
        after->sel_start == before.sel_start && after->sel_end == before.sel_end)
        return SnapshotChange::Unchanged;
    return SnapshotChange::ChangedOtherwise;
}

bool window_process(App& app, const CheckedControl& c) {
    auto& desktop = app.platform.desktop;
    auto a = desktop.process_id(c.control);
    auto b = desktop.process_id(c.window);
    return a && b && *a != 0 && *b != 0 && *a == c.control_pid && *b == c.window_pid;
}

bool control_alive(App& app, const CheckedControl& c) {
    auto& desktop = app.platform.desktop;
    if (!window_process(app, c)) return false;
    if (!desktop.ping(c.control, PING) || !desktop.ping(c.window, PING)) return false;
    app.platform.clock.sleep_for(30ms);
    if (!window_process(app, c)) return false;
    return desktop.ping(c.control, PING) && desktop.ping(c.window, PING);
}

bool same_control(App& app, platform::WindowId control, platform::WindowId window) {
    if (app.platform.desktop.foreground_window() != window) return false;
    auto f = powermode::focused_window(app, window);
    if (f.state != powermode::GuiState::Read || f.focus.value_or(0) != control) return false;
    return f.caret.value_or(control) == control;
}

}  // namespace paste_check

namespace inject {
namespace {

using clipboard::ReadRecord;
using paste_check::SnapshotChange;
using platform::MonoTime;
using namespace std::chrono_literals;

enum class Summary : uint8_t { NotRun, TargetRead, InControlFirst, NotSentAgain, InControlSecond, StillMissing, Undecided };
enum class Verdict : uint8_t { None, CountedDelivered, MayNotHaveArrived };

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

struct Check {
    RestoreContext& ctx;
    App& app;
    ClipboardMachinery& m;
    Summary summary = Summary::NotRun;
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
                if (seq != 0 && seq != after_write) return;
            }
            clock.wait_until(lock, m.WATCHED_PASTE_CHANGED, std::min(deadline, now + 20ms), [&] {
                return !m.watched || m.watched->paste_id != paste_id || m.watched->read.kind != ReadRecord::Kind::NotYet;
            });
        }
    }
    std::optional<int> repeat_block(const CheckedControl& checked, bool known, uint32_t after_write) {
        auto& clock = app.platform.clock;
        std::lock_guard lock(ctx.state->mu);
        auto end = ctx.state->repeat_window_end;
        if (!end || !(clock.now() + 100ms < *end)) return 0;
        if (app.get<DeliveryLinks>().current_session(app) != ctx.session_id) return 1;
        if (app.get<DeliveryLinks>().is_session_cancelled(app, ctx.session_id)) return 2;
        if (m.PASTE_SERIAL.load() != ctx.serial) return 3;
        uint32_t seq = app.platform.clipboard.sequence_number();
        if (seq == 0 || !known || seq != after_write) return 4;
        if (!ctx.arm->target_probe || !ctx.arm->target_probe()) return 5;
        if (!paste_check::same_control(app, checked.control, checked.window)) return 6;
        if (win_key_down(app).any()) return 7;
        return std::nullopt;
    }

    void content_check(MonoTime chord, uint64_t paste_id, bool known, uint32_t after_write, const CheckedControl& checked) {
        auto& clock = app.platform.clock;
        read_wait(paste_id, chord + 400ms, known, after_write);
        if (auto r = read_state(paste_id); r && r->kind == ReadRecord::Kind::Target) {
            summary = Summary::TargetRead;
            return;
        }
        clock.sleep_until(chord + 400ms);
        if (!paste_check::window_process(app, checked)) return undecided_logged(8);
        if (!paste_check::control_alive(app, checked)) return undecided_logged(9);
        if (!app.get<DeliveryLinks>().try_lock_session_gate(app, 100ms)) return undecided_logged(10);
        if (!m.CLIPBOARD_LOCK.try_lock_until(clock, clock.now() + 100ms)) {
            app.get<DeliveryLinks>().unlock_session_gate(app);
            return undecided_logged(11);
        }
        auto release = [&] {
            m.CLIPBOARD_LOCK.unlock();
            app.get<DeliveryLinks>().unlock_session_gate(app);
        };
        if (!paste_check::window_process(app, checked)) {
            release();
            return undecided_logged(8);
        }
        auto after = paste_check::read_control_text(app, checked.control, ctx.arm->pasted_text);
        read_ms = ms_between(chord, clock.now());
        SnapshotChange change = paste_check::compare_snapshots(checked.before, after);
        auto read = read_state(paste_id);
        uint32_t seq = app.platform.clipboard.sequence_number();
        bool on_clipboard = seq != 0 && known && seq == after_write && read && read->kind != ReadRecord::Kind::Target;
        switch (change) {
            case SnapshotChange::Arrived:
                if (m.PASTE_SERIAL.load() == ctx.serial) summary = Summary::InControlFirst;
                else undecided(12);
                return release();
            case SnapshotChange::ChangedOtherwise: undecided(13); return release();
            case SnapshotChange::Unreadable: undecided(14); return release();
            case SnapshotChange::Unchanged: break;
        }
        if (!on_clipboard) {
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
        second_chord(chord, known, after_write, checked, release);
    }

    template <class Release>
    void second_chord(MonoTime chord, bool known, uint32_t after_write, const CheckedControl& checked, Release release) {
        auto& clock = app.platform.clock;
        second = true;
        ZLOG_INFO(LOG, "inject: the pasted text did not arrive in {} ms — sending the chord once more",
                  ms_between(chord, clock.now()));
        std::optional<MonoTime> second_time;
        auto steady = [&] {
            uint32_t seq = app.platform.clipboard.sequence_number();
            return ctx.arm->target_probe && ctx.arm->target_probe() &&
                   paste_check::same_control(app, checked.control, checked.window) && seq != 0 && known &&
                   seq == after_write;
        };
        auto probe_a = [&] {
            std::optional<MonoTime> end;
            {
                std::lock_guard lock(ctx.state->mu);
                end = ctx.state->repeat_window_end;
            }
            if (!steady() || !end || !(clock.now() < *end)) return false;
            second_time = clock.now();
            return true;
        };
        auto probe_b = [&] {
            std::lock_guard lock(ctx.state->mu);
            ctx.state->chord_time = second_time;
            if (second_time) ctx.state->repeat_window_end = *second_time + CHECK_WINDOW;
            return true;
        };
        SendOutcome out = send_paste_chord(app, steady, probe_a, probe_b);
        release();
        if (out.kind == SendOutcome::Kind::TargetChanged) {
            ZLOG_INFO(LOG, "inject: the second chord was not sent — the target or the clipboard moved");
            summary = Summary::NotSentAgain;
            reason = 18;
            return;
        }
        if (out.kind == SendOutcome::Kind::Failed) {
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
        if (after->occurrences >= sat_twice(checked.before.occurrences))
            ZLOG_WARN(LOG, "inject: the pasted text is in the control twice after the second chord");
        switch (paste_check::compare_snapshots(checked.before, after)) {
            case SnapshotChange::Unchanged: summary = Summary::StillMissing; return;
            case SnapshotChange::Arrived:
                if (m.PASTE_SERIAL.load() == ctx.serial) summary = Summary::InControlSecond;
                else undecided(12);
                return;
            case SnapshotChange::ChangedOtherwise: return undecided(13);
            case SnapshotChange::Unreadable: return undecided(14);
        }
    }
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
        default: return ContentOutcome::NoContentVerdict;
    }
}

}  // namespace

void check_paste(RestoreContext& ctx) {
    App& app = *ctx.app;
    auto& m = app.get<ClipboardMachinery>();
    auto& clock = app.platform.clock;
    bool watched, armed, known;
    uint64_t paste_id;
    uint32_t after_write;
    std::optional<MonoTime> chord;
    CheckedControl checked;
    {
        std::lock_guard lock(ctx.state->mu);
        watched = ctx.state->watched;
        paste_id = ctx.state->paste_id;
        chord = ctx.state->chord_time;
        armed = ctx.state->content_armed;
        known = ctx.state->sequence_known;
        after_write = ctx.state->sequence_after_write;
        checked = ctx.state->checked;
    }
    if (!watched || !chord) return;
    const MonoTime first_chord = *chord;
    Check c{ctx, app, m};
    if (ctx.arm && armed) c.content_check(*chord, paste_id, known, after_write, checked);

    // Close the content check.
    Verdict content = Verdict::None;
    {
        std::lock_guard lock(ctx.state->mu);
        ctx.state->repeat_window_end.reset();
        ctx.state->content_armed = false;
        ctx.state->content_outcome = content_outcome_of(c.summary);
        chord = ctx.state->chord_time;
    }
    if (c.summary == Summary::InControlFirst || c.summary == Summary::InControlSecond) content = Verdict::CountedDelivered;
    if (c.summary == Summary::NotSentAgain || c.summary == Summary::StillMissing) content = Verdict::MayNotHaveArrived;
    if (!chord) return;

    // The read evidence.
    const platform::Duration bound = read_bound(app, paste_id);
    MonoTime deadline = *chord + bound;
    Verdict final_verdict = Verdict::None;
    bool from_content = false;
    std::optional<ReadRecord> state;
    bool passed = false;
    uint32_t seq = 0;
    for (;;) {
        c.read_wait(paste_id, deadline, known, after_write);
        passed = clock.now() >= deadline;
        auto in = clipboard::paste_in_flight(app, paste_id);
        state = in.live ? in.live : in.record;
        seq = app.platform.clipboard.sequence_number();
        Verdict read_verdict = Verdict::None;
        if (in.live) {
            switch (in.live->kind) {
                case ReadRecord::Kind::Target:
                case ReadRecord::Kind::Other: read_verdict = Verdict::CountedDelivered; break;
                case ReadRecord::Kind::Unidentified: read_verdict = Verdict::MayNotHaveArrived; break;
                case ReadRecord::Kind::NotYet:
                    if (passed || (known && seq != 0 && seq != after_write)) read_verdict = Verdict::MayNotHaveArrived;
                    break;
            }
        } else {
            bool taken = in.record && (in.record->kind == ReadRecord::Kind::Target || in.record->kind == ReadRecord::Kind::Other);
            read_verdict = taken ? Verdict::CountedDelivered : Verdict::MayNotHaveArrived;
        }
        bool target_read = state && state->kind == ReadRecord::Kind::Target;
        if (content != Verdict::None && !target_read) {
            final_verdict = content;
            from_content = true;
        } else {
            final_verdict = read_verdict;
        }
        if (final_verdict != Verdict::None) break;
    }
    {
        std::lock_guard lock(m.unconfirmed_mu);
        auto& u = m.UNCONFIRMED_PASTE;
        bool not_yet = state && state->kind == ReadRecord::Kind::NotYet;
        if (final_verdict == Verdict::MayNotHaveArrived && not_yet && passed && seq != 0 && known && seq == after_write) {
            u = UnconfirmedPaste{true, ctx.session_id};
        } else if (final_verdict == Verdict::CountedDelivered && state && state->kind == ReadRecord::Kind::Target &&
                   u.pending && u.session == ctx.session_id) {
            u.pending = false;
        }
    }
    if (final_verdict == Verdict::MayNotHaveArrived) {
        bool file = false;
        {
            std::lock_guard lock(ctx.state->mu);
            file = !ctx.state->chord_failed && !ctx.state->outcome_filed;
            if (file) ctx.state->outcome_filed = true;
        }
        if (file) file_paste_check_outcome(app, ctx.session_id, ctx.row_id, state, bound);
    }
    if (auto line = explain_clipboard_reader(state, first_chord)) ZLOG_INFO(LOG, "{}", *line);
    if (from_content) {
        ZLOG_INFO(LOG, "{}", final_verdict == Verdict::CountedDelivered
                                 ? "inject: the pasted text is in the control — counted as delivered"
                                 : "inject: the pasted text is not in the control — may not have arrived");
    }
    if (c.summary != Summary::NotRun) {
        ZLOG_INFO(LOG, "inject: paste check closed — {} — {}, decided by {}", c.summary_sentence(),
                  final_verdict == Verdict::CountedDelivered ? "counted as delivered" : "may not have arrived",
                  from_content ? "the control's text" : "the read evidence");
    }
}

}  // namespace inject
}  // namespace zelmapp
