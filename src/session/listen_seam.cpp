/*
 * Hands out the chunk sender of the installed hook, or one whose send is empty.
 */
#include "session/listen_seam.h"

#include "session/hooks_seam.h"

namespace zelmapp::audio {

ChunkSender chunk_sender(App& app) {
    if (auto& hook = seam::hooks().chunk_sender) return hook(app);
    return ChunkSender{};
}

}  // namespace zelmapp::audio
