// The desktop framework: event loop, main-thread posting, windows by label,
// the page host's command and event transport, dialogs, the single-instance
// guard, tray and global shortcuts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/command.h"
#include "platform/shortcut.h"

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
    bool maximized = false;  // opened maximized
};

// Whole-pixel geometry in physical pixels.
struct PhysicalPoint {
    int32_t x = 0, y = 0;
    bool operator==(const PhysicalPoint&) const = default;
};
struct PhysicalSize {
    uint32_t width = 0, height = 0;
    bool operator==(const PhysicalSize&) const = default;
};

// One monitor: its whole area and its work area (without the taskbar or
// panels), in physical pixels, and its scale (physical per logical pixel).
struct MonitorInfo {
    PhysicalPoint position;
    PhysicalSize size;
    PhysicalPoint work_position;
    PhysicalSize work_size;
    double scale = 1.0;
    bool operator==(const MonitorInfo&) const = default;
};

// What happened to one of our windows.
struct WindowEvent {
    enum class Kind : uint8_t { Focus, CloseRequested, Resized };
    Kind kind = Kind::Focus;
    bool focused = false;  // Focus: whether the window now has the keyboard focus
};
// Called on the main thread for every event of every window. For a close
// request, answering true stops the close (the window stays); otherwise
// the answer is ignored.
using WindowEventHandler = std::function<bool(const std::string& label, const WindowEvent& event)>;

// Events of the application's run loop.
enum class RunEvent : uint8_t { Exiting };
using RunEventHandler = std::function<void(RunEvent)>;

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

// The core's answer to one page-asset request of the page host: the status,
// the response headers in order (Content-Type, and Content-Security-Policy
// for a page) and the bytes.
struct PageResponse {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// What the core lends the page host: the program's own files, and its say
// over what a page may ask of the host itself. Any thread may call each.
struct PageHostHooks {
    // Answers one request path of our own pages, as the request carried it
    // (percent-encoded, without query or fragment). The core reads only its
    // compiled-in data.
    std::function<PageResponse(std::string_view path)> serve;
    // Whether a page in window `label` may call the built-in operation
    // `operation` ("window:minimize"); `own_content` is false for content
    // that is not one of our pages. A refusal fails.
    std::function<Status(const std::string& label, const std::string& operation, bool own_content)> check_operation;
    // Whether the link opener may hand `url`, exactly as the page passed it,
    // to the system's default handler from window `label`.
    std::function<Status(const std::string& label, const std::string& url, bool own_content)> check_link;
    // Writes one line to the program's log, for what the host meets that no
    // page is answered with (the sound server out of reach). Any thread.
    std::function<void(const std::string& line)> warn;
};

// The built-in operation that plays one of the page's own sound cues through
// the host, where the host has it ({"path": "sounds/start.wav"}).
inline constexpr const char* PLAY_CUE_OPERATION = "sound:play_cue";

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
    // Installed once before any window loads, and emptied when the loop has
    // ended. A host without hooks serves nothing and refuses every built-in
    // operation; a desktop that shows no pages keeps none.
    virtual void set_page_host(PageHostHooks hooks) { (void)hooks; }
    // Any thread. Sends `event` ("zelmapp://state") with `payload` to every window.
    virtual Status emit(const std::string& event, const nlohmann::ordered_json& payload) = 0;
    // Any thread. Sends `event` once for each of `payloads`, in their order,
    // to every window, as that many emits would; a host may carry them
    // together, so that a burst of them costs a window one delivery. The
    // first failure ends the sending and is the answer.
    virtual Status emit_each(const std::string& event, std::span<const nlohmann::ordered_json> payloads) {
        for (const auto& payload : payloads)
            if (Status sent = emit(event, payload); !sent) return sent;
        return {};
    }
    // Any thread. As emit_each, for readings that each replace the one
    // before (a meter's frames): a window may get them ahead of, or after,
    // events sent around them, and a window too busy to take them may miss
    // some. A host may carry them without the main thread.
    virtual Status emit_readings(const std::string& event, std::span<const nlohmann::ordered_json> payloads) {
        return emit_each(event, payloads);
    }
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
    // Hands `script` to the page of window `label` and returns without waiting
    // for it to run or for its result. Fails when the window is unknown or the
    // script cannot be handed over; a desktop that shows no pages fails with
    // "unavailable".
    virtual Status run_script(const std::string& label, const std::string& script) {
        (void)label, (void)script;
        return fail("unavailable", "no pages on this desktop");
    }
    // Native handle of a built window (0 when unknown), for the injection gate.
    virtual uint64_t native_handle(const std::string& label) const = 0;

    // ---- dialogs ----
    // Modal message box with no owner, brought to the front; returns when dismissed.
    // Where no display exists the text goes to standard error instead.
    virtual void message_box(const std::string& caption, const std::string& text, MessageIcon icon) = 0;

    // ---- Save As and the file manager ----
    // One file type offered by the Save As dialog, and the name it proposes.
    struct SaveAsRequest {
        std::string filter_name;     // "WAV audio"
        std::string extension;       // "wav", without the dot
        std::string suggested_name;  // "1700000000000-0badf00d.wav"
    };
    // What the user chose: a file path, nothing (cancelled), or a location
    // that is not a local file path (kept only for the log's sake).
    struct SaveAsChoice {
        enum class Kind { Path, Cancelled, NotAPath };
        Kind kind = Kind::Cancelled;
        std::string path;
    };
    // Any thread but the main one: shows the native Save As dialog on the main
    // thread and blocks until the user answers. Fails when the dialog could not be shown.
    virtual Result<SaveAsChoice> save_as(const SaveAsRequest& request) = 0;
    // The file-open dialog's one filter: its name and the files it admits.
    struct OpenFileRequest {
        std::string filter_name;  // "Programs"
        std::string extension;    // "exe", without the dot; desktops without one admit executable files
    };
    // Any thread but the main one: shows the native file-open dialog on the
    // main thread and blocks until the user answers, with the same three
    // kinds of answer as Save As. Fails when the dialog could not be shown.
    virtual Result<SaveAsChoice> open_file(const OpenFileRequest& request) = 0;
    // What the folder picker answered, in the same three kinds.
    using FolderChoice = SaveAsChoice;
    // Any thread but the main one: shows the native folder picker (no title,
    // no starting folder, no filters) on the main thread and blocks until the
    // user answers. Fails when the picker could not be shown; a desktop
    // without one fails with "unavailable".
    virtual Result<FolderChoice> pick_folder() { return fail("unavailable", "no folder picker on this desktop"); }
    // Shows `file` selected in the file manager (code "unavailable" when no
    // file manager offers that). Never through a shell.
    virtual Status reveal_in_file_manager(const std::string& file) = 0;
    // Opens `folder` in the file manager. Never through a shell.
    virtual Status open_in_file_manager(const std::string& folder) = 0;

    // ---- global shortcuts (main thread) ----
    // System-wide shortcuts: a press reaches the handler on the main thread
    // whichever program has the focus. Every failure carries a short text in
    // `message` that the core quotes to the user ("that key combination is
    // held by another program"). Codes: "shortcut_taken" (another program
    // holds it), "already_registered", "not_registered", "unavailable" (this
    // desktop offers no global shortcuts, or not for this key).
    virtual Status register_shortcut(const Shortcut& shortcut) = 0;
    virtual Status unregister_shortcut(const Shortcut& shortcut) = 0;
    // The handler gets the shortcut that fired and whether it was pressed
    // (true) or released; a backend that cannot see releases sends presses only.
    virtual void set_shortcut_handler(std::function<void(const Shortcut& shortcut, bool pressed)> handler) = 0;

    // ---- window and run events ----
    // Installed once before any window is built.
    virtual void set_window_event_handler(WindowEventHandler handler) = 0;
    // Called on the main thread with Exiting as the loop ends, before run_loop returns.
    virtual void set_run_event_handler(RunEventHandler handler) = 0;

    // ---- window geometry and monitors (main thread unless said otherwise) ----
    virtual Result<bool> window_minimized(const std::string& label) const = 0;
    virtual Result<bool> window_maximized(const std::string& label) const = 0;
    virtual Result<PhysicalPoint> outer_position(const std::string& label) const = 0;
    virtual Result<PhysicalSize> outer_size(const std::string& label) const = 0;
    virtual Status set_outer_position(const std::string& label, PhysicalPoint position) = 0;
    virtual Status set_outer_size(const std::string& label, PhysicalSize size) = 0;
    virtual Result<double> scale_factor(const std::string& label) const = 0;
    // Every monitor, in the system's order.
    virtual Result<std::vector<MonitorInfo>> monitors() const = 0;
    // None when the system names no primary monitor.
    virtual Result<std::optional<MonitorInfo>> primary_monitor() const = 0;
    // The monitor the window is on; none when it is on none.
    virtual Result<std::optional<MonitorInfo>> current_monitor(const std::string& label) const = 0;
    // Any thread. Puts the window in the band above ordinary windows, without
    // activating, moving or resizing it.
    virtual Status keep_above(const std::string& label) = 0;
    // Any thread. Brings the window to the top of its band, without activating it.
    virtual Status raise_window(const std::string& label) = 0;

    // ---- folders ----
    // Any thread. Shows `folder` in the system's file manager through the
    // default handler for folders; never through a shell. Does not wait for it.
    virtual Status open_folder(const std::filesystem::path& folder) = 0;

    // ---- updates ----
    // The update feed's name for this system and processor ("windows-x86_64").
    virtual std::string update_platform_key() const { return "windows-x86_64"; }
    // Whether this desktop can start an installer from the file it is given.
    virtual bool has_installer_launch() const { return false; }
    // Any thread. Starts the installer in `file` (already verified by the
    // caller; the launch hands the desktop a copy of its own, read a piece
    // at a time) and ends the process with exit code 0; it returns only with
    // an error, whose message is a short text for the log ("unavailable"
    // where there is no launch).
    virtual Status launch_installer(const std::filesystem::path& file) {
        (void)file;
        return fail("unavailable", "this desktop cannot start an installer");
    }
};

}  // namespace zelmapp::platform
