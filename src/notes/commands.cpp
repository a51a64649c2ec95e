// Page commands of the notes pad: the vault, pins, the notes window and the
// notes folder.
#include "shell/command_table.h"

namespace zelmapp::commands {
namespace {

using args::key::boolean;
using args::key::optional_record;
using args::key::optional_text;
using args::key::record;
using args::key::text;

constexpr CommandEntry ENTRIES[] = {
    immediate("get_notes", not_ready),
    immediate("save_note", not_ready, record("note")),
    immediate("delete_note", not_ready, text("id")),
    immediate("set_note_pinned", not_ready, text("id"), boolean("pinned")),
    immediate("open_notes_window", not_ready, optional_record("open")),
    immediate("take_pending_note", not_ready),
    background_blocking("open_notes_dir", not_ready),
    background_blocking("pick_notes_dir", not_ready),
    immediate("set_notes_dir", not_ready, optional_text("path")),
};

}  // namespace

std::span<const CommandEntry> notes_commands() { return ENTRIES; }

}  // namespace zelmapp::commands
