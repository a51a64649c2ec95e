// The desktop framework: event loop, main-thread posting, windows by label,
// the page host's command and event transport, dialogs, the single-instance
// guard, tray and global shortcuts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/command.h"

namespace zelmapp::platform {

// How a window is built. Mirrors the application's window table.
struct WindowSpec {
    std::string label;     // "main", "help", "notes", "overlay", "failure"
    std::string page;      // asset path, e.g. "index.html"
    std::string title;
    double width = 0, height = 0;
    std::optional<double> min_width, min_height;
    bool centred = true;
    bool resizable = true;
    bool maximizable = true, minimizable = true, closable = true;
    bool focus_on_create = true;
    bool focusable = true;
    bool transparent = false;
    bool visible = true;
    bool decorations = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool shadow = true;
    bool drag_drop = true;
};

enum class MessageIcon { Info, Warning, Error };

// Outcome of claiming the single-instance guard.
enum class InstanceClaim {
    Primary,     // this process holds the guard (also when a holder could not be reached)
    HandedOver,  // another instance runs and took our arguments; this process must exit 0
};

// Called in the running instance, on the main thread, when a later launch
// hands over: its arguments (without the program name) and working folder.
using SecondLaunchHandler = std::function<void(std::vector<std::string> args, std::string cwd)>;

using CommandHandler = std::function<bool(CommandCall)>;

class Framework {
public:
    virtual ~Framework() = default;

    // ---- single instance ----
    // Main thread, before run_loop. Keyed by `identifier` within one user session.
    virtual Result<InstanceClaim> claim_single_instance(const std::string& identifier,
                                                        const std::vector<std::string>& args,
                                                        const std::string& cwd,
                                                        SecondLaunchHandler on_second_launch) = 0;

    // ---- event loop ----
    // Runs the loop on the calling thread, which becomes the main thread.
    // `on_ready` runs once on it when the loop is ready. Answers the exit code
    // given to quit(). On Linux, SIGTERM and SIGINT end the loop with code 0.
    // The loop runs once: called again after it ended, it answers the same code at once.
    virtual int run_loop(std::function<void()> on_ready) = 0;
    // Any thread: ends the loop with `code` once the current event is done.
    virtual void quit(int code) = 0;
    // Any thread: queues `task` to run on the main thread, in posting order.
    // Tasks posted before run_loop run once it has run on_ready. Fails with
    // code "loop_gone" once the loop has ended (on sim, also once the test has
    // ended it); tasks still queued when the loop ends are dropped unrun.
    virtual Status post_to_main(std::function<void()> task) = 0;
    // Whether the calling thread is the loop's thread.
    virtual bool on_main_thread() const = 0;

    // ---- page host: commands in, events out ----
    // Installed once before any window loads; the host hands every page call to it
    // on the main thread. A false answer means the name is unknown: the host then
    // rejects the call with "Command {name} not found" (that rejection wins over
    // the answer the declined call gives as it is dropped). A handler that
    // answers true owns the reply and may answer later from any thread.
    virtual void set_command_handler(CommandHandler handler) = 0;
    // Any thread. Sends `event` ("zelmapp://state") with `payload` to every window.
    virtual Status emit(const std::string& event, const nlohmann::ordered_json& payload) = 0;
    // Any thread. Sends to the one window `label`.
    virtual Status emit_to(const std::string& label, const std::string& event, const nlohmann::ordered_json& payload) = 0;

    // ---- windows (main thread) ----
    virtual Status build_window(const WindowSpec& shape) = 0;
    virtual bool has_window(const std::string& label) const = 0;
    virtual Status show_window(const std::string& label) = 0;
    virtual Status hide_window(const std::string& label) = 0;
    virtual Status focus_window(const std::string& label) = 0;
    virtual Status unminimize_window(const std::string& label) = 0;
    virtual Result<bool> window_visible(const std::string& label) const = 0;
    // Native handle of a built window (0 when unknown), for the injection gate.
    virtual uint64_t native_handle(const std::string& label) const = 0;

    // ---- dialogs ----
    // Modal message box with no owner, brought to the front; returns when dismissed.
    // Where no display exists the text goes to standard error instead.
    virtual void message_box(const std::string& caption, const std::string& text, MessageIcon icon) = 0;

    // ---- global shortcuts (main thread) ----
    // Chord text "CmdOrCtrl+Shift+U". The handler gets the chord and whether it was pressed (true) or released.
    virtual Status register_shortcut(const std::string& chord) = 0;
    virtual Status unregister_shortcut(const std::string& chord) = 0;
    virtual void set_shortcut_handler(std::function<void(const std::string& chord, bool pressed)> handler) = 0;
};

}  // namespace zelmapp::platform
