#include "platform/sim/keyboard.h"

namespace zelmapp::platform::sim {

Status SimKeyboard::type_text(const std::string& text) {
    std::lock_guard lock(mu_);
    typed_.push_back(text);
    return {};
}

Status SimKeyboard::send_chord(const std::vector<std::string>& keys) {
    std::lock_guard lock(mu_);
    chords_.push_back(keys);
    return {};
}

bool SimKeyboard::modifiers_down() const {
    std::lock_guard lock(mu_);
    return modifiers_;
}

std::vector<std::string> SimKeyboard::typed() const {
    std::lock_guard lock(mu_);
    return typed_;
}

std::vector<std::vector<std::string>> SimKeyboard::chords() const {
    std::lock_guard lock(mu_);
    return chords_;
}

void SimKeyboard::set_modifiers_down(bool down) {
    std::lock_guard lock(mu_);
    modifiers_ = down;
}

}  // namespace zelmapp::platform::sim
