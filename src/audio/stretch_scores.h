// The scores a detector that starts fresh at one sample of a recording gives
// the whole frames from there on: what a decode's own speech pre-pass would
// give a stretch of audio that begins at that sample. The listen worker keeps
// them from its last cut as the audio comes in, so that the decode of the
// stretch need not score it again once the user has stopped speaking.
// Positions count samples from the session's start.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "audio/vad.h"

namespace zelmapp::audio {

class StretchScores {
public:
    // Off: keeps nothing and hands nothing over.
    StretchScores() = default;
    // `session_alike`: the session's own detector is the same network, fresh
    // at the session's first sample, so that its scores may be borrowed.
    StretchScores(VoiceDetector detector, bool session_alike);

    bool on() const { return detector_.has_value(); }
    // The stretch's first sample.
    uint64_t start() const { return start_; }
    // A stretch that begins at `start`: the detector starts afresh there.
    void restart(uint64_t start);
    // Scores every whole frame of the stretch that ends at or before `end`,
    // once at least `batch` of them wait (the detector scores many frames
    // at once more cheaply). `recording` holds the samples from `first` on;
    // frames it does not hold, or a stretch that begins before it, are left
    // alone.
    void extend(std::span<const int16_t> recording, uint64_t first, uint64_t end, std::size_t batch = 1);
    // The score the session's own detector gave the frame at `frame_start`.
    // When that detector is alike and the stretch begins at the session's
    // first sample, its scores are the stretch's, and the stretch's own
    // detector scores nothing.
    void borrow(uint64_t frame_start, float score);
    // The scores of the whole frames of [from, to), scored as far as needed;
    // none when off or when the stretch does not begin at `from`.
    std::optional<std::vector<float>> of(std::span<const int16_t> recording, uint64_t first, uint64_t from,
                                         uint64_t to);
    // The frames its own detector has scored in the session: its cost.
    uint64_t own_frames() const { return own_frames_; }

private:
    std::optional<VoiceDetector> detector_;
    uint64_t start_ = 0;
    std::vector<float> scores_;
    bool session_alike_ = false;
    bool borrowing_ = false;  // the scores so far are the session detector's
    uint64_t own_frames_ = 0;
};

}  // namespace zelmapp::audio
