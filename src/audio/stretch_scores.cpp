/*
 * Entry i of the scores belongs to the frame at start_ + i * VAD_FRAME, and one stretch's entries
 * come from its own detector or the session's, never both. The detector carries state between
 * frames, so each frame goes in once and in order, and restart() clears scores and state together.
 * of() scores what is still due, then copies out a prefix.
 */
#include "audio/stretch_scores.h"

namespace zelmapp::audio {

StretchScores::StretchScores(VoiceDetector detector, bool session_alike)
    : detector_(std::move(detector)), session_alike_(session_alike) {
    detector_->reset();
}

void StretchScores::restart(uint64_t start) {
    start_ = start;
    scores_.clear();
    borrowing_ = false;
    if (detector_) detector_->reset();
}

void StretchScores::borrow(uint64_t frame_start, float score) {
    if (!detector_ || !session_alike_ || start_ != 0 || (!borrowing_ && !scores_.empty())) return;
    // Takes only the next frame in line, so a score's index keeps giving its position.
    if (frame_start != scores_.size() * VAD_FRAME) return;
    borrowing_ = true;
    scores_.push_back(score);
}

void StretchScores::extend(std::span<const int16_t> recording, uint64_t first, uint64_t end, std::size_t batch) {
    // A borrowed stretch gets its frames from the session's detector only:
    // its own has not heard the ones before.
    if (!detector_ || borrowing_ || start_ < first) return;
    const uint64_t held_end = first + recording.size();
    const uint64_t until = end < held_end ? end : held_end;
    if (until <= start_) return;
    const uint64_t whole = (until - start_) / VAD_FRAME;
    // Also keeps the subtraction below from wrapping when `end` precedes frames already scored.
    if (whole < scores_.size() + batch) return;
    const std::size_t done = scores_.size();
    const std::size_t n = static_cast<std::size_t>(whole) - done;
    // With start_ 1000, first 600 and 3 frames of 256 done: 400 + 768 = 1168.
    const std::size_t at = static_cast<std::size_t>(start_ - first) + done * VAD_FRAME;
    scores_.resize(done + n);
    own_frames_ += n;
    detector_->score_run(recording.subspan(at, n * VAD_FRAME), std::span<float>(scores_).subspan(done, n));
}

std::optional<std::vector<float>> StretchScores::of(std::span<const int16_t> recording, uint64_t first,
                                                    uint64_t from, uint64_t to) {
    if (!detector_ || from != start_ || to < from) return std::nullopt;
    extend(recording, first, to);
    const std::size_t n = static_cast<std::size_t>((to - from) / VAD_FRAME);
    // Too few when samples are not held or borrowing lags behind.
    if (scores_.size() < n) return std::nullopt;
    return std::vector<float>(scores_.begin(), scores_.begin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace zelmapp::audio
