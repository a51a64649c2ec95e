// Page commands of the application shell: diagnostics, help, navigation and
// the main window's text focus.
#include "shell/command_table.h"
#include "shell/commands.h"
#include "app/window_events.h"
#include "pill/route.h"

namespace zelmapp::commands {
namespace {

// Only the page knows whether one of its fields has the focus; delivery into
// the main window waits for this report. The last report wins.
void set_main_window_text_focus(App&, platform::CommandCall call, const args::Values& values) {
    lib::MAIN_WINDOW_TEXT_FIELD.store(values.boolean("focused"));
    reply_null(call.reply);
}

// The window lands on ZelmPad whichever page asks: a page cannot send the
// main window anywhere it likes.
void open_main_window(App& app, platform::CommandCall call, const args::Values&) {
    route::navigate(app, "zelmpad");
    reply_null(call.reply);
}

void take_pending_route(App& app, platform::CommandCall call, const args::Values&) {
    reply_optional_text(call.reply, route::take_pending(app));
}

constexpr CommandEntry ENTRIES[] = {
    immediate("get_diagnostic_summary", not_ready),
    background_blocking("save_diagnostic_file", not_ready),
    immediate("open_help", not_ready, args::key::optional_text("topic")),
    immediate("open_main_window", open_main_window),
    immediate("take_pending_route", take_pending_route),
    immediate("set_main_window_text_focus", set_main_window_text_focus, args::key::boolean("focused")),
};

}  // namespace

std::span<const CommandEntry> shell_commands() { return ENTRIES; }

}  // namespace zelmapp::commands
