/*
 * Writes a text to the clipboard on the calling thread and words the failures for a person. The
 * error kind tells the caller whether the old content was still there when the write failed.
 */
#include "delivery/clipboard_seam.h"

#include <fmt/format.h>

#include "shell/app.h"

namespace zelmapp::clipboard {
namespace {

constexpr std::string_view HUNG_HOLDER =
    "Another app has stopped responding and is holding the clipboard. Try again once it responds.";

std::unexpected<ClipboardError> failed(std::string message) {
    return std::unexpected(ClipboardError{ClipboardError::Kind::Failed, std::move(message), std::nullopt});
}

// Waits out another program that holds the clipboard for a moment. Ten attempts have nine pauses
// of 10 ms between them, so about 90 ms are spent pausing before it gives up with the last error's
// code.
Status open_with_retry(App& app) {
    auto& board = app.platform.clipboard;
    Status opened;
    for (int attempt = 1; attempt <= OPEN_ATTEMPTS; ++attempt) {
        opened = board.open();
        if (opened) return opened;
        if (attempt < OPEN_ATTEMPTS) app.platform.clock.sleep_for(OPEN_RETRY_PAUSE);
    }
    return fail(opened.error().code,
                fmt::format("OpenClipboard failed after {} attempts: {}", OPEN_ATTEMPTS, opened.error().message));
}

}  // namespace

// Replaces the clipboard's content with `text`; the last parameter is ignored. Failures up to the
// emptying are reported as Failed, later ones as FailedAfterEmpty.
std::expected<void, ClipboardError> write_text(App& app, std::string_view text, bool) {
    auto& board = app.platform.clipboard;
    if (auto opened = open_with_retry(app); !opened) return failed(opened.error().message);
    if (auto emptied = board.empty(); !emptied) {
        board.close();
        return failed(fmt::format("EmptyClipboard failed: {}", emptied.error().message));
    }
    // The old content is already gone, so the clipboard is emptied again and left blank. The
    // sequence number is read after the close, letting the caller notice later changes; 0 is
    // passed on as none.
    if (auto set = board.set_text(std::string(text), true); !set) {
        (void)board.empty();
        board.close();
        uint32_t after = board.sequence_number();
        return std::unexpected(ClipboardError{ClipboardError::Kind::FailedAfterEmpty,
                                              fmt::format("SetClipboardData(format 13) failed: {}", set.error().message),
                                              after == 0 ? std::nullopt : std::optional<uint32_t>(after)});
    }
    board.close();
    return {};
}

// Busy and NoAnswer share one sentence and Changed has its own; the other two kinds show the
// message they carry.
std::string busy_message(const ClipboardError& error) {
    switch (error.kind) {
        case ClipboardError::Kind::Busy:
        case ClipboardError::Kind::NoAnswer: return std::string(HUNG_HOLDER);
        case ClipboardError::Kind::Changed: return "the clipboard changed before the write, so it was left alone";
        case ClipboardError::Kind::Failed:
        case ClipboardError::Kind::FailedAfterEmpty: break;
    }
    return error.message;
}

}  // namespace zelmapp::clipboard
