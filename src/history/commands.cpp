// Page commands of history, recordings and usage statistics.
#include <algorithm>

#include <fmt/format.h>

#include "history/persist.h"
#include "history/removal.h"
#include "history/stats.h"
#include "history/store.h"
#include "history/views.h"
#include "settings/save.h"
#include "settings/state.h"
#include "shell/command_table.h"
#include "shell/commands.h"
#include "shell/diag.h"
#include "shell/tasks.h"

namespace zelmapp::commands {
namespace {

using args::key::boolean;
using args::key::record;
using args::key::text;
using args::key::text_list;
using args::key::u32;
using args::key::u64;

constexpr std::string_view LOG = "zelmapp_lib::commands";
constexpr std::string_view NAME_NOT_SAVED =
    "ZelmApp couldn't save that name to disk, so it will be gone when ZelmApp restarts.";
constexpr std::string_view COULD_NOT_FINISH = "ZelmApp could not finish that. Try again.";

void emit_history_changed(App& app) {
    (void)app.platform.framework.emit(std::string(history::HISTORY_CHANGED_EVENT), nullptr);
}

// Saves the settings after a history control changed; a failure shows
// through the settings banner. Answers the failure's sentence.
std::optional<std::string> save_settings(App& app, std::string_view key) {
    auto saved = settings::save_and_notify(app);
    if (saved) return std::nullopt;
    ZLOG_WARN(LOG, "settings: {} not saved: {}", key, saved.error().describe());
    return std::string(saved.error().sentence());
}

void get_history(App& app, platform::CommandCall call, const args::Values&) {
    reply_json(call.reply, nlohmann::json(history::snapshot_views(app.get<History>())));
}

// The heard words keep what the user took back: only the main window may read them.
void get_history_heard(App& app, platform::CommandCall call, const args::Values&) {
    if (call.window != "main") return reject(call.reply, "This window can't read what was heard.");
    reply_json(call.reply, nlohmann::json(history::heard_views(app.get<History>())));
}

void get_history_disk_warning(App& app, platform::CommandCall call, const args::Values&) {
    reply_optional_text(call.reply, history::disk_warning(app));
}

void set_history_size(App& app, platform::CommandCall call, const args::Values& values) {
    uint32_t stored = history::set_limit(app.get<History>(), values.u32("size"));
    ZLOG_INFO(LOG, "settings: history size = {}", stored);
    history::save(app);
    emit_history_changed(app);
    save_settings(app, "history_size");
    reply_json(call.reply, nlohmann::json(stored));
}

void set_history_unlimited(App& app, platform::CommandCall call, const args::Values& values) {
    bool unlimited = values.boolean("unlimited");
    ZLOG_INFO(LOG, "settings: history unlimited = {}", unlimited);
    history::set_unlimited(app.get<History>(), unlimited);
    history::save(app);
    emit_history_changed(app);
    save_settings(app, "history_unlimited");
    reply_null(call.reply);
}

void set_persist_history(App& app, platform::CommandCall call, const args::Values& values) {
    bool enabled = values.boolean("enabled");
    bool previous;
    {
        std::lock_guard lock(history::SAVE_LOCK);
        previous = app.get<PersistHistory>().enabled.exchange(enabled);
    }
    std::optional<std::string> setting_not_saved = save_settings(app, "persist_history");
    std::optional<std::string> file_not_removed;
    if (enabled) {
        history::save(app);
        auto& d = app.get<HistoryOnDisk>();
        std::lock_guard lock(d.mu);
        d.warning.reset();
    } else if ((file_not_removed = history::delete_saved_file(app))) {
        ZLOG_WARN(LOG, "history: could not remove the saved history file: {}", *file_not_removed);
    }
    ZLOG_INFO(LOG, "settings: persist_history {} → {}", previous, enabled);
    nlohmann::ordered_json reply = {{"setting_not_saved", nullptr}, {"file_not_removed", nullptr}};
    if (setting_not_saved) reply["setting_not_saved"] = *setting_not_saved;
    if (file_not_removed) reply["file_not_removed"] = *file_not_removed;
    // The reply keeps its fields in their written order.
    call.reply.resolve_json(reply.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void set_history_entry_name(App& app, platform::CommandCall call, const args::Values& values) {
    std::string id = values.text("id"), name = values.text("name");
    auto done = app.tasks->run_blocking([&app, id, name] {
        using Kind = history::RenameOutcome::Kind;
        auto outcome = history::rename_row(app.get<History>(), id, name);
        const char* word = outcome.kind == Kind::NotFound         ? "no such row"
                           : outcome.kind == Kind::NotATranscript ? "not a transcript"
                           : outcome.name                         ? "named"
                                                                  : "name removed";
        ZLOG_INFO(LOG, "set_history_entry_name: {}", word);
        nlohmann::ordered_json reply = {{"found", outcome.kind == Kind::Renamed}};
        if (outcome.kind == Kind::Renamed) {
            if (outcome.name) reply["name"] = *outcome.name;
            if (!history::save(app)) reply["not_saved"] = NAME_NOT_SAVED;
        }
        return reply;
    });
    if (!done) {
        ZLOG_WARN(LOG, "{}: the blocking task failed ({})", call.name, tasks::describe(done.error()));
        return reject(call.reply, COULD_NOT_FINISH);
    }
    reply_json(call.reply, nlohmann::json(*done));
}

void delete_history_entry(App& app, platform::CommandCall call, const args::Values& values) {
    reply_optional_text(call.reply, history::delete_history_entry(app, values.text("id")));
}

void clear_history(App& app, platform::CommandCall call, const args::Values&) {
    reply_optional_text(call.reply, history::clear_history(app));
}

void get_stats(App& app, platform::CommandCall call, const args::Values&) {
    reply_json(call.reply, nlohmann::json(stats::report(app)));
}

void set_stats_enabled(App& app, platform::CommandCall call, const args::Values& values) {
    bool enabled = values.boolean("enabled");
    {
        auto& s = app.get<StatsState>();
        std::lock_guard lock(s.mu);
        s.enabled = enabled;
    }
    save_settings(app, "stats_enabled");
    ZLOG_INFO(LOG, "stats: collection enabled = {}", enabled);
    reply_null(call.reply);
}

void set_typing_baseline_wpm(App& app, platform::CommandCall call, const args::Values& values) {
    uint32_t wpm = std::clamp<uint32_t>(values.u32("wpm"), 20, 200);
    {
        auto& s = app.get<StatsState>();
        std::lock_guard lock(s.mu);
        s.typing_baseline_wpm = wpm;
    }
    save_settings(app, "typing_baseline_wpm");
    ZLOG_INFO(LOG, "stats: typing baseline = {} wpm", wpm);
    reply_null(call.reply);
}

void reset_stats(App& app, platform::CommandCall call, const args::Values&) {
    stats::reset(app);
    reply_null(call.reply);
}

void acknowledge_milestone(App& app, platform::CommandCall call, const args::Values& values) {
    stats::acknowledge_milestone(app, values.u64("milestone"));
    reply_null(call.reply);
}

constexpr CommandEntry ENTRIES[] = {
    immediate("get_history", get_history),
    immediate("get_history_heard", get_history_heard),
    immediate("delete_history_entry", delete_history_entry, text("id")),
    background_blocking("delete_history_entries", not_ready, text_list("ids")),
    // Runs on a worker: it may wait a moment for a clip being written.
    background("clear_history", clear_history),
    background_blocking("set_history_entry_name", set_history_entry_name, text("id"), text("name")),
    background_blocking("save_history_as_notes", not_ready, text_list("ids"), boolean("together")),
    immediate("set_history_size", set_history_size, u32("size")),
    immediate("set_history_unlimited", set_history_unlimited, boolean("unlimited")),
    immediate("set_persist_history", set_persist_history, boolean("enabled")),
    immediate("reveal_history_file", not_ready),
    immediate("get_history_disk_warning", get_history_disk_warning),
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
    immediate("get_stats", get_stats),
    immediate("set_stats_enabled", set_stats_enabled, boolean("enabled")),
    immediate("set_typing_baseline_wpm", set_typing_baseline_wpm, u32("wpm")),
    immediate("reset_stats", reset_stats),
    immediate("acknowledge_milestone", acknowledge_milestone, u64("milestone")),
    background_blocking("save_stats_card", not_ready, text("pngBase64")),
};

}  // namespace

std::span<const CommandEntry> history_commands() { return ENTRIES; }

}  // namespace zelmapp::commands
