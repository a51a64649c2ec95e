// Page commands of the updater. The commands that change the update state
// are taken only from the main window; every answer that carries the state is
// the whole view, so a page paints it as it paints the state event.
#include <string_view>

#include <nlohmann/json.hpp>

#include "settings/save.h"
#include "shell/command_table.h"
#include "shell/commands.h"
#include "shell/diag.h"
#include "shell/tasks.h"
#include "updater/updates.h"

namespace zelmapp::commands {
namespace {

using args::key::boolean;
using args::key::u64;

constexpr std::string_view UPDATE_CHANNEL = "stable";

void reply_view(platform::Responder& reply, App& app) { reply.resolve_json(updater::serialize_view(updater::current_view(app))); }

void reply_refusal(platform::Responder& reply, const updater::UpdateRefusal& refusal) {
    reply.reject_json(updater::serialize_refusal(refusal));
}

// Accepted when the call came from the main window. Otherwise the call has
// been rejected with the UpdateRefusal `wrong_window` and false is answered.
bool check_update_origin(platform::CommandCall& call) {
    if (call.window == "main") return true;
    ZLOG_WARN("zelmapp_lib::commands", "update: refused a request from window '{}'", call.window);
    reply_refusal(call.reply, updater::refusal_text(updater::RefusalCode::WrongWindow));
    return false;
}

void check_for_update(App& app, platform::CommandCall call, const args::Values&) {
    if (!check_update_origin(call)) return;
    auto checked = updater::check(app);
    if (!checked) return reply_refusal(call.reply, checked.error());
    reply_view(call.reply, app);
}

void download_update(App& app, platform::CommandCall call, const args::Values& values) {
    if (!check_update_origin(call)) return;
    auto start = [&app](std::function<void()> task) {
        return app.tasks && app.tasks->spawn([task = std::move(task)]() mutable { task(); });
    };
    auto admitted = updater::download_update(app, values.u64("candidateId"), start);
    if (!admitted) return reply_refusal(call.reply, admitted.error());
    reply_view(call.reply, app);
}

void install_update(App& app, platform::CommandCall call, const args::Values& values) {
    if (!check_update_origin(call)) return;
    const uint64_t id = values.u64("candidateId");
    uint64_t op = 0;
    auto ran = app.tasks->run_blocking([&app, id, &op] { return updater::install_step(app, id, &op); });
    if (!ran) {
        // The worker died: nothing may stay leased or "in progress".
        updater::install_died(app, op);
        return reply_refusal(call.reply, updater::refusal_text(updater::RefusalCode::Internal));
    }
    if (!*ran) return reply_refusal(call.reply, ran->error());
    reply_view(call.reply, app);
}

void get_update_state(App& app, platform::CommandCall call, const args::Values&) { reply_view(call.reply, app); }

void get_update_channel(App&, platform::CommandCall call, const args::Values&) {
    reply_static_text(call.reply, UPDATE_CHANNEL);
}

void set_update_auto_check(App& app, platform::CommandCall call, const args::Values& values) {
    app.get<UpdateAutoCheck>().enabled.store(values.boolean("enabled"));
    (void)settings::save_and_notify(app);
    reply_null(call.reply);
}

constexpr CommandEntry ENTRIES[] = {
    background("check_for_update", check_for_update),
    background("download_update", download_update, u64("candidateId")),
    background_blocking("install_update", install_update, u64("candidateId")),
    immediate("get_update_state", get_update_state),
    immediate("get_update_channel", get_update_channel),
    immediate("set_update_auto_check", set_update_auto_check, boolean("enabled")),
};

}  // namespace

std::span<const CommandEntry> updater_commands() { return ENTRIES; }

}  // namespace zelmapp::commands
