/*
 * Answers page commands about the build, network hosts, folders, notices, onboarding and launch at
 * login. Each handler gathers its value from app state or a helper, then replies through
 * call.reply; a handler that can fail returns right after its reject, so a command is not answered
 * twice. Records whose field order matters go out through reply_ordered.
 */
#include "app/info_commands.h"

#include "context/identity.h"
#include "recognition/models.h"
#include "settings/launch_at_login.h"
#include "settings/save.h"
#include "settings/state.h"
#include "shell/app.h"
#include "shell/commands.h"
#include "history/folders.h"
#include "shell/folders.h"
#include "shell/sweep.h"
#include "shell/tasks.h"
#include "updater/state.h"

#ifndef ZELMAPP_GIT_COMMIT
#define ZELMAPP_GIT_COMMIT ""
#endif

namespace zelmapp::commands {
namespace {

// The public model hub the downloads fall back on.
constexpr std::string_view MODEL_BACKUP_HOST = "huggingface.co";

// Records keep their fields in their written order.
void reply_ordered(platform::Responder& reply, const nlohmann::ordered_json& value) {
    // Arguments in order: -1 gives compact output without line breaks, the space is the unused
    // indent character, and false leaves non-ASCII text unescaped. With replace, invalid UTF-8,
    // say in a folder's path, becomes U+FFFD; the default handler would throw instead.
    reply.resolve_json(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace

std::string build_id_text(std::string_view revision) {
    // A 7-character 1a2b3c4 gives "build 1a2b3c4", while a full 40-character hash gives "build
    // unknown". Only the length is checked, not the characters.
    if (revision.size() < 7 || revision.size() > 12) return "build unknown";
    return "build " + std::string(revision);
}

void get_build_id(App&, platform::CommandCall call, const args::Values&) {
    reply_text(call.reply, build_id_text(ZELMAPP_GIT_COMMIT));
}

void get_network_hosts(App& app, platform::CommandCall call, const args::Values&) {
    const auto& feed = app.get<UpdaterService>().feed;
    // The update key is present from the start with null, so the page finds all three keys even
    // when the feed names no host. Assigning to it later keeps its place as the third.
    nlohmann::ordered_json hosts = {{"model", models::MODEL_HOST}, {"model_backup", MODEL_BACKUP_HOST}, {"update", nullptr}};
    if (!feed.manifest_url.host.empty()) hosts["update"] = feed.manifest_url.host;
    reply_ordered(call.reply, hosts);
}

void get_data_dir(App& app, platform::CommandCall call, const args::Values&) {
    auto paths = data_paths(app);
    if (!paths) return reject(call.reply, paths.error().message);
    reply_ordered(call.reply, to_json(*paths));
}

void open_data_dir(App& app, platform::CommandCall call, const args::Values&) {
    auto data = lib::data_dir(app.platform.system);
    if (!data) return reject(call.reply, "could not resolve data dir: the local data folder cannot be named");
    // The folder is captured by value, so the task owns its copy of the path. The result has two
    // layers: the outer one is empty when the task gave no answer, the inner one carries the error
    // of open_folder_task itself.
    auto opened = app.tasks->run_blocking([&app, folder = *data] { return open_folder_task(app, folder); });
    if (!opened) return reject(call.reply, "could not check the data folder");
    if (!*opened) return reject(call.reply, opened->error().message);
    reply_null(call.reply);
}

void open_notices_folder(App& app, platform::CommandCall call, const args::Values&) {
    auto exe = app.platform.system.executable_path();
    if (!exe || !exe->has_parent_path()) return reject(call.reply, "could not resolve the resource folder");
    auto folder = exe->parent_path() / "notices";
    auto kind = app.platform.files.kind_of(folder);
    // A failed lookup and a plain file named notices get the same answer, and the file manager is
    // not asked in either case.
    if (!kind || *kind != platform::EntryKind::Directory) return reject(call.reply, "the folder is not there");
    if (auto opened = open_in_file_manager(app, folder, "the open-source notices folder"); !opened)
        return reject(call.reply, opened.error().message);
    reply_null(call.reply);
}

void get_disk_leftovers(App& app, platform::CommandCall call, const args::Values&) {
    // Plain nlohmann::json keeps object keys sorted by name, unlike the ordered records of the
    // other replies.
    reply_json(call.reply, nlohmann::json(lib::disk_leftovers_json(lib::disk_leftovers_report(app))));
}

void get_open_source_notices(App&, platform::CommandCall call, const args::Values&) {
    // What this build carries. The windows stand on GTK and WebKitGTK here,
    // whose licence is the LGPL.
    const OpenSourceNotice rows[] = {
        build_notice_entry("Whisper speech model", "OpenAI", {0}),
        build_notice_entry("whisper.cpp", "The ggml authors", {0}),
        build_notice_entry("sherpa-onnx and ONNX Runtime", "Next-gen Kaldi, Microsoft", {2, 0}),
        build_notice_entry("GTK and WebKitGTK", "The GTK and WebKitGTK maintainers", {5}),
        build_notice_entry("Sora, DM Sans, JetBrains Mono and Noto Serif Devanagari fonts", "", {4}),
    };
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    // The page receives the notices in the order of the rows above, since an array keeps its
    // insertion order.
    for (const auto& row : rows) list.push_back(to_json(row));
    reply_ordered(call.reply, list);
}

void set_onboarding_seen(App& app, platform::CommandCall call, const args::Values& values) {
    // The flag changes in memory before the save starts. The save's result is dropped, so the page
    // gets null either way.
    app.get<OnboardingSeen>().seen.store(values.boolean("seen"));
    (void)settings::save_and_notify(app);
    reply_null(call.reply);
}

void get_launch_at_login_state(App& app, platform::CommandCall call, const args::Values&) {
    reply_ordered(call.reply, settings::launch_at_login_state(app));
}

void set_launch_at_login(App& app, platform::CommandCall call, const args::Values& values) {
    // The outcome goes back as a resolved record whatever it says; this handler has no reject
    // path.
    auto outcome = settings::set_launch_at_login(app, values.boolean("enabled"));
    reply_ordered(call.reply, settings::to_json(outcome));
}

}  // namespace zelmapp::commands
