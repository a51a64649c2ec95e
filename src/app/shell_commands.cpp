// Page commands of the application shell: diagnostics, help, navigation and
// the main window's text focus.
#include "shell/command_table.h"
#include "shell/commands.h"

#include <fmt/format.h>

#include "app/facts.h"
#include "app/window_events.h"
#include "base/utf8.h"
#include "context/identity.h"
#include "pill/route.h"
#include "recognition/system_facts.h"
#include "shell/diag.h"
#include "shell/diag_summary.h"
#include "shell/help_window.h"
#include "shell/redact.h"
#include "shell/tasks.h"

namespace zelmapp::commands {
namespace {

constexpr std::string_view LOG = "zelmapp_lib::commands";

constexpr std::string_view DIAGNOSTIC_SAVE_FAILED =
    "The diagnostic file could not be saved there. Try again, or pick a different folder.";
constexpr std::string_view NOTHING_RECORDED =
    "There is no diagnostic file yet: ZelmApp has had nothing to record on this machine. Describe what happened and "
    "we will take it from there.";
// What stands for the reason when the data folder cannot be named at all.
constexpr std::string_view NO_DATA_FOLDER = "the local data folder could not be named";

bool missing(const platform::FsError& e) {
    return e.code == platform::fs_code::NOT_FOUND || e.code == platform::fs_code::PATH_NOT_FOUND;
}

// Never rejects: a missing or unreadable log is said inside the text.
void get_diagnostic_summary(App& app, platform::CommandCall call, const args::Values&) {
    std::string text;
    diag::LogSource source = diag::NoLog::Unreadable;
    if (auto dir = lib::data_dir(app.platform.system); !dir) {
        ZLOG_WARN(LOG, "diagnostic summary: could not resolve the data dir ({})", NO_DATA_FOLDER);
    } else if (auto bytes = app.platform.files.read_file(*dir / diag::LOG_FILE_NAME); bytes) {
        // Read as the roll reads it: a write cut short mid-character leaves one
        // bad byte, which must not hide the whole log until it rolls.
        text = utf8::repair(*bytes);
        source = std::string_view(text);
    } else if (missing(bytes.error())) {
        source = diag::NoLog::Missing;
    } else {
        ZLOG_WARN(LOG, "diagnostic summary: could not read the log ({})", bytes.error().what);
    }
    const auto facts = diag::summary_facts(app, transcribe::model_facts(app));
    reply_text(call.reply, diag::summary(source, diag::build_facts(), facts));
}

bool same_file(const platform::FileIdentity& a, const platform::FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode && a.birth_ns == b.birth_ns;
}

void save_diagnostic_file(App& app, platform::CommandCall call, const args::Values&) {
    auto dir = lib::data_dir(app.platform.system);
    if (!dir) {
        ZLOG_WARN(LOG, "diagnostic save: could not resolve the data dir ({})", NO_DATA_FOLDER);
        return reject(call.reply, DIAGNOSTIC_SAVE_FAILED);
    }
    const std::filesystem::path log_file = *dir / diag::LOG_FILE_NAME;
    if (auto kind = app.platform.files.kind_of(log_file); kind && *kind == platform::EntryKind::Missing)
        return reject(call.reply, NOTHING_RECORDED);

    using Framework = platform::Framework;
    Framework::SaveAsRequest request{"Log file", "log", std::string(diag::LOG_FILE_NAME)};
    auto chosen = app.tasks->run_blocking([&app, request] { return app.platform.framework.save_as(request); });
    if (!chosen || !*chosen) {
        std::string why = !chosen ? std::string(tasks::describe(chosen.error())) : chosen->error().code;
        ZLOG_WARN(LOG, "diagnostic save: the save dialog task failed ({})", why);
        return reject(call.reply, DIAGNOSTIC_SAVE_FAILED);
    }
    const auto& choice = chosen->value();
    if (choice.kind == Framework::SaveAsChoice::Kind::Cancelled) return reply_null(call.reply);
    if (choice.kind == Framework::SaveAsChoice::Kind::NotAPath || choice.path.empty()) {
        ZLOG_WARN(LOG, "diagnostic save: the chosen save path would not resolve ({})", "not a file path");
        return reject(call.reply, DIAGNOSTIC_SAVE_FAILED);
    }

    auto copied = app.tasks->run_blocking([&app, from = log_file, to = std::filesystem::path(choice.path)]() -> platform::FsStatus {
        auto& files = app.platform.files;
        // The suggested name is the log's own: choosing the log itself must not
        // truncate it on the way to copying it onto itself.
        auto source = files.identity(from);
        if (auto target = files.identity(to); source && target && same_file(*source, *target)) return {};
        auto bytes = files.read_file(from);
        if (!bytes) return std::unexpected(bytes.error());
        return files.write_file(to, *bytes, false);
    });
    if (!copied || !*copied) {
        std::string why = !copied ? std::string(tasks::describe(copied.error())) : copied->error().what;
        ZLOG_WARN(LOG, "diagnostic save: the copy failed ({})", why);
        return reject(call.reply, DIAGNOSTIC_SAVE_FAILED);
    }
    ZLOG_INFO(LOG, "diagnostic save: the log was copied to a chosen location");
    reply_text(call.reply, choice.path);
}

void open_help(App& app, platform::CommandCall call, const args::Values& values) {
    const auto& topic = values.optional_text("topic");
    std::optional<std::string_view> element;
    if (topic) {
        element = help::element_for(*topic);
        if (!element) {
            ZLOG_WARN(LOG, "open_help: refused a topic that is not in HELP_TOPICS");
            return reject(call.reply, help::UNKNOWN_TOPIC);
        }
    }
    if (auto shown = help::show(app, "open_help"); !shown) return reject(call.reply, shown.error());
    if (auto ran = app.platform.framework.run_script(std::string(help::WINDOW_LABEL), help::scroll_script(element));
        !ran)
        ZLOG_WARN(LOG, "open_help: could not position the page {}",
                  redact::tag(ran.error().message.empty() ? ran.error().code : ran.error().message));
    reply_null(call.reply);
}

// Only the page knows whether one of its fields has the focus; delivery into
// the main window waits for this report. The last report wins.
void set_main_window_text_focus(App&, platform::CommandCall call, const args::Values& values) {
    lib::MAIN_WINDOW_TEXT_FIELD.store(values.boolean("focused"));
    reply_null(call.reply);
}

// The window lands on ZelmPad whichever page asks: a page cannot send the
// main window anywhere it likes.
void open_main_window(App& app, platform::CommandCall call, const args::Values&) {
    route::navigate(app, "zelmpad");
    reply_null(call.reply);
}

void take_pending_route(App& app, platform::CommandCall call, const args::Values&) {
    reply_optional_text(call.reply, route::take_pending(app));
}

constexpr CommandEntry ENTRIES[] = {
    immediate("get_diagnostic_summary", get_diagnostic_summary),
    background_blocking("save_diagnostic_file", save_diagnostic_file),
    immediate("open_help", open_help, args::key::optional_text("topic")),
    immediate("open_main_window", open_main_window),
    immediate("take_pending_route", take_pending_route),
    immediate("set_main_window_text_focus", set_main_window_text_focus, args::key::boolean("focused")),
};

}  // namespace

std::span<const CommandEntry> shell_commands() { return ENTRIES; }

}  // namespace zelmapp::commands
