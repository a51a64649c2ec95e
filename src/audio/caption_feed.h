// The caption feed: the listen worker's link to the live-caption
// engine (zelmapp-preview). Audio is gathered into batches of 0.4 s and each
// is offered without waiting; a batch that finds the engine 16 batches
// behind is dropped and counted.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "audio/spsc_channel.h"

namespace zelmapp::audio {

inline constexpr std::size_t CAPTION_BATCH = 6400;        // 0.4 s at 16 kHz
inline constexpr std::size_t CAPTION_CHANNEL_CAPACITY = 16;

using CaptionBatch = std::vector<int16_t>;

struct CaptionFeed {
    SpscSender<CaptionBatch> sender;  // absent (unconnected) for no engine
    bool has_sender = false;
    CaptionBatch pending;
    uint64_t skipped = 0;
    bool closed = false;

    CaptionFeed();
    explicit CaptionFeed(SpscSender<CaptionBatch> s);
    CaptionFeed(CaptionFeed&&) noexcept = default;
    CaptionFeed& operator=(CaptionFeed&&) noexcept = default;

    // Appends a stretch of 16 kHz samples; offers a full batch. Never waits.
    void push(std::span<const int16_t> samples);
};

struct CaptionChannel {
    CaptionFeed feed;
    SpscReceiver<CaptionBatch> receiver;
};
CaptionChannel make_caption_channel();

}  // namespace zelmapp::audio

namespace zelmapp::preview {
// Logs the skipped batches, drops the sending end and the partial batch.
void close_feed(audio::CaptionFeed& feed);
}
