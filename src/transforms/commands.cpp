// Page commands of text transforms and the prompt library.
#include "shell/command_table.h"
#include "shell/commands.h"
#include "shell/diag.h"

namespace zelmapp::commands {
namespace {

using args::key::boolean;
using args::key::optional_text;
using args::key::record_list;
using args::key::text;
using args::key::text_list;

// Only the main window may hand History's words to a prompt; the check comes
// after the arguments are read and before anything is looked at.
void render_history_prompt(App& app, platform::CommandCall call, const args::Values& values) {
    if (call.window != "main") {
        ZLOG_WARN("zelmapp_lib::commands", "history ai: refused a request from a window that may not use it");
        return reject(call.reply, "This window can't use AI on History.");
    }
    not_ready(app, std::move(call), values);
}

constexpr CommandEntry ENTRIES[] = {
    immediate("get_transform_defaults", not_ready),
    immediate("set_transform_flags", not_ready, boolean("removeFillers"), boolean("enableBacktrack")),
    immediate("set_filler_words", not_ready, text_list("words")),
    immediate("set_backtrack_triggers", not_ready, text_list("triggers")),
    immediate("set_dictionary", not_ready, record_list("rules")),
    immediate("set_snippets", not_ready, record_list("snippets")),
    immediate("set_vocabulary", not_ready, text_list("words")),
    immediate("get_app_choices", not_ready),
    background_blocking("pick_app", not_ready),
    immediate("set_no_punctuation_apps", not_ready, text_list("apps")),
    immediate("set_punctuation", not_ready, boolean("enabled")),
    immediate("set_spoken_punctuation", not_ready, boolean("enabled")),
    immediate("get_prompts", not_ready),
    immediate("set_prompts", not_ready, record_list("custom"), optional_text("defaultId")),
    immediate("set_prompt_order", not_ready, text_list("order")),
    immediate("reset_prompts", not_ready),
    immediate("render_prompt", not_ready, optional_text("promptId"), text("body"), optional_text("title")),
    immediate("render_history_prompt", render_history_prompt, text_list("ids"), optional_text("promptId")),
    immediate("open_prompts_page", not_ready),
};

}  // namespace

std::span<const CommandEntry> transforms_commands() { return ENTRIES; }

}  // namespace zelmapp::commands
