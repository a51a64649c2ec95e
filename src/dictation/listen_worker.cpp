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
// runs on the sound system's real-time thread and never notifies, so the
// wait polls). Packets come every 20 to 40 ms. Each look scores what came
// since the last in one pass of the detector, and a pass costs mostly the
// reading of the detector's weights back into the cache, whatever the
// frames: looking every 5 ms cost the worker about three times what the
// detector and the converter cost, and every 50 ms still about a third more
// than a look every 100 ms. So it looks ten times a second, as often as the
// pill draws its meter: a packet waits at most 100 ms, which no decision of
// the worker's (seconds of silence, a pause of a few hundred ms) can tell.
// The stop does not wait for the next look: setting it wakes the worker at
// once.
constexpr auto PACKET_POLL = 100ms;
// An input that sends nothing this long has gone away without saying so.
constexpr auto DEAD_INPUT_AFTER = 10s;

int64_t ms_of(platform::Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// The worker's FrameHooks: the detector, the cells, the meter, the queue.
class WorkerHooks final : public FrameHooks {
public:
    // `detector`: the built-in detector behind `scorer`, which scores runs; none for a given scorer.
    WorkerHooks(App& app, ListenArgs& args, FrameScorer scorer, std::shared_ptr<VoiceDetector> detector,
                std::shared_ptr<mic_mute::MuteStatus>& mute, ChunkBacklog& backlog)
        : app_(app), args_(args), scorer_(std::move(scorer)), detector_(std::move(detector)), mute_(mute),
          backlog_(backlog) {}

    float score(std::span<const int16_t, VAD_FRAME> frame) override { return scorer_(frame); }
    bool scores_runs() override { return detector_ != nullptr; }
    void score_run(std::span<const int16_t> samples, std::span<float> scores) override {
        detector_->score_run(samples, scores);
    }
    platform::MonoTime now() override { return app_.platform.clock.now(); }
    void set_phase(uint8_t p) override {
        if (phase_frozen) return;
        args_.phase->value.store(p);
        args_.meter.ring();
    }
    void meter(float level, bool speech) override {
        if (!in_tail) args_.meter.offer(level, speech);
    }
    mic_mute::MuteReading mute_reading() override {
        return mute_ ? mic_mute::current(*mute_, app_.platform.clock.now()) : mic_mute::MuteReading::Unknown;
    }
    bool pill_pressed() override { return args_.pill_interaction && args_.pill_interaction->load(); }
    void send_chunk(std::vector<int16_t> samples, uint32_t trailing_ms, uint8_t mode,
                    std::optional<std::vector<float>> scores) override {
        std::optional<std::function<void()>> hold;
        if (auto guard = verdict::touch_session(app_, args_.session_id)) {
            auto shared = std::make_shared<verdict::DeliveryGuard>(std::move(*guard));
            hold = [shared] { shared->finish(); };
        }
        AudioChunk chunk(std::move(samples), args_.session_id, &DESTROYED_CHUNK_SAMPLES, std::move(hold));
        chunk.frame_scores = std::move(scores);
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
    std::shared_ptr<VoiceDetector> detector_;
    std::shared_ptr<mic_mute::MuteStatus>& mute_;
    ChunkBacklog& backlog_;
    SharedFlag hold_stop_, hold_changed_;
};

// The built-in detector, fresh; none when the build carries no weights.
std::shared_ptr<VoiceDetector> builtin_detector() {
    auto vad = VoiceDetector::create();
    if (!vad) {
        ZLOG_ERROR(LOG, "audio: voice-activity detector unavailable ({}) — every frame counts as silence",
                   vad.error().code);
        return nullptr;
    }
    auto shared = std::make_shared<VoiceDetector>(std::move(*vad));
    shared->reset();
    return shared;
}

FrameScorer scorer_of(const std::shared_ptr<VoiceDetector>& detector) {
    if (!detector) return [](std::span<const int16_t, VAD_FRAME>) { return 0.0f; };
    return [detector](std::span<const int16_t, VAD_FRAME> f) { return detector->score(f); };
}

// The second detector, reset at every cut, whose scores of each stretch are
// the ones a decode's own pre-pass would give it. It scores as the audio
// comes in, so that after the stop the decode does not wait for the audio to
// be scored again; until the first cut it borrows the session detector's
// scores, which started fresh at the same sample. Off with a scripted session
// detector, and without weights (then the session's could not be made either:
// both read the same built-in model).
StretchScores stretch_scores(bool builtin) {
    if (!builtin) return {};
    auto vad = VoiceDetector::create();
    if (!vad) return {};
    return StretchScores(std::move(*vad), true);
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

namespace {

void log_worker_start(const ListenArgs& args, uint64_t cap) {
    if (args.silence_ms > 0)
        ZLOG_INFO(LOG, "audio: listen worker started (silence cutoff = {} ms)", args.silence_ms);
    else if (args.live)
        ZLOG_INFO(LOG, "audio: listen worker started (continuous — no silence auto-stop; delivering at soft pauses; cap {}s)",
                  cap / 16000);
    else
        ZLOG_INFO(LOG,
                  "audio: listen worker started (continuous — no silence auto-stop; commits after {}ms of quiet; rolls "
                  "over past {}s at a {}ms pause, or at {}s; no session cap)",
                  COMMIT_QUIET_MS, ROLLOVER_STRETCH / 16000, ROLLOVER_PAUSE_MS, FORCED_ROLLOVER / 16000);
}

// The stream the session records from: opened now, or handed over by a
// queued dictation together with what it recorded while it waited.
PreOpenedInput open_session_input(App& app, ListenInput& input) {
    auto* fresh = std::get_if<FreshInput>(&input);
    if (!fresh) return std::move(std::get<PreOpenedInput>(input));
    PreOpenedInput opened;
    auto built = build_input_stream(app.platform.audio, app.platform.clock, fresh->device_name);
    if (built) opened.stream = std::move(*built);
    else opened.open_error = built.error().message;
    return opened;
}

// No microphone: the session ends before it began, and says why.
void end_without_input(App& app, ListenArgs& args, const std::string& open_error) {
    const std::string sentence = "Couldn't open the microphone, so nothing was recorded (" + open_error +
                                 "). Check the input device in Settings and that ZelmApp has microphone permission.";
    verdict::queue_report_rows(app, args.session_id, SessionOutcome::Problem, {sentence});
    spawn_transition_helper(app, args.session_id, AppState::Idle, 0);
    if (args.caption) preview::close_feed(*args.caption);
}

void log_microphone_started(const ListenArgs& args, const CaptureStream& stream, std::size_t pre_roll_packets,
                            platform::MonoTime now) {
    ZLOG_INFO(LOG,
              "audio: microphone started {} ms after the dictation began (device lookup {} ms, stream build {} ms, "
              "stream start {} ms)",
              ms_of(now - args.dictation_start), ms_of(stream.timings.device_lookup),
              ms_of(stream.timings.stream_build), ms_of(stream.timings.stream_start));
    if (pre_roll_packets != 0)
        ZLOG_INFO(LOG, "audio: queued dictation — {} packets recorded while the previous one finished", pre_roll_packets);
}

Converter16k converter_for(uint32_t rate) {
    auto made = to_16k(rate);
    return made ? std::move(*made) : Converter16k{};
}

// One session's recording, from its opened input to its report: the packet
// loop, the tail the stop leaves in the channel, and what the session tells
// the user about it.
class SessionRecorder {
public:
    SessionRecorder(ListenArgs& args, CaptureStream& stream, std::deque<PreRollPacket> pre_roll, FrameScorer scorer,
                    uint64_t cap)
        : app_(*args.app), clock_(app_.platform.clock), args_(args), stream_(stream), pre_roll_(std::move(pre_roll)),
          cap_(cap), rate_(stream.sample_rate),
          mute_(mic_mute::start_check(app_.platform.threads, app_.platform.audio, clock_, app_.platform.system,
                                      stream.device_id)),
          conv_(converter_for(stream.sample_rate)),
          builtin_(!scorer), detector_(builtin_ ? builtin_detector() : nullptr),
          hooks_(app_, args, builtin_ ? scorer_of(detector_) : std::move(scorer), detector_, mute_, backlog_),
          frames_(FrameConfig{args.session_id, args.live, args.silence_ms, args.hold_allowed, args.dictation_start,
                              app_.platform.system.system_name()},
                  hooks_) {
        frames_.stretch = stretch_scores(builtin_);
    }

    Recording run() {
        if (!args_.stop->load()) record_packets();
        // Packets the capture already sent stay in its channel for the tail.
        stream_.stream.reset();
        if (frames_.holding) hooks_.stop_hold_watcher();
        if (lost_device_) wait_for_the_stop_after_a_lost_device();
        const bool cancelled = args_.cancel->load();
        if (cancelled) ZLOG_INFO(LOG, "audio: session cancelled — discarding any unsent final chunk");
        else take_tail();
        const bool tail_nonzero = !cancelled && frames_.tail_has_nonzero();
        if (!cancelled) frames_.trailing_trim();
        log_worker_done();
        frames_.final_chunk(cancelled);
        end_session_backlog(app_, backlog_, args_.chunk_sender, args_.session_id, args_.live, cancelled, *args_.drain);
        const uint64_t dropped = log_losses();
        const bool no_sound = !cancelled && !failure_sentence_ && heard_no_sound(tail_nonzero);
        if (!cancelled) report_problems(dropped, no_sound);
        if (no_sound) report_no_sound();
        if (!cancelled) keep_recording_scores();
        if (frames_.auto_stopped)
            spawn_transition_helper(app_, args_.session_id, machine::stop_target_state(app_), frames_.trailing_for_end_ms);
        close_session_feeds();
        return std::move(frames_.recording);
    }

private:
    void record_packets() {
        for (;;) {
            flush_chunk_backlog(backlog_, args_.chunk_sender);
            if (input_ended()) return;
            Packet packet;
            platform::MonoTime captured{};
            bool from_stream = false;
            if (!pre_roll_.empty()) {
                packet = std::move(pre_roll_.front().samples);
                captured = pre_roll_.front().captured;
                pre_roll_.pop_front();
            } else {
                // The frames of every packet taken since the last wait go
                // to the meter together, as the worker goes to wait again.
                RecvResult r = stream_.filled.try_recv(packet);
                if (r == RecvResult::Empty) {
                    args_.meter.flush();
                    // A stop during the wait ends the loop there: what the
                    // capture has sent by then is the tail's.
                    if (args_.stop->wait_until(clock_, clock_.now() + PACKET_POLL)) return;
                    r = stream_.filled.try_recv(packet);
                }
                if (r != RecvResult::Value) {
                    if (r == RecvResult::Closed) {
                        uint8_t expected = CAPTURE_RUNNING;
                        if (stream_.status->failure.compare_exchange_strong(expected, CAPTURE_DEVICE_LOST))
                            ZLOG_WARN(LOG, "audio: sample channel disconnected — ending as a lost device");
                    }
                    if (args_.stop->load()) return;
                    continue;
                }
                captured = clock_.now();
                from_stream = true;
            }
            last_packet_ = clock_.now();
            if (record(packet, captured, from_stream)) return;
            if (args_.stop->load()) return;
        }
    }

    // True when the input failed, went quiet for good or filled the session:
    // the loop ends, and the session is ended as stopped by itself.
    bool input_ended() {
        const uint8_t failure = stream_.status->failure.load();
        if (failure != CAPTURE_RUNNING) {
            if (failure == CAPTURE_DEVICE_LOST) {
                hooks_.set_phase(static_cast<uint8_t>(PHASE_DISCONNECTED | (frames_.speech_since_cut ? 1 : 0)));
                hooks_.phase_frozen = true;
                failure_sentence_ = LOST_DEVICE_SENTENCE;
                lost_device_ = true;
            } else {
                failure_sentence_ = STREAM_FAILED_SENTENCE;
            }
            ZLOG_ERROR(LOG, "audio: input stream failed — ending session");
            frames_.auto_stopped = true;
            return true;
        }
        if (clock_.now() - last_packet_ >= DEAD_INPUT_AFTER) {
            ZLOG_ERROR(LOG, "audio: no packets for {}s — treating the input device as dead",
                       std::chrono::duration_cast<std::chrono::seconds>(DEAD_INPUT_AFTER).count());
            failure_sentence_ = DEAD_DEVICE_SENTENCE;
            frames_.auto_stopped = true;
            return true;
        }
        if (frames_.recording.size() >= cap_) {
            ZLOG_WARN(LOG, "audio: session hit {}-sample cap ({}s) — force-stopping", cap_, cap_ / 16000);
            frames_.auto_stopped = true;
            frames_.capped = true;
            return true;
        }
        return false;
    }

    // Converts, analyses and releases one packet; true when that ended the loop.
    bool record(Packet& packet, platform::MonoTime captured, bool from_stream) {
        frames_.on_packet(packet, captured, stream_.status->overruns.load());
        const std::size_t before = frames_.recording.size();
        to_16k(conv_, packet, frames_.recording);
        const uint64_t past = frames_.trim_to_cap();
        if (args_.caption && frames_.recording.size() > before)
            args_.caption->push(std::span<const int16_t>(frames_.recording).subspan(before));
        if (from_stream && stream_.emptied.try_send(packet) != SendResult::Sent) Packet().swap(packet);
        if (past > 0) {
            frames_.auto_stopped = true;
            frames_.capped = true;
            return true;
        }
        if (frames_.analyse()) return true;
        frames_.release();
        return false;
    }

    // A lost device may be back in a moment: the session waits for the user's
    // stop a little before it ends by itself.
    void wait_for_the_stop_after_a_lost_device() {
        (void)args_.stop->wait_until(clock_, clock_.now() + 2s);
    }

    // What the capture sent before the stream closed, and the converter's own
    // remainder: the end of what the user said.
    void take_tail() {
        const std::size_t before = frames_.recording.size();
        uint64_t tail_past_frames = 0;
        auto take = [&](const Packet& p) {
            if (frames_.recording.size() < cap_) to_16k(conv_, p, frames_.recording);
            else tail_past_frames += p.size();
        };
        while (!pre_roll_.empty()) {
            take(pre_roll_.front().samples);
            pre_roll_.pop_front();
        }
        Packet p;
        while (stream_.filled.try_recv(p) == RecvResult::Value) take(p);
        flush_16k(conv_, frames_.recording);
        frames_.past_cap += to_16k_count(tail_past_frames, rate_);
        if (frames_.recording.size() > cap_) {
            frames_.past_cap += frames_.recording.size() - cap_;
            frames_.recording.resize(cap_);
            frames_.capped = true;
            ZLOG_WARN(LOG, "audio: session cap reached while draining the tail");
        }
        if (frames_.recording.size() > before) {
            ZLOG_INFO(LOG, "audio: recovered {} tail samples after stop", frames_.recording.size() - before);
            hooks_.in_tail = true;
            frames_.score_tail();
            if (frames_.tail_speech) ZLOG_INFO(LOG, "audio: recovered tail contains speech — it will be transcribed");
        }
    }

    void log_worker_done() const {
        ZLOG_INFO(LOG,
                  "audio: worker done — {} samples ({}s at 16 kHz), released={}s, auto_stopped={}, speech={:.1f}s, "
                  "hold_latched={}, segmented={}",
                  frames_.recording.size(), seconds_of(frames_.recording.size(), 2), seconds_of(frames_.released, 1),
                  frames_.auto_stopped, static_cast<double>(frames_.speech_frames) * 16.0 / 1000.0,
                  args_.hold_allowed && frames_.hold_latched, frames_.segmented);
    }

    // Logs what the session lost on the way; the samples of speech dropped.
    uint64_t log_losses() const {
        const uint64_t dropped = conv_.lost + to_16k_count(stream_.status->dropped_frames.load(), rate_) +
                                 take_destroyed_for_session(args_.session_id);
        if (args_.meter.dropped != 0)
            ZLOG_DEBUG(LOG, "audio: {} pill-meter frame(s) dropped (over a second of frames between two sends)", args_.meter.dropped);
        if (const uint64_t o = stream_.status->overruns.load(); o != 0)
            ZLOG_WARN(LOG, "audio: the input device reported {} overruns this session", o);
        if (dropped != 0) ZLOG_WARN(LOG, "audio: {} samples of captured speech were dropped", dropped);
        if (frames_.past_cap != 0)
            ZLOG_WARN(LOG, "audio: {} samples arrived after the session cap and were not recorded", frames_.past_cap);
        return dropped;
    }

    // A microphone that sent only exact zeros, or was muted the whole time
    // with no speech heard.
    bool heard_no_sound(bool tail_nonzero) {
        silent_ = !frames_.nonzero_seen && frames_.digital_silence >= SILENT_MIC_AFTER_SAMPLES && !tail_nonzero;
        const bool muted = frames_.muted_samples >= SILENT_MIC_AFTER_SAMPLES && !frames_.unmuted_seen &&
                           !frames_.speech_started && !frames_.tail_speech;
        return silent_ || muted;
    }

    void report_problems(uint64_t dropped, bool no_sound) {
        std::vector<std::string> sentences;
        if (frames_.capped && !no_sound)
            sentences.push_back(fmt::format("Recording reached this mode's {}-minute limit and stopped there.", cap_ / 960'000));
        if (noticeable_loss(dropped)) sentences.push_back(fell_behind_sentence(dropped, args_.live));
        verdict::queue_report_rows(app_, args_.session_id, SessionOutcome::Problem, sentences);
        if (!failure_sentence_) return;
        {
            auto& reports = app_.get<PendingReports>();
            std::lock_guard lock(reports.mu);
            // The verdict's audio-lost mark is the session's capture-failed mark.
            verdict::mark_audio_lost(app_.get<DeliveryVerdict>(), args_.session_id);
            verdict::push_report(reports, SessionReport{SessionReport::Row{
                                              lib::record_with_time_detail(app_, *failure_sentence_, false)}});
        }
        verdict::spawn_session_report(app_);
    }

    void report_no_sound() {
        if (silent_) ZLOG_INFO(LOG, "audio: session {} ended without a single non-zero sample", args_.session_id);
        else
            ZLOG_INFO(LOG, "audio: session {} ended with the microphone muted in {}", args_.session_id,
                      app_.platform.system.system_name());
        verdict::queue_report_rows(app_, args_.session_id, SessionOutcome::NoSound, {NO_SOUND_SENTENCE});
        frames_.recording.clear();
    }

    // Only a recording decoded in one piece needs them: a Live or segmented
    // session's audio went in chunks, each with its own.
    void keep_recording_scores() {
        if (args_.live || frames_.segmented || !args_.recording_scores) return;
        auto scores = frames_.recording_scores();
        if (!scores) return;
        std::lock_guard lock(args_.recording_scores->mu);
        args_.recording_scores->scores = std::move(scores);
    }

    void close_session_feeds() {
        if (mute_ && mute_->stop) mute_->stop->store(true);
        if (args_.caption) preview::close_feed(*args_.caption);
        args_.meter.close();
        args_.chunk_sender.close();
    }

    App& app_;
    platform::Clock& clock_;
    ListenArgs& args_;
    CaptureStream& stream_;
    std::deque<PreRollPacket> pre_roll_;
    const uint64_t cap_;
    const uint32_t rate_;
    std::shared_ptr<mic_mute::MuteStatus> mute_;
    Converter16k conv_;
    ChunkBacklog backlog_;
    bool builtin_;  // the session's detector is the built-in one
    std::shared_ptr<VoiceDetector> detector_;  // that detector; none without weights or with a given scorer
    WorkerHooks hooks_;
    ListenFrames frames_;
    platform::MonoTime last_packet_ = clock_.now();
    std::optional<std::string> failure_sentence_;
    bool lost_device_ = false;
    bool silent_ = false;
};

}  // namespace

Recording run_listen_worker_with(ListenArgs args, FrameScorer scorer) {
    App& app = *args.app;
    const uint64_t cap = args.live ? LIVE_CAP : POLISHED_CAP;
    log_worker_start(args, cap);
    PreOpenedInput input = open_session_input(app, args.input);
    if (!input.stream) {
        end_without_input(app, args, input.open_error);
        return {};
    }
    log_microphone_started(args, *input.stream, input.pre_roll.size(), app.platform.clock.now());
    if (input.stream->fallback_from && args.device->set(OpenedDevice{*input.stream->fallback_from, input.stream->opened_name}))
        args.meter.ring();
    SessionRecorder recorder(args, *input.stream, std::move(input.pre_roll), std::move(scorer), cap);
    return recorder.run();
}

// ---- session control ----

ListenSession::~ListenSession() {
    if (worker) worker->detach();
}

void bind_session_flags(const ListenSession& session, ListenArgs& args) {
    args.stop = session.stop;
    args.cancel = session.cancel;
    args.drain = session.drain;
    args.recording_scores = session.recording_scores;
}

std::optional<std::vector<float>> take_scores(RecordingScores& cell) {
    std::lock_guard lock(cell.mu);
    return std::exchange(cell.scores, std::nullopt);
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
