// Page commands of the pill overlay: renderer receipts, the slot, position,
// hit region and the pill's settings.
#include "shell/command_table.h"

namespace zelmapp::commands {
namespace {

using args::key::boolean;
using args::key::i32;
using args::key::optional_text;
using args::key::record_list;
using args::key::text;
using args::key::u64;

constexpr CommandEntry ENTRIES[] = {
    immediate("sync_pill", not_ready, text("rendererId")),
    immediate("pill_rendered", not_ready, text("rendererId"), u64("revision")),
    immediate("activate_pill_slot", not_ready, u64("expectedPillRevision")),
    immediate("set_pill_slot", not_ready, optional_text("action")),
    immediate("set_pill_pinned", not_ready, boolean("pinned")),
    immediate("note_pill_gesture", not_ready, text("kind")),
    immediate("set_pill_hit_rect", not_ready, text("rendererId"), record_list("rects")),
    immediate("reset_pill_position", not_ready),
    immediate("set_pill_position", not_ready, i32("x"), i32("y")),
    immediate("set_pill_interacting", not_ready, boolean("active")),
    immediate("set_show_shortcut_on_pill", not_ready, boolean("shown")),
};

}  // namespace

std::span<const CommandEntry> pill_commands() { return ENTRIES; }

}  // namespace zelmapp::commands
