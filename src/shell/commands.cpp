#include "shell/commands.h"

namespace zelmapp::commands {
namespace {

using nlohmann::json;

// Writes `value` as JSON text; invalid UTF-8 inside it is the one way this
// can fail, and then the failure's text is the rejection.
template <class J>
Result<std::string> write(const J& value) {
    try {
        return value.dump();
    } catch (const json::exception& e) {
        return fail(std::string(NOT_JSON), e.what());
    }
}

}  // namespace

void reply_json(platform::Responder& reply, Outcome<json> outcome) {
    if (!outcome) return reject(reply, outcome.error());
    auto text = write(*outcome);
    if (!text) return reject(reply, text.error());
    reply.resolve_json(std::move(*text));
}

void reply_optional_text(platform::Responder& reply, Outcome<std::optional<std::string>> outcome) {
    if (!outcome) return reject(reply, outcome.error());
    if (!*outcome) return reply_null(reply);
    reply_json(reply, json(std::move(**outcome)));
}

void reply_list(platform::Responder& reply, Outcome<std::vector<std::string>> outcome) {
    if (!outcome) return reject(reply, outcome.error());
    reply_json(reply, json(std::move(*outcome)));
}

void reply_text(platform::Responder& reply, Outcome<std::string> outcome) {
    if (!outcome) return reject(reply, outcome.error());
    reply_json(reply, json(std::move(*outcome)));
}

void reply_static_text(platform::Responder& reply, std::string_view text) { reply_json(reply, json(text)); }

void reply_null(platform::Responder& reply) { reply.resolve_json("null"); }

void reject(platform::Responder& reply, std::string_view text) {
    // Replacing bad bytes keeps the rejection a string the page can read.
    reply.reject_json(json(text).dump(-1, ' ', false, json::error_handler_t::replace));
}

void reject(platform::Responder& reply, const Error& error) { reject(reply, error.message); }

void reject_object(platform::Responder& reply, const nlohmann::ordered_json& value) {
    reply.reject_json(value.dump(-1, ' ', false, json::error_handler_t::replace));
}

void reject_not_ready(platform::Responder& reply) { reject(reply, NOT_READY); }

}  // namespace zelmapp::commands
