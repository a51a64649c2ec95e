// Page commands of text delivery: the clipboard, the delivery method,
// pending notices and the failure window.
#include "delivery/settings_commands.h"
#include "shell/command_table.h"
#include "shell/commands.h"
#include "shell/diag.h"
#include "shell/tasks.h"

namespace zelmapp::commands {
namespace {

void set_inject_mode(App& app, platform::CommandCall call, const args::Values& values) {
    auto set = set_inject_mode_inner(app, values.text("mode"));
    if (!set) return reject(call.reply, set.error());
    reply_null(call.reply);
}

void set_trailing_space(App& app, platform::CommandCall call, const args::Values& values) {
    set_trailing_space_inner(app, values.boolean("enabled"));
    reply_null(call.reply);
}

void copy_to_clipboard(App& app, platform::CommandCall call, const args::Values& values) {
    std::string text = values.text("text");
    auto done = app.tasks->run_blocking([&app, text] { return copy_text(app, text); });
    if (!done) return reject(call.reply, "the clipboard write could not be scheduled");
    if (!*done) return reject(call.reply, done->error());
    reply_null(call.reply);
}

using args::key::boolean;
using args::key::number;
using args::key::text;

constexpr CommandEntry ENTRIES[] = {
    background_blocking("copy_to_clipboard", copy_to_clipboard, text("text")),
    immediate("set_inject_mode", set_inject_mode, text("mode")),
    immediate("set_trailing_space", set_trailing_space, boolean("enabled")),
    immediate("get_pending_notice", not_ready),
    immediate("clear_pending_notice", not_ready, text("row")),
    immediate("show_notice_row", not_ready, text("row")),
    immediate("get_failure_card", not_ready),
    immediate("resize_failure_window", not_ready, number("height")),
    immediate("dismiss_failure_window", not_ready),
    immediate("get_delivery_activity", not_ready),
};

}  // namespace

std::span<const CommandEntry> delivery_commands() { return ENTRIES; }

}  // namespace zelmapp::commands
