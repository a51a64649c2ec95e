// The simulated desktop framework: a hand-pumped main loop, windows as
// records, a page host the test calls commands through, and recorders for
// events, message boxes and shortcuts.
//
// How a test scripts it:
//
// Main loop. Two ways to drive it:
//   - Hand-pumped (most tests): the core posts work with post_to_main(); the
//     test thread runs it with pump() or pump_until_idle(). The thread that
//     pumps is the main thread (initially the thread that built the
//     framework), so on_main_thread() is true inside the tasks it runs.
//   - Real loop: a test thread calls run_loop(on_ready), which becomes the main
//     thread, runs on_ready, then the posted tasks in order until quit(code),
//     and answers code. Other threads post and quit.
//   Once the loop has ended (run_loop returned, quit() while hand-pumped, or
//   the test called end_loop()), post_to_main fails with code "loop_gone" and
//   tasks still queued are dropped unrun. quit_code() tells what quit() was given.
//
// Page host. The core installs its dispatcher with set_command_handler(). The
//   test plays a page: invoke("name", args, "main") queues the call on the
//   main loop and answers a PendingReply; after pump_until_idle() (or from
//   another thread, while run_loop runs) the reply is there to read, or it
//   arrives later when a background worker answers; wait() blocks for it in
//   real time. call() is invoke + pump_until_idle for the common case. When
//   the handler answers false (or none is installed) the page receives the
//   rejection "Command {name} not found", as from the real host.
//   Events the core emits are recorded: events() / events_named(); each
//   says which delivery carried it (the events of one emit_each share one).
//   set_emit_hook(f) runs f(event) at every emit, before it is recorded; an
//   error from f is what emit answers, and the event is then not recorded
//   (the page never saw it). The hook may look at the world as the event
//   leaves (a file already written, a menu already rebuilt).
//   set_event_listener(f) hands every recorded event to f as well, outside
//   the framework's lock, on the emitting thread: a stand-in page host sends
//   the events on to a real page that way.
//
// Asset host. The core installs its page host with set_page_host(); the
//   test plays the page host's request for an asset with serve_page(path),
//   which answers what the core's server answers (none while none is installed).
//
// Windows. build_window() makes a record of the shape (visible per shape.visible,
//   focused when built visible with focus_on_create, a fake native handle);
//   show/hide/focus/unminimize change it. window(label) reads the record;
//   set_minimised() plays the user minimising; close_window() the user closing it.
//   handle_reads() counts the native_handle questions, position_reads() the
//   outer_position ones.
//   window_calls() lists every call that changed a window, with whether it ran
//   on the main thread (the real toolkit allows no other).
//   keep_minimised(label, true) plays a window manager that leaves the window
//   minimised after unminimize. run_script() records the script
//   (scripts_run(), "label: script") and fails for an unknown window.
//
// Dialogs. message_box() records and returns at once: message_boxes().
//   save_as() records the request (save_as_requests()) and answers what
//   script_save_as() queued, one answer per dialog, in order; with nothing
//   queued the user cancels. An Error answer plays a dialog that failed.
//   open_file() does the same with script_open_file() and open_file_requests().
//
// File manager. reveal_in_file_manager() and open_in_file_manager() record the
//   path (file_manager_calls()); refuse_file_manager(error) makes both fail.
//
// Events. refuse_event(name) makes emitting that event fail (code "emit_failed").
//
// Shortcuts. register_shortcut() records the shortcut; refuse_shortcut(s)
//   makes registering it fail as when another program holds it, and
//   refuse_unregister(s) makes releasing it fail. press_shortcut(s, pressed)
//   queues the handler call on the main loop (pump to deliver), only for a
//   registered shortcut. Tests build shortcuts from chord texts with
//   lib::parse_chord.
//
// Single instance. script_instance_claim() sets what claim_single_instance()
//   answers (default Primary); instance_claims() records the calls; and
//   deliver_second_launch(args, cwd) queues the recorded handler on the main
//   loop, as when a later launch hands over.
//
// Window events and geometry. set_window_event_handler() takes the core's
//   hook; user_close(label), user_resize(label, maximized) and
//   user_focus(label, focused) queue the event on the main loop (pump to
//   deliver), as the user's own action would. A close the hook does not stop
//   removes the window. A built window takes its size from its shape at the
//   scale of the primary monitor and is centred on it when its shape says so.
//   Monitors: set_monitors(list, primary) (default one 1920x1080 monitor at
//   (0, 0) with a 1920x1040 work area, scale 1, primary); a window's current
//   monitor is the one holding its centre. fail_op(name, error) makes one
//   operation fail until fail_op(name, nullopt): "show", "unminimize", "focus", "run_script",
//   "window_visible", "hide", "window_minimized",
//   "window_maximized", "outer_position", "outer_size", "set_outer_position",
//   "set_outer_size", "scale_factor", "monitors", "primary_monitor",
//   "current_monitor", "keep_above", "raise", "open_folder". band_calls()
//   lists keep_above and raise calls as "keep_above overlay" / "raise overlay";
//   opened_folders() the folders given to the file manager.
//
// Tray. The icon is data: create() stores its tooltip, menu and handlers
//   (a second create of one id fails with "tray_exists"), set_menu() replaces
//   the menu from any thread. tray_menu(id) reads the menu now and
//   tray_menus_set(id) counts the menus given since create. click_tray_row()
//   and tray_icon_event() queue the handler on the main loop (pump to
//   deliver), as the user's click would. fail_op("tray_create") plays a
//   desktop with no place for an icon, fail_op("tray_set_menu") a refused menu.
//
// Run events. run_loop() calls the run-event hook with Exiting as it ends;
//   exit_app() does the same for a hand-pumped loop.
//
// Every function may be called from any thread unless it says otherwise.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "platform/framework.h"
#include "platform/tray.h"

namespace zelmapp::platform::sim {

// The test's handle on one command call: the reply the page would receive.
class PendingReply {
public:
    // Whether the page has its answer.
    bool ready() const;
    // The answer, none while it has not come.
    std::optional<Reply> get() const;
    // Blocks the caller, in real time, until the answer comes or `real_timeout` passes.
    std::optional<Reply> wait(std::chrono::milliseconds real_timeout = std::chrono::seconds(5)) const;
    // How many answers reached the page (1 once answered; never more).
    int answer_count() const;

    struct State;
    explicit PendingReply(std::shared_ptr<State> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<State> state_;
};

struct EmittedEvent {
    std::string event;
    nlohmann::ordered_json payload;
    std::optional<std::string> target;  // none = every window
    // Which delivery carried it, counted from 1: the events of one emit_each
    // share one. Zero on the way in: record_event numbers it.
    uint64_t delivery = 0;
};

struct MessageBoxRecord {
    std::string caption;
    std::string text;
    MessageIcon icon = MessageIcon::Info;
};

// One call that changes a window, and whether it ran on the main thread (the
// real toolkit's rule; this desktop only records it).
struct WindowCall {
    std::string op;
    std::string label;
    bool main_thread = false;
    bool operator==(const WindowCall&) const = default;
};

struct SimWindow {
    WindowSpec shape;
    bool visible = false;
    bool focused = false;
    bool minimised = false;
    bool maximized = false;
    uint64_t native_handle = 0;
    PhysicalPoint position;  // outer top-left
    PhysicalSize size;       // outer size
};

struct InstanceClaimRecord {
    std::string identifier;
    std::vector<std::string> args;
    std::string cwd;
};

class SimFramework final : public Framework, public TrayHost {
public:
    SimFramework();
    ~SimFramework() override;

    // ---- the Framework interface ----
    // Records the call and answers what script_instance_claim() set.
    Result<InstanceClaim> claim_single_instance(const std::string& identifier, const std::vector<std::string>& args,
                                                const std::string& cwd, SecondLaunchHandler on_second_launch) override;
    // Runs at most once; on a loop that has already ended it answers the last code at once.
    int run_loop(std::function<void()> on_ready) override;
    void quit(int code) override;
    Status post_to_main(std::function<void()> task) override;
    bool on_main_thread() const override;
    void set_command_handler(CommandHandler handler) override;
    void set_page_host(PageHostHooks hooks) override;
    Status emit(const std::string& event, const nlohmann::ordered_json& payload) override;
    Status emit_to(const std::string& label, const std::string& event, const nlohmann::ordered_json& payload) override;
    Status emit_each(const std::string& event, std::span<const nlohmann::ordered_json> payloads) override;
    // A label already built fails with code "window_exists"; the other window
    // functions fail with code "no_window" for a label never built (or closed).
    Status build_window(const WindowSpec& shape) override;
    bool has_window(const std::string& label) const override;
    Status show_window(const std::string& label) override;
    Status hide_window(const std::string& label) override;
    // Focuses `label` and takes the focus from our other windows.
    Status focus_window(const std::string& label) override;
    Status unminimize_window(const std::string& label) override;
    Result<bool> window_visible(const std::string& label) const override;
    Status run_script(const std::string& label, const std::string& script) override;
    uint64_t native_handle(const std::string& label) const override;
    void message_box(const std::string& caption, const std::string& text, MessageIcon icon) override;
    // Fails with the refusal set by refuse_shortcut(), or with code
    // "already_registered" for a shortcut registered and not yet unregistered.
    Status register_shortcut(const Shortcut& shortcut) override;
    // Fails with the refusal set by refuse_unregister(), or with code
    // "not_registered" for a shortcut not registered.
    Status unregister_shortcut(const Shortcut& shortcut) override;
    void set_shortcut_handler(std::function<void(const Shortcut& shortcut, bool pressed)> handler) override;
    void set_window_event_handler(WindowEventHandler handler) override;
    void set_run_event_handler(RunEventHandler handler) override;
    Result<bool> window_minimized(const std::string& label) const override;
    Result<bool> window_maximized(const std::string& label) const override;
    Result<PhysicalPoint> outer_position(const std::string& label) const override;
    Result<PhysicalSize> outer_size(const std::string& label) const override;
    Status set_outer_position(const std::string& label, PhysicalPoint position) override;
    Status set_outer_size(const std::string& label, PhysicalSize size) override;
    Result<double> scale_factor(const std::string& label) const override;
    Result<std::vector<MonitorInfo>> monitors() const override;
    Result<std::optional<MonitorInfo>> primary_monitor() const override;
    Result<std::optional<MonitorInfo>> current_monitor(const std::string& label) const override;
    Status keep_above(const std::string& label) override;
    Status raise_window(const std::string& label) override;
    Status open_folder(const std::filesystem::path& folder) override;
    std::string update_platform_key() const override;
    bool has_installer_launch() const override;
    Status launch_installer(const std::filesystem::path& file) override;

    // ---- the TrayHost interface ----
    Status create(const std::string& id, const std::string& tooltip, TrayMenu menu,
                  std::function<void(const std::string& row_id)> on_menu,
                  std::function<void(const TrayIconEvent&)> on_icon) override;
    bool exists(const std::string& id) const override;
    Status set_menu(const std::string& id, TrayMenu menu) override;

    // ---- test side: the tray ----
    std::optional<TrayMenu> tray_menu(const std::string& id) const;
    std::optional<std::string> tray_tooltip(const std::string& id) const;
    std::size_t tray_menus_set(const std::string& id) const;
    // False for an icon never created or a loop that is gone.
    bool click_tray_row(const std::string& id, const std::string& row_id);
    bool tray_icon_event(const std::string& id, const TrayIconEvent& event);

    // ---- test side: the installer launch ----
    // The platform key the feed is asked for (default "windows-x86_64"),
    // whether a launch exists (default yes) and what the next launches
    // answer (default success, which on the simulated desktop returns
    // without ending anything). Every launch's bytes are recorded.
    void set_update_platform_key(std::string key);
    void set_installer_launch(bool available);
    void fail_next_installer_launch(Error error);
    std::vector<std::vector<uint8_t>> launched_installers() const;

    // ---- test side: window events, geometry, folders ----
    bool user_close(const std::string& label);
    bool user_resize(const std::string& label, bool maximized);
    bool user_focus(const std::string& label, bool focused);
    // The run-event hook's Exiting, on the calling thread.
    void exit_app();
    void set_monitors(std::vector<MonitorInfo> monitors, std::optional<std::size_t> primary = 0);
    void fail_op(const std::string& op, std::optional<Error> error);
    std::vector<std::string> band_calls() const;
    // Every build, show, hide, focus, unminimise, move, resize, keep-above and
    // raise so far, in order, with the thread each ran on.
    std::vector<WindowCall> window_calls() const;
    std::vector<std::filesystem::path> opened_folders() const;
    Result<SaveAsChoice> save_as(const SaveAsRequest& request) override;
    Result<SaveAsChoice> open_file(const OpenFileRequest& request) override;
    Status reveal_in_file_manager(const std::string& file) override;
    Status open_in_file_manager(const std::string& folder) override;

    // ---- test side: Save As, the file manager, refused events ----
    void script_save_as(Result<SaveAsChoice> answer);
    // The folder picker: answers what script_pick_folder() queued, one per
    // call, in order; with nothing queued the user cancels.
    Result<FolderChoice> pick_folder() override;
    void script_pick_folder(Result<FolderChoice> answer);
    std::size_t folder_pickers_shown() const;
    std::vector<SaveAsRequest> save_as_requests() const;
    void script_open_file(Result<SaveAsChoice> answer);
    std::vector<OpenFileRequest> open_file_requests() const;
    struct FileManagerCall {
        enum class Kind { Reveal, Open };
        Kind kind;
        std::string path;
    };
    std::vector<FileManagerCall> file_manager_calls() const;
    void refuse_file_manager(std::optional<Error> refusal);
    void refuse_event(const std::string& event);

    // ---- test side: the loop ----
    // Runs the tasks queued now (not those they post) on the calling thread,
    // which becomes the main thread; stops early at quit(). Answers how many ran.
    // Not while run_loop() runs on another thread.
    std::size_t pump();
    // Pumps until nothing is queued (or `max_tasks` ran, against a task that re-posts itself).
    std::size_t pump_until_idle(std::size_t max_tasks = 100000);
    // Tasks waiting to run.
    std::size_t queued() const;
    // The loop is gone: later posts fail with "loop_gone"; a running run_loop returns (code 0
    // unless quit() gave one).
    void end_loop();
    bool loop_ended() const;
    std::optional<int> quit_code() const;

    // ---- test side: the page host ----
    // `args` is the JSON object a page passes, or raw bytes for a binary command.
    PendingReply invoke(const std::string& name,
                        std::variant<nlohmann::json, std::vector<uint8_t>> args = nlohmann::json::object(),
                        const std::string& window = "main");
    // invoke, then pump_until_idle on the calling thread.
    PendingReply call(const std::string& name,
                      std::variant<nlohmann::json, std::vector<uint8_t>> args = nlohmann::json::object(),
                      const std::string& window = "main");
    std::vector<EmittedEvent> events() const;
    std::vector<EmittedEvent> events_named(const std::string& event) const;
    void clear_events();
    using EmitHook = std::function<Status(const std::string& event)>;
    // None: every emit succeeds. Called outside the framework's lock, on the emitting thread.
    void set_emit_hook(EmitHook hook);
    using EventListener = std::function<void(const EmittedEvent& event)>;
    // None: events are only recorded.
    void set_event_listener(EventListener listener);
    // The core's answer to a request for `path` (as a request URL carries it),
    // none when the core installed no page server.
    std::optional<PageResponse> serve_page(std::string_view path) const;

    // ---- test side: windows ----
    std::optional<SimWindow> window(const std::string& label) const;
    std::size_t handle_reads() const;
    std::size_t position_reads() const;
    std::vector<std::string> window_labels() const;
    Status set_minimised(const std::string& label, bool minimised);
    void keep_minimised(const std::string& label, bool stays);
    std::vector<std::string> scripts_run() const;
    // The user closed the window: its record is gone.
    Status close_window(const std::string& label);

    // ---- test side: dialogs, shortcuts, single instance ----
    std::vector<MessageBoxRecord> message_boxes() const;
    // Registering `shortcut` fails with `refusal` (by default code
    // "shortcut_taken", as when another program holds it) until allow_shortcut().
    void refuse_shortcut(const Shortcut& shortcut, std::optional<Error> refusal = std::nullopt);
    void allow_shortcut(const Shortcut& shortcut);
    // Unregistering `shortcut` fails (code "unregister_failed") and leaves it
    // registered, until allow_unregister().
    void refuse_unregister(const Shortcut& shortcut);
    void allow_unregister(const Shortcut& shortcut);
    std::set<Shortcut> registered_shortcuts() const;
    // Register and unregister calls so far, each successful or not.
    std::size_t shortcut_calls() const;
    // Queues the shortcut handler on the main loop; false when `shortcut` is not
    // registered (the system would not deliver it) or the loop is gone.
    bool press_shortcut(const Shortcut& shortcut, bool pressed = true);
    void script_instance_claim(Result<InstanceClaim> answer);
    std::vector<InstanceClaimRecord> instance_claims() const;
    // Queues the recorded second-launch handler on the main loop; false when
    // none was given or the loop is gone.
    bool deliver_second_launch(std::vector<std::string> args, std::string cwd);

private:
    enum class LoopState { Idle, Running, Ended };

    // Pops the next task under the lock, none when the loop should not run one.
    std::optional<std::function<void()>> next_task();
    void make_main_thread();
    std::deque<std::function<void()>> end_locked();

    mutable std::mutex mu_;
    std::condition_variable loop_cv_;
    std::deque<std::function<void()>> tasks_;
    LoopState state_ = LoopState::Idle;
    bool quit_requested_ = false;
    std::optional<int> quit_code_;
    std::thread::id main_thread_;

    CommandHandler command_handler_;
    std::vector<EmittedEvent> events_;
    uint64_t deliveries_ = 0;
    EmitHook emit_hook_;
    Status run_emit_hook(const std::string& event) const;
    EventListener event_listener_;
    Status record_event(EmittedEvent event);
    PageHostHooks page_host_;

    std::map<std::string, SimWindow> windows_;
    std::set<std::string> stay_minimised_;
    std::vector<std::string> scripts_run_;
    uint64_t next_handle_ = 0x10000;
    mutable std::size_t handle_reads_ = 0;
    mutable std::size_t position_reads_ = 0;

    std::vector<MessageBoxRecord> message_boxes_;

    std::set<Shortcut> shortcuts_;
    std::map<Shortcut, Error> refused_shortcuts_;
    std::set<Shortcut> stuck_shortcuts_;
    std::size_t shortcut_calls_ = 0;
    std::function<void(const Shortcut&, bool)> shortcut_handler_;

    Result<InstanceClaim> claim_answer_ = InstanceClaim::Primary;
    std::vector<InstanceClaimRecord> claims_;
    SecondLaunchHandler second_launch_;

    WindowEventHandler window_handler_;
    RunEventHandler run_handler_;
    std::vector<MonitorInfo> monitors_;
    std::optional<std::size_t> primary_ = 0;
    std::map<std::string, Error> failing_;
    std::vector<std::string> band_calls_;
    std::vector<WindowCall> window_calls_;
    void note_window_call_locked(std::string_view op, const std::string& label);
    std::vector<std::filesystem::path> opened_folders_;

    std::optional<Error> failing_locked(const std::string& op) const;
    // The window `label` for a call `op`: the failure a test set for `op`
    // first, then no_window when there is none. Called with the lock held.
    Result<const SimWindow*> window_locked(const std::string& op, const std::string& label) const;
    Result<SimWindow*> window_locked(const std::string& op, const std::string& label);
    bool queue_window_event(const std::string& label, WindowEvent event);
    std::deque<Result<SaveAsChoice>> save_as_answers_;
    std::vector<SaveAsRequest> save_as_requests_;
    std::deque<Result<SaveAsChoice>> open_file_answers_;
    std::vector<OpenFileRequest> open_file_requests_;
    std::deque<Result<FolderChoice>> folder_answers_;
    std::size_t folder_pickers_shown_ = 0;
    std::vector<FileManagerCall> file_manager_calls_;
    std::optional<Error> file_manager_refusal_;
    std::set<std::string> refused_events_;
    struct SimTray {
        std::string tooltip;
        TrayMenu menu;
        std::size_t menus_set = 0;
        std::function<void(const std::string&)> on_menu;
        std::function<void(const TrayIconEvent&)> on_icon;
    };
    std::map<std::string, SimTray> trays_;
    std::string update_platform_key_ = "windows-x86_64";
    bool installer_launch_ = true;
    std::deque<Error> installer_failures_;
    std::vector<std::vector<uint8_t>> launched_installers_;
};

}  // namespace zelmapp::platform::sim
