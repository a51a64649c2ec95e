// Page commands of speech recognition: models, downloads, language and the
// live-caption model.
#include <filesystem>

#include "recognition/download.h"
#include "recognition/download_slot.h"
#include "recognition/language.h"
#include "recognition/model_list.h"
#include "recognition/models.h"
#include "recognition/open_folder.h"
#include "recognition/preview_download.h"
#include "recognition/transcribe.h"
#include "settings/document.h"
#include "settings/save.h"
#include "settings/state.h"
#include "shell/command_table.h"
#include "shell/commands.h"
#include "shell/diag.h"
#include "shell/log_names.h"

namespace zelmapp::commands {

namespace fs = std::filesystem;
constexpr std::string_view LOG = "zelmapp_lib::commands";

// Removes one file; one already gone counts as removed.
std::vector<std::string> delete_model_inner(platform::Files& files, const fs::path& path, std::string_view label) {
    // The result is a list of failures, empty on success, so that a caller can append the results
    // of several files and report them together.
    auto removed = files.remove_file(path);
    if (removed || removed.error().code == platform::fs_code::NOT_FOUND ||
        removed.error().code == platform::fs_code::PATH_NOT_FOUND)
        return {};
    return {fmt::format("{}: {}", label, removed.error().what)};
}

namespace {

using args::key::boolean;
using args::key::optional_text;
using args::key::text;

template <class T>
nlohmann::json array_of(const std::vector<T>& rows) {
    // Starting from an explicit array makes an empty list reach the page as [], since a
    // default-constructed json value would be null.
    nlohmann::json out = nlohmann::json::array();
    for (const auto& r : rows) out.push_back(nlohmann::json(to_json(r)));
    return out;
}

void list_models(App& app, platform::CommandCall call, const args::Values&) {
    reply_json(call.reply, array_of(models::list_models(app)));
}

void list_model_catalog(App& app, platform::CommandCall call, const args::Values&) {
    reply_json(call.reply, array_of(models::list_model_catalog(app)));
}

void download_model(App& app, platform::CommandCall call, const args::Values& values) {
    auto started = models::download_model(app, values.text("id"));
    // A failure goes back as a JSON object built from the error, not as the plain message that
    // set_model and delete_model send.
    if (!started) return reject_object(call.reply, models::to_json(started.error()));
    reply_null(call.reply);
}

void model_download_in_progress(App&, platform::CommandCall call, const args::Values&) {
    if (auto id = models::download_in_progress()) return reply_json(call.reply, nlohmann::json(*id));
    reply_null(call.reply);
}

void open_models_dir(App& app, platform::CommandCall call, const args::Values&) {
    // The callback supplies the step that opens the folder, while open_models_dir chooses the
    // folder and the text shown for it.
    auto opened = models::open_models_dir(app, [&app](const fs::path& folder, std::string_view shown) {
        return models::open_in_file_manager(app, folder, shown);
    });
    if (!opened) return reject(call.reply, opened.error().message);
    reply_null(call.reply);
}

void check_model_memory(App& app, platform::CommandCall call, const args::Values& values) {
    reply_json(call.reply, nlohmann::json(to_json(models::check_model_memory(app, values.optional_text("model")))));
}

void get_model_status(App& app, platform::CommandCall call, const args::Values&) {
    // Null stands for two cases, a transcriber not set up yet and one without a status, and the
    // page cannot tell them apart. The contains check comes first so that get is called only for a
    // transcriber that exists.
    if (!app.state.contains<transcribe::Transcriber>()) return reply_null(call.reply);
    auto status = transcribe::model_status(app.get<transcribe::Transcriber>());
    if (!status) return reply_null(call.reply);
    reply_json(call.reply, nlohmann::json(to_json(*status)));
}

void set_model(App& app, platform::CommandCall call, const args::Values& values) {
    const auto& model = values.optional_text("model");
    // A stored id must be usable as a file name, or the status would name a
    // file while the built-in model runs.
    if (model) {
        if (auto checked = models::validate_model_id(*model); !checked) return reject(call.reply, checked.error().message);
    }
    // Checked before the selection changes, so this refusal leaves the stored model and the
    // settings as they were.
    if (!app.state.contains<transcribe::Transcriber>()) return reject(call.reply, "the speech model is not set up yet");
    {
        // The inner block releases the lock before the settings are saved and the model is
        // reloaded, so neither step runs with the selection locked.
        auto& selection = app.get<ModelSelection>();
        std::lock_guard lock(selection.mu);
        selection.model = model;
    }
    (void)settings::save_and_notify(app);
    auto path = models::resolve_model_path(app, model);
    // The choice is stored and saved by now. If the reload fails, the page gets the error, and
    // nothing in this command puts the earlier model back.
    auto reloaded = transcribe::reload_model(app, app.get<transcribe::Transcriber>(), path);
    if (!reloaded) return reject(call.reply, reloaded.error().message);
    ZLOG_INFO(LOG, "settings: active model set to {}", model ? *model : std::string("the built-in model"));
    reply_null(call.reply);
}

// Works in a fixed order: check the name, drop the selection if it names this model, move the
// transcriber off it, and only then touch the disk. Disk failures are collected, not returned at
// the first one, so the page hears of each path that is left.
void delete_model(App& app, platform::CommandCall call, const args::Values& values) {
    const std::string& filename = values.text("filename");
    // The name is validated before it is joined to the models folder, because the joined path is
    // what gets removed.
    if (auto checked = models::validate_model_id(filename); !checked) return reject(call.reply, checked.error().message);
    auto folder = settings::models_dir(app);
    if (!folder) return reject(call.reply, "could not resolve models dir");
    fs::path path = *folder / filename;
    bool was_in_use = false;
    {
        auto& selection = app.get<ModelSelection>();
        std::lock_guard lock(selection.mu);
        // An empty selection equals no name, so deleting a model while the built-in one is chosen
        // leaves was_in_use false and skips the reload.
        if (selection.model == filename) {
            selection.model.reset();
            was_in_use = true;
        }
    }
    if (was_in_use) {
        (void)settings::save_and_notify(app);
        if (app.state.contains<transcribe::Transcriber>()) {
            // Passing no path takes the transcriber off this model before its files go. If that
            // fails, the command stops here with the files still on disk, though the selection has
            // already been cleared and saved.
            auto reloaded = transcribe::reload_model(app, app.get<transcribe::Transcriber>(), std::nullopt);
            if (!reloaded) return reject(call.reply, reloaded.error().message);
        }
    }
    auto& files = app.platform.files;
    std::vector<std::string> failures;
    auto kind = files.kind_of(path);
    // A path whose kind cannot be read is handled like a single file. If it is simply gone,
    // delete_model_inner counts it as removed and the command succeeds.
    if (kind && *kind == platform::EntryKind::Directory) {
        auto entry = models::find_entry(app, filename);
        if (entry && !entry->files.empty()) {
            // Only the files that the entry lists are removed, so anything else in the folder is
            // left alone.
            for (const auto& file : entry->files) {
                // Listed names get the same check as the page's, since they too are joined to a
                // path and deleted. A refused name is recorded and the loop goes on.
                if (auto ok = models::validate_model_id(file.name); !ok) {
                    failures.push_back(fmt::format("{}: {}", file.name, ok.error().message));
                    continue;
                }
                auto more = delete_model_inner(files, path / file.name, file.name);
                failures.insert(failures.end(), more.begin(), more.end());
            }
            // Tried even when a file above could not be removed, so one stuck file can add two
            // failures: its own and the folder's.
            if (auto removed = files.remove_dir(path); !removed)
                failures.push_back(fmt::format("{}: the model's folder still holds other files ({})", filename,
                                               removed.error().what));
        } else {
            // Without a list there is no telling which files belong to the model, so nothing in
            // the folder is touched.
            failures.push_back(
                fmt::format("{}: a folder the model list does not describe; remove it by hand", filename));
        }
    } else {
        failures = delete_model_inner(files, path, filename);
    }
    if (!failures.empty()) {
        // The log gets only the number of failures; the names and reasons go to the page in the
        // rejection.
        ZLOG_WARN(LOG, "model delete: disk_removal_failed ({} path(s) left)", failures.size());
        std::string joined;
        // The separator goes in front of each part but the first: "a: x" and "b: y" become "a: x;
        // b: y".
        for (const auto& f : failures) joined += (joined.empty() ? "" : "; ") + f;
        return reject(call.reply, joined);
    }
    ZLOG_INFO(LOG, "model deleted (was in use: {})", was_in_use);
    reply_null(call.reply);
}

void set_language(App& app, platform::CommandCall call, const args::Values& values) {
    const std::string& wanted = values.text("language");
    // A copy that outlives the lock, so the log line at the end does not read the shared state
    // again.
    std::string stored;
    {
        auto& state = app.get<LanguageState>();
        std::lock_guard lock(state.mu);
        if (language::is_auto(wanted)) {
            stored = "auto";
        } else if (auto code = language::is_known_language(wanted)) {
            // What is stored is the code that the lookup returns, not the text the page sent.
            stored = *code;
        } else {
            // Returns before either field is written, so an unknown language leaves the earlier
            // choice in force and nothing is saved.
            return reject(call.reply, "That language is not one ZelmApp can dictate in.");
        }
        state.language = stored;
        // Set for a fixed language as well as for "auto", so choosing one language does not turn
        // it off.
        state.multilingual = true;
    }
    (void)settings::save_and_notify(app);
    ZLOG_INFO(LOG, "settings: dictation language set to {}", stored);
    reply_null(call.reply);
}

void get_preview_model_state(App& app, platform::CommandCall call, const args::Values&) {
    // Written as is, so the keys keep their order; the view holds no text.
    call.reply.resolve_json(preview_download::to_json(preview_download::get_preview_model_state(app)).dump());
}

void download_preview_model(App& app, platform::CommandCall call, const args::Values&) {
    auto started = preview_download::download_preview_model(app);
    if (!started) return reject_object(call.reply, models::to_json(started.error()));
    reply_null(call.reply);
}

void cancel_preview_model_download(App& app, platform::CommandCall call, const args::Values&) {
    // The reply is null whatever the cancel finds, so the page cannot learn from it whether a
    // download was running.
    preview_download::cancel_preview_model_download(app);
    reply_null(call.reply);
}

void remove_preview_model(App& app, platform::CommandCall call, const args::Values&) {
    auto removed = preview_download::remove_preview_model(app);
    if (!removed) return reject(call.reply, removed.error().message);
    reply_null(call.reply);
}

void set_show_live_preview(App& app, platform::CommandCall call, const args::Values& values) {
    set_show_live_preview_inner(app, values.boolean("enabled"));
    reply_null(call.reply);
}

// The key given after a handler must match what the handler reads from its values, in name and in
// kind: set_model is listed with optional_text("model") and asks for just that. open_models_dir is
// the one entry registered as background_blocking; the rest are immediate.
constexpr CommandEntry ENTRIES[] = {
    immediate("list_models", list_models),
    immediate("list_model_catalog", list_model_catalog),
    immediate("download_model", download_model, text("id")),
    immediate("model_download_in_progress", model_download_in_progress),
    immediate("delete_model", delete_model, text("filename")),
    background_blocking("open_models_dir", open_models_dir),
    immediate("set_model", set_model, optional_text("model")),
    immediate("get_model_status", get_model_status),
    immediate("check_model_memory", check_model_memory, optional_text("model")),
    immediate("set_language", set_language, text("language")),
    immediate("get_preview_model_state", get_preview_model_state),
    immediate("download_preview_model", download_preview_model),
    immediate("cancel_preview_model_download", cancel_preview_model_download),
    immediate("remove_preview_model", remove_preview_model),
    immediate("set_show_live_preview", set_show_live_preview, boolean("enabled")),
};

}  // namespace

// The span points into an array with static storage, so it stays valid for as long as the program
// runs.
std::span<const CommandEntry> recognition_commands() { return ENTRIES; }

}  // namespace zelmapp::commands
