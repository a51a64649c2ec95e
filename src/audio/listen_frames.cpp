/*
 * Follows a dictation frame by frame, deciding from speech scores which phase to show, when to cut
 * and send a chunk, and when to stop by itself. analyse walks the whole frames in recording, and
 * frame passes each to the speech, pill, silence or before-speech handler, which update shared
 * counters and may move cut. The indices analysis and cut point into recording; release drops used
 * samples from its front, and released keeps absolute positions steady. At the end score_tail must
 * come before trailing_trim and final_chunk, because both rely on what it finds.
 */
#include "audio/listen_frames.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "shell/diag.h"

namespace zelmapp::audio {

namespace {
constexpr const char* LOG = "zelmapp_lib::audio";
// At 16,000 samples a second, 16 ms is 256 samples, the frame size the detector is given.
constexpr uint32_t FRAME_MS = 16;
// The stretch's own detector scores frames eight at a time (128 ms) while
// listening; a chunk cut meanwhile has the rest scored when it is sent.
constexpr std::size_t STRETCH_BATCH = 8;
// Hold's figures as its log lines say them.
constexpr uint32_t HOLD_LATCH_S = HOLD_LATCH_FRAMES * FRAME_MS / 1000;
constexpr uint32_t HOLD_SILENCE_MS = HOLD_SILENCE_FRAMES * FRAME_MS;

// Adds in 64 bits and stops at the largest 32-bit value. A counter that wrapped to zero would look
// like a pause or a run that had just begun.
uint32_t sat_add(uint32_t a, uint32_t b) {
    const uint64_t s = static_cast<uint64_t>(a) + b;
    return s > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(s);
}
// Frames to milliseconds, also capped: 50 frames give 800.
uint32_t ms_of_frames(uint64_t frames) {
    const uint64_t ms = frames * FRAME_MS;
    return ms > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(ms);
}
// Drops fractions of a millisecond, and comes out negative when the second time is the earlier
// one.
int64_t ms_between(platform::MonoTime from, platform::MonoTime to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}
}  // namespace

// 24,000 samples with two decimals read "1.50".
std::string seconds_of(uint64_t samples, int decimals) {
    return fmt::format("{:.{}f}", static_cast<double>(samples) / 16000.0, decimals);
}

// Remembers the current run by its first and last frame number. Once the ring is full the oldest
// entry is overwritten and the count stays at BLIP_RING. It reads start and end, so it must run
// before close() clears them.
void ListenFrames::Segmenter::push_blip() {
    ring[ring_write] = {start, end};
    ring_write = (ring_write + 1) % BLIP_RING;
    ring_count = std::min(ring_count + 1, BLIP_RING);
}

// Clears only the run itself. frame_count, quiet_gap and the ring carry on, since they span
// several runs.
void ListenFrames::Segmenter::close() {
    open = false;
    start = end = 0;
    speech = length = silence_run = 0;
    confirmed = false;
}

// The silence limit becomes whole frames, rounded down: 1000 ms gives 62. The floor of one frame
// keeps very short limits from becoming zero; a limit of 0 ms means no limit, which silence_frame
// tests separately.
ListenFrames::ListenFrames(FrameConfig cfg, FrameHooks& hooks)
    : config(cfg), hooks_(hooks), cap_(cfg.live ? LIVE_CAP : POLISHED_CAP),
      cutoff_frames_(std::max<uint32_t>(1, cfg.silence_ms / FRAME_MS)) {
    // Room for 15 seconds at 16 kHz before the buffer has to grow.
    recording.reserve(240'000);
    segmenting_active = keep_listening();
    second_start = hooks_.now();
}

void ListenFrames::phase(uint8_t p) { hooks_.set_phase(p); }

// Only looks at the packet, for phase, levels and first-event log lines; the samples are not added
// to recording here.
void ListenFrames::on_packet(std::span<const float> samples, platform::MonoTime captured, uint64_t overruns) {
    if (!first_packet_logged) {
        first_packet_logged = true;
        ZLOG_INFO(LOG, "audio: first packet from the microphone {} ms after the dictation began",
                  ms_between(config.dictation_start, captured));
    }
    // The first packet with samples ends the starting phase. If no-signal is on screen it stays
    // there, and restore_phase records what to show once it clears.
    if (!samples.empty() && restore_phase == PHASE_STARTING) {
        phase(nosignal_shown ? PHASE_NOSIGNAL : PHASE_AWAITING);
        restore_phase = PHASE_AWAITING;
    }
    float peak = 0.0f;
    for (float x : samples) peak = std::max(peak, std::fabs(x));
    sec_raw_peak = std::max(sec_raw_peak, peak);
    if (peak != 0.0f && !first_nonzero_logged) {
        first_nonzero_logged = true;
        ZLOG_INFO(LOG, "audio: first sample that is not an exact zero {} ms after the dictation began",
                  ms_between(config.dictation_start, captured));
    }
    if (overruns != 0 && !first_overrun_logged) {
        first_overrun_logged = true;
        ZLOG_INFO(LOG, "audio: first overrun reported by the input device {} ms after the dictation began",
                  ms_between(config.dictation_start, hooks_.now()));
    }
}

// Measures what recording holds now, so samples already released do not count. Returns how many
// were cut off the end, and past_cap adds them up.
uint64_t ListenFrames::trim_to_cap() {
    if (recording.size() <= cap_) return 0;
    const uint64_t n = recording.size() - cap_;
    recording.resize(cap_);
    ZLOG_WARN(LOG, "audio: packet carried the session {} samples past the cap — trimmed", n);
    past_cap += n;
    return n;
}

bool ListenFrames::analyse() {
    bool ended = false;
    // The size is tested first because the subtraction is unsigned and would wrap on a short
    // recording. With 700 samples, frames start at 0 and 256, and the last 188 samples wait for
    // more.
    while (!ended && recording.size() >= FRAME && analysis <= recording.size() - FRAME) {
        const std::size_t at = analysis;
        // Moves on before the frame is handled, which next_score counts on. When a frame ends the
        // session, those after it are left for score_tail.
        analysis += FRAME;
        ended = frame(at);
    }
    keep_stretch_scores();
    return ended;
}

void ListenFrames::keep_stretch_scores() {
    if (!stretch.on()) return;
    // A Polished recording that was never segmented is decoded in one piece,
    // from its first sample; everything else from the last cut.
    const uint64_t start = !config.live && !segmented ? released : absolute(cut);
    // The start moves whenever a chunk was cut or silence trimmed, and scores gathered from
    // another starting point do not belong to the new stretch.
    if (stretch.start() != start) stretch.restart(start);
    stretch.extend(recording, released, absolute(analysis), STRETCH_BATCH);
}

// Acts only when the answer changes, so the phase is set once per change. There are three causes:
// exact zeros from the beginning, a run of exact zeros after sound, and a reading that says muted.
// An unclear reading does not count as muted.
void ListenFrames::nosignal_decision(mic_mute::MuteReading reading) {
    const bool muted = reading == mic_mute::MuteReading::Muted;
    const bool no_signal = (digital_silence >= SILENT_MIC_AFTER_SAMPLES && !nonzero_seen) ||
                           (digital_silence >= SILENT_MIC_MIDWAY_SAMPLES && nonzero_seen) || muted;
    if (no_signal && !nosignal_shown) {
        phase(PHASE_NOSIGNAL);
        nosignal_shown = true;
        if (muted)
            ZLOG_INFO(LOG, "audio: session {} microphone is muted in {} — showing no-signal", config.session_id,
                      config.system_name);
        else if (speech_started)
            ZLOG_INFO(LOG,
                      "audio: session {} has received only digital silence for {} ms after sound — the microphone "
                      "may have been muted",
                      config.session_id, SILENT_MIC_MIDWAY_SAMPLES / 16);
        else
            ZLOG_INFO(LOG, "audio: session {} has received only digital silence — the microphone may be muted or misrouted",
                      config.session_id);
    } else if (!no_signal && nosignal_shown) {
        // Goes back to the phase the session has reached by now; handlers keep restore_phase up to
        // date while no-signal covers it.
        phase(restore_phase);
        nosignal_shown = false;
        // Time spent without a signal should not use up the wait for first speech, so that wait
        // starts again.
        frames_before_speech = 0;
        ZLOG_INFO(LOG, "audio: session {} microphone sent a non-zero sample — no-signal cleared", config.session_id);
    }
}

namespace {
// A frame's loudest sample, and its loudness for the meter (RMS, 0..1).
struct FrameLevel {
    uint32_t peak = 0;
    float level = 0.0f;
};
FrameLevel level_of(std::span<const int16_t, VAD_FRAME> f) {
    uint32_t peak = 0;
    double sum = 0.0;
    for (int16_t s : f) {
        // Widened before negating, because -32768 has no positive counterpart in 16 bits.
        const int32_t v = s;
        peak = std::max<uint32_t>(peak, static_cast<uint32_t>(v < 0 ? -v : v));
        sum += static_cast<double>(v) * v;
    }
    // A frame of constant 16384 gives about 0.5. Full negative scale comes out just above 1, hence
    // the cap.
    return {peak, std::min(static_cast<float>(std::sqrt(sum / 256.0) / 32767.0), 1.0f)};
}
}  // namespace

float ListenFrames::next_score(std::span<const int16_t, VAD_FRAME> f) {
    // Scores computed ahead are handed out in frame order, one per call, so frames must be asked
    // for in sequence. Scores left over when analyse stops early are used by score_tail.
    if (ahead_next_ < ahead_.size()) return ahead_[ahead_next_++];
    if (!hooks_.scores_runs()) return hooks_.score(f);
    // The detector's weights are read once for the frames of a pass rather
    // than once per frame: the network scores a run of frames together for
    // the cost of little more than one.
    const std::size_t waiting = (recording.size() - analysis) / FRAME + 1;
    // One score for each whole frame not yet scored, this one included; the + 1 is there because
    // analysis already points past it. With 1000 samples and analysis at 256, that is 2 + 1 = 3.
    ahead_.resize(waiting);
    ahead_next_ = 0;
    // The span deliberately reaches beyond this frame into the ones after it, which lie next to it
    // in recording.
    hooks_.score_run(std::span<const int16_t>(f.data(), waiting * FRAME), ahead_);
    return ahead_[ahead_next_++];
}

// Returns true when the session should end. The counters and the no-signal decision come before
// the handlers, which read nosignal_shown to choose the phase.
bool ListenFrames::frame(std::size_t at) {
    std::span<const int16_t, VAD_FRAME> f(recording.data() + at, VAD_FRAME);
    const float score = next_score(f);
    // Filed under the absolute position, which stays valid after release() shifts the recording.
    stretch.borrow(absolute(at), score);
    const bool speech = score >= SPEECH_THRESHOLD;
    const FrameLevel level = level_of(f);
    const std::size_t pos = at + FRAME;
    count_confirmation(speech, pos);
    sec_peak_amp = std::max(sec_peak_amp, level.peak);
    hooks_.meter(level.level, speech);
    ZLOG_TRACE(LOG, "vad frame: speech={}", speech);
    count_second(score, speech);

    // Read once, so that the count and the decision work from the same answer.
    const mic_mute::MuteReading reading = hooks_.mute_reading();
    count_mute(reading);
    track_digital_silence(f);
    nosignal_decision(reading);

    bool ended = false;
    if (speech) {
        if (!speech_started) first_speech();
        ended = speech_frame(at, pos);
    } else if (hooks_.pill_pressed()) {
        pill_frame(at, pos);
    } else if (speech_started) {
        ended = silence_frame(at, pos);
    } else {
        ended = before_speech_frame(at, pos);
    }
    if (ended) return true;
    // Tested after the handlers, so a frame of speech that has just ended the hold is not stopped
    // by it. The silence reported is what was really counted.
    if (holding && hooks_.hold_changed()) {
        trailing_for_end_ms = ms_of_frames(pause_frames);
        auto_stopped = true;
        return true;
    }
    return false;
}

// Speech counts as confirmed after CONFIRM_RUN frames in a row, and each further frame moves the
// confirmed end along. trailing_trim later keeps the recording up to that point.
void ListenFrames::count_confirmation(bool speech, std::size_t end) {
    if (!speech) {
        consecutive_speech = 0;
        return;
    }
    ++consecutive_speech;
    if (consecutive_speech >= CONFIRM_RUN) {
        last_confirmed_end = absolute(end);
        confirmed_seen = true;
    }
}

void ListenFrames::count_second(float score, bool speech) {
    if (speech) ++sec_speech; else ++sec_silence;
    sec_peak_score = std::max(sec_peak_score, std::max(score, 0.0f));
    const platform::MonoTime now = hooks_.now();
    // The second is measured by the clock, not by frames, so the number of frames per line varies
    // when packets arrive in bursts.
    if (now - second_start < std::chrono::seconds(1)) return;
    const uint32_t n = sec_speech + sec_silence;
    ZLOG_INFO(LOG,
              "vad per second: speech {} of {}, silence {} of {} | raw peak {:.4f}, peak amp {} of 32767, peak "
              "score {:.3f}, threshold {}",
              sec_speech, n, sec_silence, n, sec_raw_peak, sec_peak_amp, sec_peak_score, SPEECH_THRESHOLD);
    sec_speech = sec_silence = 0;
    sec_raw_peak = 0.0f;
    sec_peak_amp = 0;
    sec_peak_score = 0.0f;
    second_start = now;
}

// Readings that are neither muted nor unmuted leave both values alone.
void ListenFrames::count_mute(mic_mute::MuteReading reading) {
    if (reading == mic_mute::MuteReading::Muted)
        muted_samples = muted_samples > std::numeric_limits<uint64_t>::max() - 256 ? std::numeric_limits<uint64_t>::max()
                                                                                  : muted_samples + 256;
    else if (reading == mic_mute::MuteReading::NotMuted)
        unmuted_seen = true;
}

// Counts exact zeros up to the present moment. A frame whose last non-zero sample is at index 199
// of 256 restarts the run at 56; a frame of zeros adds its whole length.
void ListenFrames::track_digital_silence(std::span<const int16_t, VAD_FRAME> f) {
    std::size_t trailing_zeros = 0;
    while (trailing_zeros < FRAME && f[FRAME - 1 - trailing_zeros] == 0) ++trailing_zeros;
    if (trailing_zeros == FRAME) {
        digital_silence += FRAME;
    } else {
        digital_silence = trailing_zeros;
        nonzero_seen = true;
    }
}

void ListenFrames::first_speech() {
    phase(nosignal_shown ? PHASE_NOSIGNAL : PHASE_LISTENING);
    restore_phase = PHASE_LISTENING;
    ZLOG_INFO(LOG, "audio: first speech frame detected — silence timer active");
    speech_started = true;
}

// Without a silence limit the session waits for speech indefinitely. With one, the limit that
// applies depends on whether no-signal is showing, each with its own frame count.
bool ListenFrames::before_speech_frame(std::size_t frame_start, std::size_t pos) {
    ++frames_before_speech;
    if (nosignal_shown) ++nosignal_frames;
    if (config.silence_ms > 0) {
        if (nosignal_shown) {
            if (nosignal_frames >= NO_SOUND_FRAMES) {
                auto_stopped = true;
                ZLOG_INFO(LOG, "audio: {} ms of no sound from the microphone — auto-stopping", NO_SOUND_FRAMES * FRAME_MS);
                return true;
            }
        } else if (frames_before_speech > NO_SPEECH_FRAMES - 1) {
            auto_stopped = true;
            ZLOG_INFO(LOG, "audio: {} ms elapsed with no speech detected — auto-stopping", NO_SPEECH_FRAMES * FRAME_MS);
            return true;
        }
    }
    keep_listening_steps(frame_start, pos);
    rollover_check(pos);
    return false;
}

bool ListenFrames::speech_frame(std::size_t frame_start, std::size_t pos) {
    // Segmenter.
    ++seg.frame_count;
    // frame_count was raised first, so frame numbers begin at 1, and start and end both include
    // their frame.
    seg.end = seg.frame_count;
    if (!seg.open) {
        seg.open = true;
        seg.start = seg.frame_count;
        seg.length = 1;
        seg.confirmed = false;
        seg.speech = 0;
    } else {
        // A short silence inside a run becomes part of it: three silent frames and then this one
        // add 4 to the length.
        seg.length = sat_add(seg.length, seg.silence_run + 1);
    }
    seg.silence_run = 0;
    seg.speech = sat_add(seg.speech, 1);
    // Counts speech frames in the whole run, not consecutive ones. Only a confirmed run resets
    // quiet_gap, so brief noises do not interrupt a long quiet.
    if (seg.speech >= CONFIRM_RUN) {
        seg.confirmed = true;
        seg.quiet_gap = 0;
    }

    // Runs over the whole session and is not reset by pauses. The latch it sets stays set.
    speech_frames = sat_add(speech_frames, 1);
    if (speech_frames >= HOLD_LATCH_FRAMES && !hold_latched) {
        hold_latched = true;
        if (config.hold_allowed && !hold_logged) {
            hold_logged = true;
            if (config.silence_ms > 0)
                ZLOG_INFO(LOG, "audio: session {} passed {}s of speech — Hold armed ({}s of silence will end it, not {}ms)",
                          config.session_id, HOLD_LATCH_S, HOLD_SILENCE_MS / 1000, config.silence_ms);
            else if (!config.live)
                ZLOG_INFO(LOG,
                          "audio: session {} passed {}s of speech — keep listening is on, so Hold changes nothing "
                          "(only a stop ends it; stretches roll over)",
                          config.session_id, HOLD_LATCH_S);
            else
                ZLOG_INFO(LOG,
                          "audio: session {} passed {}s of speech — keep listening is on, so Hold changes nothing "
                          "(only a stop or the {}s session cap ends it)",
                          config.session_id, HOLD_LATCH_S, LIVE_CAP / 16000);
        }
    }
    // Whether the hold boundary had cut before this frame.
    const bool speech_before = speech_since_cut;
    speech_since_cut = true;
    soft_pause_used = false;
    pause_frames = 0;
    if (holding) end_hold(frame_start, speech_before);
    keep_listening_steps(frame_start, pos);
    rollover_check(pos);
    return false;
}

// While the pill is pressed, a frame without speech clears the pause and waiting counts, so no
// silence limit can build up. An unconfirmed run is kept as a blip before it is closed.
void ListenFrames::pill_frame(std::size_t frame_start, std::size_t pos) {
    ++seg.frame_count;
    if (seg.open && !seg.confirmed) seg.push_blip();
    seg.close();
    seg.quiet_gap = 0;
    frames_before_speech = 0;
    pause_frames = 0;
    if (holding) end_hold(frame_start, speech_since_cut);
    keep_listening_steps(frame_start, pos);
    rollover_check(pos);
}

bool ListenFrames::silence_frame(std::size_t frame_start, std::size_t pos) {
    ++seg.frame_count;
    if (seg.open) {
        seg.silence_run = sat_add(seg.silence_run, 1);
        // Shorter silences leave the run open for speech_frame to bridge.
        if (seg.silence_run >= SEGMENT_CLOSE) {
            if (!seg.confirmed) {
                seg.push_blip();
                // An unconfirmed run counts as quiet except for its speech frames. With length 5
                // and speech 2, it adds 3 plus the silent run that closed it. The min keeps the
                // unsigned subtraction from wrapping.
                seg.quiet_gap = sat_add(seg.quiet_gap, sat_add(seg.length - std::min(seg.length, seg.speech), seg.silence_run));
            } else {
                seg.quiet_gap = sat_add(seg.quiet_gap, seg.silence_run);
            }
            seg.close();
        }
    } else {
        seg.quiet_gap = sat_add(seg.quiet_gap, 1);
    }
    pause_frames = sat_add(pause_frames, 1);

    // Tried once per pause. The flag is set even when the chunk is too short to send, and only new
    // speech clears it. This comes before the silence limit so that the chunk goes out before an
    // automatic stop.
    if (pause_frames >= SOFT_PAUSE_FRAMES && !soft_pause_used) {
        if (speech_since_cut && config.live && pos - cut >= MIN_CHUNK) {
            const std::size_t n = pos - cut;
            ZLOG_INFO(LOG, "audio: soft-pause chunk → {} samples ({}s)", n, seconds_of(n, 2));
            send(cut, pos, ms_of_frames(pause_frames), 0);
            cut = pos;
            speech_since_cut = false;
        }
        soft_pause_used = true;
    }

    if (config.silence_ms > 0 && pause_frames >= cutoff_frames_) {
        const bool held = config.hold_allowed && hold_latched;
        // Once Hold is latched, reaching the normal limit starts the hold, and the session ends
        // only after the longer hold silence. If the configured limit is the longer one, it still
        // applies, which is why the larger is reported.
        if (!held || pause_frames >= HOLD_SILENCE_FRAMES) {
            trailing_for_end_ms = held ? std::max<uint32_t>(HOLD_SILENCE_MS, config.silence_ms) : config.silence_ms;
            ZLOG_INFO(LOG, "audio: {} ms of silence after speech — auto-stopping (held={})", trailing_for_end_ms, held);
            auto_stopped = true;
            return true;
        }
        if (!holding) start_hold(pos);
    }
    keep_listening_steps(frame_start, pos);
    rollover_check(pos);
    return false;
}

// A yes is remembered for the rest of the session; after a no, the question is asked again at the
// next boundary.
bool ListenFrames::latch_agrees() {
    if (segmented) return true;
    if (hooks_.ask_latch()) segmented = true;
    return segmented;
}

// Outside live mode, sends what was said before the hold, provided it is long enough. Setting
// holding last marks the state that silence_frame checks so as not to start twice.
void ListenFrames::start_hold(std::size_t pos) {
    if (!config.live && latch_agrees() && speech_since_cut && pos - cut >= MIN_CHUNK) {
        const std::size_t n = pos - cut;
        ZLOG_INFO(LOG, "audio: Flow segment at the hold boundary → {} samples ({}s)", n, seconds_of(n, 2));
        send(cut, pos, ms_of_frames(pause_frames), 1);
        cut = pos;
        speech_since_cut = false;
    }
    phase(nosignal_shown ? PHASE_NOSIGNAL : PHASE_HOLDING);
    restore_phase = PHASE_HOLDING;
    hooks_.start_hold_watcher();
    ZLOG_INFO(LOG, "audio: session {} holding the mic open for up to {}s", config.session_id, HOLD_SILENCE_MS / 1000);
    holding = true;
}

void ListenFrames::end_hold(std::size_t frame_start, bool speech_before) {
    hooks_.stop_hold_watcher();
    phase(nosignal_shown ? PHASE_NOSIGNAL : PHASE_LISTENING);
    // If unsent speech remains after the cut, the held silence lies inside that piece and must
    // stay. Otherwise the cut moves up to LEAD_IN before the new speech.
    if (!speech_before) {
        const std::size_t lead = frame_start >= LEAD_IN ? frame_start - LEAD_IN : 0;
        // The cut only moves forward, so samples already sent are not sent again.
        const std::size_t new_cut = std::max(cut, lead);
        if (new_cut != cut) {
            ZLOG_INFO(LOG, "audio: trimmed {}s of held silence from the next segment", seconds_of(new_cut - cut, 1));
            cut = new_cut;
        }
    }
    restore_phase = PHASE_LISTENING;
    ZLOG_INFO(LOG, "audio: speech resumed during the hold — still session {}", config.session_id);
    holding = false;
}

void ListenFrames::keep_listening_steps(std::size_t frame_start, std::size_t pos) {
    if (!keep_listening()) return;
    // A long quiet is committed as a boundary once. When quiet_gap has dropped back, through
    // confirmed speech or a pill press, the part below settles where the next segment begins.
    if (seg.quiet_gap > BOUNDARY_GAP) {
        if (pause_frames < BOUNDARY_PAUSE || boundary_committed) return;
        if (latch_agrees() && speech_since_cut && pos - cut >= MIN_CHUNK) {
            const std::size_t n = pos - cut;
            ZLOG_INFO(LOG, "audio: Flow segment at the continuous boundary → {} samples ({}s)", n, seconds_of(n, 2));
            send(cut, pos, ms_of_frames(seg.quiet_gap), 1);
            cut = pos;
            speech_since_cut = false;
        }
        // Speech may be left unsent because it was too short or the latch refused. The later trim
        // is then skipped, as it would cut that speech away.
        speech_left_at_boundary = speech_since_cut;
        // Blips from before the boundary must not pull the next segment's start back into it.
        seg.ring_count = 0;
        seg.ring_write = 0;
        boundary_committed = true;
        return;
    }
    if (!boundary_committed) return;
    const uint64_t anchor = seg.open ? seg.start : seg.frame_count;
    const uint64_t window = anchor > BLIP_LOOK_BACK ? anchor - BLIP_LOOK_BACK : 0;
    uint64_t earliest = anchor;
    for (std::size_t i = 0; i < seg.ring_count; ++i) {
        // A blip shortly before the speech may be its beginning, so it moves the start back, but
        // no further than the look-back window.
        const auto& [b_start, b_end] = seg.ring[i];
        if (b_end >= window) earliest = std::min(earliest, std::max(b_start, window));
    }
    if (!speech_left_at_boundary) {
        // Frame numbers become samples. With 503 frames counted and a blip at 470 inside the
        // window, the start lies 33 frames before this one, less the lead-in.
        const uint64_t back = (seg.frame_count - earliest) * FRAME;
        const uint64_t start = frame_start > back ? frame_start - back : 0;
        const uint64_t lead = start > LEAD_IN ? start - LEAD_IN : 0;
        const std::size_t new_cut = std::max<std::size_t>(cut, lead);
        if (new_cut != cut) {
            ZLOG_INFO(LOG, "audio: trimmed {}s of banked silence from the next segment", seconds_of(new_cut - cut, 1));
            cut = new_cut;
        }
    }
    boundary_committed = false;
}

void ListenFrames::rollover_check(std::size_t pos) {
    if (!segmenting_active) return;
    // Samples since the last cut; this local hides the member of the same name.
    const uint64_t stretch = pos - cut;
    const bool forced = stretch >= FORCED_ROLLOVER;
    // A shorter stretch rolls over only in a real pause, so the cut falls between words; the
    // forced limit above ignores speech.
    const bool paused = stretch >= ROLLOVER_STRETCH && pause_frames >= ROLLOVER_PAUSE && seg.quiet_gap >= ROLLOVER_GAP;
    if (!forced && !paused) return;
    if (!speech_since_cut) {
        ZLOG_INFO(LOG, "audio: rollover dropped {}s with no speech to deliver", seconds_of(stretch, 1));
        // Nothing was said, so nothing is sent, but moving the cut lets release() free the
        // samples.
        cut = pos;
        return;
    }
    if (!latch_agrees()) {
        // A refusal turns rollovers off for good, and release() then keeps the recording whole
        // too.
        segmenting_active = false;
        return;
    }
    ZLOG_INFO(LOG, "audio: Flow segment at a rollover ({}) → {} samples ({}s)", forced ? "forced" : "pause", stretch,
              seconds_of(stretch, 2));
    send(cut, pos, ms_of_frames(seg.quiet_gap), 1);
    cut = pos;
    speech_since_cut = false;
}

// Copies the range and leaves recording and cut alone; callers move the cut afterwards. Both ends
// are indices into recording, made absolute only for the scores.
void ListenFrames::send(std::size_t from, std::size_t to, uint64_t trailing_ms, uint8_t mode) {
    std::vector<int16_t> samples(recording.begin() + static_cast<std::ptrdiff_t>(from),
                                 recording.begin() + static_cast<std::ptrdiff_t>(to));
    const uint32_t t = trailing_ms > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                                          : static_cast<uint32_t>(trailing_ms);
    // A cut that moved since the last frame starts the stretch there.
    if (stretch.on() && stretch.start() != absolute(from)) stretch.restart(absolute(from));
    hooks_.send_chunk(std::move(samples), t, mode, stretch.of(recording, released, absolute(from), absolute(to)));
}

std::optional<std::vector<float>> ListenFrames::recording_scores() {
    return stretch.of(recording, released, released, absolute(recording.size()));
}

void ListenFrames::release() {
    if (!segmenting_active) return;
    // Until segmenting is agreed, recorded speech may still be needed in one piece from its first
    // sample, so nothing is dropped.
    if (speech_started && !segmented) return;
    // The smallest of the three, so neither index falls below zero. With analysis at 5120 and cut
    // at 4096, 4096 samples go, leaving them at 1024 and 0, while released grows by the same
    // amount.
    const std::size_t n = std::min({analysis, cut, recording.size()});
    if (n == 0) return;
    recording.erase(recording.begin(), recording.begin() + static_cast<std::ptrdiff_t>(n));
    cut -= n;
    analysis -= n;
    released += n;
}

// Scores the whole frames analyse did not reach, without touching phases, pauses or cuts. Speech
// found here is noted in tail_speech, so final_chunk sends it even if nothing was said since the
// cut.
void ListenFrames::score_tail() {
    while (recording.size() >= FRAME && analysis <= recording.size() - FRAME) {
        std::span<const int16_t, VAD_FRAME> f(recording.data() + analysis, VAD_FRAME);
        analysis += FRAME;
        const float score = next_score(f);
        stretch.borrow(absolute(analysis - FRAME), score);
        const bool speech = score >= SPEECH_THRESHOLD;
        if (speech) {
            tail_speech = true;
            speech_frames = sat_add(speech_frames, 1);
        }
        count_confirmation(speech, analysis);
    }
}

// Looks at the samples after the last scored frame. The min covers a recording that was cut
// shorter than analysis.
bool ListenFrames::tail_has_nonzero() const {
    const std::size_t from = std::min(analysis, recording.size());
    return std::any_of(recording.begin() + static_cast<std::ptrdiff_t>(from), recording.end(),
                       [](int16_t s) { return s != 0; });
}

// Without confirmed speech there is no point to trim from, so the recording stays as it is.
void ListenFrames::trailing_trim() {
    if (!confirmed_seen) return;
    const uint64_t rec_end = absolute(recording.size());
    // Keeps TRAILING_KEEP samples after the last confirmed speech, but does not go past the
    // recording's end or back before the cut.
    const uint64_t end = std::max(std::min(last_confirmed_end + TRAILING_KEEP, rec_end), std::min(rec_end, absolute(cut)));
    if (end >= rec_end) return;
    ZLOG_INFO(LOG, "audio: trimmed {}s of trailing silence from the utterance", seconds_of(rec_end - end, 1));
    recording.resize(end - released);
    // Sixteen samples make a millisecond, so 4800 kept samples are 300 ms. The reported silence is
    // only ever lowered to this, since the chunk no longer contains more.
    const uint64_t kept_ms = end > last_confirmed_end ? (end - last_confirmed_end) / 16 : 0;
    trailing_for_end_ms = static_cast<uint32_t>(std::min<uint64_t>(trailing_for_end_ms, kept_ms));
    analysis = std::min(analysis, recording.size());
}

// Sends what follows the last cut, if there was speech in it. A recording that is neither live nor
// segmented returns false with nothing sent. Run it after trailing_trim, which shortens both the
// recording and the silence reported here.
bool ListenFrames::final_chunk(bool cancelled) {
    if (cancelled || !(speech_since_cut || tail_speech) || !(segmented || config.live) || recording.size() <= cut)
        return false;
    const std::size_t n = recording.size() - cut;
    ZLOG_INFO(LOG, "audio: final chunk → {} samples ({}s)", n, seconds_of(n, 2));
    send(cut, recording.size(), trailing_for_end_ms, config.live ? 0 : 1);
    return true;
}

}  // namespace zelmapp::audio
