/*
 * Carries audio chunks through a bounded channel and keeps what does not fit in a backlog. Senders
 * and the receiver share one core under its mutex, and waiters on both sides sleep on one
 * condition variable. queue_chunk() tries the parked chunks before the new one, so order is kept.
 * At session end, end_session_backlog() reserves room in two drain counters and hands the
 * remaining chunks to a detached thread, which sends them and then a marker.
 */
#include "dictation/chunk_queue.h"

#include <fmt/format.h>

#include "delivery/verdict.h"
#include "history/new_entry.h"
#include "shell/app.h"
#include "shell/diag.h"

namespace zelmapp::audio {

namespace {
constexpr const char* LOG = "zelmapp_lib::audio";
}

// ---- the channel ----

ChunkSender::ChunkSender(std::shared_ptr<detail::ChunkCore> core) : core_(std::move(core)) {
    if (core_) {
        std::lock_guard lock(core_->mu);
        ++core_->senders;
    }
}
ChunkSender::ChunkSender(const ChunkSender& other) : ChunkSender(other.core_) {}
ChunkSender& ChunkSender::operator=(const ChunkSender& other) {
    // Without this check close() would empty core_ and a self-assignment would then copy nothing.
    if (this != &other) {
        close();
        core_ = other.core_;
        if (core_) {
            std::lock_guard lock(core_->mu);
            ++core_->senders;
        }
    }
    return *this;
}
// The moved sender's place in the count passes over unchanged, and the source is left without a
// core, so its close() does nothing.
ChunkSender::ChunkSender(ChunkSender&& other) noexcept : core_(std::move(other.core_)) {}
ChunkSender& ChunkSender::operator=(ChunkSender&& other) noexcept {
    if (this != &other) {
        close();
        core_ = std::move(other.core_);
    }
    return *this;
}
ChunkSender::~ChunkSender() { close(); }

void ChunkSender::close() {
    if (!core_) return;
    {
        std::lock_guard lock(core_->mu);
        --core_->senders;
    }
    // A receiver asleep on an empty queue must wake when the last sender goes, or it would never
    // return Closed. core_ is released afterwards because the condition variable lives in it.
    core_->changed.notify_all();
    core_.reset();
}

bool ChunkSender::connected() const {
    if (!core_) return false;
    std::lock_guard lock(core_->mu);
    return !core_->receiver_gone;
}

// The chunk is moved from only on Sent. On Full or Closed the caller still holds it intact, which
// the backlog relies on to park it or count its samples.
SendResult ChunkSender::try_send(AudioChunk& chunk) {
    if (!core_) return SendResult::Closed;
    {
        std::lock_guard lock(core_->mu);
        if (core_->receiver_gone) return SendResult::Closed;
        if (core_->queue.size() >= core_->capacity) return SendResult::Full;
        core_->queue.push_back(std::move(chunk));
    }
    core_->changed.notify_all();
    return SendResult::Sent;
}

bool ChunkSender::send(AudioChunk& chunk) {
    if (!core_) return false;
    {
        std::unique_lock lock(core_->mu);
        // Closing the receiver also ends the wait, so a sender blocked on a full queue does not
        // hang once nobody will make room.
        core_->changed.wait(lock, [&] { return core_->receiver_gone || core_->queue.size() < core_->capacity; });
        if (core_->receiver_gone) return false;
        core_->queue.push_back(std::move(chunk));
    }
    core_->changed.notify_all();
    return true;
}

ChunkReceiver& ChunkReceiver::operator=(ChunkReceiver&& other) noexcept {
    if (this != &other) {
        close();
        core_ = std::move(other.core_);
    }
    return *this;
}
ChunkReceiver::~ChunkReceiver() { close(); }

void ChunkReceiver::close() {
    if (!core_) return;
    std::deque<AudioChunk> left;
    {
        std::lock_guard lock(core_->mu);
        // Set under the same lock as the swap, so no send can slip a chunk in after the queue was
        // taken.
        core_->receiver_gone = true;
        left.swap(core_->queue);
    }
    core_->changed.notify_all();
    core_.reset();
    // `left` ends here, outside the lock: what it held is counted as destroyed.
}

namespace {
// Takes the front value, with the core's lock held.
RecvResult take_front(detail::ChunkCore& core, AudioChunk& out) {
    // Chunks already queued are still handed out after the last sender is gone; Closed comes only
    // with the queue empty.
    if (core.queue.empty()) return core.senders == 0 ? RecvResult::Closed : RecvResult::Empty;
    out = std::move(core.queue.front());
    core.queue.pop_front();
    return RecvResult::Value;
}
}  // namespace

RecvResult ChunkReceiver::try_recv(AudioChunk& out) {
    if (!core_) return RecvResult::Closed;
    RecvResult r;
    {
        std::lock_guard lock(core_->mu);
        r = take_front(*core_, out);
    }
    if (r == RecvResult::Value) core_->changed.notify_all();
    return r;
}

RecvResult ChunkReceiver::recv_for(platform::Clock& clock, platform::Duration timeout, AudioChunk& out) {
    if (!core_) return RecvResult::Closed;
    RecvResult r;
    {
        std::unique_lock lock(core_->mu);
        clock.wait_until(lock, core_->changed, clock.now() + timeout,
                         [&] { return !core_->queue.empty() || core_->senders == 0; });
        r = take_front(*core_, out);
    }
    if (r == RecvResult::Value) core_->changed.notify_all();
    return r;
}

RecvResult ChunkReceiver::recv(AudioChunk& out) {
    if (!core_) return RecvResult::Closed;
    RecvResult r;
    {
        std::unique_lock lock(core_->mu);
        // With no timeout, the wait ends on a chunk or on the last sender leaving, so the result
        // is Value or Closed, never Empty.
        core_->changed.wait(lock, [&] { return !core_->queue.empty() || core_->senders == 0; });
        r = take_front(*core_, out);
    }
    if (r == RecvResult::Value) core_->changed.notify_all();
    return r;
}

ChunkChannelEnds make_chunk_channel(std::size_t capacity) {
    auto core = std::make_shared<detail::ChunkCore>(capacity);
    return {ChunkSender(core), ChunkReceiver(core)};
}

// ---- the backlog ----

namespace {
void drop_disconnected(AudioChunk chunk) {
    ZLOG_WARN(LOG, "audio: chunk queue disconnected — {} samples lost", chunk.samples.size());
    // `chunk` ends here: counted as destroyed, its guard released.
}
}  // namespace

void flush_chunk_backlog(ChunkBacklog& backlog, ChunkSender& sender) {
    while (!backlog.queue.empty()) {
        AudioChunk& front = backlog.queue.front();
        const uint64_t n = front.samples.size();
        const SendResult r = sender.try_send(front);
        if (r == SendResult::Full) return;
        // Sent and Closed both take the chunk out of the backlog, so both lower the count; the
        // clamp keeps it from wrapping below zero.
        backlog.parked -= std::min(backlog.parked, n);
        if (r == SendResult::Sent) {
            backlog.queue.pop_front();
            continue;
        }
        // Moved out before the pop, which would leave `front` dangling.
        AudioChunk gone = std::move(front);
        backlog.queue.pop_front();
        drop_disconnected(std::move(gone));
    }
}

void backlog_chunk(ChunkBacklog& backlog, AudioChunk chunk) {
    const uint64_t n = chunk.samples.size();
    // With a budget of 100 and 60 parked, 40 more samples fit exactly, while 50 more are dropped
    // whole and the count stays at 60.
    if (backlog.parked + n > backlog.budget) {
        ZLOG_WARN(LOG, "audio: chunk backlog full ({} samples) — dropping {} samples of speech", backlog.parked, n);
        return;  // `chunk` ends: counted as destroyed, guard released
    }
    backlog.parked += n;
    backlog.queue.push_back(std::move(chunk));
}

void queue_chunk(ChunkBacklog& backlog, ChunkSender& sender, AudioChunk chunk) {
    flush_chunk_backlog(backlog, sender);
    // Anything still parked is older, so the new chunk must line up behind it even if the channel
    // has room by now.
    if (!backlog.queue.empty()) {
        backlog_chunk(backlog, std::move(chunk));
        return;
    }
    switch (sender.try_send(chunk)) {
        case SendResult::Sent: return;
        case SendResult::Full: backlog_chunk(backlog, std::move(chunk)); return;
        case SendResult::Closed: drop_disconnected(std::move(chunk)); return;
    }
}

// ---- the drain ----

std::string fell_behind_sentence(uint64_t lost_samples, bool live) {
    // Samples divided by 16000 give seconds: 40000 lost samples read as "About 2.5s".
    return fmt::format("About {:.1f}s of what you said couldn't be transcribed — the computer fell behind. {}",
                       static_cast<double>(lost_samples) / 16000.0,
                       live ? "Try Polished mode or a smaller model for long dictations."
                            : "Try a smaller model for long dictations.");
}

// Belongs on its own thread because send() blocks while the channel is full. The first failed send
// ends all further tries, since a receiver that is gone stays gone.
void drain_chunk_backlog(App& app, DrainJob job) {
    bool failed = false;
    uint64_t lost = 0;
    while (!job.queue.empty()) {
        AudioChunk& front = job.queue.front();
        if (!failed && job.sender.send(front)) {
            job.queue.pop_front();
            continue;
        }
        failed = true;
        // Lost here, and reported here, once: the samples are taken out so the
        // chunk's end does not count them a second time for the session.
        lost += front.samples.size();
        DESTROYED_CHUNK_SAMPLES.fetch_add(front.samples.size());
        std::vector<int16_t>().swap(front.samples);
        job.queue.pop_front();  // its guard is released
    }
    // The marker is sent only behind a complete set of chunks; after a failure its guard is
    // released below instead.
    if (!failed) failed = !job.sender.send(job.marker);
    if (failed) {
        { AudioChunk marker = std::move(job.marker); }  // its release action runs
        ZLOG_WARN(LOG, "audio: chunk queue closed while draining — {} samples lost", lost);
        if (noticeable_loss(lost)) verdict::file_error_row(app, job.session_id, fell_behind_sentence(lost, job.live));
    }
    job.sender.close();
    DRAIN_PARKED_SAMPLES.fetch_sub(job.parked);
    DRAINS_IN_FLIGHT.fetch_sub(1);
}

void end_session_backlog(App& app, ChunkBacklog& backlog, ChunkSender& sender, uint64_t session_id, bool live,
                         bool cancelled, std::atomic<bool>& drain_flag) {
    if (backlog.queue.empty()) return;
    std::deque<AudioChunk> chunks;
    chunks.swap(backlog.queue);
    // Zeroed together with the swap, so the count matches the now empty queue on every return
    // below.
    const uint64_t parked = std::exchange(backlog.parked, 0);
    const std::size_t n = chunks.size();
    if (cancelled) {
        ZLOG_INFO(LOG, "audio: session cancelled — discarding {} buffered chunk(s) the STT queue had not taken yet", n);
        return;  // the chunks end here
    }
    ZLOG_INFO(LOG, "audio: {} chunk(s) ({} samples) still queued at session end — draining off-thread", n, parked);
    // Reserves first and checks the earlier values after, so two sessions ending at once cannot
    // both pass on the same reading. A total exactly at the limit is accepted.
    const uint32_t drains_before = DRAINS_IN_FLIGHT.fetch_add(1);
    const uint64_t parked_before = DRAIN_PARKED_SAMPLES.fetch_add(parked);
    if (drains_before >= DRAINS_AT_ONCE || parked_before + parked > DRAIN_PARKED_LIMIT) {
        ZLOG_WARN(LOG, "audio: {} drain(s) already holding {} samples — refusing to park {} more", drains_before + 1,
                  parked_before, parked);
        DRAIN_PARKED_SAMPLES.fetch_sub(parked);
        DRAINS_IN_FLIGHT.fetch_sub(1);
        return;  // the chunks end here, counted as destroyed for this session
    }
    // Shared with the thread's callable, so a failed start still leaves the job here to be cleaned
    // up.
    auto job = std::make_shared<DrainJob>();
    job->marker = verdict::add_pending_delivery(app, session_id);
    // A counted copy, so the receiver does not see the channel as closed before the drain has
    // closed its own sender.
    job->sender = sender;
    job->queue = std::move(chunks);
    job->parked = parked;
    job->session_id = session_id;
    job->live = live;
    App* a = &app;
    auto spawned = app.platform.threads.spawn(CHUNK_DRAIN_THREAD, 0, [a, job] { drain_chunk_backlog(*a, std::move(*job)); });
    if (!spawned) {
        ZLOG_WARN(LOG, "audio: could not spawn chunk drain thread ({}) — queued audio lost", spawned.error().message);
        DRAIN_PARKED_SAMPLES.fetch_sub(parked);
        DRAINS_IN_FLIGHT.fetch_sub(1);
        job->queue.clear();  // destroyed and counted for this session
        { AudioChunk marker = std::move(job->marker); }
        job.reset();
        return;
    }
    (*spawned)->detach();
    // Set only once the thread has started; a cancelled, refused or failed drain leaves the flag
    // as it was.
    drain_flag.store(true);
}

ChunkSender chunk_sender(App& app) {
    // Without a channel the result is a sender with no core, whose try_send() answers Closed.
    if (!app.state.contains<ChunkChannel>()) return ChunkSender{};
    auto& channel = app.get<ChunkChannel>();
    std::lock_guard lock(channel.mu);
    return channel.sender ? *channel.sender : ChunkSender{};
}

}  // namespace zelmapp::audio
