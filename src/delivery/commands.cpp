// Page commands of text delivery: the clipboard, the delivery method,
// pending notices and the failure window.
#include "shell/command_table.h"

namespace zelmapp::commands {
namespace {

using args::key::boolean;
using args::key::number;
using args::key::text;

constexpr CommandEntry ENTRIES[] = {
    background_blocking("copy_to_clipboard", not_ready, text("text")),
    immediate("set_inject_mode", not_ready, text("mode")),
    immediate("set_trailing_space", not_ready, boolean("enabled")),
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
