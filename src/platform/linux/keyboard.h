// Synthetic keyboard input on Linux, through the XTest extension on a
// connection of its own.
//
// Text goes in as key presses: a character on the keyboard map is its key
// (with Shift for the shifted level); any other character, astral ones
// included, is typed on a spare key code (one the map leaves empty) that is
// remapped to the character's keysym. Remapped codes keep their keysym for a
// moment, so a program that reads the new map lazily still sees it when the
// key event reaches it, and go back to empty once typing has been idle for a
// second, or when the keyboard is destroyed.
// Held keys come from XQueryKeymap and the pointer's modifier state.
// Without a display or XTest, ready() and every key answer "unavailable".
#pragma once

#include <memory>

#include "platform/keyboard.h"

namespace zelmapp::platform::lnx {

class LinuxKeyboard final : public Keyboard {
public:
    LinuxKeyboard();
    ~LinuxKeyboard() override;
    LinuxKeyboard(const LinuxKeyboard&) = delete;
    LinuxKeyboard& operator=(const LinuxKeyboard&) = delete;

    Status type_text(const std::string& text) override;
    // Presses the keys in order and releases them in reverse.
    Status send_chord(const std::vector<std::string>& keys) override;
    bool modifiers_down() const override { return held_keys().any(); }

    Status ready() override;
    Status key_down(const std::string& key) override;
    Status key_up(const std::string& key) override;
    HeldKeys held_keys() const override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace zelmapp::platform::lnx
