// The restore after a paste: the context the restore thread owns, the guard
// the paste flow holds until it is done with the clipboard, and the restore
// of the user's clipboard text (or its emptying).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "delivery/clipboard.h"
#include "delivery/clock_lock.h"
#include "delivery/inject.h"
#include "delivery/links.h"
#include "delivery/paste_check.h"
#include "platform/clock.h"

namespace zelmapp {

struct App;

// The clipboard lock (`ClipboardMachinery::clipboard_lock`) held across a
// function boundary. A function that receives one (by value or as an rvalue)
// owns the lock from then on and lets it go.
using ClipboardHold = std::unique_lock<ClockLock>;

// Everything the restore thread owns for one paste.
struct RestoreContext {
    App* app = nullptr;
    std::string row_id;
    std::optional<inject::ContentCheckArm> arm;
    std::shared_ptr<PasteCheckState> state;
    uint64_t session_id = 0;
    uint64_t serial = 0;
    std::shared_ptr<std::pair<std::mutex, std::optional<DeliveryHold>>> guard_slot;
};

// Held by the paste flow together with the clipboard lock the paste took
// before it saved the clipboard; its release hands both to
// spawn_clip_restore, which starts the check and the restore.
class RestoreGuard {
public:
    RestoreGuard(RestoreContext ctx, ClipboardHold paste_hold)
        : ctx_(std::move(ctx)), paste_hold_(std::move(paste_hold)) {}
    RestoreGuard(const RestoreGuard&) = delete;
    ~RestoreGuard() { release(); }
    RestoreContext& context() { return *ctx_; }
    void release();

private:
    std::optional<RestoreContext> ctx_;
    ClipboardHold paste_hold_;
};

namespace inject {

enum class RestoreOutcomeKind : uint8_t {
    Restored, ClearedNothingToRestore, ClearedAfterFailedRestore, Stranded, Superseded, NotWritten, PutBackDeferred,
};
struct RestoreOutcome {
    RestoreOutcomeKind kind = RestoreOutcomeKind::Restored;
    bool had_saved_content = false;  // Stranded
};
std::string_view restore_outcome_name(RestoreOutcomeKind kind);

// Lets `paste_hold` go (the restore takes the lock again when it writes) and
// runs the check and the restore on a thread of their own, inline when no
// thread can start.
void spawn_clip_restore(RestoreContext ctx, ClipboardHold paste_hold);
// Takes over `clipboard_hold`, the clipboard lock its caller holds, and lets it go.
void restore_clipboard(App& app, uint64_t session_id, uint64_t serial, std::optional<DeliveryHold> guard,
                       const std::shared_ptr<PasteCheckState>& state, ClipboardHold clipboard_hold,
                       std::optional<platform::MonoTime> deadline);

}  // namespace inject

}  // namespace zelmapp
