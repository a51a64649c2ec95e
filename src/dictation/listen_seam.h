// The chunk worker's sending end as the session machine needs it: every
// session's listen worker sends its chunks there, and a stop sends the
// end-of-session marker behind them. Before setup has started the chunk
// worker the sender is unconnected and every send gives the chunk back.
// Tests connect a channel of their own through seam::hooks().
#pragma once

#include "audio/chunk_queue.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::audio {
ChunkSender chunk_sender(App& app);
}  // namespace zelmapp::audio
