// The shared reply writers of page commands, and the small answers every
// handler uses. A writer takes the handler's outcome: a value is written as
// JSON text and sent as success; an error's message is sent unchanged as the
// rejection (a JSON string). A value that cannot be written as JSON (text that
// is not UTF-8) becomes a rejection carrying the writer's error text.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/command.h"

namespace zelmapp::commands {

// A handler's outcome: the value, or an Error whose message the page is sent.
template <class T>
using Outcome = Result<T>;

// The code of a value the reply writer could not write as JSON text.
inline constexpr std::string_view NOT_JSON = "not_json";

// The answer of every command whose subsystem is not built yet.
inline constexpr std::string_view NOT_READY = "this part of ZelmApp is not ready yet";

// null or a string.
void reply_optional_text(platform::Responder& reply, Outcome<std::optional<std::string>> outcome);
// An array of strings.
void reply_list(platform::Responder& reply, Outcome<std::vector<std::string>> outcome);
// A string.
void reply_text(platform::Responder& reply, Outcome<std::string> outcome);
// A fixed string compiled into the program.
void reply_static_text(platform::Responder& reply, std::string_view text);
// Any JSON value, for the writers below and for handlers with their own records.
void reply_json(platform::Responder& reply, Outcome<nlohmann::json> outcome);

// The pill's snapshot object and the folder record. Each takes anything that
// converts to JSON (the records bring their own to_json).
template <class PillSnapshot>
void reply_pill_state(platform::Responder& reply, Outcome<PillSnapshot> outcome);
template <class DataPaths>
void reply_folders(platform::Responder& reply, Outcome<DataPaths> outcome);

// The JSON text null, for handlers that have nothing to answer.
void reply_null(platform::Responder& reply);
// Rejects with `text` as a JSON string. Never fails, also for text that is not UTF-8.
void reject(platform::Responder& reply, std::string_view text);
// Rejects with the error's message.
void reject(platform::Responder& reply, const Error& error);
// Rejects with a typed object (its serialised JSON).
void reject_object(platform::Responder& reply, const nlohmann::ordered_json& value);
void reject_not_ready(platform::Responder& reply);

namespace detail {
template <class T>
void reply_convertible(platform::Responder& reply, Outcome<T> outcome) {
    if (!outcome) return reply_json(reply, std::unexpected(std::move(outcome).error()));
    nlohmann::json value;
    try {
        value = nlohmann::json(std::move(*outcome));
    } catch (const nlohmann::json::exception& e) {
        return reject(reply, e.what());
    }
    reply_json(reply, std::move(value));
}
}  // namespace detail

template <class PillSnapshot>
void reply_pill_state(platform::Responder& reply, Outcome<PillSnapshot> outcome) {
    detail::reply_convertible(reply, std::move(outcome));
}

template <class DataPaths>
void reply_folders(platform::Responder& reply, Outcome<DataPaths> outcome) {
    detail::reply_convertible(reply, std::move(outcome));
}

}  // namespace zelmapp::commands
