// Page commands of settings and preferences, including the dictation and
// show-window shortcuts. The settings pages reach into every subsystem's
// state, so their rows live with the wiring.
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/info_commands.h"
#include "app/settings_snapshot.h"
#include "app/shortcuts.h"
#include "settings/open_window_shortcut.h"
#include "settings/save.h"
#include "shell/command_table.h"
#include "shell/commands.h"

namespace zelmapp::commands {
namespace {

using args::key::boolean;
using args::key::optional_text;
using args::key::text;

// Keep in step with the version in the top-level CMakeLists.txt (a test compares them).
constexpr std::string_view APP_VERSION = "1.0.3";

// The snapshot of every setting, 40 keys in written order.
void get_settings(App& app, platform::CommandCall call, const args::Values&) {
    call.reply.resolve_json(settings::get_settings(app));
}

// A page that opens after a failed save learns of it here.
void get_save_banner(App& app, platform::CommandCall call, const args::Values&) {
    reply_optional_text(call.reply, settings::get_save_banner(app));
}

void get_app_version(App&, platform::CommandCall call, const args::Values&) {
    reply_static_text(call.reply, APP_VERSION);
}

void get_build_features(App&, platform::CommandCall call, const args::Values&) {
    nlohmann::ordered_json features = {{"ai_run", false}};
    call.reply.resolve_json(features.dump());
}

void set_shortcut(App& app, platform::CommandCall call, const args::Values& values) {
    auto changed = lib::set_shortcut(app, values.text("combo"));
    if (!changed) return reject(call.reply, changed.error().message);
    reply_null(call.reply);
}

void set_open_window_shortcut(App& app, platform::CommandCall call, const args::Values& values) {
    auto changed = settings::set_open_window_shortcut(app, values.optional_text("combo"));
    if (!changed) return reject_object(call.reply, changed.error().to_json());
    reply_null(call.reply);
}

void get_open_window_shortcut_active(App& app, platform::CommandCall call, const args::Values&) {
    call.reply.resolve_json(settings::get_open_window_shortcut_active(app) ? "true" : "false");
}

constexpr CommandEntry ENTRIES[] = {
    immediate("get_settings", get_settings),
    immediate("get_save_banner", get_save_banner),
    immediate("get_app_version", get_app_version),
    immediate("get_build_id", get_build_id),
    immediate("get_build_features", get_build_features),
    immediate("get_network_hosts", get_network_hosts),
    immediate("get_disk_leftovers", get_disk_leftovers),
    immediate("get_data_dir", get_data_dir),
    background_blocking("open_data_dir", open_data_dir),
    immediate("open_notices_folder", open_notices_folder),
    immediate("get_open_source_notices", get_open_source_notices),
    immediate("set_onboarding_seen", set_onboarding_seen, boolean("seen")),
    immediate("get_launch_at_login_state", get_launch_at_login_state),
    immediate("set_launch_at_login", set_launch_at_login, boolean("enabled")),
    immediate("set_open_window_shortcut", set_open_window_shortcut, optional_text("combo")),
    immediate("set_shortcut", set_shortcut, text("combo")),
    immediate("get_open_window_shortcut_active", get_open_window_shortcut_active),
};

}  // namespace

std::span<const CommandEntry> settings_commands() { return ENTRIES; }

}  // namespace zelmapp::commands
