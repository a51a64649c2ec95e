// Page commands of the application shell: diagnostics, help, navigation and
// the main window's text focus.
#include "shell/command_table.h"

namespace zelmapp::commands {
namespace {

constexpr CommandEntry ENTRIES[] = {
    immediate("get_diagnostic_summary", not_ready),
    background_blocking("save_diagnostic_file", not_ready),
    immediate("open_help", not_ready, args::key::optional_text("topic")),
    immediate("open_main_window", not_ready),
    immediate("take_pending_route", not_ready),
    immediate("set_main_window_text_focus", not_ready, args::key::boolean("focused")),
};

}  // namespace

std::span<const CommandEntry> shell_commands() { return ENTRIES; }

}  // namespace zelmapp::commands
