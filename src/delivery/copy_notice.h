// "Copy the text" of a delivery notice: the words come from History by row
// id (the notice never holds them) and go on the clipboard under the
// program's clipboard lock, so the copy can never land inside a paste's
// save-and-restore and be put back over. The notice is cleared only after
// the words are on the clipboard.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/command.h"
#include "shell/args.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::commands {

inline constexpr std::string_view WORDS_GONE = "Those words are no longer in History.";
inline constexpr std::string_view WRITE_NOT_SCHEDULED = "the clipboard write could not be scheduled";

// The blocking job: takes clipboard::clipboard_lock, writes, and answers
// the failure's sentence.
Status copy_notice_text_job(App& app, std::string text);

// The handler of `copy_notice_text` {row}; a background command whose write
// runs on the blocking pool.
void copy_notice_text(App& app, platform::CommandCall call, const args::Values& values);

}  // namespace zelmapp::commands
