// The window handles the setup step records for the injection gate: the
// pill, the notes window and the main window (0 while unrecorded or when the
// window could not be identified). Written once by the setup step; read
// without a lock by window classification and by delivery.
#pragma once

#include <atomic>

#include "platform/desktop.h"

namespace zelmapp::lib {

struct InjectionGateWindows {
    std::atomic<platform::WindowId> pill{0};
    std::atomic<platform::WindowId> notes{0};
    std::atomic<platform::WindowId> main{0};
};

// The process's one record.
InjectionGateWindows& injection_gate();

// True while the window `main` has the keyboard focus. Written only by the
// window hook on the main thread; delivery reads it without a lock.
inline std::atomic<bool> MAIN_WINDOW_FOCUSED{false};
// True while a text field inside the main window has the focus, as its page
// reports it. Delivery reads it without a lock.
inline std::atomic<bool> MAIN_WINDOW_TEXT_FIELD{false};

}  // namespace zelmapp::lib
