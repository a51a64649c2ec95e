/*
 * Looks up where chunks go, asking a hook first and the app's own channel otherwise.
 */
#include "dictation/listen_seam.h"

#include "dictation/hooks_seam.h"
#include "shell/app.h"
#include "app/setup.h"

namespace zelmapp::audio {

ChunkSender chunk_sender(App& app) {
    if (auto& hook = seam::hooks().chunk_sender) return hook(app);
    if (!app.state.contains<ChunkChannel>()) return ChunkSender{};
    auto& channel = app.get<ChunkChannel>();
    // Held until the returned copy of the sender is made.
    std::lock_guard lock(channel.mu);
    return channel.sender ? *channel.sender : ChunkSender{};
}

}  // namespace zelmapp::audio
