#include "platform/sim/framework.h"

#include <fstream>
#include <cmath>
#include <utility>

#include <fmt/format.h>

namespace zelmapp::platform::sim {

// ---- PendingReply ----

struct PendingReply::State {
    mutable std::mutex mu;
    mutable std::condition_variable cv;
    std::optional<Reply> reply;
    int answers = 0;

    void deliver(Reply r) {
        std::lock_guard lock(mu);
        ++answers;
        if (!reply) reply = std::move(r);
        cv.notify_all();
    }
};

bool PendingReply::ready() const {
    std::lock_guard lock(state_->mu);
    return state_->reply.has_value();
}

std::optional<Reply> PendingReply::get() const {
    std::lock_guard lock(state_->mu);
    return state_->reply;
}

std::optional<Reply> PendingReply::wait(std::chrono::milliseconds real_timeout) const {
    std::unique_lock lock(state_->mu);
    state_->cv.wait_for(lock, real_timeout, [&] { return state_->reply.has_value(); });
    return state_->reply;
}

int PendingReply::answer_count() const {
    std::lock_guard lock(state_->mu);
    return state_->answers;
}

namespace {

Error no_window(const std::string& label) {
    return Error::make("no_window", fmt::format("There is no window labelled {}.", label));
}

// While the handler runs, an answer is held back: a handler that declines a
// call drops it, and that drop must not reach the page before the host's own
// "not found" rejection.
struct HandlerGate {
    std::mutex mu;
    bool in_handler = false;
    std::optional<Reply> held;
};

}  // namespace

// ---- the loop ----

SimFramework::SimFramework() : main_thread_(std::this_thread::get_id()) {
    MonitorInfo m;
    m.size = {1920, 1080};
    m.work_size = {1920, 1040};
    monitors_.push_back(m);
}

SimFramework::~SimFramework() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mu_);
        dropped = end_locked();
    }
}

std::deque<std::function<void()>> SimFramework::end_locked() {
    state_ = LoopState::Ended;
    loop_cv_.notify_all();
    return std::exchange(tasks_, {});
}

void SimFramework::make_main_thread() {
    std::lock_guard lock(mu_);
    main_thread_ = std::this_thread::get_id();
}

int SimFramework::run_loop(std::function<void()> on_ready) {
    {
        std::lock_guard lock(mu_);
        if (state_ == LoopState::Ended) return quit_code_.value_or(0);
        state_ = LoopState::Running;
        main_thread_ = std::this_thread::get_id();
    }
    if (on_ready) on_ready();
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mu_);
            loop_cv_.wait(lock, [&] { return quit_requested_ || state_ == LoopState::Ended || !tasks_.empty(); });
            if (quit_requested_ || state_ == LoopState::Ended) break;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
    exit_app();
    std::deque<std::function<void()>> dropped;
    int code;
    {
        std::lock_guard lock(mu_);
        dropped = end_locked();
        code = quit_code_.value_or(0);
    }
    return code;  // `dropped` dies here, outside the lock
}

void SimFramework::quit(int code) {
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(mu_);
    if (state_ == LoopState::Ended) return;
    quit_requested_ = true;
    quit_code_ = code;
    // A hand-pumped loop ends at once, as a real one would after the current task.
    if (state_ == LoopState::Idle) dropped = end_locked();
    loop_cv_.notify_all();
}

Status SimFramework::post_to_main(std::function<void()> task) {
    std::lock_guard lock(mu_);
    if (state_ == LoopState::Ended) return fail("loop_gone", "The main loop has ended.");
    tasks_.push_back(std::move(task));
    loop_cv_.notify_all();
    return {};
}

bool SimFramework::on_main_thread() const {
    std::lock_guard lock(mu_);
    return main_thread_ == std::this_thread::get_id();
}

std::optional<std::function<void()>> SimFramework::next_task() {
    std::lock_guard lock(mu_);
    if (state_ == LoopState::Ended || quit_requested_ || tasks_.empty()) return std::nullopt;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    return task;
}

std::size_t SimFramework::pump() {
    make_main_thread();
    std::size_t budget;
    {
        std::lock_guard lock(mu_);
        budget = tasks_.size();
    }
    std::size_t ran = 0;
    while (ran < budget) {
        auto task = next_task();
        if (!task) break;
        (*task)();
        ++ran;
    }
    return ran;
}

std::size_t SimFramework::pump_until_idle(std::size_t max_tasks) {
    std::size_t ran = 0;
    while (ran < max_tasks) {
        make_main_thread();
        auto task = next_task();
        if (!task) break;
        (*task)();
        ++ran;
    }
    return ran;
}

std::size_t SimFramework::queued() const {
    std::lock_guard lock(mu_);
    return tasks_.size();
}

void SimFramework::end_loop() {
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(mu_);
    dropped = end_locked();
}

bool SimFramework::loop_ended() const {
    std::lock_guard lock(mu_);
    return state_ == LoopState::Ended;
}

std::optional<int> SimFramework::quit_code() const {
    std::lock_guard lock(mu_);
    return quit_code_;
}

// ---- page host ----

void SimFramework::set_command_handler(CommandHandler handler) {
    std::lock_guard lock(mu_);
    command_handler_ = std::move(handler);
}

PendingReply SimFramework::invoke(const std::string& name, std::variant<nlohmann::json, std::vector<uint8_t>> args,
                                  const std::string& window) {
    auto state = std::make_shared<PendingReply::State>();
    auto gate = std::make_shared<HandlerGate>();
    auto call = std::make_shared<CommandCall>();
    call->name = name;
    call->payload = std::move(args);
    call->window = window;
    call->reply = Responder([state, gate](Reply reply) {
        {
            std::lock_guard lock(gate->mu);
            if (gate->in_handler) {
                if (!gate->held) gate->held = std::move(reply);
                return;
            }
        }
        state->deliver(std::move(reply));
    });
    auto task = [this, state, gate, call] {
        CommandHandler handler;
        {
            std::lock_guard lock(mu_);
            handler = command_handler_;
        }
        std::string called = call->name;
        {
            std::lock_guard lock(gate->mu);
            gate->in_handler = true;
        }
        bool handled = false;
        {
            CommandCall taken = std::move(*call);  // whatever happens, it dies inside the gate
            if (handler) handled = handler(std::move(taken));
        }
        std::optional<Reply> held;
        {
            std::lock_guard lock(gate->mu);
            gate->in_handler = false;
            held = std::move(gate->held);
        }
        if (!handled) {
            state->deliver(Reply{Reply::Kind::Rejection, nlohmann::json(fmt::format("Command {} not found", called)).dump(), {}});
        } else if (held) {
            state->deliver(std::move(*held));
        }
    };
    // When the loop is gone the call is dropped unanswered, and answers for itself.
    (void)post_to_main(std::move(task));
    call.reset();
    return PendingReply(state);
}

PendingReply SimFramework::call(const std::string& name, std::variant<nlohmann::json, std::vector<uint8_t>> args,
                                const std::string& window) {
    PendingReply reply = invoke(name, std::move(args), window);
    pump_until_idle();
    return reply;
}

Status SimFramework::run_emit_hook(const std::string& event) const {
    EmitHook hook;
    {
        std::lock_guard lock(mu_);
        hook = emit_hook_;
    }
    return hook ? hook(event) : Status{};
}

void SimFramework::set_emit_hook(EmitHook hook) {
    std::lock_guard lock(mu_);
    emit_hook_ = std::move(hook);
}

Status SimFramework::record_event(EmittedEvent event) {
    ZELM_TRY_VOID(run_emit_hook(event.event));
    EventListener listener;
    {
        std::lock_guard lock(mu_);
        if (refused_events_.contains(event.event))
            return fail("emit_failed", "the event could not be sent (simulated)");
        if (event.delivery == 0) event.delivery = ++deliveries_;
        events_.push_back(event);
        listener = event_listener_;
    }
    if (listener) listener(event);
    return {};
}

Status SimFramework::emit(const std::string& event, const nlohmann::ordered_json& payload) {
    return record_event(EmittedEvent{event, payload, std::nullopt});
}

Status SimFramework::emit_to(const std::string& label, const std::string& event, const nlohmann::ordered_json& payload) {
    return record_event(EmittedEvent{event, payload, label});
}

Status SimFramework::emit_each(const std::string& event, std::span<const nlohmann::ordered_json> payloads) {
    uint64_t delivery = 0;
    {
        std::lock_guard lock(mu_);
        delivery = ++deliveries_;
    }
    for (const auto& payload : payloads) ZELM_TRY_VOID(record_event(EmittedEvent{event, payload, std::nullopt, delivery}));
    return {};
}

void SimFramework::set_event_listener(EventListener listener) {
    std::lock_guard lock(mu_);
    event_listener_ = std::move(listener);
}

void SimFramework::set_page_host(PageHostHooks hooks) {
    std::lock_guard lock(mu_);
    page_host_ = std::move(hooks);
}

std::optional<PageResponse> SimFramework::serve_page(std::string_view path) const {
    std::function<PageResponse(std::string_view)> server;
    {
        std::lock_guard lock(mu_);
        server = page_host_.serve;
    }
    if (!server) return std::nullopt;
    return server(path);
}

std::vector<EmittedEvent> SimFramework::events() const {
    std::lock_guard lock(mu_);
    return events_;
}

std::vector<EmittedEvent> SimFramework::events_named(const std::string& event) const {
    std::lock_guard lock(mu_);
    std::vector<EmittedEvent> out;
    for (const auto& e : events_)
        if (e.event == event) out.push_back(e);
    return out;
}

void SimFramework::clear_events() {
    std::lock_guard lock(mu_);
    events_.clear();
}

// ---- windows ----

Status SimFramework::build_window(const WindowSpec& shape) {
    std::lock_guard lock(mu_);
    note_window_call_locked("build", shape.label);
    if (windows_.contains(shape.label))
        return fail("window_exists", fmt::format("A window labelled {} already exists.", shape.label));
    SimWindow w;
    w.shape = shape;
    w.visible = shape.visible;
    w.focused = shape.visible && shape.focus_on_create && shape.focusable;
    w.native_handle = next_handle_;
    next_handle_ += 0x10;
    w.maximized = shape.maximized;
    double scale = 1.0;
    std::optional<MonitorInfo> primary;
    if (primary_ && *primary_ < monitors_.size()) primary = monitors_[*primary_];
    if (primary) scale = primary->scale;
    w.size = {static_cast<uint32_t>(std::lround(shape.width * scale)),
              static_cast<uint32_t>(std::lround(shape.height * scale))};
    if (shape.centred && primary) {
        w.position = {primary->position.x + (static_cast<int32_t>(primary->size.width) - static_cast<int32_t>(w.size.width)) / 2,
                      primary->position.y + (static_cast<int32_t>(primary->size.height) - static_cast<int32_t>(w.size.height)) / 2};
    }
    if (w.focused)
        for (auto& [label, other] : windows_) other.focused = false;
    windows_.emplace(shape.label, std::move(w));
    return {};
}

bool SimFramework::has_window(const std::string& label) const {
    std::lock_guard lock(mu_);
    return windows_.contains(label);
}

Status SimFramework::show_window(const std::string& label) {
    std::lock_guard lock(mu_);
    note_window_call_locked("show", label);
    auto& w = *ZELM_TRY(window_locked("show", label));
    w.visible = true;
    return {};
}

Status SimFramework::hide_window(const std::string& label) {
    std::lock_guard lock(mu_);
    note_window_call_locked("hide", label);
    auto& w = *ZELM_TRY(window_locked("hide", label));
    w.visible = false;
    w.focused = false;
    return {};
}

Status SimFramework::focus_window(const std::string& label) {
    std::lock_guard lock(mu_);
    note_window_call_locked("focus", label);
    auto& w = *ZELM_TRY(window_locked("focus", label));
    for (auto& [other_label, other] : windows_) other.focused = false;
    w.focused = true;
    return {};
}

Status SimFramework::unminimize_window(const std::string& label) {
    std::lock_guard lock(mu_);
    note_window_call_locked("unminimize", label);
    auto& w = *ZELM_TRY(window_locked("unminimize", label));
    if (!stay_minimised_.contains(label)) w.minimised = false;
    return {};
}

Status SimFramework::run_script(const std::string& label, const std::string& script) {
    std::lock_guard lock(mu_);
    ZELM_TRY_VOID(window_locked("run_script", label));
    scripts_run_.push_back(label + ": " + script);
    return {};
}

void SimFramework::keep_minimised(const std::string& label, bool stays) {
    std::lock_guard lock(mu_);
    if (stays) stay_minimised_.insert(label);
    else stay_minimised_.erase(label);
}

std::vector<std::string> SimFramework::scripts_run() const {
    std::lock_guard lock(mu_);
    return scripts_run_;
}

Result<bool> SimFramework::window_visible(const std::string& label) const {
    std::lock_guard lock(mu_);
    return ZELM_TRY(window_locked("window_visible", label))->visible;
}

uint64_t SimFramework::native_handle(const std::string& label) const {
    std::lock_guard lock(mu_);
    ++handle_reads_;
    auto it = windows_.find(label);
    return it == windows_.end() ? 0 : it->second.native_handle;
}

std::size_t SimFramework::handle_reads() const {
    std::lock_guard lock(mu_);
    return handle_reads_;
}

std::size_t SimFramework::position_reads() const {
    std::lock_guard lock(mu_);
    return position_reads_;
}

std::optional<SimWindow> SimFramework::window(const std::string& label) const {
    std::lock_guard lock(mu_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> SimFramework::window_labels() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> labels;
    for (const auto& [label, w] : windows_) labels.push_back(label);
    return labels;
}

Status SimFramework::set_minimised(const std::string& label, bool minimised) {
    std::lock_guard lock(mu_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::unexpected(no_window(label));
    it->second.minimised = minimised;
    if (minimised) it->second.focused = false;
    return {};
}

Status SimFramework::close_window(const std::string& label) {
    std::lock_guard lock(mu_);
    if (windows_.erase(label) == 0) return std::unexpected(no_window(label));
    return {};
}

// ---- window events, geometry, folders ----

std::optional<Error> SimFramework::failing_locked(const std::string& op) const {
    auto it = failing_.find(op);
    if (it == failing_.end()) return std::nullopt;
    return it->second;
}

Result<const SimWindow*> SimFramework::window_locked(const std::string& op, const std::string& label) const {
    if (auto e = failing_locked(op)) return std::unexpected(*e);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::unexpected(no_window(label));
    return &it->second;
}

Result<SimWindow*> SimFramework::window_locked(const std::string& op, const std::string& label) {
    auto found = std::as_const(*this).window_locked(op, label);
    if (!found) return std::unexpected(found.error());
    return const_cast<SimWindow*>(*found);
}

void SimFramework::set_window_event_handler(WindowEventHandler handler) {
    std::lock_guard lock(mu_);
    window_handler_ = std::move(handler);
}

void SimFramework::set_run_event_handler(RunEventHandler handler) {
    std::lock_guard lock(mu_);
    run_handler_ = std::move(handler);
}

bool SimFramework::queue_window_event(const std::string& label, WindowEvent event) {
    auto posted = post_to_main([this, label, event] {
        WindowEventHandler handler;
        {
            std::lock_guard lock(mu_);
            if (!windows_.contains(label)) return;
            handler = window_handler_;
        }
        bool stopped = handler ? handler(label, event) : false;
        if (event.kind == WindowEvent::Kind::CloseRequested && !stopped) {
            std::lock_guard lock(mu_);
            windows_.erase(label);
        }
    });
    return posted.has_value();
}

bool SimFramework::user_close(const std::string& label) {
    if (!has_window(label)) return false;
    return queue_window_event(label, {WindowEvent::Kind::CloseRequested, false});
}

bool SimFramework::user_resize(const std::string& label, bool maximized) {
    {
        std::lock_guard lock(mu_);
        auto it = windows_.find(label);
        if (it == windows_.end()) return false;
        it->second.maximized = maximized;
    }
    return queue_window_event(label, {WindowEvent::Kind::Resized, false});
}

bool SimFramework::user_focus(const std::string& label, bool focused) {
    {
        std::lock_guard lock(mu_);
        auto it = windows_.find(label);
        if (it == windows_.end()) return false;
        if (focused)
            for (auto& [other_label, other] : windows_) other.focused = false;
        it->second.focused = focused;
    }
    return queue_window_event(label, {WindowEvent::Kind::Focus, focused});
}

void SimFramework::exit_app() {
    RunEventHandler handler;
    {
        std::lock_guard lock(mu_);
        handler = run_handler_;
    }
    if (handler) handler(RunEvent::Exiting);
}

Result<bool> SimFramework::window_minimized(const std::string& label) const {
    std::lock_guard lock(mu_);
    return ZELM_TRY(window_locked("window_minimized", label))->minimised;
}

Result<bool> SimFramework::window_maximized(const std::string& label) const {
    std::lock_guard lock(mu_);
    return ZELM_TRY(window_locked("window_maximized", label))->maximized;
}

Result<PhysicalPoint> SimFramework::outer_position(const std::string& label) const {
    std::lock_guard lock(mu_);
    ++position_reads_;
    return ZELM_TRY(window_locked("outer_position", label))->position;
}

Result<PhysicalSize> SimFramework::outer_size(const std::string& label) const {
    std::lock_guard lock(mu_);
    return ZELM_TRY(window_locked("outer_size", label))->size;
}

Status SimFramework::set_outer_position(const std::string& label, PhysicalPoint position) {
    std::lock_guard lock(mu_);
    auto& w = *ZELM_TRY(window_locked("set_outer_position", label));
    note_window_call_locked("set_outer_position", label);
    w.position = position;
    return {};
}

Status SimFramework::set_outer_size(const std::string& label, PhysicalSize size) {
    std::lock_guard lock(mu_);
    auto& w = *ZELM_TRY(window_locked("set_outer_size", label));
    note_window_call_locked("set_outer_size", label);
    w.size = size;
    return {};
}

namespace {
bool holds(const MonitorInfo& m, int64_t x, int64_t y) {
    return x >= m.position.x && x < int64_t(m.position.x) + m.size.width && y >= m.position.y &&
           y < int64_t(m.position.y) + m.size.height;
}

// The monitor a window's centre is on, as a desktop places it; none when the
// centre is off every monitor.
const MonitorInfo* monitor_of(const std::vector<MonitorInfo>& monitors, const SimWindow& w) {
    int64_t cx = int64_t(w.position.x) + w.size.width / 2, cy = int64_t(w.position.y) + w.size.height / 2;
    for (const auto& m : monitors)
        if (holds(m, cx, cy)) return &m;
    return nullptr;
}
}  // namespace

Result<double> SimFramework::scale_factor(const std::string& label) const {
    std::lock_guard lock(mu_);
    const auto& w = *ZELM_TRY(window_locked("scale_factor", label));
    if (const MonitorInfo* m = monitor_of(monitors_, w)) return m->scale;
    if (primary_ && *primary_ < monitors_.size()) return monitors_[*primary_].scale;
    return 1.0;
}

Result<std::optional<MonitorInfo>> SimFramework::current_monitor(const std::string& label) const {
    std::lock_guard lock(mu_);
    const auto& w = *ZELM_TRY(window_locked("current_monitor", label));
    if (const MonitorInfo* m = monitor_of(monitors_, w)) return std::optional<MonitorInfo>(*m);
    return std::optional<MonitorInfo>();
}

Result<std::vector<MonitorInfo>> SimFramework::monitors() const {
    std::lock_guard lock(mu_);
    if (auto e = failing_locked("monitors")) return std::unexpected(*e);
    return monitors_;
}

Result<std::optional<MonitorInfo>> SimFramework::primary_monitor() const {
    std::lock_guard lock(mu_);
    if (auto e = failing_locked("primary_monitor")) return std::unexpected(*e);
    if (!primary_ || *primary_ >= monitors_.size()) return std::optional<MonitorInfo>();
    return std::optional<MonitorInfo>(monitors_[*primary_]);
}

void SimFramework::note_window_call_locked(std::string_view op, const std::string& label) {
    window_calls_.push_back({std::string(op), label, main_thread_ == std::this_thread::get_id()});
}

std::vector<WindowCall> SimFramework::window_calls() const {
    std::lock_guard lock(mu_);
    return window_calls_;
}

Status SimFramework::keep_above(const std::string& label) {
    std::lock_guard lock(mu_);
    note_window_call_locked("keep_above", label);
    band_calls_.push_back("keep_above " + label);
    ZELM_TRY_VOID(window_locked("keep_above", label));
    return {};
}

Status SimFramework::raise_window(const std::string& label) {
    std::lock_guard lock(mu_);
    note_window_call_locked("raise", label);
    band_calls_.push_back("raise " + label);
    ZELM_TRY_VOID(window_locked("raise", label));
    return {};
}

Status SimFramework::open_folder(const std::filesystem::path& folder) {
    std::lock_guard lock(mu_);
    if (auto e = failing_locked("open_folder")) return std::unexpected(*e);
    opened_folders_.push_back(folder);
    return {};
}

void SimFramework::set_monitors(std::vector<MonitorInfo> monitors, std::optional<std::size_t> primary) {
    std::lock_guard lock(mu_);
    monitors_ = std::move(monitors);
    primary_ = primary;
}

void SimFramework::fail_op(const std::string& op, std::optional<Error> error) {
    std::lock_guard lock(mu_);
    if (error)
        failing_[op] = *error;
    else
        failing_.erase(op);
}

std::vector<std::string> SimFramework::band_calls() const {
    std::lock_guard lock(mu_);
    return band_calls_;
}

std::vector<std::filesystem::path> SimFramework::opened_folders() const {
    std::lock_guard lock(mu_);
    return opened_folders_;
}

// ---- dialogs ----

void SimFramework::message_box(const std::string& caption, const std::string& text, MessageIcon icon) {
    std::lock_guard lock(mu_);
    message_boxes_.push_back(MessageBoxRecord{caption, text, icon});
}

std::vector<MessageBoxRecord> SimFramework::message_boxes() const {
    std::lock_guard lock(mu_);
    return message_boxes_;
}

// ---- Save As and the file manager ----

namespace {

// A dialog records what it was asked and answers the next scripted answer;
// with none left the user cancels.
template <class Request>
Result<Framework::SaveAsChoice> answer_dialog(std::vector<Request>& asked,
                                              std::deque<Result<Framework::SaveAsChoice>>& answers,
                                              const Request& request) {
    asked.push_back(request);
    if (answers.empty()) return Framework::SaveAsChoice{Framework::SaveAsChoice::Kind::Cancelled, {}};
    auto answer = std::move(answers.front());
    answers.pop_front();
    return answer;
}

}  // namespace

Result<Framework::SaveAsChoice> SimFramework::save_as(const SaveAsRequest& request) {
    std::lock_guard lock(mu_);
    return answer_dialog(save_as_requests_, save_as_answers_, request);
}

void SimFramework::script_save_as(Result<SaveAsChoice> answer) {
    std::lock_guard lock(mu_);
    save_as_answers_.push_back(std::move(answer));
}

Result<Framework::FolderChoice> SimFramework::pick_folder() {
    std::lock_guard lock(mu_);
    ++folder_pickers_shown_;
    if (folder_answers_.empty()) return FolderChoice{FolderChoice::Kind::Cancelled, {}};
    auto answer = std::move(folder_answers_.front());
    folder_answers_.pop_front();
    return answer;
}

void SimFramework::script_pick_folder(Result<FolderChoice> answer) {
    std::lock_guard lock(mu_);
    folder_answers_.push_back(std::move(answer));
}

std::size_t SimFramework::folder_pickers_shown() const {
    std::lock_guard lock(mu_);
    return folder_pickers_shown_;
}

std::vector<Framework::SaveAsRequest> SimFramework::save_as_requests() const {
    std::lock_guard lock(mu_);
    return save_as_requests_;
}

Result<Framework::SaveAsChoice> SimFramework::open_file(const OpenFileRequest& request) {
    std::lock_guard lock(mu_);
    return answer_dialog(open_file_requests_, open_file_answers_, request);
}

void SimFramework::script_open_file(Result<SaveAsChoice> answer) {
    std::lock_guard lock(mu_);
    open_file_answers_.push_back(std::move(answer));
}

std::vector<Framework::OpenFileRequest> SimFramework::open_file_requests() const {
    std::lock_guard lock(mu_);
    return open_file_requests_;
}

Status SimFramework::reveal_in_file_manager(const std::string& file) {
    std::lock_guard lock(mu_);
    if (file_manager_refusal_) return std::unexpected(*file_manager_refusal_);
    file_manager_calls_.push_back(FileManagerCall{FileManagerCall::Kind::Reveal, file});
    return {};
}

Status SimFramework::open_in_file_manager(const std::string& folder) {
    std::lock_guard lock(mu_);
    if (file_manager_refusal_) return std::unexpected(*file_manager_refusal_);
    file_manager_calls_.push_back(FileManagerCall{FileManagerCall::Kind::Open, folder});
    return {};
}

std::vector<SimFramework::FileManagerCall> SimFramework::file_manager_calls() const {
    std::lock_guard lock(mu_);
    return file_manager_calls_;
}

void SimFramework::refuse_file_manager(std::optional<Error> refusal) {
    std::lock_guard lock(mu_);
    file_manager_refusal_ = std::move(refusal);
}

void SimFramework::refuse_event(const std::string& event) {
    std::lock_guard lock(mu_);
    refused_events_.insert(event);
}

// ---- shortcuts ----

Status SimFramework::register_shortcut(const Shortcut& shortcut) {
    std::lock_guard lock(mu_);
    ++shortcut_calls_;
    if (auto it = refused_shortcuts_.find(shortcut); it != refused_shortcuts_.end()) return std::unexpected(it->second);
    if (shortcuts_.contains(shortcut)) return fail("already_registered", "it is already registered");
    shortcuts_.insert(shortcut);
    return {};
}

Status SimFramework::unregister_shortcut(const Shortcut& shortcut) {
    std::lock_guard lock(mu_);
    ++shortcut_calls_;
    if (!shortcuts_.contains(shortcut)) return fail("not_registered", "it is not registered");
    if (stuck_shortcuts_.contains(shortcut)) return fail("unregister_failed", "the system did not release it");
    shortcuts_.erase(shortcut);
    return {};
}

void SimFramework::set_shortcut_handler(std::function<void(const Shortcut& shortcut, bool pressed)> handler) {
    std::lock_guard lock(mu_);
    shortcut_handler_ = std::move(handler);
}

void SimFramework::refuse_shortcut(const Shortcut& shortcut, std::optional<Error> refusal) {
    std::lock_guard lock(mu_);
    refused_shortcuts_.insert_or_assign(
        shortcut, refusal ? std::move(*refusal) : Error::make("shortcut_taken", "another program holds it"));
}

void SimFramework::allow_shortcut(const Shortcut& shortcut) {
    std::lock_guard lock(mu_);
    refused_shortcuts_.erase(shortcut);
}

void SimFramework::refuse_unregister(const Shortcut& shortcut) {
    std::lock_guard lock(mu_);
    stuck_shortcuts_.insert(shortcut);
}

void SimFramework::allow_unregister(const Shortcut& shortcut) {
    std::lock_guard lock(mu_);
    stuck_shortcuts_.erase(shortcut);
}

std::set<Shortcut> SimFramework::registered_shortcuts() const {
    std::lock_guard lock(mu_);
    return shortcuts_;
}

std::size_t SimFramework::shortcut_calls() const {
    std::lock_guard lock(mu_);
    return shortcut_calls_;
}

bool SimFramework::press_shortcut(const Shortcut& shortcut, bool pressed) {
    {
        std::lock_guard lock(mu_);
        if (!shortcuts_.contains(shortcut)) return false;
    }
    auto posted = post_to_main([this, shortcut, pressed] {
        std::function<void(const Shortcut&, bool)> handler;
        {
            std::lock_guard lock(mu_);
            handler = shortcut_handler_;
        }
        if (handler) handler(shortcut, pressed);
    });
    return posted.has_value();
}

// ---- the tray ----

Status SimFramework::create(const std::string& id, const std::string& tooltip, TrayMenu menu,
                            std::function<void(const std::string&)> on_menu,
                            std::function<void(const TrayIconEvent&)> on_icon) {
    std::lock_guard lock(mu_);
    if (auto e = failing_locked("tray_create")) return std::unexpected(*e);
    if (trays_.contains(id)) return std::unexpected(Error{"tray_exists", "A tray icon with that id exists."});
    trays_[id] = SimTray{tooltip, std::move(menu), 0, std::move(on_menu), std::move(on_icon)};
    return {};
}

bool SimFramework::exists(const std::string& id) const {
    std::lock_guard lock(mu_);
    return trays_.contains(id);
}

Status SimFramework::set_menu(const std::string& id, TrayMenu menu) {
    std::lock_guard lock(mu_);
    if (auto e = failing_locked("tray_set_menu")) return std::unexpected(*e);
    auto it = trays_.find(id);
    if (it == trays_.end()) return std::unexpected(Error{"no_tray", "There is no tray icon with that id."});
    it->second.menu = std::move(menu);
    ++it->second.menus_set;
    return {};
}

std::optional<TrayMenu> SimFramework::tray_menu(const std::string& id) const {
    std::lock_guard lock(mu_);
    auto it = trays_.find(id);
    if (it == trays_.end()) return std::nullopt;
    return it->second.menu;
}

std::optional<std::string> SimFramework::tray_tooltip(const std::string& id) const {
    std::lock_guard lock(mu_);
    auto it = trays_.find(id);
    if (it == trays_.end()) return std::nullopt;
    return it->second.tooltip;
}

std::size_t SimFramework::tray_menus_set(const std::string& id) const {
    std::lock_guard lock(mu_);
    auto it = trays_.find(id);
    return it == trays_.end() ? 0 : it->second.menus_set;
}

bool SimFramework::click_tray_row(const std::string& id, const std::string& row_id) {
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(mu_);
        auto it = trays_.find(id);
        if (it == trays_.end()) return false;
        handler = it->second.on_menu;
    }
    return post_to_main([handler, row_id] {
               if (handler) handler(row_id);
           }).has_value();
}

bool SimFramework::tray_icon_event(const std::string& id, const TrayIconEvent& event) {
    std::function<void(const TrayIconEvent&)> handler;
    {
        std::lock_guard lock(mu_);
        auto it = trays_.find(id);
        if (it == trays_.end()) return false;
        handler = it->second.on_icon;
    }
    return post_to_main([handler, event] {
               if (handler) handler(event);
           }).has_value();
}

// ---- single instance ----

Result<InstanceClaim> SimFramework::claim_single_instance(const std::string& identifier,
                                                          const std::vector<std::string>& args, const std::string& cwd,
                                                          SecondLaunchHandler on_second_launch) {
    std::lock_guard lock(mu_);
    claims_.push_back(InstanceClaimRecord{identifier, args, cwd});
    if (claim_answer_ && *claim_answer_ == InstanceClaim::Primary) second_launch_ = std::move(on_second_launch);
    return claim_answer_;
}

void SimFramework::script_instance_claim(Result<InstanceClaim> answer) {
    std::lock_guard lock(mu_);
    claim_answer_ = std::move(answer);
}

std::vector<InstanceClaimRecord> SimFramework::instance_claims() const {
    std::lock_guard lock(mu_);
    return claims_;
}

bool SimFramework::deliver_second_launch(std::vector<std::string> args, std::string cwd) {
    SecondLaunchHandler handler;
    {
        std::lock_guard lock(mu_);
        handler = second_launch_;
    }
    if (!handler) return false;
    auto posted = post_to_main([handler, args = std::move(args), cwd = std::move(cwd)] { handler(args, cwd); });
    return posted.has_value();
}

std::string SimFramework::update_platform_key() const {
    std::lock_guard lock(mu_);
    return update_platform_key_;
}
bool SimFramework::has_installer_launch() const {
    std::lock_guard lock(mu_);
    return installer_launch_;
}
Status SimFramework::launch_installer(const std::filesystem::path& file) {
    std::lock_guard lock(mu_);
    if (!installer_launch_) return fail("unavailable", "this desktop cannot start an installer");
    // The desktop's copy, as the test reads it.
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail("io", "the installer file could not be opened");
    launched_installers_.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!installer_failures_.empty()) {
        Error e = std::move(installer_failures_.front());
        installer_failures_.pop_front();
        return std::unexpected(std::move(e));
    }
    return {};
}
void SimFramework::set_update_platform_key(std::string key) {
    std::lock_guard lock(mu_);
    update_platform_key_ = std::move(key);
}
void SimFramework::set_installer_launch(bool available) {
    std::lock_guard lock(mu_);
    installer_launch_ = available;
}
void SimFramework::fail_next_installer_launch(Error error) {
    std::lock_guard lock(mu_);
    installer_failures_.push_back(std::move(error));
}
std::vector<std::vector<uint8_t>> SimFramework::launched_installers() const {
    std::lock_guard lock(mu_);
    return launched_installers_;
}

}  // namespace zelmapp::platform::sim
