// Page commands of history, recordings and usage statistics.
#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/guarded.h"
#include "base/utf8.h"
#include "context/identity.h"
#include "history/bulk.h"
#include "history/history_note.h"
#include "history/persist.h"
#include "history/recordings.h"
#include "history/removal.h"
#include "history/stats.h"
#include "history/store.h"
#include "history/together_note.h"
#include "history/views.h"
#include "settings/save.h"
#include "settings/state.h"
#include "shell/command_table.h"
#include "shell/commands.h"
#include "shell/diag.h"
#include "shell/redact.h"
#include "shell/surfaces.h"
#include "shell/sweep.h"
#include "shell/tasks.h"
#include "transforms/prompts.h"

namespace zelmapp::commands {
namespace {

// Opens `folder` in the file manager; its refusal is a sentence for the page.
Status open_folder(App& app, const std::filesystem::path& folder) {
    // The framework's error code is kept and only its message is replaced by the sentence.
    // open_recordings_dir shows the sentence, while reveal_history_file appends the code to its
    // own text, so both parts must stay filled.
    if (auto opened = app.platform.framework.open_in_file_manager(folder.string()); !opened)
        return fail(opened.error().code, "ZelmApp couldn't open that folder in the file manager.");
    return {};
}

using args::key::boolean;
using args::key::optional_text;
using args::key::record;
using args::key::text;
using args::key::text_list;
using args::key::u32;
using args::key::u64;

constexpr std::string_view LOG = "zelmapp_lib::commands";
constexpr std::string_view NAME_NOT_SAVED =
    "ZelmApp couldn't save that name to disk, so it will be gone when ZelmApp restarts.";
// Used when run_blocking itself failed. The work's own result is then unknown, so the sentence
// doesn't say what was done.
constexpr std::string_view COULD_NOT_FINISH = "ZelmApp could not finish that. Try again.";

// Replies a record with its members in the order written.
void reply_record(platform::Responder& reply, const nlohmann::ordered_json& value) {
    std::string text;
    try {
        // dump() with its default handler throws on a string that isn't valid UTF-8. The catch
        // turns that into a rejection, so the page still gets an answer. Taking ordered_json is
        // what keeps the members in written order; a plain json would sort them by key.
        text = value.dump();
    } catch (const nlohmann::json::exception& e) {
        return reject(reply, e.what());
    }
    reply.resolve_json(std::move(text));
}

// The event carries null, not the rows, so a listener has to ask for them again. A failed emit is
// ignored, because the change it reports has already been made.
void emit_history_changed(App& app) {
    (void)app.platform.framework.emit(std::string(history::HISTORY_CHANGED_EVENT), nullptr);
}

// Saves the settings after a history control changed; a failure shows
// through the settings banner. Answers the failure's sentence.
std::optional<std::string> save_settings(App& app, std::string_view key) {
    // Callers change the state in memory first and then come here. A failed save doesn't roll that
    // change back: it stays in force for this run. Only set_persist_history passes the returned
    // sentence on to the page; the other callers drop it.
    auto saved = settings::save_and_notify(app);
    if (saved) return std::nullopt;
    ZLOG_WARN(LOG, "settings: {} not saved: {}", key, saved.error().describe());
    return std::string(saved.error().sentence());
}

// The whole of History goes to the page on every change, on the main thread:
// only the rows new since the last answer are written, the others' texts are
// taken as they were. Written as built, without first copying every row into
// a sorted object.
void get_history(App& app, platform::CommandCall call, const args::Values&) {
    std::string text;
    try {
        // The answer is already JSON text, so it goes to resolve_json as it is, without a dump()
        // of its own. A JSON exception while it is built becomes a rejection rather than leaving
        // the handler.
        text = history::snapshot_views_text(app.get<History>());
    } catch (const nlohmann::json::exception& e) {
        return reject(call.reply, e.what());
    }
    call.reply.resolve_json(std::move(text));
}

// The heard words keep what the user took back: only the main window may read them.
void get_history_heard(App& app, platform::CommandCall call, const args::Values&) {
    if (call.window != "main") return reject(call.reply, "This window can't read what was heard.");
    reply_record(call.reply, history::heard_views(app.get<History>()));
}

void get_history_disk_warning(App& app, platform::CommandCall call, const args::Values&) {
    reply_optional_text(call.reply, history::disk_warning(app));
}

// History's size limit changed under the setting `key`: the rows it kept are
// saved and shown, and the setting with them.
void after_history_limit(App& app, std::string_view key) {
    // Call this after the new limit is set in History, since the file is written from the rows as
    // they are then. The reply is left to the caller.
    history::save(app);
    emit_history_changed(app);
    app.get<Surfaces>().refresh_tray_menu(app);  // a smaller size drops rows the tray may list
    save_settings(app, key);
}

void set_history_size(App& app, platform::CommandCall call, const args::Values& values) {
    // set_limit answers the size it stored. That value, not the one asked for, is logged and sent
    // back, so the page can show what is in force.
    uint32_t stored = history::set_limit(app.get<History>(), values.u32("size"));
    ZLOG_INFO(LOG, "settings: history size = {}", stored);
    after_history_limit(app, "history_size");
    reply_json(call.reply, nlohmann::json(stored));
}

void set_history_unlimited(App& app, platform::CommandCall call, const args::Values& values) {
    bool unlimited = values.boolean("unlimited");
    ZLOG_INFO(LOG, "settings: history unlimited = {}", unlimited);
    history::set_unlimited(app.get<History>(), unlimited);
    after_history_limit(app, "history_unlimited");
    reply_null(call.reply);
}

void set_persist_history(App& app, platform::CommandCall call, const args::Values& values) {
    bool enabled = values.boolean("enabled");
    bool previous;
    {
        // The switch is flipped under SAVE_LOCK, so code holding that lock doesn't see it change
        // halfway. The block ends before the calls below that save the settings and save or delete
        // the file, so none of them runs with the lock still held from here. The old value is kept
        // only for the log line.
        std::lock_guard lock(history::SAVE_LOCK);
        previous = app.get<PersistHistory>().enabled.exchange(enabled);
    }
    // The setting and the file can fail separately. Each failure gets its own variable, and a
    // setting that wasn't saved doesn't stop the file from being written or removed.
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
    // Both members start as null, so the page finds both in every reply and can read null as
    // nothing to report.
    nlohmann::ordered_json reply = {{"setting_not_saved", nullptr}, {"file_not_removed", nullptr}};
    if (setting_not_saved) reply["setting_not_saved"] = *setting_not_saved;
    if (file_not_removed) reply["file_not_removed"] = *file_not_removed;
    // The reply keeps its fields in their written order.
    call.reply.resolve_json(reply.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void set_history_entry_name(App& app, platform::CommandCall call, const args::Values& values) {
    std::string id = values.text("id"), name = values.text("name");
    // id and name are copied into the work, while app is held by reference. An empty `done` means
    // the task failed; a row that wasn't found is a normal result and comes back inside the reply.
    auto done = app.tasks->run_blocking([&app, id, name] {
        using Kind = history::RenameOutcome::Kind;
        auto outcome = history::rename_row(app.get<History>(), id, name);
        // Only this word reaches the log, never the name or the row's id, since a name is the
        // user's own text.
        const char* word = outcome.kind == Kind::NotFound         ? "no such row"
                           : outcome.kind == Kind::NotATranscript ? "not a transcript"
                           : outcome.name                         ? "named"
                                                                  : "name removed";
        ZLOG_INFO(LOG, "set_history_entry_name: {}", word);
        // `found` is true only for a row that was really renamed. A missing `name` beside it means
        // the name was removed, and `not_saved` appears only when the file could not be written,
        // the new name then living in memory alone. Removing a name while the disk refuses gives
        // found and not_saved, without name.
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

// Nothing in History changes. A rejection means the work stopped somewhere
// unknown, so it claims nothing about what was or was not written.
void save_history_as_notes(App& app, platform::CommandCall call, const args::Values& values) {
    // The ids and the flag are copied into the closure, so the work doesn't depend on `values`.
    // The report is turned into JSON inside the task too, which leaves only the reply to do here.
    auto done = app.tasks->run_blocking([&app, ids = values.text_list("ids"), together = values.boolean("together")] {
        return history::to_json(history::save_history_as_notes(app, ids, together));
    });
    if (!done) {
        ZLOG_WARN(LOG, "{}: the blocking task failed ({})", call.name, tasks::describe(done.error()));
        return reject(call.reply, COULD_NOT_FINISH);
    }
    reply_record(call.reply, *done);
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

// A statistics setting kept in the state, then saved under `key`.
template <class T>
void store_stats_setting(App& app, T StatsState::* field, T value, std::string_view key) {
    // The lock covers just the assignment and is released before the settings are saved. T is
    // deduced from both the field and the value, so the two must have exactly the same type or the
    // call won't compile.
    Guarded(app.get<StatsState>()).with([&](StatsState& s) { s.*field = value; });
    save_settings(app, key);
}

void set_stats_enabled(App& app, platform::CommandCall call, const args::Values& values) {
    bool enabled = values.boolean("enabled");
    store_stats_setting(app, &StatsState::enabled, enabled, "stats_enabled");
    ZLOG_INFO(LOG, "stats: collection enabled = {}", enabled);
    reply_null(call.reply);
}

void set_typing_baseline_wpm(App& app, platform::CommandCall call, const args::Values& values) {
    // Values outside 20 to 200 are pulled to the nearer end instead of being refused: 5 is stored
    // as 20 and 350 as 200. The reply is null, so the page isn't told that its number was changed.
    uint32_t wpm = std::clamp<uint32_t>(values.u32("wpm"), 20, 200);
    store_stats_setting(app, &StatsState::typing_baseline_wpm, wpm, "typing_baseline_wpm");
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

// ---- recordings ----

using platform::Framework;

void set_save_recordings(App& app, platform::CommandCall call, const args::Values& values) {
    bool enabled = values.boolean("enabled");
    // The switch works from this moment, before the settings are written. If that save fails, the
    // page still gets null here and the failure shows in the settings banner.
    app.get<Recordings>().saving.store(enabled);
    ZLOG_INFO(LOG, "settings: save_recordings = {}", enabled);
    save_settings(app, "save_recordings");
    reply_null(call.reply);
}

void get_recordings_usage(App& app, platform::CommandCall call, const args::Values&) {
    using J = nlohmann::ordered_json;
    auto& rec = app.get<Recordings>();
    // Every part starts as null, so a part that could not be read stays distinct from one that is
    // really zero. Without a data folder, usage, old_notes and transcripts all stay null, but
    // enabled and writer_alive are still answered.
    J reply = {{"enabled", rec.saving.load()}, {"usage", nullptr}, {"writer_alive", false},
               {"old_notes", nullptr}, {"transcripts", nullptr}};
    if (auto data = lib::data_dir(app.platform.system)) {
        auto listed = recordings::list_store(app.platform.files, *data / "recordings" / "history");
        // Only an unreadable store leaves `usage` null. A listing that is readable but holds no
        // list of clips falls through to a usage of zeros.
        if (!std::holds_alternative<recordings::StoreUnreadable>(listed)) {
            recordings::Usage usage;
            // A dictation is a session with a clip on disk, or a clip no row names with its session.
            // The rows' own strings are looked at under the lock, not copied: a History of
            // thousands of recorded rows is read whole for every answer.
            std::size_t dictations = 0;
            if (auto* clips = std::get_if<std::vector<recordings::ClipInfo>>(&listed)) {
                auto& h = app.get<History>();
                std::lock_guard lock(h.mu);
                // Keys and values are views into the rows' strings, so they are good only while
                // h.mu is held. The map and the set below are declared after the lock and are
                // therefore destroyed before it is released. Keep them inside this block.
                std::unordered_map<std::string_view, std::string_view> session_of;
                session_of.reserve(h.rows.size());
                for (const auto& row : h.rows)
                    if (row->audio && row->session) session_of.insert_or_assign(*row->audio, *row->session);
                std::unordered_set<std::string_view> sessions;
                // With clips A and B in session s1 and clip C named by no row, the loop leaves
                // count at 3, sessions at {s1} and dictations at 1. Adding the one session
                // afterwards gives 2 dictations. A row without a session isn't in the map, so its
                // clip counts alone like C.
                for (const auto& clip : *clips) {
                    usage.bytes = recordings::saturating_add(usage.bytes, clip.bytes);
                    ++usage.count;
                    if (auto it = session_of.find(clip.id); it != session_of.end()) sessions.insert(it->second);
                    else ++dictations;  // the listing names each clip once
                }
                dictations += sessions.size();
            }
            reply["usage"] = J{{"bytes", usage.bytes}, {"count", usage.count}, {"dictations", dictations}};
        }
        if (auto notes = recordings::store_usage(app.platform.files, *data))
            reply["old_notes"] = J{{"bytes", notes->bytes}, {"count", notes->count}};
        // The bytes are the size of the file on disk, while the count is the rows in memory. The
        // two come from different places and needn't describe the same set of rows.
        if (auto len = recordings::plain_file_len(app.platform.files, *data / std::string(history::FILE_NAME))) {
            auto& h = app.get<History>();
            std::lock_guard lock(h.mu);
            reply["transcripts"] = J{{"bytes", *len}, {"count", h.rows.size()}};
        }
    }
    // The pointer is read under writer_mu, and the null test must come before writer_dead is
    // looked at. This runs outside the data folder block so that it is answered either way.
    reply["writer_alive"] =
        Guarded(rec, rec.writer_mu).with([](auto& r) { return r.writer != nullptr && !r.writer_dead.load(); });
    reply_record(call.reply, reply);
}

void get_history_recordings(App& app, platform::CommandCall call, const args::Values&) {
    auto dir = recordings::store_dir(app);
    // Null tells the page that the recordings could not be listed, because the folder is unknown
    // or unreadable. A store with nothing in it answers [] instead.
    if (!dir) return reply_null(call.reply);
    auto listed = recordings::list_store(app.platform.files, *dir);
    if (std::holds_alternative<recordings::StoreUnreadable>(listed)) return reply_null(call.reply);
    // Written straight out, as a tree of thousands of small records costs more
    // than the walk of the folder. A listed id holds only digits, a to f and
    // one hyphen, so it needs no escaping.
    std::string text = "[";
    if (auto* clips = std::get_if<std::vector<recordings::ClipInfo>>(&listed)) {
        // The 2 is for the brackets. The fixed text of one record with its comma takes 48
        // characters, so 96 leaves another 48 for the id and the three numbers. It is only an
        // estimate: longer records make the string grow.
        text.reserve(2 + clips->size() * 96);
        for (const auto& c : *clips) {
            // A size above 1 means something already follows the opening bracket, so each record
            // but the first gets a comma before it.
            if (text.size() > 1) text += ',';
            // Doubled braces print as single ones in fmt, and the plain {} pairs take the four
            // values in order.
            fmt::format_to(std::back_inserter(text), R"({{"id":"{}","bytes":{},"duration_ms":{},"created_ms":{}}})", c.id,
                           c.bytes, c.duration_ms, c.created_ms);
        }
    }
    text += ']';
    call.reply.resolve_json(std::move(text));
}

void delete_history_recording(App& app, platform::CommandCall call, const args::Values& values) {
    const std::string& id = values.text("clipId");
    // The id comes from the page, so its form is checked before it is used to remove anything. A
    // malformed one is rejected without touching the disk.
    if (auto checked = recordings::check_clip_id(id); !checked) return reject(call.reply, checked.error().message);
    std::vector<std::string> lines;
    // An unknown folder becomes a line in the same list as the failures of remove_clip, so both
    // reach the page in the same way.
    if (auto dir = recordings::store_dir(app))
        lines = recordings::remove_clip(app.platform.files, *dir, id).failures;
    else
        lines.push_back(std::string(recordings::LABEL) + ": " + std::string(recordings::UNKNOWN_FOLDER));
    // Null means the recording is gone. Failures are sent as a resolved text, not a rejection, and
    // the change event goes out only when there are none.
    if (lines.empty()) {
        emit_history_changed(app);
        return reply_null(call.reply);
    }
    ZLOG_WARN(LOG, "recordings: delete left audio on disk — {}", history::count_phrase(lines.size()));
    reply_text(call.reply, lib::join_messages(lines));
}

// The clip's bytes for the page's player; the cap bounds what is held in memory.
Outcome<std::string> read_clip(App& app, const std::filesystem::path& path) {
    auto& files = app.platform.files;
    // The size is looked up first so that an oversized clip is refused before it is loaded. If the
    // lookup fails for a reason other than a missing file, the code goes on and lets read_file
    // decide.
    auto id = files.identity(path);
    if (!id && (id.error().code == platform::fs_code::NOT_FOUND || id.error().code == platform::fs_code::PATH_NOT_FOUND)) {
        ZLOG_WARN(LOG, "recordings: could not open a clip for playback ({})", id.error().what);
        return fail("not_found", std::string(recordings::RECORDING_GONE));
    }
    // A clip of exactly PLAYBACK_LIMIT bytes is still played; only a larger one is refused.
    if (id && id->size > recordings::PLAYBACK_LIMIT)
        return fail("too_large", std::string(recordings::PLAYBACK_TOO_LARGE));
    auto bytes = files.read_file(path);
    if (!bytes) {
        // The clip can be deleted between the lookup and the read, so a missing file is recognised
        // here as well and gets the same answer as above.
        if (bytes.error().code == platform::fs_code::NOT_FOUND || bytes.error().code == platform::fs_code::PATH_NOT_FOUND) {
            ZLOG_WARN(LOG, "recordings: could not open a clip for playback ({})", bytes.error().what);
            return fail("not_found", std::string(recordings::RECORDING_GONE));
        }
        ZLOG_WARN(LOG, "recordings: could not read a clip for playback ({})", bytes.error().what);
        return fail("io", std::string(recordings::PLAYBACK_FAILED));
    }
    // The file may have grown since its size was read.
    if (bytes->size() > recordings::PLAYBACK_LIMIT)
        return fail("too_large", std::string(recordings::PLAYBACK_TOO_LARGE));
    return std::move(*bytes);
}

void read_recording(App& app, platform::CommandCall call, const args::Values& values) {
    auto path = recordings::clip_path_for_read(app, values.text("clipId"));
    if (!path) return reject(call.reply, path.error().message);
    // Two results are nested here: the outer one says whether the task ran, the inner one is
    // read_clip's own. Test the outer one first, since the inner one doesn't exist when the task
    // failed.
    auto done = app.tasks->run_blocking([&app, p = *path] { return read_clip(app, p); });
    if (!done) {
        ZLOG_WARN(LOG, "recordings: the playback read task failed ({})", tasks::describe(done.error()));
        return reject(call.reply, recordings::PLAYBACK_FAILED);
    }
    // The whole error is handed on, including its code, such as not_found or too_large, not just
    // the sentence.
    if (!*done) return reject(call.reply, done->error());
    // The bytes are copied from the string into a vector, so the clip is in memory twice for a
    // moment, each copy no larger than PLAYBACK_LIMIT.
    call.reply.resolve_bytes(std::vector<uint8_t>(done->value().begin(), done->value().end()));
}

void export_recording(App& app, platform::CommandCall call, const args::Values& values) {
    const std::string& id = values.text("clipId");
    // The clip is resolved before the dialog opens, so the user isn't asked for a place to save a
    // recording that would be refused.
    auto path = recordings::clip_path_for_read(app, id);
    if (!path) return reject(call.reply, path.error().message);
    Framework::SaveAsRequest request{"WAV audio", "wav", "zelmapp-" + id + ".wav"};
    auto chosen = app.tasks->run_blocking([&app, request] { return app.platform.framework.save_as(request); });
    if (!chosen || !*chosen) {
        std::string why = !chosen ? std::string(tasks::describe(chosen.error())) : chosen->error().code;
        ZLOG_WARN(LOG, "recordings: the save dialog task failed ({})", why);
        return reject(call.reply, recordings::EXPORT_FAILED);
    }
    const auto& choice = chosen->value();
    // Closing the dialog is a choice, not a failure: the page gets null and nothing is written or
    // logged.
    if (choice.kind == Framework::SaveAsChoice::Kind::Cancelled) return reply_null(call.reply);
    if (choice.kind == Framework::SaveAsChoice::Kind::NotAPath || choice.path.empty()) {
        ZLOG_WARN(LOG, "recordings: the chosen save path would not resolve ({})", "not a file path");
        return reject(call.reply, recordings::EXPORT_FAILED);
    }
    // The clip is read completely before the chosen file is touched, so an unreadable clip leaves
    // an existing file there as it was. PLAYBACK_LIMIT doesn't apply to an export; the whole clip
    // is held in memory whatever its size.
    auto copied = app.tasks->run_blocking([&app, from = *path, to = choice.path]() -> platform::FsStatus {
        auto bytes = app.platform.files.read_file(from);
        if (!bytes) return std::unexpected(bytes.error());
        return app.platform.files.write_file(to, *bytes, false);
    });
    if (!copied || !*copied) {
        std::string why = !copied ? std::string(tasks::describe(copied.error())) : copied->error().what;
        ZLOG_WARN(LOG, "recordings: exporting {} failed ({})", redact::tag(id), why);
        return reject(call.reply, recordings::EXPORT_FAILED);
    }
    ZLOG_INFO(LOG, "recordings: exported {}", redact::tag(id));
    reply_text(call.reply, choice.path);
}

void open_recordings_dir(App& app, platform::CommandCall call, const args::Values&) {
    auto data = lib::data_dir(app.platform.system);
    if (!data) return reject(call.reply, recordings::NO_DATA_FOLDER);
    // This is the parent of the `history` folder that get_recordings_usage lists. It is created if
    // needed, so there is something to open before the first recording. The result of creating it
    // is ignored, and the opening decides the reply.
    std::filesystem::path dir = *data / "recordings";
    (void)app.platform.files.create_dirs(dir);
    if (auto opened = open_folder(app, dir); !opened) return reject(call.reply, opened.error().message);
    reply_null(call.reply);
}

// ---- bulk deletion and the clean-up preview ----

template <class Work>
void run_bulk(App& app, platform::CommandCall& call, Work work) {
    // `work` must return something history_bulk::to_json takes. Rows that could not be deleted are
    // part of the report and reach the page as a normal answer; a rejection means only that the
    // task failed, so TASK_FAILED makes no claim about what was deleted.
    auto done = app.tasks->run_blocking(std::move(work));
    if (!done) {
        ZLOG_WARN(LOG, "{}: the blocking task failed ({})", call.name, tasks::describe(done.error()));
        return reject(call.reply, history_bulk::TASK_FAILED);
    }
    reply_record(call.reply, history_bulk::to_json(*done));
}

void delete_history_entries(App& app, platform::CommandCall call, const args::Values& values) {
    run_bulk(app, call, [&app, ids = values.text_list("ids")] { return history_bulk::delete_history_entries(app, ids); });
}

void delete_selected_recordings(App& app, platform::CommandCall call, const args::Values& values) {
    run_bulk(app, call,
             [&app, ids = values.text_list("ids")] { return history_bulk::delete_selected_recordings(app, ids); });
}

// The command table uses this as the check of the `scope` argument. It keeps only the error and
// throws the decoded scope away, so preview_recordings_cleanup decodes the record again for
// itself. Sharing decode_scope keeps the two in agreement.
args::Read<void> check_scope(const nlohmann::json& value) {
    auto scope = history_bulk::decode_scope(value);
    if (!scope) return std::unexpected(std::move(scope).error());
    return {};
}

void preview_recordings_cleanup(App& app, platform::CommandCall call, const args::Values& values) {
    auto scope = history_bulk::decode_scope(values.record("scope"));
    if (!scope) return reject(call.reply, scope.error().message);
    // A planner that refuses still completes its task: its reason is part of the preview and is
    // sent as a normal reply. Only a failed task is rejected.
    auto done = app.tasks->run_blocking([&app, s = *scope] { return history_bulk::preview_recordings_cleanup(app, s); });
    if (!done) {
        ZLOG_WARN(LOG, "{}: the blocking task failed ({})", call.name, tasks::describe(done.error()));
        return reject(call.reply, COULD_NOT_FINISH);
    }
    reply_record(call.reply, history_bulk::to_json(*done));
}

// ---- the history file in the file manager ----

void reveal_history_file(App& app, platform::CommandCall call, const args::Values&) {
    auto path = history::file_path(app);
    if (!path) return reject(call.reply, "could not resolve data dir");
    // Only a definite Missing stops here. If the kind can't be read, the file manager is tried
    // anyway. The page tells the outcomes apart by the words missing, file and folder.
    if (auto kind = app.platform.files.kind_of(*path); kind && *kind == platform::EntryKind::Missing)
        return reply_static_text(call.reply, "missing");
    if (app.platform.framework.reveal_in_file_manager(path->string())) {
        ZLOG_INFO(LOG, "revealed in file manager: {}", history::FILE_NAME);
        return reply_static_text(call.reply, "file");
    }
    // This file manager cannot select one file: open its folder instead.
    auto opened = open_folder(app, path->parent_path());
    if (!opened) return reject(call.reply, "could not open file manager: " + opened.error().code);
    ZLOG_INFO(LOG, "revealed in file manager: {} (its folder)", history::FILE_NAME);
    reply_static_text(call.reply, "folder");
}

// ---- the statistics card ----

void save_stats_card(App& app, platform::CommandCall call, const args::Values& values) {
    // The picture is decoded before the dialog opens, so bad data is rejected without asking the
    // user for a file name.
    auto png = base::base64_decode(values.text("pngBase64"));
    if (!png) return reject(call.reply, "decode failed: " + png.error().message);
    Framework::SaveAsRequest request{"PNG image", "png", "zelmapp-stats.png"};
    auto chosen = app.tasks->run_blocking([&app, request] { return app.platform.framework.save_as(request); });
    if (!chosen) return reject(call.reply, "dialog task failed: " + std::string(tasks::describe(chosen.error())));
    if (!*chosen) return reject(call.reply, "dialog task failed: " + chosen->error().code);
    const auto& choice = chosen->value();
    if (choice.kind == Framework::SaveAsChoice::Kind::Cancelled) {
        ZLOG_INFO(LOG, "stats card save cancelled by user");
        return reply_null(call.reply);
    }
    if (choice.kind == Framework::SaveAsChoice::Kind::NotAPath || choice.path.empty())
        return reject(call.reply, "invalid save path: the chosen location is not a file path");
    std::filesystem::path to = choice.path;
    // The decoded bytes are moved into the work, so `png` must not be used after this point.
    auto written = app.tasks->run_blocking([&app, to, bytes = std::move(*png)] {
        return app.platform.files.write_file(to, bytes, false);
    });
    if (!written) return reject(call.reply, "write failed: " + std::string(tasks::describe(written.error())));
    if (!*written) return reject(call.reply, "write failed: " + written->error().what);
    std::string name = to.filename().string();
    // This name is only for the log line. An empty or non-UTF-8 name is replaced by a fixed one,
    // while the reply still carries the full chosen path.
    if (name.empty() || !utf8::valid(name)) name = "stats-card";
    ZLOG_INFO(LOG, "stats card saved as {}", redact::tag(name));
    reply_text(call.reply, choice.path);
}

// ---- a prompt around chosen rows ----

// Only the main window may hand History's words to a prompt. The words come
// before the prompt: no words is NoWords even when the prompt is gone. No
// word of the rows or of the rendered text is logged.
void render_history_prompt(App& app, platform::CommandCall call, const args::Values& values) {
    if (call.window != "main") {
        ZLOG_WARN("zelmapp_lib::commands", "history ai: refused a request from a window that may not use it");
        return reject(call.reply, "This window can't use AI on History.");
    }
    using prompts::HistoryPromptError;
    auto refuse = [&](HistoryPromptError e) { reject(call.reply, prompts::history_prompt_sentence(e)); };

    const prompts::Content library = prompts::copy_content(app.get<PromptStore>());
    // One snapshot serves both the filter and the assembly below, so a row deleted meanwhile can't
    // make the two disagree.
    const auto rows = history::note_rows(history::snapshot_entries(app.get<History>()));

    const auto& asked = values.text_list("ids");
    if (asked.empty()) return refuse(HistoryPromptError::NoWords);
    std::unordered_set<std::string> untyped;
    for (const auto& row : rows)
        if (row.unheard) untyped.insert(row.id);
    std::vector<std::string> ids;
    // The asked order is kept. An id that matches no row isn't in `untyped`, so it passes through
    // to assemble_notes instead of being dropped unnoticed here.
    for (const auto& id : asked)
        if (!untyped.contains(id)) ids.push_back(id);
    // Unheard rows are dropped silently as long as another id remains. Asking for a and b with b
    // unheard goes on with a alone; asking for b alone is refused as UntypedOnly.
    if (ids.empty()) return refuse(HistoryPromptError::UntypedOnly);

    auto assembled = history::assemble_notes(rows, ids, true);
    // One row left out refuses the whole request, so the user never gets a prompt built from only
    // part of the rows chosen.
    if (assembled.left_out > 0) return refuse(HistoryPromptError::RowsGone);
    // Only the first note goes into the prompt, so the list must be known not to be empty before
    // front() is read. Trimming is just for the test; the body is rendered with its blanks as they
    // are.
    if (assembled.notes.empty() || utf8::trim(assembled.notes.front().body).empty())
        return refuse(HistoryPromptError::NoWords);

    auto rendered =
        prompts::render_prompt(library, values.optional_text("promptId"), assembled.notes.front().body, std::nullopt);
    if (!rendered) return reject(call.reply, prompts::error_sentence(prompts::PromptErrorKind::NotFound));
    if (rendered->text.empty()) return refuse(HistoryPromptError::NoWords);
    call.reply.resolve_json(nlohmann::ordered_json{{"name", rendered->name}, {"text", rendered->text}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Each entry joins the name the page calls, its handler and its arguments. The keys and types must
// match what the handler reads from `values`, as with clipId. Each handler that calls
// run_blocking, directly or through run_bulk, is entered as background_blocking; keep to that when
// a handler starts or stops using it.
constexpr CommandEntry ENTRIES[] = {
    immediate("get_history", get_history),
    immediate("get_history_heard", get_history_heard),
    immediate("delete_history_entry", delete_history_entry, text("id")),
    background_blocking("delete_history_entries", delete_history_entries, text_list("ids")),
    // Runs on a worker: it may wait a moment for a clip being written.
    background("clear_history", clear_history),
    background_blocking("set_history_entry_name", set_history_entry_name, text("id"), text("name")),
    background_blocking("save_history_as_notes", save_history_as_notes, text_list("ids"), boolean("together")),
    immediate("render_history_prompt", render_history_prompt, text_list("ids"), optional_text("promptId")),
    immediate("set_history_size", set_history_size, u32("size")),
    immediate("set_history_unlimited", set_history_unlimited, boolean("unlimited")),
    immediate("set_persist_history", set_persist_history, boolean("enabled")),
    immediate("reveal_history_file", reveal_history_file),
    immediate("get_history_disk_warning", get_history_disk_warning),
    immediate("set_save_recordings", set_save_recordings, boolean("enabled")),
    immediate("get_recordings_usage", get_recordings_usage),
    immediate("get_history_recordings", get_history_recordings),
    immediate("delete_history_recording", delete_history_recording, text("clipId")),
    background_blocking("delete_selected_recordings", delete_selected_recordings, text_list("ids")),
    background_blocking("preview_recordings_cleanup", preview_recordings_cleanup, record("scope", check_scope)),
    immediate("open_recordings_dir", open_recordings_dir),
    background_blocking("export_recording", export_recording, text("clipId")),
    background_blocking("read_recording", read_recording, text("clipId")),
    immediate("get_stats", get_stats),
    immediate("set_stats_enabled", set_stats_enabled, boolean("enabled")),
    immediate("set_typing_baseline_wpm", set_typing_baseline_wpm, u32("wpm")),
    immediate("reset_stats", reset_stats),
    immediate("acknowledge_milestone", acknowledge_milestone, u64("milestone")),
    background_blocking("save_stats_card", save_stats_card, text("pngBase64")),
};

}  // namespace

// The span points into ENTRIES, which has static storage, so callers may keep it for the life of
// the program.
std::span<const CommandEntry> history_commands() { return ENTRIES; }

}  // namespace zelmapp::commands
