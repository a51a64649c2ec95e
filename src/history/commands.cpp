// Page commands of history, recordings and usage statistics.
#include "shell/command_table.h"

namespace zelmapp::commands {
namespace {

using args::key::boolean;
using args::key::record;
using args::key::text;
using args::key::text_list;
using args::key::u32;
using args::key::u64;

constexpr CommandEntry ENTRIES[] = {
    immediate("get_history", not_ready),
    immediate("get_history_heard", not_ready),
    immediate("delete_history_entry", not_ready, text("id")),
    background_blocking("delete_history_entries", not_ready, text_list("ids")),
    immediate("clear_history", not_ready),
    background_blocking("set_history_entry_name", not_ready, text("id"), text("name")),
    background_blocking("save_history_as_notes", not_ready, text_list("ids"), boolean("together")),
    immediate("set_history_size", not_ready, u32("size")),
    immediate("set_history_unlimited", not_ready, boolean("unlimited")),
    immediate("set_persist_history", not_ready, boolean("enabled")),
    immediate("reveal_history_file", not_ready),
    immediate("get_history_disk_warning", not_ready),
    background_blocking("copy_notice_text", not_ready, text("row")),
    immediate("set_save_recordings", not_ready, boolean("enabled")),
    immediate("get_recordings_usage", not_ready),
    immediate("get_history_recordings", not_ready),
    immediate("delete_history_recording", not_ready, text("clipId")),
    background_blocking("delete_selected_recordings", not_ready, text_list("ids")),
    background_blocking("preview_recordings_cleanup", not_ready, record("scope")),
    immediate("open_recordings_dir", not_ready),
    background_blocking("export_recording", not_ready, text("clipId")),
    background_blocking("read_recording", not_ready, text("clipId")),
    immediate("get_stats", not_ready),
    immediate("set_stats_enabled", not_ready, boolean("enabled")),
    immediate("set_typing_baseline_wpm", not_ready, u32("wpm")),
    immediate("reset_stats", not_ready),
    immediate("acknowledge_milestone", not_ready, u64("milestone")),
    background_blocking("save_stats_card", not_ready, text("pngBase64")),
};

}  // namespace

std::span<const CommandEntry> history_commands() { return ENTRIES; }

}  // namespace zelmapp::commands
