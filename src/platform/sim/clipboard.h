// Simulated clipboard, with Windows' rules: it must be opened before it is
// read, emptied or written; opening fails while another program holds it;
// every change of contents raises the sequence number.
//
// How a test scripts it (any thread):
//   - set_busy(true) / set_busy(false): another program holds the clipboard open.
//   - hold_for(600ms) / hold_until(t): it holds it until the SimClock passes that time.
//   - copy_from_other_app("text") (or std::nullopt for non-text contents):
//     another program puts something on the clipboard.
//   - contents(), last_write_private(), is_open() read the state.
// Failures: open() "busy"; empty(), text(), set_text() "not_open" when this
// process has not opened it.
#pragma once

#include <mutex>
#include <optional>

#include "platform/clipboard.h"
#include "platform/clock.h"

namespace zelmapp::platform::sim {

class SimClock;

class SimClipboard final : public Clipboard {
public:
    explicit SimClipboard(const SimClock& clock);

    Status open() override;
    void close() override;
    Status empty() override;
    Result<std::optional<std::string>> text() override;
    Status set_text(const std::string& text, bool private_entry) override;
    uint32_t sequence_number() const override;

    // ---- test side ----
    void set_busy(bool busy);
    void hold_until(MonoTime until);
    void hold_for(Duration how_long);
    void copy_from_other_app(std::optional<std::string> text);
    std::optional<std::string> contents() const;
    bool last_write_private() const;
    bool is_open() const;

private:
    bool held_by_other_locked() const;

    const SimClock& clock_;
    mutable std::mutex mu_;
    bool open_ = false;
    bool busy_ = false;
    std::optional<MonoTime> held_until_;
    std::optional<std::string> text_;
    bool private_ = false;
    uint32_t sequence_ = 1;
};

}  // namespace zelmapp::platform::sim
