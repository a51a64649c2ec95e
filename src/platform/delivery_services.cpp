// What a platform without these services answers: "unavailable". The core
// then takes its "cannot tell" path (keystrokes, no content check, the
// ordinary clipboard write).
#include <unistd.h>

#include "platform/clipboard.h"
#include "platform/desktop.h"
#include "platform/keyboard.h"

namespace zelmapp::platform {
namespace {

// Yields an unexpected rather than a finished result, so this one helper converts to Status and to
// each Result<T> below.
std::unexpected<Error> unavailable() { return fail("unavailable", "This platform cannot answer that."); }

}  // namespace

Result<uint32_t> Desktop::window_thread(WindowId) const { return unavailable(); }
Result<GuiThreadInfo> Desktop::gui_thread_info(uint32_t) const { return unavailable(); }
// Nothing is looked up here: a nonzero id is taken as existing and only 0 is denied.
// window_visible follows the same rule.
bool Desktop::window_exists(WindowId window) const { return window != 0; }
bool Desktop::window_visible(WindowId window) const { return window != 0; }
// A plain bool cannot carry "unavailable", so with window_visible a nonzero id passes as shown on
// screen.
bool Desktop::window_minimised(WindowId) const { return false; }
Result<uint32_t> Desktop::window_style(WindowId) const { return unavailable(); }
Result<uint32_t> Desktop::dialog_code(WindowId, Duration) { return unavailable(); }
Status Desktop::replace_selection(WindowId, const std::u16string&, Duration) { return unavailable(); }
Status Desktop::post_char(WindowId, char16_t) { return unavailable(); }
Result<std::u16string> Desktop::control_text(WindowId, Duration) { return unavailable(); }
Result<std::pair<uint32_t, uint32_t>> Desktop::selection(WindowId, Duration) { return unavailable(); }
Status Desktop::ping(WindowId, Duration) { return unavailable(); }
// A real answer, since POSIX has getpid; the cast only changes the signedness of pid_t.
uint32_t Desktop::own_process_id() const { return static_cast<uint32_t>(::getpid()); }
Result<std::vector<WindowId>> Desktop::child_windows(WindowId) const { return unavailable(); }
std::optional<uint32_t> Desktop::hosted_core_process(WindowId) const { return std::nullopt; }

Status Keyboard::ready() { return unavailable(); }
Status Keyboard::key_down(const std::string&) { return unavailable(); }
Status Keyboard::key_up(const std::string&) { return unavailable(); }
// The signature has no room for an error, so a default-built value goes back even though ready()
// fails.
HeldKeys Keyboard::held_keys() const { return {}; }

// The owner is ignored and the backend's own open() decides, so "busy" still comes through. After
// a success the clipboard is held and needs close(), even when formats() or set_data() then fails.
Status Clipboard::open_with_owner(WindowId) { return open(); }
Result<uint32_t> Clipboard::register_format(std::string_view) { return unavailable(); }
Result<std::vector<uint32_t>> Clipboard::formats() { return unavailable(); }
Status Clipboard::set_data(uint32_t, std::vector<uint8_t>) { return unavailable(); }
Status Clipboard::set_delayed(uint32_t) { return unavailable(); }
Result<std::optional<std::u16string>> Clipboard::unicode_text() { return unavailable(); }
Result<std::unique_ptr<ClipboardOwnerWindow>> Clipboard::create_owner_window() { return unavailable(); }

}  // namespace zelmapp::platform
