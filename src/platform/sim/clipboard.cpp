#include "platform/sim/clipboard.h"

#include "platform/sim/clock.h"

namespace zelmapp::platform::sim {
namespace {

std::unexpected<Error> not_open() { return fail("not_open", "The clipboard is not open."); }

}  // namespace

SimClipboard::SimClipboard(const SimClock& clock) : clock_(clock) {}

bool SimClipboard::held_by_other_locked() const {
    return busy_ || (held_until_ && clock_.now() < *held_until_);
}

Status SimClipboard::open() {
    std::lock_guard lock(mu_);
    if (held_by_other_locked()) return fail("busy", "Another program has the clipboard open.");
    open_ = true;
    return {};
}

void SimClipboard::close() {
    std::lock_guard lock(mu_);
    open_ = false;
}

Status SimClipboard::empty() {
    std::lock_guard lock(mu_);
    if (!open_) return not_open();
    text_.reset();
    private_ = false;
    ++sequence_;
    return {};
}

Result<std::optional<std::string>> SimClipboard::text() {
    std::lock_guard lock(mu_);
    if (!open_) return not_open();
    return text_;
}

Status SimClipboard::set_text(const std::string& text, bool private_entry) {
    std::lock_guard lock(mu_);
    if (!open_) return not_open();
    text_ = text;
    private_ = private_entry;
    ++sequence_;
    return {};
}

uint32_t SimClipboard::sequence_number() const {
    std::lock_guard lock(mu_);
    return sequence_;
}

void SimClipboard::set_busy(bool busy) {
    std::lock_guard lock(mu_);
    busy_ = busy;
}

void SimClipboard::hold_until(MonoTime until) {
    std::lock_guard lock(mu_);
    held_until_ = until;
}

void SimClipboard::hold_for(Duration how_long) { hold_until(clock_.now() + how_long); }

void SimClipboard::copy_from_other_app(std::optional<std::string> text) {
    std::lock_guard lock(mu_);
    text_ = std::move(text);
    private_ = false;
    ++sequence_;
}

std::optional<std::string> SimClipboard::contents() const {
    std::lock_guard lock(mu_);
    return text_;
}

bool SimClipboard::last_write_private() const {
    std::lock_guard lock(mu_);
    return private_;
}

bool SimClipboard::is_open() const {
    std::lock_guard lock(mu_);
    return open_;
}

}  // namespace zelmapp::platform::sim
