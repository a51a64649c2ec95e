// The Live chunk worker: one long-lived thread that turns every chunk of a
// Live dictation (and every segment a keep-listening Polished session hands
// over) into typed text, strictly in the order the chunks were sent. It
// carries a little state from one chunk to the next so that the pieces read
// as one text: no capital after an unfinished sentence, a paragraph after a
// long pause at a sentence end, and no more line breaks than the user said.
#pragma once

#include <cstdint>

#include "dictation/chunk_queue.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::worker {

inline constexpr const char* CHUNK_THREAD = "zelmapp-chunk-stt";
// The log target of the per-chunk lines.
inline constexpr const char* CHUNK_LOG = "zelmapp_lib::chunk";
// Silence at a seam after a full sentence that starts a new paragraph.
inline constexpr uint32_t SEAM_PARAGRAPH_MS = 1500;

// The thread body: handles chunks until every sending end is gone.
void run_chunk_worker(App& app, audio::ChunkReceiver chunks);

// One chunk, start to end; the chunk (and its hold on the session's
// deliveries) is gone when this returns.
void handle_chunk(App& app, audio::AudioChunk chunk);

}  // namespace zelmapp::worker
