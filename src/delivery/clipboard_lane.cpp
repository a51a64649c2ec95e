/*
 * Runs clipboard jobs on one owner thread and brings the answers back to waiting callers. `submit`
 * queues a shared cell, posts a lane message and waits; the owner's message loop drains the queue
 * and stores the answer in the cell. The cell's lock settles whether an answer or the caller's
 * giving up came first. A publication only promises its text: the same loop hands it over when a
 * reader asks, and records the first reader. A paste given up midway leaves its sequence number in
 * `last_own_write`, which a later PutBack job checks before restoring.
 */
#include "delivery/clipboard_lane.h"

#include "base/guarded.h"
#include "base/utf16.h"
#include "delivery/clipboard_state.h"
#include "shell/app.h"
#include "shell/diag.h"

namespace zelmapp::clipboard_lane {
namespace {

using clipboard::LOG_WATCHED;
using clipboard::ReadRecord;
using clipboard::TargetMatch;
using clipboard::WriteResult;

ClipboardMachinery& machinery(App& app) { return app.get<ClipboardMachinery>(); }

// Marks the clipboard's present state as this program's own doing, for a later PutBack job to
// compare. When no sequence number could be read the outer optional is still set, with none
// inside, so the put-back still goes ahead.
void record_last_own_write(App& app) {
    auto& m = machinery(app);
    auto n = clipboard::sequence(app);
    std::lock_guard lock(m.last_own_write_mu);
    m.last_own_write = n;
}

Answer write_answer(std::expected<void, clipboard::ClipboardError> result) {
    Answer a{Job::Kind::Write};
    a.write = std::move(result);
    return a;
}

Answer publish_failure(Error error) {
    Answer a{Job::Kind::Publish};
    a.publish = std::unexpected(std::move(error));
    return a;
}

bool is_abandoned(JobCell& cell) {
    return Guarded(cell).read(&JobCell::abandoned);
}

// Publishes a paste without handing over its text: the clipboard is emptied, the privacy formats
// are set, and the text is only promised. `render` supplies it from `m.watched` when somebody
// reads. The caller may give up at any moment, so the flag is checked both before and after the
// emptying.
Answer run_publish(App& app, JobCell& cell) {
    auto& m = machinery(app);
    // The owner window has to be the one that opens the clipboard, because the system sends render
    // requests to the clipboard's owner.
    platform::WindowId owner = m.owner_window->window();
    auto guard = clipboard::open_with_retry(app, owner);
    if (!guard) return publish_failure(guard.error());
    // Nothing has been touched yet, so giving up here leaves the user's clipboard as it was and
    // needs no record for a put-back.
    if (is_abandoned(cell)) {
        clipboard::close(app, *guard);
        return publish_failure(Error{std::string(PUBLISH_ABANDONED), "the paste gave up before its publication began"});
    }
    if (auto emptied = clipboard::empty(app); !emptied) {
        clipboard::close(app, *guard);
        return publish_failure(emptied.error());
    }
    {
        // The emptying removed whatever the previous paste had promised, so its watch ends here
        // and its read record is filed.
        std::lock_guard lock(m.watched_mu);
        clipboard::retire_watched_paste(m);
    }
    // The user's content is already gone at this point. The sequence number is recorded after the
    // close so that a PutBack job can tell whether anybody has copied since.
    if (is_abandoned(cell)) {
        clipboard::close(app, *guard);
        record_last_own_write(app);
        return publish_failure(
            Error{std::string(PUBLISH_ABANDONED), "the paste gave up while the clipboard was being emptied"});
    }
    uint64_t paste_id = m.next_paste_id.fetch_add(1);
    // Undoes a half-made publication so that no privacy formats stay behind without a text. The id
    // is compared because a failure in the format loop comes before this paste is watched, and
    // then there is nothing of its own to retire.
    auto clean_up = [&](Error failure) {
        (void)clipboard::empty(app);
        {
            std::lock_guard lock(m.watched_mu);
            if (m.watched && m.watched->paste_id == paste_id) clipboard::retire_watched_paste(m);
        }
        clipboard::close(app, *guard);
        return publish_failure(std::move(failure));
    };
    for (uint32_t format : cell.job.privacy_formats) {
        if (auto set = clipboard::set_data(app, format, {0, 0, 0, 0}); !set) return clean_up(set.error());
    }
    {
        // The record is stored before the text is promised, so a render request finds it. Its
        // default `TargetMatch` is BeforeChord, for which `render` hands out nothing until the
        // targets are changed.
        std::lock_guard lock(m.watched_mu);
        clipboard::retire_watched_paste(m);
        m.watched = clipboard::WatchedPaste{TargetMatch{}, ReadRecord{}, cell.job.publish_text,
                                            app.platform.clock.now(), std::nullopt, paste_id};
    }
    if (auto delayed = app.platform.clipboard.set_delayed(platform::CF_UNICODETEXT); !delayed) {
        return clean_up(Error{std::string(clipboard::SET_FAILED),
                              fmt::format("SetClipboardData (delayed) failed: {}", delayed.error().message)});
    }
    clipboard::close(app, *guard);
    Answer a{Job::Kind::Publish};
    a.publish = PublishReceipt{clipboard::sequence(app), paste_id};
    return a;
}

// Turns a write's result into the lane's answer. An abandoned write that had already emptied the
// clipboard is recorded for a put-back, but only when it belonged to a paste; one given up before
// the emptying changed nothing.
Answer map_write(App& app, const Job& job, const WriteResult& result) {
    if (result.kind == WriteResult::Kind::Ok) return write_answer({});
    if (result.kind == WriteResult::Kind::Abandoned) {
        if (result.emptied && job.paste_write) record_last_own_write(app);
        return write_answer(std::unexpected(
            clipboard::ClipboardError{clipboard::ClipboardError::Kind::Failed, "the clipboard write was abandoned"}));
    }
    return write_answer(std::unexpected(clipboard::from_write_result(result)));
}

// Restores the user's clipboard after an abandoned paste, provided nobody has copied since. With
// 57 recorded and 57 read now it writes; with 58 read now somebody else's copy is there and is
// left alone. Failures are only logged, and the answer is a success either way.
Answer run_put_back(App& app, const Job& job) {
    auto& m = machinery(app);
    std::optional<std::optional<uint32_t>> recorded;
    // Taking the record out in the same step as reading it means one abandoned paste is put back
    // at most once.
    recorded = Guarded(m, m.last_own_write_mu).with([](auto& c) {
        return std::exchange(c.last_own_write, std::nullopt);
    });
    uint32_t now = app.platform.clipboard.sequence_number();
    if (!recorded) return write_answer({});
    if (*recorded && now != 0 && **recorded != now) return write_answer({});
    // The number just read is passed on as the expected one, which covers a copy made between this
    // check and the write. A reading of 0 is no usable number, so the check is then switched off.
    WriteResult result = job.text ? clipboard::run_lane_job(app, *job.text, now != 0, now, {})
                                  : clipboard::run_empty_job(app, now != 0, now, {});
    if (result.kind == WriteResult::Kind::Ok) {
        ZLOG_INFO(LOG_WATCHED, "clipboard: put the user's clipboard back after an abandoned paste");
    } else if (result.kind == WriteResult::Kind::Changed) {
        ZLOG_INFO(LOG_WATCHED, "clipboard: somebody copied before the put-back after an abandoned paste — their copy was left");
    } else {
        ZLOG_WARN(LOG_WATCHED, "clipboard: could not put the user's clipboard back after an abandoned paste ({})",
                  clipboard::busy_message(clipboard::from_write_result(result)));
    }
    return write_answer({});
}

Answer run_job(App& app, JobCell& cell) {
    const Job& job = cell.job;
    auto abandoned = [&] { return is_abandoned(cell); };
    switch (job.kind) {
        case Job::Kind::Read: {
            Answer a{Job::Kind::Read};
            a.saved = clipboard::save_here(app, abandoned);
            return a;
        }
        case Job::Kind::Publish: return run_publish(app, cell);
        case Job::Kind::Write: {
            WriteResult r = job.text
                                ? clipboard::run_lane_job(app, *job.text, job.check_sequence, job.expected_sequence, abandoned)
                                : clipboard::run_empty_job(app, job.check_sequence, job.expected_sequence, abandoned);
            return map_write(app, job, r);
        }
        case Job::Kind::PutBack: return run_put_back(app, job);
        case Job::Kind::Forget: {
            auto& m = machinery(app);
            std::lock_guard lock(m.last_own_write_mu);
            m.last_own_write.reset();
            return write_answer({});
        }
    }
    return write_answer({});
}

// Cleans up after a job that finished once its caller had gone. A late publication is retired so
// that it is no longer watched, unless a newer paste has taken its place. A late publication or
// paste text also records its sequence number, since the clipboard now holds something nobody
// waits for.
void complete_late(App& app, const Job& job, const Answer& answer) {
    auto& m = machinery(app);
    if (job.kind == Job::Kind::Publish && answer.publish) {
        ZLOG_WARN(LOG_WATCHED, "clipboard: a paste's publication finished after the paste gave up — retired");
        {
            std::lock_guard lock(m.watched_mu);
            if (m.watched && m.watched->paste_id == answer.publish->paste_id) clipboard::retire_watched_paste(m);
        }
        record_last_own_write(app);
    } else if (job.kind == Job::Kind::Write && job.text && job.paste_write && answer.write) {
        ZLOG_WARN(LOG_WATCHED, "clipboard: a paste's write finished after the paste gave up");
        record_last_own_write(app);
    }
}

// Runs queued jobs until the queue is empty, so one message may serve several cells and later
// messages may find nothing to do. A nested call returns at once, which keeps jobs from
// overlapping; the outer loop picks up what was queued meanwhile.
void drain(App& app) {
    auto& m = machinery(app);
    if (m.draining) return;
    m.draining = true;
    for (;;) {
        std::shared_ptr<JobCell> cell;
        {
            std::lock_guard lock(m.queue_mu);
            if (m.queue.empty()) break;
            cell = m.queue.front();
            m.queue.pop_front();
        }
        if (is_abandoned(*cell)) continue;
        {
            // `submit` reads this start time to refuse new jobs while one is stuck, so it must be
            // cleared as soon as the job returns.
            std::lock_guard lock(m.running_mu);
            m.running_since = app.platform.clock.now();
        }
        Answer answer = run_job(app, *cell);
        {
            std::lock_guard lock(m.running_mu);
            m.running_since.reset();
        }
        m.owner_stalled.store(false);
        // Held while choosing between the two branches: `submit` sets `abandoned` under the same
        // lock, so a job is either answered or treated as late, never both.
        std::lock_guard lock(cell->mu);
        if (!cell->abandoned) {
            cell->answer = std::move(answer);
            cell->cv.notify_all();
        } else {
            complete_late(app, cell->job, answer);
        }
    }
    m.draining = false;
}

// Decides whether a reader is the paste's target. A reader without a window or process id is
// Unidentified for Listed, Other for ListedLenient and Target otherwise. This process is judged by
// `own_window` before the list is consulted, so listing its pid has no effect. With pids 40 and 52
// listed, reader 52 gives Target and reader 60 gives Other.
ReadRecord::Kind decide_reader(const TargetMatch& targets, uint32_t reader_pid, platform::WindowId reader_window,
                               uint32_t own_pid) {
    using K = ReadRecord::Kind;
    bool unidentified = reader_window == 0 || reader_pid == 0;
    if (unidentified) {
        switch (targets.kind) {
            case TargetMatch::Kind::Listed: return K::Unidentified;
            case TargetMatch::Kind::ListedLenient: return K::Other;
            default: return K::Target;
        }
    }
    if (reader_pid == own_pid) return targets.own_window ? K::Target : K::Other;
    if (targets.kind == TargetMatch::Kind::AnyReader) return K::Target;
    return std::ranges::find(targets.pids, reader_pid) != targets.pids.end() ? K::Target : K::Other;
}

// Answers a request for the promised text. The clipboard is not opened here, because the reader
// that asked already has it open. A failed hand-over records no read.
void render(App& app, const platform::OwnerMessage& msg) {
    if (msg.format != platform::CF_UNICODETEXT) return;
    auto& m = machinery(app);
    std::u16string text;
    uint64_t paste_id = 0;
    ReadRecord::Kind decided{};
    {
        // The text and id are copied out so that the lock is not held during the clipboard call.
        std::lock_guard lock(m.watched_mu);
        if (!m.watched || m.watched->targets.kind == TargetMatch::Kind::BeforeChord) return;
        decided = decide_reader(m.watched->targets, msg.reader_pid, msg.reader_window, app.platform.desktop.own_process_id());
        text = m.watched->text;
        paste_id = m.watched->paste_id;
    }
    if (auto set = app.platform.clipboard.set_data(platform::CF_UNICODETEXT, utf16::to_le_bytes(text)); !set) {
        ZLOG_WARN(LOG_WATCHED, "clipboard: could not hand the dictation to a paste ({})",
                  fmt::format("SetClipboardData failed: {}", set.error().message));
        return;
    }
    {
        std::lock_guard lock(m.watched_mu);
        // The paste may have been replaced while the lock was free, hence the id check. Only the
        // first read is kept; later readers still get the text but leave the record unchanged.
        if (m.watched && m.watched->paste_id == paste_id && m.watched->read.kind == ReadRecord::Kind::NotYet) {
            m.watched->read = ReadRecord{decided, app.platform.clock.now()};
        }
    }
    m.watched_paste_changed.notify_all();
}

// Creates the owner window on this thread, since a window's messages arrive on the thread that
// created it, then serves them until Quit. Success or failure is reported before the loop starts,
// because `init_owner` is waiting for it.
void run_owner_thread(App& app) {
    auto& m = machinery(app);
    auto window = app.platform.clipboard.create_owner_window();
    if (!window) {
        ZLOG_WARN(LOG_WATCHED,
                  "clipboard: the paste owner window could not be created ({}) — pastes restore the clipboard on a fixed delay",
                  fmt::format("CreateWindowExW failed: {}", window.error().message));
    }
    {
        std::lock_guard lock(m.owner_mu);
        if (window) m.owner_window = std::move(*window);
        else m.owner_failure = fmt::format("CreateWindowExW failed: {}", window.error().message);
        m.owner_reported = true;
    }
    m.owner_cv.notify_all();
    if (!m.owner_window) return;
    for (;;) {
        platform::OwnerMessage msg = m.owner_window->next_message();
        switch (msg.kind) {
            case platform::OwnerMessage::Kind::Quit: return;
            case platform::OwnerMessage::Kind::Lane: drain(app); break;
            case platform::OwnerMessage::Kind::RenderFormat: render(app, msg); break;
            case platform::OwnerMessage::Kind::RenderAllFormats: break;
        }
    }
}

// Starts the owner once and returns when it has either a window or a failure reason. A failed
// start is not tried again; `has_owner` then keeps returning false.
void init_owner(App& app) {
    auto& m = machinery(app);
    std::call_once(m.owner_once, [&] {
        auto spawned = app.platform.threads.spawn("zelmapp-clipboard-owner", 0, [&app] { run_owner_thread(app); });
        if (!spawned) {
            ZLOG_WARN(LOG_WATCHED,
                      "clipboard: the paste owner thread could not be started ({}) — pastes restore the clipboard on a fixed delay",
                      spawned.error().message);
            std::lock_guard lock(m.owner_mu);
            m.owner_failure = spawned.error().message;
            m.owner_reported = true;
            return;
        }
        m.owner_thread = std::move(*spawned);
        std::unique_lock lock(m.owner_mu);
        m.owner_cv.wait(lock, [&] { return m.owner_reported; });
    });
}

// Queues `cell` and posts the lane message; false (the cell taken out
// again) when the post failed with a nonzero error.
bool enqueue(App& app, const std::shared_ptr<JobCell>& cell) {
    auto& m = machinery(app);
    {
        std::lock_guard lock(m.queue_mu);
        m.queue.push_back(cell);
    }
    auto posted = m.owner_window->post_lane_message();
    // An error with code 0 counts as posted, so the cell stays in the queue.
    if (posted || posted.error().code == "0") return true;
    {
        // Marked before the removal, because a drain already under way may have taken the cell
        // out; the flag then stops it or makes its result a late one.
        std::lock_guard lock(cell->mu);
        cell->abandoned = true;
    }
    std::lock_guard lock(m.queue_mu);
    std::erase(m.queue, cell);
    return false;
}

}  // namespace

bool has_owner(App& app) {
    init_owner(app);
    return machinery(app).owner_window != nullptr;
}

SubmitOutcome submit(App& app, Job job, platform::Duration timeout) {
    auto& m = machinery(app);
    if (!has_owner(app)) return SubmitOutcome{SubmitOutcome::Kind::NoOwner};
    auto& clock = app.platform.clock;
    platform::MonoTime start = clock.now();
    {
        std::lock_guard lock(m.running_mu);
        // Waiting behind a stuck job would only use up the timeout. With a limit of 2 s, a job
        // started at 10.0 s causes refusal from 12.0 s on, while a call at 11.9 s is still queued.
        if (m.running_since && start - *m.running_since >= STUCK_AFTER) return SubmitOutcome{SubmitOutcome::Kind::Refused};
    }
    auto cell = std::make_shared<JobCell>();
    cell->job = std::move(job);
    if (!enqueue(app, cell)) return SubmitOutcome{SubmitOutcome::Kind::PostFailed};
    std::unique_lock lock(cell->mu);
    if (clock.wait_until(lock, cell->cv, start + timeout, [&] { return cell->answer.has_value(); })) {
        m.owner_stalled.store(false);
        return SubmitOutcome{SubmitOutcome::Kind::Answered, std::move(cell->answer)};
    }
    // The wait has returned with the cell's lock held again, so no answer can slip in between the
    // timeout and this flag.
    cell->abandoned = true;
    return SubmitOutcome{SubmitOutcome::Kind::NoAnswer};
}

// Queues a job without waiting. True means only that it was queued; its answer stays in the cell
// and is dropped with it.
bool queue_detached(App& app, Job job) {
    if (!has_owner(app)) return false;
    auto cell = std::make_shared<JobCell>();
    cell->job = std::move(job);
    return enqueue(app, cell);
}

std::optional<std::expected<void, clipboard::ClipboardError>> answered(const SubmitOutcome& out, Job::Kind kind) {
    using clipboard::ClipboardError;
    switch (out.kind) {
        case SubmitOutcome::Kind::Answered:
            // Success here means only that the right kind of answer arrived. A failure of the job
            // itself is still inside `out.answer`, and the caller has to look there.
            if (out.answer->kind == kind) return std::expected<void, ClipboardError>{};
            return std::unexpected(ClipboardError{ClipboardError::Kind::Failed, "the clipboard owner answered a different job"});
        case SubmitOutcome::Kind::Refused: return std::unexpected(ClipboardError{ClipboardError::Kind::Busy});
        case SubmitOutcome::Kind::NoAnswer: return std::unexpected(ClipboardError{ClipboardError::Kind::NoAnswer});
        case SubmitOutcome::Kind::NoOwner:
        case SubmitOutcome::Kind::PostFailed: break;
    }
    return std::nullopt;
}

}  // namespace zelmapp::clipboard_lane

namespace zelmapp {

ClipboardMachinery::~ClipboardMachinery() { shutdown(); }

// The restore threads are joined before the owner is told to quit, so a job they still submit
// finds it running. They are joined outside `restores_mu`, so a thread that needs that lock can
// finish. A second call finds nothing left to join.
void ClipboardMachinery::shutdown() {
    std::vector<std::unique_ptr<platform::ThreadHandle>> restores_left;
    {
        std::lock_guard lock(restores_mu);
        restores_left.swap(restores);
    }
    for (auto& t : restores_left) t->join();
    if (owner_window) owner_window->quit();
    if (owner_thread) {
        owner_thread->join();
        owner_thread.reset();
    }
}

}  // namespace zelmapp
