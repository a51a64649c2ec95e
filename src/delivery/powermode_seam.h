// What text delivery uses of the window classification, the foreground
// memory and the session machine, as stand-ins until those land, and of the
// focus checks. They read the platform Desktop; tests may replace the hooks.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "platform/desktop.h"
#include "powermode/focus.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::powermode {

// The focus checks are powermode's own (powermode/focus.h); delivery reads
// a check's target as the control to write to.
using FocusedWindow = GuiThreadSnapshot;

// An editing control, with its dialog code when it was asked.
struct EditingControl {
    platform::WindowId control = 0;
    std::optional<uint32_t> dialog_code;
};
// The control a check names as the target, none when it names none.
std::optional<EditingControl> editing_control(const FocusCheck& check);

struct Classification {
    enum class Kind : uint8_t { Pill, Ours, Shell, Unknown, Application };
    Kind kind = Kind::Unknown;
    platform::WindowId root = 0;   // Ours
    std::string program;           // Application: the program file name, as the system gives it
    std::string window_class;      // Application
};

Classification classify_window(App& app, platform::WindowId window);
// The program file name and class behind `window`, none when unknown.
std::optional<std::pair<std::string, std::string>> app_identity(App& app, platform::WindowId window);

// This program's pill and main windows, as the shell records them.
struct OwnWindows {
    std::mutex mu;
    platform::WindowId pill = 0;
    platform::WindowId main = 0;
    bool main_text_field_focused = false;
};
OwnWindows& own_windows();

}  // namespace zelmapp::powermode

namespace zelmapp::aim {

// The last window in front that was not the pill.
struct RememberedForeground {
    enum class Kind : uint8_t { Empty, Ours, Application };
    Kind kind = Kind::Empty;
    std::string program;  // Application
    platform::WindowId window = 0;
    uint64_t generation = 0;
};

struct ForegroundMemory {
    std::mutex mu;
    RememberedForeground slot;
};
ForegroundMemory& remember_foreground();

}  // namespace zelmapp::aim

namespace zelmapp::session_seam {

uint64_t current_session(App& app);
bool is_session_cancelled(App& app, uint64_t session);
// Takes the session gate, trying for `limit` on the platform clock.
bool try_lock_session_gate(App& app, platform::Duration limit);
void unlock_session_gate(App& app);

}  // namespace zelmapp::session_seam

namespace zelmapp::tray_seam {

struct TrayHooks {
    std::function<void(App&)> refresh_tray_menu;
    std::function<void(App&)> announce_quick_setting;
};
TrayHooks& tray_hooks();
void reset_tray_hooks();
void refresh_tray_menu(App& app);
void announce_quick_setting(App& app);

}  // namespace zelmapp::tray_seam
