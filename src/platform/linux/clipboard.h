// The clipboard on Linux: the CLIPBOARD selection, shaped after the
// Windows clipboard the core expects.
//
// One thread of the clipboard's own ("zelmapp-x-clipboard", on an X
// connection of its own) owns the selection while this program's contents
// are on it, and answers other programs: TARGETS, TIMESTAMP, the text as
// UTF8_STRING, text/plain;charset=utf-8, STRING and TEXT (INCR for texts
// larger than one request), and, when the privacy formats were set, the
// hint x-kde-passwordManagerHint = "secret" that keeps clipboard managers
// from recording it. Text announced without data (delayed rendering) is
// asked of the owner window's thread as a RenderFormat message carrying
// the reader's window and process (X-Resource client ids, else
// _NET_WM_PID, else 0); the reader's conversion is refused when that
// thread sets no data.
// Open, empty, set and close work as on Windows: the contents change when
// the clipboard is closed. Reading another program's contents asks it for
// TARGETS and the text, bounded in time and size; an owner that does not
// answer makes open() fail "busy" until the clipboard changes, as a hung
// holder would. The sequence number rises with each change made here and
// with each XFixes selection notice of another owner. At destruction, text
// still owned here is handed to a running clipboard manager (SAVE_TARGETS).
// Without a display every operation answers "unavailable" and the sequence
// number is 0.
#pragma once

#include <memory>

#include "platform/clipboard.h"

namespace zelmapp::platform::lnx {

class LinuxClipboard final : public Clipboard {
public:
    LinuxClipboard();
    ~LinuxClipboard() override;
    LinuxClipboard(const LinuxClipboard&) = delete;
    LinuxClipboard& operator=(const LinuxClipboard&) = delete;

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

    // Hands text owned here to a running clipboard manager and waits (a
    // bounded time) until it has taken it. Also done at destruction.
    void hand_over_to_manager();

    // Hands over as above, then closes the selection's X connection for good:
    // later calls answer as without a display. Done at destruction; a caller
    // that outlives the display (a test's private X server) calls it first,
    // since a connection that loses its server ends the process.
    void shut_down();

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

}  // namespace zelmapp::platform::lnx
