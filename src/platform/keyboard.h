// Synthetic keyboard input and the pressed state of keys.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace zelmapp::platform {

struct HeldKeys {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool win = false;
    // A key of one of the program's own global shortcuts, pressed and not yet
    // let go. Where the shortcut's press takes the keyboard until that key
    // goes up (X), every key sent meanwhile comes back to the program itself
    // instead of reaching the window in front.
    bool shortcut = false;
    bool any() const { return ctrl || shift || alt || win || shortcut; }
};

class Keyboard {
public:
    virtual ~Keyboard() = default;
    // Types `text` (UTF-8) as Unicode keystrokes into whatever has the focus.
    virtual Status type_text(const std::string& text) = 0;
    // Presses and releases a chord such as {"Ctrl", "V"}.
    virtual Status send_chord(const std::vector<std::string>& keys) = 0;
    // Whether any modifier key (Ctrl, Shift, Alt, Win/Super) is held now.
    virtual bool modifiers_down() const = 0;

    // ---- key-level input (text delivery) ----
    // Whether synthetic input can be produced now (a simulator that cannot
    // start fails here with its own sentence).
    virtual Status ready();
    // Presses or releases one key: "Ctrl" or "V".
    virtual Status key_down(const std::string& key);
    virtual Status key_up(const std::string& key);
    // Which modifiers are held now; "unavailable" answers none held.
    virtual HeldKeys held_keys() const;
};

}  // namespace zelmapp::platform
