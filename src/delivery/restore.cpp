// The restore after a paste: on its own thread, once the target had time to
// read, the user's saved clipboard text goes back (or the clipboard is
// emptied); a copy somebody made meanwhile is left alone.
#include "base/guarded.h"
#include "delivery/clipboard_lane.h"
#include "delivery/clipboard_state.h"
#include "delivery/inject_internal.h"
#include "delivery/links.h"
#include "delivery/restore.h"
#include "shell/app.h"
#include "shell/diag.h"

namespace zelmapp {

void RestoreGuard::release() {
    if (!ctx_) return;
    RestoreContext ctx = std::move(*ctx_);
    ctx_.reset();
    inject::spawn_clip_restore(std::move(ctx), std::move(paste_hold_));
}

namespace inject {
namespace {

using clipboard::ClipboardError;
using clipboard::ReadRecord;
using platform::MonoTime;
using namespace std::chrono_literals;

constexpr auto RETRY_PAUSE = 150ms;
constexpr int WRITE_ATTEMPTS = 3;

bool read_by_someone(const clipboard::InFlight& in) {
    auto taken = [](const std::optional<ReadRecord>& r) {
        return r && (r->kind == ReadRecord::Kind::Target || r->kind == ReadRecord::Kind::Other);
    };
    return taken(in.live) || taken(in.record);
}

// The put-back or emptying, tried up to three times 150 ms apart while
// the failure is a transient one.
std::expected<void, ClipboardError> write_with_retries(App& app, std::optional<MonoTime> deadline,
                                                       const std::optional<std::string>& text, bool check,
                                                       uint32_t expected) {
    std::expected<void, ClipboardError> result;
    for (int attempt = 1; attempt <= WRITE_ATTEMPTS; ++attempt) {
        result = write_saved_clipboard(app, deadline, text, check, expected);
        if (result) return result;
        auto kind = result.error().kind;
        if (kind != ClipboardError::Kind::Failed && kind != ClipboardError::Kind::FailedAfterEmpty) return result;
        if (kind == ClipboardError::Kind::FailedAfterEmpty && result.error().sequence) {
            check = true;
            expected = *result.error().sequence;
        }
        if (attempt == WRITE_ATTEMPTS) break;
        if (deadline && !(app.platform.clock.now() + RETRY_PAUSE < *deadline)) break;
        app.platform.clock.sleep_for(RETRY_PAUSE);
    }
    return result;
}

// The paste as the restore found it: the saved clipboard it took over and
// what the paste wrote.
struct PasteAtRestore {
    std::optional<std::string> saved;
    bool known = false;
    bool watched = false;
    uint32_t after_write = 0;
    uint64_t paste_id = 0;
    uint8_t stage = 0;  // PasteCheckState::write_stage
};

// Takes the saved clipboard over for this paste; none when a newer paste has
// taken the clipboard over since (that paste's restore puts it back).
std::optional<PasteAtRestore> take_saved_clipboard(App& app, uint64_t serial, PasteCheckState& state) {
    auto& m = app.get<ClipboardMachinery>();
    std::lock_guard s(m.saved_mu);
    if (m.paste_serial.load() != serial) {
        if (Guarded(state).read(&PasteCheckState::write_stage) == WRITE_ABANDONED &&
            !clipboard_lane::queue_detached(app, clipboard_lane::Job{clipboard_lane::Job::Kind::Forget})) {
            ZLOG_WARN(clipboard::LOG, "clipboard: could not queue forgetting an abandoned paste write");
        }
        return std::nullopt;
    }
    m.restored_serial.store(serial);
    PasteAtRestore paste = Guarded(state).with([](auto& st) {
        return PasteAtRestore{std::nullopt, st.sequence_known, st.watched, st.sequence_after_write, st.paste_id,
                              st.write_stage};
    });
    paste.saved = std::exchange(m.saved_clipboard, std::nullopt);
    return paste;
}

enum class Decision : uint8_t { NotWritten, PutBackLater, Superseded, StillOurs };

// Whether the clipboard still holds this paste's text; where the sequence
// number cannot tell, the text on it is compared with the one written.
Decision decide(App& app, const PasteAtRestore& paste, std::optional<MonoTime> deadline) {
    auto& m = app.get<ClipboardMachinery>();
    if (paste.stage == WRITE_NEVER_REACHED) return Decision::NotWritten;
    if (paste.stage == WRITE_ABANDONED) return Decision::PutBackLater;
    uint32_t now_seq = app.platform.clipboard.sequence_number();
    if (paste.known && now_seq != 0) return now_seq == paste.after_write ? Decision::StillOurs : Decision::Superseded;
    platform::Duration wait = CLIPBOARD_WAIT;
    if (deadline) wait = std::clamp<platform::Duration>(*deadline - app.platform.clock.now(), platform::Duration::zero(), wait);
    auto read = clipboard::read_contents(app, wait);
    auto written = Guarded(m, m.written_mu).read(&ClipboardMachinery::written_text);
    if (read && read->text && written && *read->text != *written) return Decision::Superseded;
    return Decision::StillOurs;
}

// The text the paste wrote becomes the one left on the clipboard, until the
// restore has settled it.
void hand_written_text_on(ClipboardMachinery& m) {
    std::lock_guard w(m.written_mu);
    std::lock_guard l(m.left_mu);
    if (m.written_text) m.left_on_clipboard = std::exchange(m.written_text, std::nullopt);
}

// The saved text put back, or the clipboard emptied when there is none or it
// could not go back; a copy made meanwhile is left.
RestoreOutcome put_back_or_empty(App& app, const std::optional<std::string>& saved, uint32_t after_write,
                                 std::optional<MonoTime> deadline) {
    if (saved) {
        auto put = write_with_retries(app, deadline, saved, true, after_write);
        if (put) return RestoreOutcome{RestoreOutcomeKind::Restored};
        if (put.error().kind == ClipboardError::Kind::Changed) {
            ZLOG_INFO(LOG, "inject: somebody copied just before the clipboard was put back — their copy was left");
            return RestoreOutcome{RestoreOutcomeKind::Superseded};
        }
    }
    auto cleared = write_with_retries(app, deadline, std::nullopt, true, after_write);
    if (cleared) {
        return RestoreOutcome{saved ? RestoreOutcomeKind::ClearedAfterFailedRestore
                                    : RestoreOutcomeKind::ClearedNothingToRestore};
    }
    if (cleared.error().kind == ClipboardError::Kind::Changed) {
        ZLOG_INFO(LOG, "inject: somebody copied just before the clipboard was cleared — their copy was left");
        return RestoreOutcome{RestoreOutcomeKind::Superseded};
    }
    return RestoreOutcome{RestoreOutcomeKind::Stranded, saved.has_value()};
}

RestoreOutcome carry_out(App& app, Decision decision, const PasteAtRestore& paste, std::optional<MonoTime> deadline) {
    switch (decision) {
        case Decision::NotWritten: return RestoreOutcome{RestoreOutcomeKind::NotWritten};
        case Decision::Superseded: return RestoreOutcome{RestoreOutcomeKind::Superseded};
        case Decision::PutBackLater: {
            clipboard_lane::Job job{clipboard_lane::Job::Kind::PutBack};
            job.text = paste.saved;
            if (!clipboard_lane::queue_detached(app, std::move(job)))
                ZLOG_WARN(LOG, "inject: could not queue putting the clipboard back after an abandoned paste");
            return RestoreOutcome{RestoreOutcomeKind::PutBackDeferred};
        }
        case Decision::StillOurs: break;
    }
    return put_back_or_empty(app, paste.saved, paste.after_write, deadline);
}

// Forgets the text left on the clipboard once the restore settled it, and
// retires the watched paste.
void settle_records(ClipboardMachinery& m, const RestoreOutcome& outcome, const PasteAtRestore& paste) {
    if (outcome.kind != RestoreOutcomeKind::Stranded && outcome.kind != RestoreOutcomeKind::NotWritten &&
        outcome.kind != RestoreOutcomeKind::PutBackDeferred) {
        Guarded(m, m.left_mu).with([](auto& s) { s.left_on_clipboard.reset(); });
    }
    if (!paste.watched) return;
    std::lock_guard lock(m.watched_mu);
    if (m.watched && m.watched->paste_id == paste.paste_id) clipboard::retire_watched_paste(m);
}

constexpr std::string_view CLEARED_SENTENCE =
    "Could not put your previous clipboard back after dictating, so the clipboard was cleared. Your dictated text is "
    "not on it.";
constexpr std::string_view STRANDED_SAVED_SENTENCE =
    "Could not restore or clear the clipboard after dictating. Your dictated text may still be on it — copy anything "
    "else to replace it.";
constexpr std::string_view STRANDED_SENTENCE =
    "Could not clear the clipboard after dictating. Your dictated text may still be on it — copy anything else to "
    "replace it.";

void report_restore_outcome(App& app, uint64_t session_id, const RestoreOutcome& outcome) {
    std::optional<std::string_view> sentence;
    if (outcome.kind == RestoreOutcomeKind::ClearedAfterFailedRestore) sentence = CLEARED_SENTENCE;
    else if (outcome.kind == RestoreOutcomeKind::Stranded)
        sentence = outcome.had_saved_content ? STRANDED_SAVED_SENTENCE : STRANDED_SENTENCE;
    if (!sentence) {
        ZLOG_DEBUG(LOG, "inject: clipboard cleanup finished ({})", restore_outcome_name(outcome.kind));
        return;
    }
    ZLOG_WARN(LOG, "inject: {}", *sentence);
    app.get<DeliveryLinks>().file_error_row(app, session_id, std::string(*sentence));
}

// A paste the check never looked at (no restore thread could start) still
// files that it may not have arrived, once.
void report_unchecked_paste(RestoreContext& ctx, const std::optional<ReadRecord>& read) {
    App& app = *ctx.app;
    auto chord = Guarded(*ctx.state).read(&PasteCheckState::chord_time);
    if (paste_check::claim_outcome_filing(*ctx.state)) {
        if (!read || read->kind == ReadRecord::Kind::NotYet)
            ZLOG_INFO(LOG, "inject: nothing read the pasted text before it left the clipboard or {} ms passed",
                      std::chrono::duration_cast<std::chrono::milliseconds>(READ_BOUND).count());
        auto kind = worker::DeliveryFailure::DeliveryUnanswered;
        auto report = app.get<DeliveryLinks>().record_outcome(app, ctx.session_id, kind,
                                             ctx.row_id.empty() ? std::nullopt : std::optional(ctx.row_id),
                                             std::string(UNANSWERED_SENTENCE));
        app.get<DeliveryLinks>().push_report(app, std::move(report));
        app.get<DeliveryLinks>().spawn_session_report(app);
        if (auto card = worker::recovery_card(kind)) {
            app.get<DeliveryLinks>().set_pending(app, DeliveryNotice{std::string(UNANSWERED_SENTENCE), card->headline,
                                                            card->detail, card->fault, ctx.row_id});
            // The notice logs its own failure to start a thread; it stays pending.
            (void)app.get<DeliveryLinks>().announce(app);
        }
    }
    if (chord) {
        if (auto line = explain_clipboard_reader(read, chord)) ZLOG_INFO(LOG, "{}", *line);
    }
}


// Returns once the target had time to read the paste, the clipboard moved
// on, or a newer paste took over.
void await_restore_deadline(RestoreContext& ctx) {
    App& app = *ctx.app;
    auto& m = app.get<ClipboardMachinery>();
    auto& clock = app.platform.clock;
    const MonoTime start = clock.now();
    if (m.paste_serial.load() != ctx.serial) return;
    for (;;) {
        auto [watched, paste_id, chord, known, after_write] = Guarded(*ctx.state).with([](auto& s) {
            return std::tuple{s.watched, s.paste_id, s.chord_time, s.sequence_known, s.sequence_after_write};
        });
        ReadRecord read{ReadRecord::Kind::Other};
        platform::Duration bound = READ_BOUND;
        if (watched) {
            std::tie(read, bound) = Guarded(m, m.watched_mu).with([&, id = paste_id](auto& s) {
                if (!s.watched || s.watched->paste_id != id) return std::pair{read, bound};
                return std::pair{s.watched->read, s.watched->targets.own_window ? OWN_WINDOW_READ_BOUND : bound};
            });
        }
        uint32_t seq = app.platform.clipboard.sequence_number();
        MonoTime now = clock.now();
        if (!chord) return;
        if (known && seq != 0 && seq != after_write) return;
        MonoTime due;
        if (!watched) due = *chord + 500ms;
        else if (read.kind == ReadRecord::Kind::Target) due = read.at + 200ms;
        else due = *chord + bound;
        if (now >= due) return;
        if (now - start >= bound + 500ms) {
            ZLOG_WARN(LOG, "inject: the clipboard restore waited past its own deadline — restoring now");
            return;
        }
        clock.sleep_until(std::min({now + 20ms, due, start + bound + 500ms}));
        if (m.paste_serial.load() != ctx.serial) return;
    }
}

// The restore, with the clipboard lock taken again for its writes.
void restore_after_check(RestoreContext& ctx) {
    Guarded(*ctx.state).with([](auto& s) {
        s.repeat_window_end.reset();
        s.content_armed = false;
    });
    std::optional<DeliveryHold> guard;
    if (ctx.guard_slot) {
        auto& slot = *ctx.guard_slot;
        guard = Guarded(slot, slot.first).with([](auto& s) { return std::exchange(s.second, std::nullopt); });
    }
    ClipboardHold clipboard_hold(ctx.app->get<ClipboardMachinery>().clipboard_lock);
    restore_clipboard(*ctx.app, ctx.session_id, ctx.serial, std::move(guard), ctx.state, std::move(clipboard_hold),
                      std::nullopt);
}

// The restore thread: the check, the wait for the target's read, the restore.
void clip_restore_main(RestoreContext& ctx) {
    check_paste(ctx);
    await_restore_deadline(ctx);
    restore_after_check(ctx);
    ctx.state.reset();
}

}  // namespace

std::string_view restore_outcome_name(RestoreOutcomeKind kind) {
    switch (kind) {
        case RestoreOutcomeKind::Restored: return "Restored";
        case RestoreOutcomeKind::ClearedNothingToRestore: return "ClearedNothingToRestore";
        case RestoreOutcomeKind::ClearedAfterFailedRestore: return "ClearedAfterFailedRestore";
        case RestoreOutcomeKind::Stranded: return "Stranded";
        case RestoreOutcomeKind::Superseded: return "Superseded";
        case RestoreOutcomeKind::NotWritten: return "NotWritten";
        case RestoreOutcomeKind::PutBackDeferred: return "PutBackDeferred";
    }
    return "";
}

void spawn_clip_restore(RestoreContext ctx, ClipboardHold paste_hold) {
    App& app = *ctx.app;
    auto& m = app.get<ClipboardMachinery>();
    paste_hold.unlock();
    auto shared = std::make_shared<RestoreContext>(std::move(ctx));
    {
        // With none running, every thread kept here has ended (or is ending):
        // joined now, not at the program's end, so each paste's thread is
        // gone with its stack before the next one starts.
        std::lock_guard lock(m.restores_mu);
        if (m.restores_running.load() == 0) {
            for (auto& ended : m.restores) ended->join();
            m.restores.clear();
        }
    }
    m.restores_running.fetch_add(1);
    auto spawned = app.platform.threads.spawn("zelmapp-clip-restore", 0, [shared, &m] {
        clip_restore_main(*shared);
        m.restores_running.fetch_sub(1);
    });
    if (spawned) {
        std::lock_guard lock(m.restores_mu);
        m.restores.push_back(std::move(*spawned));
        return;
    }
    m.restores_running.fetch_sub(1);
    ZLOG_WARN(LOG, "inject: could not spawn the clipboard-restore thread ({}) — restoring inline", spawned.error().message);
    RestoreContext& c = *shared;
    auto [watched, chord, paste_id] = Guarded(*c.state).with(
        [](auto& s) { return std::tuple{s.watched, s.chord_time.has_value(), s.paste_id}; });
    if (watched && chord) {
        auto in = clipboard::paste_in_flight(app, paste_id);
        if (!read_by_someone(in)) report_unchecked_paste(c, in.live ? in.live : in.record);
    }
    restore_after_check(c);
}

void restore_clipboard(App& app, uint64_t session_id, uint64_t serial, std::optional<DeliveryHold> guard,
                       const std::shared_ptr<PasteCheckState>& state, ClipboardHold clipboard_hold,
                       std::optional<MonoTime> deadline) {
    auto& m = app.get<ClipboardMachinery>();
    auto paste = take_saved_clipboard(app, serial, *state);
    if (!paste) {
        clipboard_hold.unlock();
        return;  // the guard goes last, with this scope
    }
    Decision decision = decide(app, *paste, deadline);
    hand_written_text_on(m);
    m.lossy_notice_shown.store(false);
    RestoreOutcome outcome = carry_out(app, decision, *paste, deadline);
    settle_records(m, outcome, *paste);
    clipboard_hold.unlock();
    report_restore_outcome(app, session_id, outcome);
    guard.reset();
}

}  // namespace inject
}  // namespace zelmapp
