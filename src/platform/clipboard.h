// The system clipboard.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/desktop.h"

namespace zelmapp::platform {

inline constexpr uint32_t CF_UNICODETEXT = 13;

// The registered formats whose presence keeps an entry out of clipboard
// history, cloud sync and clipboard monitors. A backend that must honour
// them itself knows them by these names.
inline constexpr std::array<std::string_view, 3> PRIVACY_FORMATS = {
    "ExcludeClipboardContentFromMonitorProcessing", "CanIncludeInClipboardHistory", "CanUploadToCloudClipboard"};

// One message for the owner window's procedure.
struct OwnerMessage {
    enum class Kind : uint8_t { Lane, RenderFormat, RenderAllFormats, Quit };
    Kind kind = Kind::Lane;
    uint32_t format = 0;
    // The window that has the clipboard open while asking, and its process
    // (0 when either is unknown).
    WindowId reader_window = 0;
    uint32_t reader_pid = 0;
};

// The owner window. Its thread (the one that created it) calls
// next_message() in a loop; a RenderFormat message stays in progress, and
// the reader waits, until that thread asks for the next message.
class ClipboardOwnerWindow {
public:
    virtual ~ClipboardOwnerWindow() = default;
    virtual WindowId window() const = 0;
    // Any thread. Fails (with the system error as code) when the post is refused.
    virtual Status post_lane_message() = 0;
    // Owner thread: blocks until the next message. Quit ends the loop.
    virtual OwnerMessage next_message() = 0;
    // Any thread: makes next_message() answer Quit (process end, tests).
    virtual void quit() = 0;
};

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Opens the clipboard for this process; fails with code "busy" while another program holds it.
    virtual Status open() = 0;
    virtual void close() = 0;
    virtual Status empty() = 0;
    // Unicode text on the clipboard, none when it holds no text.
    virtual Result<std::optional<std::string>> text() = 0;
    // Writes text; `private_entry` keeps it out of clipboard history, sync and monitors.
    virtual Status set_text(const std::string& text, bool private_entry) = 0;
    // Rises with every change of the clipboard's contents.
    virtual uint32_t sequence_number() const = 0;

    // ---- formats, delayed rendering and the owner window (text delivery) ----
    // Shaped after the Windows clipboard: open with an owner window, empty,
    // put data under numbered formats, announce a format without data and
    // render it when a reader asks. Failures carry a short code and the
    // system's sentence. Sequence number 0 means "not available".

    // Opens the clipboard with `owner` (0 = none) as the window that will own it.
    virtual Status open_with_owner(WindowId owner);
    virtual Result<uint32_t> register_format(std::string_view name);
    // Every format now on the open clipboard; fails when the listing ends in an error.
    virtual Result<std::vector<uint32_t>> formats();
    // Puts `bytes` under `format`: on the open clipboard, or, while the
    // owner renders a delayed format, as that format's data.
    virtual Status set_data(uint32_t format, std::vector<uint8_t> bytes);
    // Announces `format` without data; the opening window renders it later.
    virtual Status set_delayed(uint32_t format);
    // The open clipboard's CF_UNICODETEXT units up to the first 0 (none when absent).
    virtual Result<std::optional<std::u16string>> unicode_text();
    // The hidden window that owns delayed data, with its own message queue.
    virtual Result<std::unique_ptr<ClipboardOwnerWindow>> create_owner_window();
};

}  // namespace zelmapp::platform
