// Simulated keyboard: records what the core typed and which chords it sent.
//
// How a test scripts it (any thread): typed() and chords() read what the core
// sent, in order (each type_text call is one input batch); set_modifiers_down(true)
// plays the user holding Ctrl/Shift/Alt/Win; hold(HeldKeys{...}) names which;
// fail_ready("…") makes the simulator unable to start; fail_key("V") makes
// that key's presses fail; events() lists key downs and ups ("+Ctrl", "-V").
// A V pressed while Ctrl is down is a paste chord: the desktop hears of it.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "platform/keyboard.h"

namespace zelmapp::platform::sim {

class SimDesktop;

class SimKeyboard final : public Keyboard {
public:
    SimKeyboard() = default;
    explicit SimKeyboard(SimDesktop& desktop) : desktop_(&desktop) {}

    Status type_text(const std::string& text) override;
    Status send_chord(const std::vector<std::string>& keys) override;
    bool modifiers_down() const override;
    Status ready() override;
    Status key_down(const std::string& key) override;
    Status key_up(const std::string& key) override;
    HeldKeys held_keys() const override;

    // ---- test side ----
    std::vector<std::string> typed() const;
    std::vector<std::vector<std::string>> chords() const;
    std::vector<std::string> events() const;
    void set_modifiers_down(bool down);
    void hold(HeldKeys keys);
    void fail_ready(std::optional<std::string> why);
    void fail_key(std::string key);
    // Paste chords seen so far.
    int paste_chords() const;

private:
    SimDesktop* desktop_ = nullptr;
    mutable std::mutex mu_;
    std::vector<std::string> typed_;
    std::vector<std::vector<std::string>> chords_;
    std::vector<std::string> events_;
    HeldKeys user_held_;
    std::set<std::string> down_;
    std::optional<std::string> ready_failure_;
    std::set<std::string> failing_keys_;
    int paste_chords_ = 0;
};

}  // namespace zelmapp::platform::sim
