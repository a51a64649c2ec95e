/*
 * Records the text, chords and key events sent to it and answers with the state a test has
 * scripted, all under one mutex. Two sets of keys stay apart: down_ follows key_down() and
 * key_up(), while user_held_ changes only through the test's setters and is what modifiers_down()
 * and held_keys() report. The desktop is called after mu_ is released, so a call back into the
 * keyboard cannot deadlock.
 */
#include "platform/sim/keyboard.h"

#include "platform/sim/desktop.h"

namespace zelmapp::platform::sim {

Status SimKeyboard::type_text(const std::string& text) {
    {
        std::lock_guard lock(mu_);
        typed_.push_back(text);
    }
    if (desktop_) desktop_->note_character();
    return {};
}

// Kept whole and apart from events_ and down_, so sending Ctrl and V this way counts no paste
// chord.
Status SimKeyboard::send_chord(const std::vector<std::string>& keys) {
    std::lock_guard lock(mu_);
    chords_.push_back(keys);
    return {};
}

bool SimKeyboard::modifiers_down() const {
    std::lock_guard lock(mu_);
    return user_held_.any();
}

Status SimKeyboard::ready() {
    std::lock_guard lock(mu_);
    if (ready_failure_) return fail("unavailable", *ready_failure_);
    return {};
}

Status SimKeyboard::key_down(const std::string& key) {
    bool paste = false;
    {
        std::lock_guard lock(mu_);
        if (failing_keys_.contains(key)) return fail("input", "SendInput inserted no event.");
        events_.push_back("+" + key);
        down_.insert(key);
        // Order matters: Ctrl then V counts one paste, V then Ctrl counts none, and a repeated V
        // press while Ctrl is still down counts again.
        if (key == "V" && down_.contains("Ctrl")) {
            ++paste_chords_;
            paste = true;
        }
    }
    if (paste && desktop_) desktop_->paste_chord_pressed();
    return {};
}

Status SimKeyboard::key_up(const std::string& key) {
    std::lock_guard lock(mu_);
    // A failing key cannot be released either: a press recorded before fail_key() stays in down_.
    if (failing_keys_.contains(key)) return fail("input", "SendInput inserted no event.");
    events_.push_back("-" + key);
    down_.erase(key);
    return {};
}

HeldKeys SimKeyboard::held_keys() const {
    std::lock_guard lock(mu_);
    return user_held_;
}

std::vector<std::string> SimKeyboard::typed() const {
    std::lock_guard lock(mu_);
    return typed_;
}

std::vector<std::vector<std::string>> SimKeyboard::chords() const {
    std::lock_guard lock(mu_);
    return chords_;
}

std::vector<std::string> SimKeyboard::events() const {
    std::lock_guard lock(mu_);
    return events_;
}

void SimKeyboard::set_modifiers_down(bool down) {
    std::lock_guard lock(mu_);
    user_held_ = down ? HeldKeys{true, false, false, false} : HeldKeys{};
}

void SimKeyboard::hold(HeldKeys keys) {
    std::lock_guard lock(mu_);
    user_held_ = keys;
}

// An empty optional makes ready() succeed again.
void SimKeyboard::fail_ready(std::optional<std::string> why) {
    std::lock_guard lock(mu_);
    ready_failure_ = std::move(why);
}

void SimKeyboard::fail_key(std::string key) {
    std::lock_guard lock(mu_);
    failing_keys_.insert(std::move(key));
}

int SimKeyboard::paste_chords() const {
    std::lock_guard lock(mu_);
    return paste_chords_;
}

}  // namespace zelmapp::platform::sim
