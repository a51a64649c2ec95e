#include "delivery/copy_notice.h"

#include <mutex>
#include <optional>
#include <utility>

#include "base/guarded.h"
#include "base/utf8.h"
#include "delivery/settings_commands.h"
#include "delivery/notice.h"
#include "history/store.h"
#include "shell/app.h"
#include "shell/commands.h"
#include "shell/tasks.h"

namespace zelmapp::commands {
namespace {

// The first row with that id, when it is a transcript: an error row's text is
// the program's own sentence, never the user's words.
std::optional<std::string> transcript_words(App& app, const std::string& row) {
    for (auto& entry : history::snapshot_entries(app.get<History>())) {
        if (entry.id != row) continue;
        if (entry.type != history::EntryKind::Transcription) return std::nullopt;
        return std::move(entry.text);
    }
    return std::nullopt;
}

}  // namespace

Status copy_notice_text_job(App& app, std::string text) {
    return commands::copy_text(app, text);
}

void copy_notice_text(App& app, platform::CommandCall call, const args::Values& values) {
    const std::string row = values.text("row");
    auto words = transcript_words(app, row);
    if (!words) return reject(call.reply, WORDS_GONE);
    // A delivery that stopped part way offers only what it did not type.
    std::size_t typed = Guarded(app.get<PendingNotice>()).with([&](auto& slot) {
        return slot.notice && slot.notice->row == row ? slot.notice->typed_chars : std::size_t{0};
    });
    if (typed > 0) *words = std::string(utf8::skip_chars(*words, typed));
    auto done = app.tasks->run_blocking(
        [&app, text = std::move(*words)]() mutable { return copy_notice_text_job(app, std::move(text)); });
    if (!done) return reject(call.reply, WRITE_NOT_SCHEDULED);
    if (!*done) return reject(call.reply, done->error().message);
    // The card whose Copy this was says "Copied" and then takes itself down.
    if (call.window == "failure") notice::clear_keeping_card(app, row);
    else notice::clear_and_refresh(app, row);
    reply_null(call.reply);
}

}  // namespace zelmapp::commands
