// The restore after a paste: on its own thread, once the target had time to
// read, the user's saved clipboard text goes back (or the clipboard is
// emptied); a copy somebody made meanwhile is left alone.
#include "base/guarded.h"
#include "delivery/clipboard_lane.h"
#include "delivery/clipboard_state.h"
#include "delivery/inject.h"
#include "delivery/links.h"
#include "delivery/paste_check.h"
#include "shell/app.h"
#include "shell/diag.h"

namespace zelmapp {

void RestoreGuard::release() {
    if (!ctx_) return;
    RestoreContext ctx = std::move(*ctx_);
    ctx_.reset();
    inject::spawn_clip_restore(std::move(ctx));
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

void spawn_clip_restore(RestoreContext ctx) {
    App& app = *ctx.app;
    auto& m = app.get<ClipboardMachinery>();
    ctx.clipboard_hold.unlock();  // taken by paste_text; the restore thread takes it again to write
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
    bool watched;
    bool chord;
    uint64_t paste_id;
    {
        std::lock_guard lock(c.state->mu);
        watched = c.state->watched;
        chord = c.state->chord_time.has_value();
        paste_id = c.state->paste_id;
    }
    if (watched && chord) {
        auto in = clipboard::paste_in_flight(app, paste_id);
        if (!read_by_someone(in)) report_unchecked_paste(c, in.live ? in.live : in.record);
    }
    restore_after_check(c);
}

void clip_restore_main(RestoreContext& ctx) {
    check_paste(ctx);
    await_restore_deadline(ctx);
    restore_after_check(ctx);
    ctx.state.reset();
}

void await_restore_deadline(RestoreContext& ctx) {
    App& app = *ctx.app;
    auto& m = app.get<ClipboardMachinery>();
    auto& clock = app.platform.clock;
    const MonoTime start = clock.now();
    if (m.PASTE_SERIAL.load() != ctx.serial) return;
    for (;;) {
        bool watched;
        uint64_t paste_id;
        std::optional<MonoTime> chord;
        bool known;
        uint32_t after_write;
        {
            std::lock_guard lock(ctx.state->mu);
            watched = ctx.state->watched;
            paste_id = ctx.state->paste_id;
            chord = ctx.state->chord_time;
            known = ctx.state->sequence_known;
            after_write = ctx.state->sequence_after_write;
        }
        ReadRecord read{ReadRecord::Kind::Other};
        platform::Duration bound = READ_BOUND;
        if (watched) {
            std::lock_guard lock(m.watched_mu);
            if (m.watched && m.watched->paste_id == paste_id) {
                read = m.watched->read;
                if (m.watched->targets.own_window) bound = OWN_WINDOW_READ_BOUND;
            }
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
        if (m.PASTE_SERIAL.load() != ctx.serial) return;
    }
}

void restore_after_check(RestoreContext& ctx) {
    {
        std::lock_guard lock(ctx.state->mu);
        ctx.state->repeat_window_end.reset();
        ctx.state->content_armed = false;
    }
    std::optional<DeliveryHold> guard;
    if (ctx.guard_slot) {
        std::lock_guard lock(ctx.guard_slot->first);
        guard = std::move(ctx.guard_slot->second);
        ctx.guard_slot->second.reset();
    }
    ClipboardHold clipboard_hold(ctx.app->get<ClipboardMachinery>().CLIPBOARD_LOCK);
    restore_clipboard(*ctx.app, ctx.session_id, ctx.serial, std::move(guard), ctx.state, std::move(clipboard_hold),
                      std::nullopt);
}

void restore_clipboard(App& app, uint64_t session_id, uint64_t serial, std::optional<DeliveryHold> guard,
                       const std::shared_ptr<PasteCheckState>& state, ClipboardHold clipboard_hold,
                       std::optional<MonoTime> deadline) {
    auto& m = app.get<ClipboardMachinery>();
    auto& clock = app.platform.clock;
    std::optional<std::string> saved;
    bool known, watched;
    uint32_t after_write;
    uint64_t paste_id;
    uint8_t stage;
    {
        std::unique_lock s(m.saved_mu);
        if (m.PASTE_SERIAL.load() != serial) {
            uint8_t st;
            {
                std::lock_guard lock(state->mu);
                st = state->write_stage;
            }
            if (st == 2 && !clipboard_lane::queue_detached(app, clipboard_lane::Job{clipboard_lane::Job::Kind::Forget})) {
                ZLOG_WARN(clipboard::LOG, "clipboard: could not queue forgetting an abandoned paste write");
            }
            s.unlock();
            clipboard_hold.unlock();
            return;  // the guard goes last, with this scope
        }
        m.RESTORED_SERIAL.store(serial);
        saved = std::exchange(m.SAVED_CLIPBOARD, std::nullopt);
        std::lock_guard lock(state->mu);
        known = state->sequence_known;
        after_write = state->sequence_after_write;
        watched = state->watched;
        paste_id = state->paste_id;
        stage = state->write_stage;
    }

    enum class Decision { NotWritten, PutBackLater, Superseded, StillOurs } decision = Decision::StillOurs;
    if (stage == 1) {
        decision = Decision::NotWritten;
    } else if (stage == 2) {
        decision = Decision::PutBackLater;
    } else {
        uint32_t now_seq = app.platform.clipboard.sequence_number();
        if (known && now_seq != 0) {
            decision = now_seq == after_write ? Decision::StillOurs : Decision::Superseded;
        } else {
            platform::Duration wait = CLIPBOARD_WAIT;
            if (deadline) wait = std::clamp<platform::Duration>(*deadline - clock.now(), platform::Duration::zero(), wait);
            auto read = clipboard::read_contents(app, wait);
            std::optional<std::string> written;
            written = Guarded(m, m.written_mu).read(&ClipboardMachinery::WRITTEN_TEXT);
            if (read && read->text && written && *read->text != *written) decision = Decision::Superseded;
        }
    }
    {
        std::lock_guard w(m.written_mu);
        std::lock_guard l(m.left_mu);
        if (m.WRITTEN_TEXT) m.LEFT_ON_CLIPBOARD = std::exchange(m.WRITTEN_TEXT, std::nullopt);
    }
    m.lossy_notice_shown.store(false);

    RestoreOutcome outcome;
    switch (decision) {
        case Decision::NotWritten: outcome.kind = RestoreOutcomeKind::NotWritten; break;
        case Decision::Superseded: outcome.kind = RestoreOutcomeKind::Superseded; break;
        case Decision::PutBackLater: {
            clipboard_lane::Job job{clipboard_lane::Job::Kind::PutBack};
            job.text = saved;
            if (!clipboard_lane::queue_detached(app, std::move(job)))
                ZLOG_WARN(LOG, "inject: could not queue putting the clipboard back after an abandoned paste");
            outcome.kind = RestoreOutcomeKind::PutBackDeferred;
            break;
        }
        case Decision::StillOurs: {
            bool empty_instead = true;
            if (saved) {
                auto put = write_with_retries(app, deadline, saved, true, after_write);
                if (put) {
                    outcome.kind = RestoreOutcomeKind::Restored;
                    empty_instead = false;
                } else if (put.error().kind == ClipboardError::Kind::Changed) {
                    ZLOG_INFO(LOG, "inject: somebody copied just before the clipboard was put back — their copy was left");
                    outcome.kind = RestoreOutcomeKind::Superseded;
                    empty_instead = false;
                }
            }
            if (empty_instead) {
                auto cleared = write_with_retries(app, deadline, std::nullopt, true, after_write);
                if (cleared) {
                    outcome.kind = saved ? RestoreOutcomeKind::ClearedAfterFailedRestore
                                         : RestoreOutcomeKind::ClearedNothingToRestore;
                } else if (cleared.error().kind == ClipboardError::Kind::Changed) {
                    ZLOG_INFO(LOG, "inject: somebody copied just before the clipboard was cleared — their copy was left");
                    outcome.kind = RestoreOutcomeKind::Superseded;
                } else {
                    outcome = RestoreOutcome{RestoreOutcomeKind::Stranded, saved.has_value()};
                }
            }
            break;
        }
    }
    if (outcome.kind != RestoreOutcomeKind::Stranded && outcome.kind != RestoreOutcomeKind::NotWritten &&
        outcome.kind != RestoreOutcomeKind::PutBackDeferred) {
        std::lock_guard l(m.left_mu);
        m.LEFT_ON_CLIPBOARD.reset();
    }
    if (watched) {
        std::lock_guard lock(m.watched_mu);
        if (m.watched && m.watched->paste_id == paste_id) clipboard::retire_watched_paste(m);
    }
    clipboard_hold.unlock();

    std::optional<std::string> sentence;
    if (outcome.kind == RestoreOutcomeKind::ClearedAfterFailedRestore) {
        sentence = "Could not put your previous clipboard back after dictating, so the clipboard was cleared. Your "
                   "dictated text is not on it.";
    } else if (outcome.kind == RestoreOutcomeKind::Stranded) {
        sentence = outcome.had_saved_content
                       ? "Could not restore or clear the clipboard after dictating. Your dictated text may still be on "
                         "it — copy anything else to replace it."
                       : "Could not clear the clipboard after dictating. Your dictated text may still be on it — copy "
                         "anything else to replace it.";
    }
    if (sentence) {
        ZLOG_WARN(LOG, "inject: {}", *sentence);
        app.get<DeliveryLinks>().file_error_row(app, session_id, *sentence);
    } else {
        ZLOG_DEBUG(LOG, "inject: clipboard cleanup finished ({})", restore_outcome_name(outcome.kind));
    }
    guard.reset();
}

void report_unchecked_paste(RestoreContext& ctx, const std::optional<ReadRecord>& read) {
    App& app = *ctx.app;
    std::optional<MonoTime> chord;
    bool file = false;
    {
        std::lock_guard lock(ctx.state->mu);
        chord = ctx.state->chord_time;
        file = !ctx.state->chord_failed && !ctx.state->outcome_filed;
        if (file) ctx.state->outcome_filed = true;
    }
    if (file) {
        if (!read || read->kind == ReadRecord::Kind::NotYet)
            ZLOG_INFO(LOG, "inject: nothing read the pasted text before it left the clipboard or {} ms passed", 2000);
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

}  // namespace inject
}  // namespace zelmapp
