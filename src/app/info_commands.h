// Handlers of the settings pages' information, folder and sign-in commands.
#pragma once

#include <string>
#include <string_view>

#include "platform/command.h"
#include "shell/args.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::commands {

// "build " and the revision when it is 7 to 12 characters long, else "build unknown".
std::string build_id_text(std::string_view revision);

void get_build_id(App& app, platform::CommandCall call, const args::Values& values);
void get_network_hosts(App& app, platform::CommandCall call, const args::Values& values);
void get_data_dir(App& app, platform::CommandCall call, const args::Values& values);
void open_data_dir(App& app, platform::CommandCall call, const args::Values& values);
void open_notices_folder(App& app, platform::CommandCall call, const args::Values& values);
void get_disk_leftovers(App& app, platform::CommandCall call, const args::Values& values);
void get_open_source_notices(App& app, platform::CommandCall call, const args::Values& values);
void set_onboarding_seen(App& app, platform::CommandCall call, const args::Values& values);
void get_launch_at_login_state(App& app, platform::CommandCall call, const args::Values& values);
void set_launch_at_login(App& app, platform::CommandCall call, const args::Values& values);

}  // namespace zelmapp::commands
