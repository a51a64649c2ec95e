// Settling between deliveries and the restore at exit.
#include "base/guarded.h"
#include "delivery/clipboard_state.h"
#include "delivery/inject.h"
#include "delivery/inject_internal.h"
#include "delivery/restore.h"
#include "shell/app.h"
#include "shell/diag.h"

namespace zelmapp::inject {
namespace {

using clipboard::ReadRecord;
using platform::MonoTime;
using namespace std::chrono_literals;

// The longest single sleep between two looks at the clipboard's sequence number, which is polled
// here; a change may be noticed this much late.
constexpr auto SLICE = 20ms;

// A copy of the check state's fields taken under one lock, so a decision rests on values that
// belong together. It does not follow later changes; the loops take a new one each round.
struct PasteView {
    bool watched = false;
    uint64_t paste_id = 0;
    bool known = false;
    uint32_t after_write = 0;
    std::optional<MonoTime> chord;
    std::optional<MonoTime> window_end;
    bool chord_failed = false;
    bool outcome_filed = false;
    ContentOutcome content = ContentOutcome::NoContentVerdict;
};

PasteView view(PasteCheckState& st) {
    return Guarded(st).with([](auto& s) {
        return PasteView{s.watched,           s.paste_id,     s.sequence_known, s.sequence_after_write, s.chord_time,
                         s.repeat_window_end, s.chord_failed, s.outcome_filed,  s.content_outcome};
    });
}

// An unknown starting number or a present number of 0 counts as unchanged. With 41 recorded after
// the write, 43 gives true, while 41 or 0 gives false.
bool changed_since(App& app, const PasteView& v) {
    uint32_t seq = app.platform.clipboard.sequence_number();
    return v.known && seq != 0 && seq != v.after_write;
}

// Sleeps in slices until `until`, stopping early once the clipboard changed
// or `stop` holds.
void sleep_until_or(App& app, const PasteView& v, MonoTime until, const std::function<bool()>& stop) {
    // Each sleep ends at the nearer of `until` and one slice ahead: with 50 ms left it sleeps 20,
    // 20 and 10 ms.
    auto& clock = app.platform.clock;
    while (clock.now() < until && !changed_since(app, v) && !stop()) clock.sleep_until(std::min(until, clock.now() + SLICE));
}

// Waits on the watched paste until it is read or retired, the clipboard
// changed, or `until` passes.
void wait_for_read(App& app, const PasteView& v, MonoTime until) {
    auto& m = app.get<ClipboardMachinery>();
    auto& clock = app.platform.clock;
    std::unique_lock lock(m.watched_mu);
    // Call only with `watched_mu` held. It also turns false when another paste has taken the
    // watched place or none is watched.
    auto unread = [&] { return m.watched && m.watched->paste_id == v.paste_id && m.watched->read.kind == ReadRecord::Kind::NotYet; };
    while (unread() && clock.now() < until) {
        // The platform is asked without the lock, so a thread recording the read is not held up.
        // What changed meanwhile is caught by the predicate of the wait below.
        lock.unlock();
        bool changed = changed_since(app, v);
        lock.lock();
        if (changed) return;
        // Capped at one slice because a clipboard change is found by polling, while a recorded
        // read can end the wait at once.
        clock.wait_until(lock, m.watched_paste_changed, std::min(until, clock.now() + SLICE), [&] { return !unread(); });
    }
}

}  // namespace

// Blocks until the previous paste no longer needs the clipboard, and returns the time that took.
// Each `break` means there is nothing left to wait for; each `continue` starts again from a fresh
// `last_paste`, since another paste may have replaced it during the sleep.
platform::Duration await_paste_settled(App& app, uint8_t hint, uint64_t session_id) {
    auto& m = app.get<ClipboardMachinery>();
    auto& clock = app.platform.clock;
    const MonoTime start = clock.now();
    for (;;) {
        std::optional<LastPaste> last;
        last = Guarded(m, m.last_paste_mu).read(&ClipboardMachinery::last_paste);
        if (!last || !last->state) break;
        // With a hint of 0, a delivery of the same session follows its predecessor without
        // waiting.
        if (last->session_id == session_id && hint == 0) break;
        PasteView v = view(*last->state);
        if (!v.watched || !v.chord || changed_since(app, v)) break;
        MonoTime now = clock.now();
        // An open repeat window is waited out first. Clearing `repeat_window_end` ends the sleep
        // early, and the next round then goes on to the read.
        if (v.window_end && *v.window_end > now) {
            auto st = last->state;
            sleep_until_or(app, v, *v.window_end, [&] {
                return !Guarded(*st).read(&PasteCheckState::repeat_window_end);
            });
            continue;
        }
        // As long as the paste check waits: a new paste written before our
        // own page read the last one would be what that page pastes.
        MonoTime read_limit = *v.chord + read_bound(app, v.paste_id);
        // Empty when this paste is no longer the watched one; the in-flight record further down
        // then decides.
        auto live = Guarded(m, m.watched_mu).with([&](auto& s) {
            return s.watched && s.watched->paste_id == v.paste_id ? std::optional(s.watched->read) : std::nullopt;
        });
        if (live) {
            if (live->kind == ReadRecord::Kind::NotYet) {
                // A pending unconfirmed paste of that same session ends the wait instead of using
                // up the read limit.
                auto u = Guarded(m, m.unconfirmed_mu).read(&ClipboardMachinery::unconfirmed_paste);
                if (u.pending && u.session == last->session_id) break;
                if (now >= read_limit) break;
                wait_for_read(app, v, read_limit);
                continue;
            }
            // The target gets 200 ms after its read. A read at 1000 ms seen at 1120 ms sleeps
            // until 1200 ms, and the next round leaves the loop.
            if (live->kind == ReadRecord::Kind::Target) {
                if (now - live->at >= 200ms) break;
                sleep_until_or(app, v, live->at + 200ms, [] { return false; });
                continue;
            }
            // A read by something other than the target does not settle the paste, so the wait
            // runs to the limit unless the clipboard changes.
            if (now >= read_limit) break;
            sleep_until_or(app, v, read_limit, [] { return false; });
            continue;
        }
        auto in = clipboard::paste_in_flight(app, v.paste_id);
        // Without a live watch, only a recorded read by another or unidentified reader is a reason
        // to go on waiting.
        bool other = in.record && (in.record->kind == ReadRecord::Kind::Other || in.record->kind == ReadRecord::Kind::Unidentified);
        if (!other || now >= read_limit) break;
        sleep_until_or(app, v, read_limit, [] { return false; });
    }
    return clock.now() - start;
}

void restore_clipboard_before_exit(App& app) {
    auto& m = app.get<ClipboardMachinery>();
    auto& clock = app.platform.clock;
    // The budget for the whole exit restore, counted from entry, so time spent waiting for the
    // lock comes out of it.
    const MonoTime d = clock.now() + 2s;
    if (!m.clipboard_lock.try_lock_until(clock, clock.now() + 750ms)) {
        ZLOG_WARN(LOG, "inject: exiting without restoring the clipboard — a clipboard operation was still running");
        return;
    }
    // Handed on to restore_clipboard, which lets it go.
    ClipboardHold clipboard_hold(m.clipboard_lock, std::adopt_lock);
    std::optional<LastPaste> last;
    last = Guarded(m, m.last_paste_mu).read(&ClipboardMachinery::last_paste);
    // Equal serials mean no paste awaits a restore. On this return the destructor of
    // `clipboard_hold` lets the lock go.
    if (m.paste_serial.load() == m.restored_serial.load() || !last || !last->state) return;
    PasteView v = view(*last->state);
    // The waits below end at least 750 ms before `d`, which keeps time for the restore: counted
    // from entry, no later than 1250 ms of the 2000.
    if (v.watched && v.chord) {
        // Within the exit's own budget, our own page's read is waited for as
        // long as the paste check would: restored first, it would paste the
        // user's clipboard instead of the words.
        MonoTime limit = std::min(d - 750ms, *v.chord + read_bound(app, v.paste_id));
        auto st = last->state;
        // Ends when the window is cleared or the limit passes; reaching the window's own end time
        // is not enough.
        while (clock.now() < limit && Guarded(*st).read(&PasteCheckState::repeat_window_end)) {
            clock.sleep_until(std::min(limit, clock.now() + SLICE));
        }
        wait_for_read(app, v, limit);
        auto in = clipboard::paste_in_flight(app, v.paste_id);
        auto record = in.live ? in.live : in.record;
        // Read again because the content outcome may have arrived during the waits.
        PasteView now_v = view(*st);
        bool may_not = false;
        // The evidence is taken in order: a read by the target outweighs the content verdict,
        // which outweighs the other records. With neither, a missing, pending or unidentified read
        // leaves the paste in doubt.
        if (record && record->kind == ReadRecord::Kind::Target) may_not = false;
        else if (now_v.content == ContentOutcome::InControl) may_not = false;
        else if (now_v.content == ContentOutcome::NotInControl) may_not = true;
        else may_not = !record || record->kind == ReadRecord::Kind::NotYet || record->kind == ReadRecord::Kind::Unidentified;
        // The claim is attempted only when there is an outcome to file.
        if (may_not && paste_check::claim_outcome_filing(*st))
            file_paste_check_outcome(app, last->session_id, last->row_id, record);
    }
    uint64_t serial;
    {
        std::lock_guard s(m.saved_mu);
        // `fetch_add` returns the old value, hence the + 1: from 7, both the counter and `serial`
        // become 8.
        serial = m.paste_serial.fetch_add(1) + 1;
    }
    ZLOG_INFO(LOG, "inject: restoring the clipboard before exit");
    restore_clipboard(app, last->session_id, serial, std::nullopt, last->state, std::move(clipboard_hold), d);
}

}  // namespace zelmapp::inject
