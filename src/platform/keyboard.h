// Synthetic keyboard input and the pressed state of keys.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace zelmapp::platform {

class Keyboard {
public:
    virtual ~Keyboard() = default;
    // Types `text` (UTF-8) as Unicode keystrokes into whatever has the focus.
    virtual Status type_text(const std::string& text) = 0;
    // Presses and releases a chord such as {"Ctrl", "V"}.
    virtual Status send_chord(const std::vector<std::string>& keys) = 0;
    // Whether any modifier key (Ctrl, Shift, Alt, Win/Super) is held now.
    virtual bool modifiers_down() const = 0;
};

}  // namespace zelmapp::platform
