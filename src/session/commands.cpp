// Page commands of dictation session control: starting and ending a
// dictation from the pill, the machine's state and the dictation mode.
#include <nlohmann/json.hpp>

#include "shell/command_table.h"

namespace zelmapp::commands {
namespace {

using args::key::boolean;
using args::key::record;
using args::key::text;

// StartListeningRequest {expected_pill_revision: u64 or null}.
args::Read<void> check_start_listening_request(const nlohmann::json& request) {
    auto revision = args::field_optional_u64(request, "expected_pill_revision");
    if (!revision) return std::unexpected(std::move(revision).error());
    return {};
}

// EndListeningRequest {session_id: u64 or null}.
args::Read<void> check_end_listening_request(const nlohmann::json& request) {
    auto id = args::field_optional_u64(request, "session_id");
    if (!id) return std::unexpected(std::move(id).error());
    return {};
}

constexpr CommandEntry ENTRIES[] = {
    immediate("start_listening", not_ready, record("request", check_start_listening_request)),
    immediate("stop_listening", not_ready, record("request", check_end_listening_request)),
    immediate("cancel_listening", not_ready, record("request", check_end_listening_request)),
    immediate("get_app_state", not_ready),
    immediate("set_dictation_mode", not_ready, text("mode")),
    immediate("set_long_dictation_hold", not_ready, boolean("enabled")),
};

}  // namespace

std::span<const CommandEntry> session_commands() { return ENTRIES; }

}  // namespace zelmapp::commands
