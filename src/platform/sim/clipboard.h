// Simulated clipboard, with Windows' rules: it must be opened before it is
// read, emptied or written; opening fails while another program holds it;
// every change of contents raises the sequence number; a format announced
// without data is rendered by its owner window when a reader asks.
//
// How a test scripts it (any thread):
//   - set_busy(true) / set_busy(false): another program holds the clipboard open.
//   - hold_for(600ms) / hold_until(t): it holds it until the SimClock passes that time.
//   - hang_open_for(d) / hang_set_data_for(d): the next open or data write
//     blocks that long on the clock (a holder that hangs).
//   - copy_from_other_app("text") (or std::nullopt for non-text contents);
//     copy_formats_from_other_app(text, {2}) adds non-text formats (an image).
//   - fail_register("name"), fail_set_data(format), fail_listing(true),
//     zero_sequence(true), fail_owner_window(true), fail_owner_posts("1816").
//   - read_as(window, pid): another program pastes: opens the clipboard as
//     that window and reads its text, asking the owner to render a delayed one.
//   - contents(), last_write_private(), is_open(), has_format(f) read the state.
// Failures: open() "busy"; empty(), text(), set_text() "not_open" when this
// process has not opened it.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "platform/clipboard.h"
#include "platform/clock.h"

namespace zelmapp::platform::sim {

class SimClock;
class SimOwnerWindow;

class SimClipboard final : public Clipboard {
public:
    explicit SimClipboard(SimClock& clock);
    ~SimClipboard() override;

    Status open() override;
    void close() override;
    Status empty() override;
    Result<std::optional<std::string>> text() override;
    Status set_text(const std::string& text, bool private_entry) override;
    uint32_t sequence_number() const override;

    Status open_with_owner(WindowId owner) override;
    Result<uint32_t> register_format(std::string_view name) override;
    Result<std::vector<uint32_t>> formats() override;
    Status set_data(uint32_t format, std::vector<uint8_t> bytes) override;
    Status set_delayed(uint32_t format) override;
    Result<std::optional<std::u16string>> unicode_text() override;
    Result<std::unique_ptr<ClipboardOwnerWindow>> create_owner_window() override;

    // ---- test side ----
    void set_busy(bool busy);
    void hold_until(MonoTime until);
    void hold_for(Duration how_long);
    void hang_open_for(Duration how_long);
    void hang_set_data_for(Duration how_long);
    void copy_from_other_app(std::optional<std::string> text);
    void copy_formats_from_other_app(std::optional<std::string> text, std::vector<uint32_t> formats);
    void fail_register(std::string name);
    void fail_set_data(uint32_t format);
    void fail_listing(bool fail);
    void zero_sequence(bool zero);
    void fail_owner_window(bool fail);
    void fail_owner_posts(std::optional<std::string> code);
    // Another program reads the text as `window` of process `pid`; none when
    // the clipboard is held or holds no text.
    std::optional<std::string> read_as(WindowId window, uint32_t pid);
    std::optional<std::string> contents() const;
    bool last_write_private() const;
    bool is_open() const;
    bool has_format(uint32_t format) const;
    // The id register_format gave `name`, registering it.
    uint32_t format_id(std::string_view name);

    // ---- for SimOwnerWindow ----
    struct Shared;

private:
    bool held_by_other_locked() const;
    std::shared_ptr<Shared> s_;
};

}  // namespace zelmapp::platform::sim
