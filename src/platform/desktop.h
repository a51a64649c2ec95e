// Other applications' windows, and messages to their focused controls.
// Where a platform has no analogue of a Windows service it answers
// "unavailable" (error code "unavailable") and the core takes its
// "cannot tell" path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"

#include "base/result.h"

namespace zelmapp::platform {

using WindowId = uint64_t;  // 0 = no window

inline constexpr const char* DESKTOP_TIMEOUT = "1460";
inline constexpr const char* DESKTOP_ACCESS_DENIED = "5";
inline constexpr const char* DESKTOP_INVALID_WINDOW = "1400";

// What the operating system tells about the thread that owns a window: its
// active window, focused control and caret window (0 = none), and its
// GUI-state flags word as the system gives it.
struct GuiThreadInfo {
    WindowId active = 0;
    WindowId focus = 0;
    WindowId caret = 0;
    uint32_t flags = 0;
};

class Desktop {
public:
    virtual ~Desktop() = default;
    // The window in front, 0 when none. Any thread.
    virtual WindowId foreground_window() const = 0;
    // The root (top-level) ancestor of `window`.
    virtual WindowId root_ancestor(WindowId window) const = 0;
    virtual Result<uint32_t> process_id(WindowId window) const = 0;
    virtual Result<std::string> class_name(WindowId window) const = 0;
    // Full path of the program file of process `pid`.
    virtual Result<std::string> image_path(uint32_t pid) const = 0;
    virtual bool is_hung(WindowId window) const = 0;
    virtual Status bring_to_front(WindowId window) = 0;

    // ---- focused controls and their messages (text delivery) ----
    // Windows' answers are kept: a failed message carries the system error
    // as its code (DESKTOP_TIMEOUT "1460", DESKTOP_ACCESS_DENIED "5",
    // DESKTOP_INVALID_WINDOW "1400", or another number), and a platform
    // without the service answers "unavailable". Every call may come from
    // any thread; a message waits for the target at most `timeout`.

    // The GUI thread that owns `window`.
    virtual Result<uint32_t> window_thread(WindowId window) const;
    // The thread's active, focused and caret windows and its flags word (the
    // system's structure is 72 bytes); "unavailable" where the platform
    // cannot tell.
    virtual Result<GuiThreadInfo> gui_thread_info(uint32_t thread) const;
    virtual bool window_exists(WindowId window) const;
    virtual bool window_visible(WindowId window) const;
    virtual bool window_minimised(WindowId window) const;
    // The window style word (ES_READONLY 0x0800, ES_PASSWORD 0x0020).
    virtual Result<uint32_t> window_style(WindowId control) const;
    // WM_GETDLGCODE: the dialog code; a 0 answer is an error.
    virtual Result<uint32_t> dialog_code(WindowId control, Duration timeout);
    // EM_REPLACESEL with undo: replaces the selection with `text` (UTF-16,
    // ending in one zero unit).
    virtual Status replace_selection(WindowId control, const std::u16string& text, Duration timeout);
    // Posts WM_CHAR with one UTF-16 unit; does not wait.
    virtual Status post_char(WindowId control, char16_t unit);
    // WM_GETTEXTLENGTH then WM_GETTEXT; the text as the control gives it.
    virtual Result<std::u16string> control_text(WindowId control, Duration timeout);
    // EM_GETSEL: selection start and end in UTF-16 units.
    virtual Result<std::pair<uint32_t, uint32_t>> selection(WindowId control, Duration timeout);
    // WM_NULL: whether the window's thread still answers.
    virtual Status ping(WindowId window, Duration timeout);
    // This program's own process id.
    virtual uint32_t own_process_id() const;
    // The child windows of `window`, direct and nested, in enumeration order;
    // "no_window" for a window that is gone. Sends the other program nothing.
    virtual Result<std::vector<WindowId>> child_windows(WindowId window) const;
    // The process of a hosted core window inside `window` (UWP frames), if any.
    virtual std::optional<uint32_t> hosted_core_process(WindowId window) const;
};

}  // namespace zelmapp::platform
