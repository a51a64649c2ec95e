// The listen worker's per-frame decisions (frame analysis, phases and
// automatic stops, listening modes and chunk cutting, and the tail scoring
// and trims at the end of a session), as a plain object: fed packets and 16 ms frames, it keeps the
// recording and every counter, and tells the world what it decided through
// FrameHooks. The thread around it (listen_worker.cpp) only moves packets.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/mic_mute.h"
#include "audio/stretch_scores.h"
#include "audio/vad.h"
#include "platform/clock.h"

namespace zelmapp::audio {

// Frames, stops, cutting.
inline constexpr std::size_t FRAME = 256;
inline constexpr uint32_t CONFIRM_RUN = 8;
inline constexpr uint64_t SILENT_MIC_AFTER_SAMPLES = 24'000;
inline constexpr uint64_t SILENT_MIC_MIDWAY_SAMPLES = 48'000;
inline constexpr uint32_t NO_SPEECH_FRAMES = 375;
inline constexpr uint32_t NO_SOUND_FRAMES = 3750;
inline constexpr uint64_t LIVE_CAP = 57'600'000;
inline constexpr uint64_t POLISHED_CAP = 9'600'000;
inline constexpr uint32_t SOFT_PAUSE_FRAMES = 43;
inline constexpr uint64_t MIN_CHUNK = 24'000;
inline constexpr uint32_t HOLD_LATCH_FRAMES = 3750;
inline constexpr uint32_t HOLD_SILENCE_FRAMES = 1250;
inline constexpr uint32_t BOUNDARY_GAP = 217;  // over this
inline constexpr uint32_t BOUNDARY_PAUSE = 16;
inline constexpr uint64_t ROLLOVER_STRETCH = 1'440'000;
inline constexpr uint64_t FORCED_ROLLOVER = 4'800'000;
inline constexpr uint32_t ROLLOVER_PAUSE = 16;
inline constexpr uint32_t ROLLOVER_GAP = 93;
// The Polished cadence in the units its start line gives them: the quiet
// that commits (BOUNDARY_GAP frames) and the pause a rollover takes
// (ROLLOVER_GAP frames), rounded as people say them.
inline constexpr uint32_t COMMIT_QUIET_MS = 3500;
inline constexpr uint32_t ROLLOVER_PAUSE_MS = 1500;
inline constexpr uint32_t SEGMENT_CLOSE = 3;
inline constexpr uint64_t LEAD_IN = 3'200;
inline constexpr uint64_t BLIP_LOOK_BACK = 125;
inline constexpr std::size_t BLIP_RING = 64;
inline constexpr uint64_t TRAILING_KEEP = 32'000;

// Phases written to the MicPhaseCell.
inline constexpr uint8_t PHASE_AWAITING = 0;
inline constexpr uint8_t PHASE_LISTENING = 1;
inline constexpr uint8_t PHASE_HOLDING = 2;
inline constexpr uint8_t PHASE_NOSIGNAL = 3;
inline constexpr uint8_t PHASE_DISCONNECTED = 4;
inline constexpr uint8_t PHASE_DISCONNECTED_TYPING = 5;
inline constexpr uint8_t PHASE_STARTING = 6;

// What the frame logic needs of the world. The worker's hooks reach the
// detector, the cells, the meter, the chunk queue, the latch and the watcher;
// a test's hooks script them.
class FrameHooks {
public:
    virtual ~FrameHooks() = default;
    virtual float score(std::span<const int16_t, VAD_FRAME> frame) = 0;
    // Whether score_run() scores a run of frames more cheaply than score()
    // one by one. When it does, the frames of a pass are scored together
    // before any of them is looked at; otherwise each is scored as it comes.
    virtual bool scores_runs() { return false; }
    // The scores of the whole frames of `samples`, in order, into `scores`:
    // the very scores score() would give them one after another.
    virtual void score_run(std::span<const int16_t> samples, std::span<float> scores) {
        for (std::size_t i = 0; i < scores.size(); ++i)
            scores[i] = score(std::span<const int16_t, VAD_FRAME>(samples.data() + i * VAD_FRAME, VAD_FRAME));
    }
    virtual platform::MonoTime now() = 0;
    virtual void set_phase(uint8_t phase) = 0;
    virtual void meter(float level, bool speech) = 0;
    virtual mic_mute::MuteReading mute_reading() = 0;
    virtual bool pill_pressed() = 0;
    // A cut chunk: a copy of the recording's samples, ready to be queued,
    // with the scores a fresh detector gives its whole frames (none when the
    // frames keep no such scores).
    virtual void send_chunk(std::vector<int16_t> samples, uint32_t trailing_silence_ms, uint8_t session_mode,
                            std::optional<std::vector<float>> scores) = 0;
    // Asks FlowSegmentLatch whether this session may segment.
    virtual bool ask_latch() = 0;
    // Starts the hold-foreground watcher (logs its own failure).
    virtual void start_hold_watcher() = 0;
    virtual void stop_hold_watcher() = 0;
    virtual bool hold_changed() = 0;
};

struct FrameConfig {
    uint64_t session_id = 0;
    bool live = false;
    uint32_t silence_ms = 0;
    bool hold_allowed = false;
    platform::MonoTime dictation_start{};
    // Who reports the microphone muted (the platform's system name).
    std::string system_name;
};

class ListenFrames {
public:
    ListenFrames(FrameConfig config, FrameHooks& hooks);

    // Each packet as it comes, before its frames are analysed: first-packet lines, the
    // phase at the first non-empty packet, the raw peak.
    void on_packet(std::span<const float> samples, platform::MonoTime captured, uint64_t overruns);
    // Cuts the recording back to the cap; answers the samples cut (logged).
    uint64_t trim_to_cap();
    // Analyses every whole frame after the analysis position. True when a
    // decision ended the loop.
    bool analyse();
    // The keep-listening release after a packet's frames.
    void release();

    // ---- the end of the session ----
    // Scores the frames after the analysis position (no meter, no phase).
    void score_tail();
    // Whether a sample after the last analysed frame is not zero.
    bool tail_has_nonzero() const;
    // Trims trailing silence after the last confirmed speech.
    void trailing_trim();
    // The final chunk, when there is one to send. Answers whether sent.
    bool final_chunk(bool cancelled);
    // The scores a fresh detector gives the whole frames of the recording
    // as it stands, for its decode in one piece; none when the stretch
    // followed since does not begin where the recording does.
    std::optional<std::vector<float>> recording_scores();

    uint64_t cap() const { return cap_; }
    uint64_t absolute(uint64_t index) const { return released + index; }

    // ---- state (read by the worker and the tests) ----
    FrameConfig config;
    std::vector<int16_t> recording;
    std::size_t analysis = 0;  // index of the next frame to score
    // Scores what will be decoded next as it comes in (off: nothing carries scores).
    StretchScores stretch;
    platform::MonoTime second_start{};

    uint32_t consecutive_speech = 0;
    uint64_t last_confirmed_end = 0;  // absolute
    bool confirmed_seen = false;
    bool speech_started = false;
    bool nonzero_seen = false;
    bool nosignal_shown = false;
    bool first_packet_logged = false;
    bool first_nonzero_logged = false;
    bool first_overrun_logged = false;
    bool auto_stopped = false;
    bool capped = false;
    uint8_t restore_phase = PHASE_STARTING;
    uint64_t digital_silence = 0;
    uint64_t muted_samples = 0;
    bool unmuted_seen = false;
    uint32_t frames_before_speech = 0;
    uint32_t nosignal_frames = 0;
    uint32_t sec_speech = 0, sec_silence = 0;
    float sec_raw_peak = 0.0f;
    uint32_t sec_peak_amp = 0;
    float sec_peak_score = 0.0f;
    uint64_t past_cap = 0;

    // Cutting state.
    std::size_t cut = 0;
    bool speech_since_cut = false;
    uint32_t pause_frames = 0;
    bool soft_pause_used = false;
    uint32_t speech_frames = 0;
    bool hold_latched = false;
    bool hold_logged = false;
    bool holding = false;
    bool boundary_committed = false;
    bool speech_left_at_boundary = false;
    bool segmenting_active = false;
    bool segmented = false;
    uint64_t released = 0;
    uint32_t trailing_for_end_ms = 0;
    bool tail_speech = false;

    struct Segmenter {
        uint64_t frame_count = 0;
        bool open = false;
        uint64_t start = 0, end = 0;
        uint32_t speech = 0, length = 0, silence_run = 0;
        bool confirmed = false;
        uint32_t quiet_gap = 0;
        std::array<std::pair<uint64_t, uint64_t>, BLIP_RING> ring{};
        std::size_t ring_write = 0, ring_count = 0;
        void push_blip();
        void close();
    } seg;

private:
    bool keep_listening() const { return !config.live && config.silence_ms == 0; }
    // One frame of the loop; true ends the loop.
    bool frame(std::size_t at);
    // The detector's score of the frame at the analysis position: scored in
    // the run of the frames waiting when the hooks score runs.
    float next_score(std::span<const int16_t, VAD_FRAME> f);
    // The run of speech frames that confirms speech, ending at `end`.
    void count_confirmation(bool speech, std::size_t end);
    // The per-second figures, logged once a second has gone by.
    void count_second(float score, bool speech);
    void count_mute(mic_mute::MuteReading reading);
    // The run of exact zeros at the recording's end, for the no-signal decision.
    void track_digital_silence(std::span<const int16_t, VAD_FRAME> f);
    void first_speech();
    // A silent frame before any speech: the no-speech and no-sound stops.
    bool before_speech_frame(std::size_t frame_start, std::size_t pos);
    bool speech_frame(std::size_t frame_start, std::size_t pos);
    bool silence_frame(std::size_t frame_start, std::size_t pos);
    void pill_frame(std::size_t frame_start, std::size_t pos);
    void start_hold(std::size_t pos);
    void end_hold(std::size_t frame_start, bool speech_before);
    void keep_listening_steps(std::size_t frame_start, std::size_t pos);
    void rollover_check(std::size_t pos);
    bool latch_agrees();
    // The stretch's scores follow the start of what will be decoded next,
    // up to the frames analysed.
    void keep_stretch_scores();
    void send(std::size_t from, std::size_t to, uint64_t trailing_frames_ms, uint8_t mode);
    void phase(uint8_t p);
    void nosignal_decision(mic_mute::MuteReading reading);

    FrameHooks& hooks_;
    uint64_t cap_;
    uint32_t cutoff_frames_;
    // Scores the detector has given the frames from the analysis position
    // on, not analysed yet (a decision that ends the loop leaves the rest
    // for the tail), read from `ahead_next_`.
    std::vector<float> ahead_;
    std::size_t ahead_next_ = 0;
};

// Formats seconds of 16 kHz samples with `decimals` places.
std::string seconds_of(uint64_t samples, int decimals);

}  // namespace zelmapp::audio
