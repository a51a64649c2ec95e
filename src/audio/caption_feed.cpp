/*
 * Gathers samples and offers them to the caption engine in batches without waiting, until either
 * end closes the feed.
 */
#include "audio/caption_feed.h"

#include "shell/diag.h"

namespace zelmapp::audio {

CaptionFeed::CaptionFeed() { pending.reserve(CAPTION_BATCH); }
CaptionFeed::CaptionFeed(SpscSender<CaptionBatch> s) : sender(std::move(s)), has_sender(true) {
    pending.reserve(CAPTION_BATCH);
}

// The whole buffer goes out once it reaches 6400 samples, with no split: 6000 pending plus 1000
// new makes one batch of 7000.
void CaptionFeed::push(std::span<const int16_t> samples) {
    if (!has_sender || closed) return;
    pending.insert(pending.end(), samples.begin(), samples.end());
    if (pending.size() < CAPTION_BATCH) return;
    CaptionBatch full;
    full.reserve(CAPTION_BATCH);
    // The swap leaves pending empty with room for the next batch.
    full.swap(pending);
    switch (sender.try_send(full)) {
        case SendResult::Sent: return;
        case SendResult::Full: ++skipped; return;
        case SendResult::Closed:
            closed = true;
            // Swapping with a fresh vector frees the memory, which clear() would keep.
            CaptionBatch().swap(pending);
            return;
    }
}

CaptionChannel make_caption_channel() {
    auto ch = make_spsc_channel<CaptionBatch>(CAPTION_CHANNEL_CAPACITY);
    return {CaptionFeed(std::move(ch.sender)), std::move(ch.receiver)};
}

}  // namespace zelmapp::audio

namespace zelmapp::preview {
void close_feed(audio::CaptionFeed& feed) {
    if (feed.skipped != 0)
        ZLOG_INFO("zelmapp_lib::preview", "preview: {} audio batches skipped while the preview was busy", feed.skipped);
    // Zeroed after the log line, so a second close reports nothing.
    feed.skipped = 0;
    feed.sender.close();
    feed.has_sender = false;
    feed.closed = true;
    audio::CaptionBatch().swap(feed.pending);
}
}  // namespace zelmapp::preview
