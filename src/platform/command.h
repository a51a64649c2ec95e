// A page's call of a core command as it travels from the page host to the
// dispatcher, and its one-shot reply channel.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelmapp::platform {

// What the page finally receives.
struct Reply {
    enum class Kind { Success, Bytes, Rejection };
    Kind kind = Kind::Success;
    std::string json;             // Success: the value's JSON text; Rejection: the rejection value's JSON text
    std::vector<uint8_t> bytes;   // Bytes: a binary success (the page gets an array buffer)
};

// One-shot reply channel. Move-only; the first answer wins and later ones are
// ignored, so a call is answered exactly once. A channel dropped without an
// answer answers for itself with a rejection, so no page promise hangs.
class Responder {
public:
    using Sink = std::function<void(Reply)>;

    Responder() = default;
    explicit Responder(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}
    Responder(Responder&&) noexcept = default;
    Responder& operator=(Responder&& other) noexcept {
        if (this != &other) {
            drop();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder() { drop(); }

    void resolve_json(std::string json) { send(Reply{Reply::Kind::Success, std::move(json), {}}); }
    void resolve_bytes(std::vector<uint8_t> bytes) { send(Reply{Reply::Kind::Bytes, {}, std::move(bytes)}); }
    // `json_value` is the rejection value as JSON text (a JSON string for a sentence).
    void reject_json(std::string json_value) { send(Reply{Reply::Kind::Rejection, std::move(json_value), {}}); }
    void reject_text(const std::string& text) { reject_json(nlohmann::json(text).dump()); }

    bool answered() const { return !state_ || state_->done; }

    // Used only where the process leaves on purpose without answering
    // (a successful install exits into the installer).
    void forget() {
        if (state_) state_->done = true;
    }

private:
    struct State {
        explicit State(Sink s) : sink(std::move(s)) {}
        Sink sink;
        bool done = false;
    };

    void send(Reply reply) {
        if (!state_ || state_->done) return;
        state_->done = true;
        if (state_->sink) state_->sink(std::move(reply));
    }
    void drop() {
        if (state_ && !state_->done) reject_text("the command ended without an answer");
        state_.reset();
    }

    std::shared_ptr<State> state_;
};

// The whole call. The dispatcher takes it by value and passes it on to the
// handler, which answers through `reply`.
struct CommandCall {
    std::string name;                                         // snake_case command name, as the page sent it
    std::variant<nlohmann::json, std::vector<uint8_t>> payload = nlohmann::json::object();
    std::string window;                                       // label of the calling window
    Responder reply;

    bool is_bytes() const { return std::holds_alternative<std::vector<uint8_t>>(payload); }
};

}  // namespace zelmapp::platform
