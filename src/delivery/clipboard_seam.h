// The least of the program's clipboard access that copying a notice's text
// needs: the process-wide lock that serialises clipboard sequences, the
// ordinary write and the sentences for its failures. The full clipboard
// module (owner window, lane, privacy formats) replaces this file.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zelmapp {
struct App;
}

namespace zelmapp::clipboard {

// Held around every whole clipboard sequence of this program: a paste's
// save, write and restore, a restore at exit, a page's copy. The write
// below does not take it; its callers do.
inline std::mutex CLIPBOARD_LOCK;

inline constexpr int OPEN_ATTEMPTS = 10;
inline constexpr std::chrono::milliseconds OPEN_RETRY_PAUSE{10};

struct ClipboardError {
    enum class Kind { Busy, NoAnswer, Failed, Changed, FailedAfterEmpty };
    Kind kind = Kind::Failed;
    std::string message;              // Failed, FailedAfterEmpty
    std::optional<uint32_t> sequence;  // FailedAfterEmpty: the number after the failure, none when 0
};

// Puts `text` on the clipboard as a private entry (kept out of clipboard
// history, sync and monitors). Opens with up to OPEN_ATTEMPTS tries,
// OPEN_RETRY_PAUSE apart on the platform clock. Not from the main thread.
std::expected<void, ClipboardError> write_text(App& app, std::string_view text, bool paste_write);

// The sentence a person reads for a failed write.
std::string busy_message(const ClipboardError& error);

}  // namespace zelmapp::clipboard
