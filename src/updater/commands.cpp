// Page commands of the updater. The commands that change the update state
// are taken only from the main window.
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/command_table.h"
#include "shell/commands.h"
#include "shell/diag.h"

namespace zelmapp::commands {
namespace {

using args::key::boolean;
using args::key::u64;

constexpr std::string_view UPDATE_CHANNEL = "stable";

// Accepted when the call came from the main window. Otherwise the call has
// been rejected with the UpdateRefusal `wrong_window` and false is answered.
bool check_update_origin(platform::CommandCall& call) {
    if (call.window == "main") return true;
    ZLOG_WARN("zelmapp_lib::commands", "update: refused a request from window '{}'", call.window);
    reject_object(call.reply, nlohmann::ordered_json{
                                  {"code", "wrong_window"},
                                  {"message", "Updates can only be driven from the main window."},
                              });
    return false;
}

// check_for_update, download_update and install_update: the origin check
// comes first, before any update work.
void update_step_from_main(App& app, platform::CommandCall call, const args::Values& values) {
    if (!check_update_origin(call)) return;
    not_ready(app, std::move(call), values);
}

void get_update_channel(App&, platform::CommandCall call, const args::Values&) {
    reply_static_text(call.reply, UPDATE_CHANNEL);
}

constexpr CommandEntry ENTRIES[] = {
    background("check_for_update", update_step_from_main),
    background("download_update", update_step_from_main, u64("candidateId")),
    background_blocking("install_update", update_step_from_main, u64("candidateId")),
    immediate("get_update_state", not_ready),
    immediate("get_update_channel", get_update_channel),
    immediate("set_update_auto_check", not_ready, boolean("enabled")),
};

}  // namespace

std::span<const CommandEntry> updater_commands() { return ENTRIES; }

}  // namespace zelmapp::commands
