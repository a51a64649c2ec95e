#include "platform/sim/framework.h"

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

SimFramework::SimFramework() : main_thread_(std::this_thread::get_id()) {}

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

Status SimFramework::emit(const std::string& event, const nlohmann::ordered_json& payload) {
    std::lock_guard lock(mu_);
    events_.push_back(EmittedEvent{event, payload, std::nullopt});
    return {};
}

Status SimFramework::emit_to(const std::string& label, const std::string& event, const nlohmann::ordered_json& payload) {
    std::lock_guard lock(mu_);
    events_.push_back(EmittedEvent{event, payload, label});
    return {};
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
    if (windows_.contains(shape.label))
        return fail("window_exists", fmt::format("A window labelled {} already exists.", shape.label));
    SimWindow w;
    w.shape = shape;
    w.visible = shape.visible;
    w.focused = shape.visible && shape.focus_on_create && shape.focusable;
    w.native_handle = next_handle_;
    next_handle_ += 0x10;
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
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::unexpected(no_window(label));
    it->second.visible = true;
    return {};
}

Status SimFramework::hide_window(const std::string& label) {
    std::lock_guard lock(mu_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::unexpected(no_window(label));
    it->second.visible = false;
    it->second.focused = false;
    return {};
}

Status SimFramework::focus_window(const std::string& label) {
    std::lock_guard lock(mu_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::unexpected(no_window(label));
    for (auto& [other_label, other] : windows_) other.focused = false;
    it->second.focused = true;
    return {};
}

Status SimFramework::unminimize_window(const std::string& label) {
    std::lock_guard lock(mu_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::unexpected(no_window(label));
    it->second.minimised = false;
    return {};
}

Result<bool> SimFramework::window_visible(const std::string& label) const {
    std::lock_guard lock(mu_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::unexpected(no_window(label));
    return it->second.visible;
}

uint64_t SimFramework::native_handle(const std::string& label) const {
    std::lock_guard lock(mu_);
    auto it = windows_.find(label);
    return it == windows_.end() ? 0 : it->second.native_handle;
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

// ---- dialogs ----

void SimFramework::message_box(const std::string& caption, const std::string& text, MessageIcon icon) {
    std::lock_guard lock(mu_);
    message_boxes_.push_back(MessageBoxRecord{caption, text, icon});
}

std::vector<MessageBoxRecord> SimFramework::message_boxes() const {
    std::lock_guard lock(mu_);
    return message_boxes_;
}

// ---- shortcuts ----

Status SimFramework::register_shortcut(const std::string& chord) {
    std::lock_guard lock(mu_);
    if (auto it = refused_shortcuts_.find(chord); it != refused_shortcuts_.end()) return std::unexpected(it->second);
    if (shortcuts_.contains(chord))
        return fail("already_registered", fmt::format("The shortcut {} is already registered.", chord));
    shortcuts_.insert(chord);
    return {};
}

Status SimFramework::unregister_shortcut(const std::string& chord) {
    std::lock_guard lock(mu_);
    if (shortcuts_.erase(chord) == 0)
        return fail("not_registered", fmt::format("The shortcut {} is not registered.", chord));
    return {};
}

void SimFramework::set_shortcut_handler(std::function<void(const std::string& chord, bool pressed)> handler) {
    std::lock_guard lock(mu_);
    shortcut_handler_ = std::move(handler);
}

void SimFramework::refuse_shortcut(const std::string& chord, std::optional<Error> refusal) {
    std::lock_guard lock(mu_);
    refused_shortcuts_.insert_or_assign(
        chord, refusal ? std::move(*refusal)
                       : Error::make("shortcut_taken",
                                     fmt::format("The shortcut {} is already in use by another program.", chord)));
}

void SimFramework::allow_shortcut(const std::string& chord) {
    std::lock_guard lock(mu_);
    refused_shortcuts_.erase(chord);
}

std::set<std::string> SimFramework::registered_shortcuts() const {
    std::lock_guard lock(mu_);
    return shortcuts_;
}

bool SimFramework::press_shortcut(const std::string& chord, bool pressed) {
    {
        std::lock_guard lock(mu_);
        if (!shortcuts_.contains(chord)) return false;
    }
    auto posted = post_to_main([this, chord, pressed] {
        std::function<void(const std::string&, bool)> handler;
        {
            std::lock_guard lock(mu_);
            handler = shortcut_handler_;
        }
        if (handler) handler(chord, pressed);
    });
    return posted.has_value();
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

}  // namespace zelmapp::platform::sim
