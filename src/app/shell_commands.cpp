// Page commands of the application shell: diagnostics, help, navigation and
// the main window's text focus.
#include "shell/command_table.h"
#include "shell/commands.h"
#include "app/window_events.h"

namespace zelmapp::commands {
namespace {

// Only the page knows whether one of its fields has the focus; delivery into
// the main window waits for this report. The last report wins.
void set_main_window_text_focus(App&, platform::CommandCall call, const args::Values& values) {
    lib::MAIN_WINDOW_TEXT_FIELD.store(values.boolean("focused"));
    reply_null(call.reply);
}

constexpr CommandEntry ENTRIES[] = {
    immediate("get_diagnostic_summary", not_ready),
    background_blocking("save_diagnostic_file", not_ready),
    immediate("open_help", not_ready, args::key::optional_text("topic")),
    immediate("open_main_window", not_ready),
    immediate("take_pending_route", not_ready),
    immediate("set_main_window_text_focus", set_main_window_text_focus, args::key::boolean("focused")),
};

}  // namespace

std::span<const CommandEntry> shell_commands() { return ENTRIES; }

}  // namespace zelmapp::commands
