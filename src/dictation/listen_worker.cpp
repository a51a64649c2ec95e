// The thread around ListenFrames: opening the input, the packet loop, the
// end of the session, and the session's control surface.
#include <algorithm>
#include <chrono>
#include <exception>

#include <fmt/format.h>

#include "audio/convert16k.h"
#include "delivery/verdict.h"
#include "history/new_entry.h"
#include "dictation/listen.h"
#include "audio/listen_frames.h"
#include "audio/mic_mute.h"
#include "dictation/machine.h"
#include "dictation/same_app.h"
#include "shell/app.h"
#include "shell/diag.h"

namespace zelmapp::audio {

namespace {

using namespace std::chrono_literals;
constexpr const char* LOG = "zelmapp_lib::audio";
// How often the worker looks for a packet while it waits (the capture side
// never notifies, so the wait polls). Packets come every 40 ms or so; looking
// every 5 ms cost the worker about three times what the detector and the
// converter cost, so it looks once per 50 ms wait: a packet waits at most
// that long, and the stop flag is seen as promptly as before.
constexpr auto PACKET_POLL = 50ms;

int64_t ms_of(platform::Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// The worker's FrameHooks: the detector, the cells, the meter, the queue.
class WorkerHooks final : public FrameHooks {
public:
    WorkerHooks(App& app, ListenArgs& args, FrameScorer scorer, std::shared_ptr<mic_mute::MuteStatus>& mute,
                ChunkBacklog& backlog)
        : app_(app), args_(args), scorer_(std::move(scorer)), mute_(mute), backlog_(backlog) {}

    float score(std::span<const int16_t, VAD_FRAME> frame) override { return scorer_(frame); }
    platform::MonoTime now() override { return app_.platform.clock.now(); }
    void set_phase(uint8_t p) override {
        if (!phase_frozen) args_.phase->value.store(p);
    }
    void meter(float level, bool speech) override {
        if (!in_tail) args_.meter.offer(level, speech);
    }
    mic_mute::MuteReading mute_reading() override {
        return mute_ ? mic_mute::current(*mute_, app_.platform.clock.now()) : mic_mute::MuteReading::Unknown;
    }
    bool pill_pressed() override { return args_.pill_interaction && args_.pill_interaction->load(); }
    void send_chunk(std::vector<int16_t> samples, uint32_t trailing_ms, uint8_t mode) override {
        std::optional<std::function<void()>> hold;
        if (auto guard = verdict::touch_session(app_, args_.session_id)) {
            auto shared = std::make_shared<verdict::DeliveryGuard>(std::move(*guard));
            hold = [shared] { shared->finish(); };
        }
        AudioChunk chunk(std::move(samples), args_.session_id, &DESTROYED_CHUNK_SAMPLES, std::move(hold));
        chunk.trailing_silence_ms = trailing_ms;
        chunk.end_of_session = 0;
        chunk.session_mode = mode;
        queue_chunk(backlog_, args_.chunk_sender, std::move(chunk));
    }
    bool ask_latch() override {
        auto& handoff = app_.get<SegmentHandoff>();
        std::lock_guard lock(handoff.mu);
        if (handoff.session_id == args_.session_id && !handoff.stop_decided) {
            handoff.segment_sent = true;
            return true;
        }
        return false;
    }
    void start_hold_watcher() override {
        stop_hold_watcher();
        hold_stop_ = make_flag();
        hold_changed_ = make_flag();
        App* app = &app_;
        auto target = args_.capture_target.value_or(powermode::TargetKind{});
        auto stop = hold_stop_;
        auto changed = hold_changed_;
        auto spawned = app_.platform.threads.spawn(HOLD_FOREGROUND_THREAD, 0, [app, target, stop, changed] {
            watch_hold_foreground(*app, target, stop, changed);
        });
        if (!spawned) {
            ZLOG_WARN(LOG, "audio: could not spawn the hold foreground watcher ({})", spawned.error().message);
            return;
        }
        (*spawned)->detach();
    }
    void stop_hold_watcher() override {
        if (hold_stop_) hold_stop_->store(true);
        hold_stop_.reset();
        hold_changed_.reset();
    }
    bool hold_changed() override { return hold_changed_ && hold_changed_->load(); }

    bool in_tail = false;
    bool phase_frozen = false;  // after a lost device nothing more is written

private:
    App& app_;
    ListenArgs& args_;
    FrameScorer scorer_;
    std::shared_ptr<mic_mute::MuteStatus>& mute_;
    ChunkBacklog& backlog_;
    SharedFlag hold_stop_, hold_changed_;
};

FrameScorer builtin_scorer() {
    auto vad = VoiceDetector::create();
    if (!vad) {
        ZLOG_ERROR(LOG, "audio: voice-activity detector unavailable ({}) — every frame counts as silence",
                   vad.error().code);
        return [](std::span<const int16_t, VAD_FRAME>) { return 0.0f; };
    }
    auto shared = std::make_shared<VoiceDetector>(std::move(*vad));
    shared->reset();
    return [shared](std::span<const int16_t, VAD_FRAME> f) { return shared->score(f); };
}

const char* LOST_DEVICE_SENTENCE =
    "The microphone stopped responding mid-recording (unplugged, or its permission was revoked), so recording "
    "ended there. Reconnect it or pick another input in Settings.";
const char* STREAM_FAILED_SENTENCE =
    "The audio input stream failed mid-recording, so recording ended there. Check the input device in Settings.";
const char* DEAD_DEVICE_SENTENCE =
    "The microphone stopped sending audio, so recording ended there. Check that the device is still connected and "
    "that ZelmApp has microphone permission.";
const char* NO_SOUND_SENTENCE =
    "No sound from your microphone, so nothing was recorded. Check that it isn't muted, or choose another "
    "microphone in Settings.";

uint64_t to_16k_count(uint64_t device_frames, uint32_t rate) {
    return rate == 0 ? 0 : device_frames * 16000 / rate;
}

}  // namespace

Recording listen_thread(ListenArgs args) { return run_listen_worker(std::move(args)); }

Recording run_listen_worker(ListenArgs args) { return run_listen_worker_with(std::move(args), {}); }

Recording run_listen_worker_with(ListenArgs args, FrameScorer scorer) {
    App& app = *args.app;
    platform::Clock& clock = app.platform.clock;
    const uint64_t id = args.session_id;
    const uint64_t cap = args.live ? LIVE_CAP : POLISHED_CAP;

    // Start, step 2.
    if (args.silence_ms > 0)
        ZLOG_INFO(LOG, "audio: listen worker started (silence cutoff = {} ms)", args.silence_ms);
    else if (args.live)
        ZLOG_INFO(LOG, "audio: listen worker started (continuous — no silence auto-stop; delivering at soft pauses; cap {}s)",
                  cap / 16000);
    else
        ZLOG_INFO(LOG,
                  "audio: listen worker started (continuous — no silence auto-stop; commits after {}ms of quiet; rolls "
                  "over past {}s at a {}ms pause, or at {}s; no session cap)",
                  3500, 90, 1500, 300);

    // Step 3: the input.
    std::optional<CaptureStream> stream;
    std::string open_error;
    std::deque<PreRollPacket> pre_roll;
    if (auto* fresh = std::get_if<FreshInput>(&args.input)) {
        auto built = build_input_stream(app.platform.audio, clock, fresh->device_name);
        if (built) stream = std::move(*built);
        else open_error = built.error().message;
    } else {
        auto& pre = std::get<PreOpenedInput>(args.input);
        stream = std::move(pre.stream);
        open_error = pre.open_error;
        pre_roll = std::move(pre.pre_roll);
    }
    // Step 4: no stream.
    if (!stream) {
        const std::string sentence = "Couldn't open the microphone, so nothing was recorded (" + open_error +
                                     "). Check the input device in Settings and that ZelmApp has microphone permission.";
        verdict::queue_report_rows(app, id, SessionOutcome::Problem, {sentence});
        spawn_transition_helper(app, id, AppState::Idle, 0);
        if (args.caption) preview::close_feed(*args.caption);
        return {};
    }
    // Step 5.
    ZLOG_INFO(LOG,
              "audio: microphone started {} ms after the dictation began (device lookup {} ms, stream build {} ms, "
              "stream start {} ms)",
              ms_of(clock.now() - args.dictation_start), ms_of(stream->timings.device_lookup),
              ms_of(stream->timings.stream_build), ms_of(stream->timings.stream_start));
    if (!pre_roll.empty())
        ZLOG_INFO(LOG, "audio: queued dictation — {} packets recorded while the previous one finished", pre_roll.size());
    // Step 7: the device cell.
    if (stream->fallback_from) args.device->set(OpenedDevice{*stream->fallback_from, stream->opened_name});
    // Step 8: the mute check.
    std::shared_ptr<mic_mute::MuteStatus> mute =
        mic_mute::start_check(app.platform.threads, app.platform.audio, clock, stream->device_id);
    // Step 9: the converter.
    auto conv_made = to_16k(stream->sample_rate);
    Converter16k conv = conv_made ? std::move(*conv_made) : Converter16k{};
    // Step 10.
    ChunkBacklog backlog;
    platform::MonoTime last_packet = clock.now();
    if (!scorer) scorer = builtin_scorer();
    WorkerHooks hooks(app, args, std::move(scorer), mute, backlog);
    FrameConfig cfg{id, args.live, args.silence_ms, args.hold_allowed, args.dictation_start};
    ListenFrames frames(cfg, hooks);
    std::optional<std::string> failure_sentence;
    bool lost_device = false;
    const uint32_t rate = stream->sample_rate;

    // The packet loop.
    if (!args.stop->load()) {
        for (;;) {
            flush_chunk_backlog(backlog, args.chunk_sender);
            const uint8_t failure = stream->status->failure.load();
            if (failure != CAPTURE_RUNNING) {
                if (failure == CAPTURE_DEVICE_LOST) {
                    hooks.set_phase(static_cast<uint8_t>(PHASE_DISCONNECTED | (frames.speech_since_cut ? 1 : 0)));
                    hooks.phase_frozen = true;
                    failure_sentence = LOST_DEVICE_SENTENCE;
                    lost_device = true;
                } else {
                    failure_sentence = STREAM_FAILED_SENTENCE;
                }
                ZLOG_ERROR(LOG, "audio: input stream failed — ending session");
                frames.auto_stopped = true;
                break;
            }
            if (clock.now() - last_packet >= 10s) {
                ZLOG_ERROR(LOG, "audio: no packets for {}s — treating the input device as dead", 10);
                failure_sentence = DEAD_DEVICE_SENTENCE;
                frames.auto_stopped = true;
                break;
            }
            if (frames.recording.size() >= cap) {
                ZLOG_WARN(LOG, "audio: session hit {}-sample cap ({}s) — force-stopping", cap, cap / 16000);
                frames.auto_stopped = true;
                frames.capped = true;
                break;
            }
            Packet packet;
            platform::MonoTime captured{};
            bool from_stream = false;
            if (!pre_roll.empty()) {
                packet = std::move(pre_roll.front().samples);
                captured = pre_roll.front().captured;
                pre_roll.pop_front();
            } else {
                // The meter hears of the frames of every packet taken since
                // the last wait together, as the worker goes to wait again.
                RecvResult r = stream->filled.try_recv(packet);
                if (r == RecvResult::Empty) {
                    args.meter.flush();
                    r = stream->filled.recv_for(clock, 50ms, packet, PACKET_POLL);
                }
                if (r != RecvResult::Value) {
                    if (r == RecvResult::Closed) {
                        uint8_t expected = CAPTURE_RUNNING;
                        if (stream->status->failure.compare_exchange_strong(expected, CAPTURE_DEVICE_LOST))
                            ZLOG_WARN(LOG, "audio: sample channel disconnected — ending as a lost device");
                    }
                    if (args.stop->load()) break;
                    continue;
                }
                captured = clock.now();
                from_stream = true;
            }
            last_packet = clock.now();
            frames.on_packet(packet, captured, stream->status->overruns.load());
            const std::size_t before = frames.recording.size();
            to_16k(conv, packet, frames.recording);
            const uint64_t past = frames.trim_to_cap();
            if (args.caption && frames.recording.size() > before)
                args.caption->push(std::span<const int16_t>(frames.recording).subspan(before));
            if (from_stream) {
                if (stream->emptied.try_send(packet) != SendResult::Sent) Packet().swap(packet);
            }
            if (past > 0) {
                frames.auto_stopped = true;
                frames.capped = true;
                break;
            }
            if (frames.analyse()) break;
            frames.release();
            if (args.stop->load()) break;
        }
    }

    // ---- the end of the session ----
    // Step 1: close the stream; packets already sent stay in its channel.
    stream->stream.reset();
    if (frames.holding) hooks.stop_hold_watcher();
    // Step 2.
    if (lost_device) {
        const platform::MonoTime until = clock.now() + 2s;
        while (!args.stop->load() && clock.now() < until) clock.sleep_for(50ms);
    }
    // Step 3.
    const bool cancelled = args.cancel->load();
    if (cancelled) {
        ZLOG_INFO(LOG, "audio: session cancelled — discarding any unsent final chunk");
    } else {
        // Step 4: the tail.
        const std::size_t before = frames.recording.size();
        uint64_t tail_past_frames = 0;
        auto take = [&](const Packet& p) {
            if (frames.recording.size() < cap) to_16k(conv, p, frames.recording);
            else tail_past_frames += p.size();
        };
        while (!pre_roll.empty()) {
            take(pre_roll.front().samples);
            pre_roll.pop_front();
        }
        Packet p;
        while (stream->filled.try_recv(p) == RecvResult::Value) take(p);
        flush_16k(conv, frames.recording);
        frames.past_cap += to_16k_count(tail_past_frames, rate);
        if (frames.recording.size() > cap) {
            frames.past_cap += frames.recording.size() - cap;
            frames.recording.resize(cap);
            frames.capped = true;
            ZLOG_WARN(LOG, "audio: session cap reached while draining the tail");
        }
        // Step 5.
        if (frames.recording.size() > before) {
            ZLOG_INFO(LOG, "audio: recovered {} tail samples after stop", frames.recording.size() - before);
            hooks.in_tail = true;
            frames.score_tail();
            if (frames.tail_speech) ZLOG_INFO(LOG, "audio: recovered tail contains speech — it will be transcribed");
        }
    }
    const bool tail_nonzero = !cancelled && frames.tail_has_nonzero();
    // Step 6.
    if (!cancelled) frames.trailing_trim();
    // Step 7.
    ZLOG_INFO(LOG,
              "audio: worker done — {} samples ({}s at 16 kHz), released={}s, auto_stopped={}, speech={:.1f}s, "
              "hold_latched={}, segmented={}",
              frames.recording.size(), seconds_of(frames.recording.size(), 2), seconds_of(frames.released, 1),
              frames.auto_stopped, static_cast<double>(frames.speech_frames) * 16.0 / 1000.0,
              args.hold_allowed && frames.hold_latched, frames.segmented);
    // Step 8.
    frames.final_chunk(cancelled);
    // Step 9.
    end_session_backlog(app, backlog, args.chunk_sender, id, args.live, cancelled, *args.drain);
    // Step 10.
    const uint64_t dropped = conv.lost + to_16k_count(stream->status->dropped_frames.load(), rate) +
                             take_destroyed_for_session(id);
    if (args.meter.dropped != 0)
        ZLOG_DEBUG(LOG, "audio: {} pill-meter frame(s) dropped (webview slow)", args.meter.dropped);
    if (const uint64_t o = stream->status->overruns.load(); o != 0)
        ZLOG_WARN(LOG, "audio: the input device reported {} overruns this session", o);
    if (dropped != 0) ZLOG_WARN(LOG, "audio: {} samples of captured speech were dropped", dropped);
    if (frames.past_cap != 0)
        ZLOG_WARN(LOG, "audio: {} samples arrived after the session cap and were not recorded", frames.past_cap);
    // Step 11.
    bool silent = false, muted = false;
    if (!cancelled && !failure_sentence) {
        silent = !frames.nonzero_seen && frames.digital_silence >= SILENT_MIC_AFTER_SAMPLES && !tail_nonzero;
        muted = frames.muted_samples >= SILENT_MIC_AFTER_SAMPLES && !frames.unmuted_seen && !frames.speech_started &&
                !frames.tail_speech;
    }
    const bool no_sound = silent || muted;
    // Step 12.
    if (!cancelled) {
        std::vector<std::string> sentences;
        if (frames.capped && !no_sound)
            sentences.push_back(fmt::format("Recording reached this mode's {}-minute limit and stopped there.", cap / 960'000));
        if (noticeable_loss(dropped)) sentences.push_back(fell_behind_sentence(dropped, args.live));
        verdict::queue_report_rows(app, id, SessionOutcome::Problem, sentences);
        if (failure_sentence) {
            {
                auto& reports = app.get<PendingReports>();
                std::lock_guard lock(reports.mu);
                // The verdict's audio-lost mark is the session's capture-failed mark.
                verdict::mark_audio_lost(app.get<DeliveryVerdict>(), id);
                verdict::push_report(reports, SessionReport{SessionReport::Row{
                                                  lib::record_with_time_detail(app, *failure_sentence, false)}});
            }
            verdict::spawn_session_report(app);
        }
    }
    // Step 13.
    if (no_sound) {
        if (silent) ZLOG_INFO(LOG, "audio: session {} ended without a single non-zero sample", id);
        else ZLOG_INFO(LOG, "audio: session {} ended with the microphone muted in Windows", id);
        verdict::queue_report_rows(app, id, SessionOutcome::NoSound, {NO_SOUND_SENTENCE});
        frames.recording.clear();
    }
    // Step 14.
    if (frames.auto_stopped) {
        const AppState target = machine::stop_target_state(app);
        spawn_transition_helper(app, id, target, frames.trailing_for_end_ms);
    }
    // Step 15.
    if (mute && mute->stop) mute->stop->store(true);
    if (args.caption) preview::close_feed(*args.caption);
    args.meter.close();
    args.chunk_sender.close();
    // Step 16.
    return std::move(frames.recording);
}

// ---- session control ----

ListenSession::~ListenSession() {
    if (worker) worker->detach();
}

void bind_session_flags(const ListenSession& session, ListenArgs& args) {
    args.stop = session.stop;
    args.cancel = session.cancel;
    args.drain = session.drain;
}

Status spawn_listen_thread(App& app, ListenSession& session, std::function<Recording()> body) {
    auto result = session.result;
    auto spawned = app.platform.threads.spawn(LISTEN_THREAD, 0, [result, body = std::move(body)]() mutable {
        try {
            Recording r = body();
            std::lock_guard lock(result->mu);
            result->recording = std::move(r);
        } catch (const std::exception& e) {
            std::lock_guard lock(result->mu);
            result->fault = e.what();
        } catch (...) {
            std::lock_guard lock(result->mu);
            result->fault = "unknown fault";
        }
    });
    if (!spawned) return std::unexpected(spawned.error());
    session.worker = std::move(*spawned);
    return {};
}

namespace {
Recording join_session(ListenSession& session) {
    auto worker = std::move(session.worker);
    if (!worker) return {};
    worker->join();
    std::lock_guard lock(session.result->mu);
    if (session.result->fault) {
        ZLOG_ERROR(LOG, "audio: worker thread panicked: {}", *session.result->fault);
        return {};
    }
    return session.result->recording ? std::move(*session.result->recording) : Recording{};
}
}  // namespace

Recording stop_listen_session(ListenSession session) {
    session.stop->store(true);
    return join_session(session);
}

Recording cancel_listen_session(ListenSession session) {
    session.cancel->store(true);
    session.stop->store(true);
    return join_session(session);
}

void spawn_transition_helper(App& app, uint64_t session_id, AppState target, uint32_t trailing_silence_ms) {
    AutoStopRequest req{&app, session_id, target, trailing_silence_ms};
    auto spawned = app.platform.threads.spawn(TRANSITION_THREAD, 0, [req] { post_auto_stop(req); });
    if (!spawned) {
        ZLOG_ERROR(LOG, "audio: could not spawn the transition helper ({})", spawned.error().message);
        verdict::queue_report_rows(app, session_id, SessionOutcome::Problem,
                                   {"The system refused a new thread, so this recording didn't finish on its own. Press "
                                    "the shortcut again to stop it — the audio is still there."});
        return;
    }
    (*spawned)->detach();
}

void post_auto_stop(AutoStopRequest request) {
    App& app = *request.app;
    auto posted = app.platform.framework.post_to_main([request] { apply_auto_stop(request); });
    if (!posted) ZLOG_ERROR(LOG, "audio: could not post the auto-stop to the main thread ({})", posted.error().message);
}

namespace {
std::string display_name(AppState s) {
    std::string n(app_state_name(s));
    if (!n.empty()) n[0] = static_cast<char>(n[0] - 'a' + 'A');
    return n;
}
}  // namespace

void apply_auto_stop(const AutoStopRequest& request) {
    App& app = *request.app;
    std::lock_guard gate(app.get<StartGate>().mu);
    const uint64_t current = app.get<SessionId>().value.load();
    if (current != request.session_id) {
        ZLOG_DEBUG(LOG, "state: auto-stop of session {} skipped — session {} is current", request.session_id, current);
        return;
    }
    if (!machine::try_transition(app, AppState::Listening, request.target, StopReason::Auto,
                                 request.trailing_silence_ms))
        ZLOG_DEBUG(LOG, "state: Listening → {} skipped — no longer in Listening", display_name(request.target));
}

// ---- queued dictation and the hold watcher ----

QueuedArgsSender& QueuedArgsSender::operator=(QueuedArgsSender&& other) noexcept {
    if (this != &other) {
        close();
        ch_ = std::move(other.ch_);
    }
    return *this;
}
QueuedArgsSender::~QueuedArgsSender() { close(); }

bool QueuedArgsSender::send(ListenArgs args) {
    if (!ch_) return false;
    {
        std::lock_guard lock(ch_->mu);
        if (ch_->args) return false;
        ch_->args = std::move(args);
    }
    ch_->cv.notify_all();
    return true;
}

void QueuedArgsSender::close() {
    if (!ch_) return;
    {
        std::lock_guard lock(ch_->mu);
        ch_->sender_gone = true;
    }
    ch_->cv.notify_all();
    ch_.reset();
}

QueuedArgsEnds make_queued_args_channel() {
    auto ch = std::make_shared<QueuedArgsChannel>();
    return {QueuedArgsSender(ch), ch};
}

Recording run_queued_dictation(App& app, std::shared_ptr<QueuedArgsChannel> receiver,
                               std::optional<std::string> stored_mic, platform::MonoTime dictation_start,
                               FrameScorer scorer) {
    platform::Clock& clock = app.platform.clock;
    auto built = build_input_stream(app.platform.audio, clock, stored_mic);
    std::optional<CaptureStream> stream;
    std::string error;
    if (built) stream = std::move(*built);
    else error = built.error().message;
    std::deque<PreRollPacket> pre_roll;
    uint64_t kept = 0;

    // Waits for the arguments without limit; none when the sender went away.
    auto wait_args = [&]() -> std::optional<ListenArgs> {
        std::unique_lock lock(receiver->mu);
        receiver->cv.wait(lock, [&] { return receiver->args.has_value() || receiver->sender_gone; });
        if (!receiver->args) return std::nullopt;
        return std::exchange(receiver->args, std::nullopt);
    };

    std::optional<ListenArgs> args;
    for (;;) {
        {
            std::lock_guard lock(receiver->mu);
            if (receiver->args) {
                args = std::exchange(receiver->args, std::nullopt);
            } else if (receiver->sender_gone) {
                if (stream) {
                    ZLOG_INFO(LOG, "audio: queued dictation cancelled before it started — audio discarded");
                    stream.reset();
                }
                return {};
            }
        }
        if (args) break;
        if (!stream) {
            args = wait_args();
            if (!args) return {};
            break;
        }
        Packet packet;
        const RecvResult r = stream->filled.recv_for(clock, 20ms, packet, PACKET_POLL);
        if (r == RecvResult::Value) {
            const uint64_t n = packet.size();
            if (kept + n <= 300ull * stream->sample_rate) {
                pre_roll.push_back(PreRollPacket{clock.now(), packet});
                kept += n;
            } else {
                stream->status->dropped_frames.fetch_add(n);
            }
            if (stream->emptied.try_send(packet) != SendResult::Sent) Packet().swap(packet);
        } else if (r == RecvResult::Closed) {
            args = wait_args();
            if (!args) return {};
            break;
        }
    }
    args->app = &app;
    args->dictation_start = dictation_start;
    args->input = PreOpenedInput{std::move(stream), error, std::move(pre_roll)};
    return run_listen_worker_with(std::move(*args), std::move(scorer));
}

void watch_hold_foreground(App& app, powermode::TargetKind target, SharedFlag stop, SharedFlag changed) {
    platform::Clock& clock = app.platform.clock;
    for (;;) {
        for (int i = 0; i < 10; ++i) {
            if (stop->load()) return;
            clock.sleep_for(100ms);
        }
        if (stop->load()) return;
        const platform::WindowId fg = app.platform.desktop.foreground_window();
        const powermode::TargetKind current =
            fg == 0 ? powermode::nothing_in_front().kind : powermode::classify_window(app, fg).kind;
        if (worker::is_same_app(target, current) == worker::APP_DIFFERENT) {
            ZLOG_INFO(LOG, "audio: foreground application changed during a hold — standing down");
            changed->store(true);
            return;
        }
    }
}

}  // namespace zelmapp::audio
