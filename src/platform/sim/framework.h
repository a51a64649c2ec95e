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
//   Events the core emits are recorded: events() / events_named().
//
// Windows. build_window() makes a record of the shape (visible per shape.visible,
//   focused when built visible with focus_on_create, a fake native handle);
//   show/hide/focus/unminimize change it. window(label) reads the record;
//   set_minimised() plays the user minimising; close_window() the user closing it.
//
// Dialogs. message_box() records and returns at once: message_boxes().
//
// Shortcuts. register_shortcut() records the chord; refuse_shortcut(chord)
//   makes registering it fail as when another program holds it.
//   press_shortcut(chord, pressed) queues the handler call on the main loop
//   (pump to deliver), only for a registered chord.
//
// Single instance. script_instance_claim() sets what claim_single_instance()
//   answers (default Primary); instance_claims() records the calls; and
//   deliver_second_launch(args, cwd) queues the recorded handler on the main
//   loop, as when a later launch hands over.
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
#include <thread>
#include <variant>
#include <vector>

#include "platform/framework.h"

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
};

struct MessageBoxRecord {
    std::string caption;
    std::string text;
    MessageIcon icon = MessageIcon::Info;
};

struct SimWindow {
    WindowSpec shape;
    bool visible = false;
    bool focused = false;
    bool minimised = false;
    uint64_t native_handle = 0;
};

struct InstanceClaimRecord {
    std::string identifier;
    std::vector<std::string> args;
    std::string cwd;
};

class SimFramework final : public Framework {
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
    Status emit(const std::string& event, const nlohmann::ordered_json& payload) override;
    Status emit_to(const std::string& label, const std::string& event, const nlohmann::ordered_json& payload) override;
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
    uint64_t native_handle(const std::string& label) const override;
    void message_box(const std::string& caption, const std::string& text, MessageIcon icon) override;
    // Fails with the refusal set by refuse_shortcut(), or with code
    // "already_registered" for a chord registered and not yet unregistered.
    Status register_shortcut(const std::string& chord) override;
    // Fails with code "not_registered" for a chord not registered.
    Status unregister_shortcut(const std::string& chord) override;
    void set_shortcut_handler(std::function<void(const std::string& chord, bool pressed)> handler) override;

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

    // ---- test side: windows ----
    std::optional<SimWindow> window(const std::string& label) const;
    std::vector<std::string> window_labels() const;
    Status set_minimised(const std::string& label, bool minimised);
    // The user closed the window: its record is gone.
    Status close_window(const std::string& label);

    // ---- test side: dialogs, shortcuts, single instance ----
    std::vector<MessageBoxRecord> message_boxes() const;
    // Registering `chord` fails with `refusal` (by default code "shortcut_taken",
    // as when another program holds it) until allow_shortcut(chord).
    void refuse_shortcut(const std::string& chord, std::optional<Error> refusal = std::nullopt);
    void allow_shortcut(const std::string& chord);
    std::set<std::string> registered_shortcuts() const;
    // Queues the shortcut handler on the main loop; false when `chord` is not
    // registered (the system would not deliver it) or the loop is gone.
    bool press_shortcut(const std::string& chord, bool pressed = true);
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

    std::map<std::string, SimWindow> windows_;
    uint64_t next_handle_ = 0x10000;

    std::vector<MessageBoxRecord> message_boxes_;

    std::set<std::string> shortcuts_;
    std::map<std::string, Error> refused_shortcuts_;
    std::function<void(const std::string&, bool)> shortcut_handler_;

    Result<InstanceClaim> claim_answer_ = InstanceClaim::Primary;
    std::vector<InstanceClaimRecord> claims_;
    SecondLaunchHandler second_launch_;
};

}  // namespace zelmapp::platform::sim
