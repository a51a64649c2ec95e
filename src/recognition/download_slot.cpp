/*
 * A single optional id behind a mutex is the whole state: a claim fills it, and any claim, even
 * for the same id, is refused until it is cleared.
 */
#include "recognition/download_slot.h"

#include <mutex>

#include "base/guarded.h"

namespace zelmapp::models {
namespace {

struct Slot {
    std::mutex mu;
    std::optional<std::string> id;
};

Slot& slot() {
    static Slot s;
    return s;
}

}  // namespace

DownloadSlotGuard::~DownloadSlotGuard() {
    if (id_) clear_download_marker(*id_);
}

std::expected<DownloadSlotGuard, std::string_view> claim_download_slot(std::string_view id) {
    auto& s = slot();
    std::lock_guard lock(s.mu);
    if (s.id) return std::unexpected(*s.id == id ? THIS_ONE_DOWNLOADING : ANOTHER_DOWNLOADING);
    s.id = std::string(id);
    // The temporary guard is destroyed with the lock still held; the move has emptied it, so its
    // destructor does not lock the mutex again.
    return DownloadSlotGuard(std::string(id));
}

void clear_download_marker(std::string_view id) {
    auto& s = slot();
    std::lock_guard lock(s.mu);
    if (s.id == id) s.id.reset();
}

std::optional<std::string> download_in_progress() {
    return Guarded(slot()).read(&Slot::id);
}

}  // namespace zelmapp::models
