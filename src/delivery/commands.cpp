// Page commands of text delivery: the clipboard, the delivery method,
// pending notices.
#include <string>

#include "delivery/copy_notice.h"
#include "delivery/notice.h"
#include "delivery/verdict.h"
#include "shell/app.h"
#include "shell/command_table.h"
#include "shell/commands.h"
#include "delivery/settings_commands.h"
#include "shell/diag.h"
#include "shell/tasks.h"
#include "shell/surfaces.h"

namespace zelmapp::commands {
namespace {

// A mode the inner setter turns down reaches the page as that setter's own message; the null reply
// is sent only once the setting was accepted.
void set_inject_mode(App& app, platform::CommandCall call, const args::Values& values) {
    auto set = set_inject_mode_inner(app, values.text("mode"));
    if (!set) return reject(call.reply, set.error().message);
    reply_null(call.reply);
}

void set_trailing_space(App& app, platform::CommandCall call, const args::Values& values) {
    set_trailing_space_inner(app, values.boolean("enabled"));
    reply_null(call.reply);
}

// Two failures are told apart here: an empty `done` means the job never got onto the blocking
// pool, while an empty `*done` means the copy itself failed and brings its own message. The lambda
// holds its own copy of the text.
void copy_to_clipboard(App& app, platform::CommandCall call, const args::Values& values) {
    std::string text = values.text("text");
    auto done = app.tasks->run_blocking([&app, text] { return copy_text(app, text); });
    if (!done) return reject(call.reply, "the clipboard write could not be scheduled");
    if (!*done) return reject(call.reply, done->error().message);
    reply_null(call.reply);
}

using args::key::boolean;
using args::key::text;

// Replies with an object whose key order is part of its form.
void reply_ordered(platform::Responder& reply, const nlohmann::ordered_json& value) {
    std::string written;
    try {
        // dump() throws when a string is not valid UTF-8. Catching it turns that into a rejected
        // reply, so the exception does not escape the command.
        written = value.dump();
    } catch (const nlohmann::json::exception& e) {
        return reject(reply, e.what());
    }
    reply.resolve_json(std::move(written));
}

// Reading can itself end a notice: the Cleared kind says so, and the tray menu is then refreshed
// before the reply. The card is asked about only when there is a notice, because its row is read
// through the optional.
void get_pending_notice(App& app, platform::CommandCall call, const args::Values&) {
    auto reading = notice::pending(app);
    if (reading.kind == notice::Reading::Kind::Cleared) app.get<Surfaces>().refresh_tray_menu(app);
    const bool on_card = reading.notice && notice::on_card(app, reading.notice->row);
    reply_ordered(call.reply, notice::to_json(reading.notice, on_card));
}

void clear_pending_notice(App& app, platform::CommandCall call, const args::Values& values) {
    notice::clear_and_refresh(app, values.text("row"));
    reply_null(call.reply);
}

// Goes to History even when nothing is pending, so the user still finds the row.
void show_notice_row(App& app, platform::CommandCall call, const args::Values& values) {
    app.get<Surfaces>().navigate(app, "history");
    notice::clear_and_refresh(app, values.text("row"));
    reply_null(call.reply);
}

void get_delivery_activity(App& app, platform::CommandCall call, const args::Values&) {
    reply_ordered(call.reply, verdict::to_json(verdict::delivery_activity(app.get<DeliveryVerdict>())));
}

// The key given after each handler must match the name that handler reads from `values`. The two
// clipboard commands are background ones because they wait for a job on the blocking pool.
constexpr CommandEntry ENTRIES[] = {
    background_blocking("copy_to_clipboard", copy_to_clipboard, text("text")),
    immediate("set_inject_mode", set_inject_mode, text("mode")),
    immediate("set_trailing_space", set_trailing_space, boolean("enabled")),
    immediate("get_pending_notice", get_pending_notice),
    immediate("clear_pending_notice", clear_pending_notice, text("row")),
    immediate("show_notice_row", show_notice_row, text("row")),
    background_blocking("copy_notice_text", copy_notice_text, text("row")),
    immediate("get_delivery_activity", get_delivery_activity),
};

}  // namespace

// The span points into a table with static storage, so it stays valid for the whole run.
std::span<const CommandEntry> delivery_commands() { return ENTRIES; }

}  // namespace zelmapp::commands
