// Synthetic keyboard input on Linux. Not wired to XTest yet: typing and
// chords answer "unavailable", and no modifier reads as held.
#pragma once

#include "platform/keyboard.h"

namespace zelmapp::platform::lnx {

class LinuxKeyboard final : public Keyboard {
public:
    Status type_text(const std::string& text) override;
    Status send_chord(const std::vector<std::string>& keys) override;
    bool modifiers_down() const override { return false; }
};

}  // namespace zelmapp::platform::lnx
