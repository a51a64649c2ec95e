// Simulated keyboard: records what the core typed and which chords it sent.
//
// How a test scripts it (any thread): typed() and chords() read what the core
// sent, in order; set_modifiers_down(true) plays the user holding Ctrl/Shift/Alt/Win.
#pragma once

#include <mutex>
#include <vector>

#include "platform/keyboard.h"

namespace zelmapp::platform::sim {

class SimKeyboard final : public Keyboard {
public:
    Status type_text(const std::string& text) override;
    Status send_chord(const std::vector<std::string>& keys) override;
    bool modifiers_down() const override;

    // ---- test side ----
    std::vector<std::string> typed() const;
    std::vector<std::vector<std::string>> chords() const;
    void set_modifiers_down(bool down);

private:
    mutable std::mutex mu_;
    std::vector<std::string> typed_;
    std::vector<std::vector<std::string>> chords_;
    bool modifiers_ = false;
};

}  // namespace zelmapp::platform::sim
