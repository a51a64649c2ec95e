// Page commands of text transforms and the prompt library.
#include <mutex>
#include <utility>

#include "base/utf8.h"
#include "settings/save.h"
#include "settings/state.h"
#include "shell/command_table.h"
#include "shell/commands.h"
#include "shell/diag.h"
#include "shell/guarded_state.h"
#include "shell/surfaces.h"
#include "shell/tasks.h"
#include "transforms/config.h"
#include "transforms/limits.h"
#include "transforms/powermode.h"
#include "transforms/prompts.h"
#include "transforms/settings_commands.h"
#include "transforms/state.h"
#include "transforms/words.h"

namespace zelmapp::commands {
namespace {

using args::key::boolean;
using args::key::optional_text;
using args::key::record_list;
using args::key::text;
using args::key::text_list;

constexpr const char* TARGET = "zelmapp_lib::commands";

// ---- the transform configuration ----
//
// Every setter runs in the same order: the arguments were read by the
// dispatcher; a whole-list setter checks WholeListTokenStore (its lock alone);
// the field is swapped under the TransformState lock; the settings are saved
// with that lock released, the outcome ignored (a failed save keeps the change
// in memory and says so on the banner); one count-only log line; the reply.

// The two text fields a rule record must carry; the message names the field
// only, never its content.
args::Read<void> check_two_texts(const nlohmann::json& record, std::string_view first, std::string_view second) {
    for (auto field : {first, second}) {
        auto it = record.find(field);
        // find() on a JSON value that is not an object also gives end(), so a number or a list
        // sent as a record is refused here too, as lacking its first field.
        if (it == record.end())
            return fail(std::string(args::code::MISSING_FIELD), "missing field `" + std::string(field) + "`");
        if (auto t = args::read_text(*it); !t) return std::unexpected(std::move(t).error());
    }
    return {};
}

// The setters read the fields of a checked record with get<std::string>() and no test of their
// own; these two checks make that possible. A new field read in a setter needs its check added
// here.
args::Read<void> check_rule(const nlohmann::json& record) { return check_two_texts(record, "from", "to"); }
args::Read<void> check_snippet(const nlohmann::json& record) {
    return check_two_texts(record, "trigger", "expansion");
}

// Applies `change` to TransformState under its lock, then saves.
template <class Change>
void change_transforms(App& app, Change change) {
    {
        auto& state = app.get<TransformState>();
        std::lock_guard lock(state.mu);
        change(state);
    }
    (void)settings::save_and_notify(app);
}

// The same for a list whose texts have length limits: `refusal` looks at the
// stored list and the sent one under the same lock; a sentence from it
// rejects the call, and nothing changes or is saved.
template <class Refusal, class Change>
bool change_transforms_if_fits(App& app, platform::CommandCall& call, const char* what, Refusal refusal, Change change) {
    // Carried out of the locked block, so that the log line and the reply come after the lock is
    // released.
    std::optional<std::string> refused;
    {
        auto& state = app.get<TransformState>();
        std::lock_guard lock(state.mu);
        // Judging and changing under one lock means the list compared is the very list replaced;
        // with two locks another setter could slip in between. The order matters too: `change`
        // moves the sent list away, so `refusal` has to read it first.
        refused = refusal(state);
        if (!refused) change(state);
    }
    if (refused) {
        ZLOG_INFO(TARGET, "transforms: {} refused, a text over its length limit", what);
        // A false return means the call has been answered, and the caller must leave without a
        // second reply. After true the caller still owes its log line and its reply.
        reject(call.reply, *refused);
        return false;
    }
    (void)settings::save_and_notify(app);
    return true;
}

// Replies itself when the check fails, so a caller that gets false just returns. The whole-list
// setters call it first, before they read the sent values or touch any state.
bool lists_were_handed_out(App& app, platform::CommandCall& call) {
    if (app.get<WholeListTokenStore>().require()) return true;
    reject(call.reply, WHOLE_LIST_REFUSAL);
    return false;
}

// Answers from the built-in lists alone and takes no lock, so the reply is the same whatever lists
// the user has stored.
void get_transform_defaults(App&, platform::CommandCall call, const args::Values&) {
    call.reply.resolve_json(transforms::transform_defaults_json().dump());
}

void set_transform_flags(App& app, platform::CommandCall call, const args::Values& values) {
    const bool remove_fillers = values.boolean("removeFillers");
    const bool enable_backtrack = values.boolean("enableBacktrack");
    // Both flags change in one locked step, so a reader that takes the lock cannot see the new
    // value of one beside the old value of the other.
    change_transforms(app, [&](TransformState& t) {
        t.remove_fillers = remove_fillers;
        t.enable_backtrack = enable_backtrack;
    });
    ZLOG_INFO(TARGET, "transforms: remove_fillers={}, enable_backtrack={}", remove_fillers, enable_backtrack);
    reply_null(call.reply);
}

void set_filler_words(App& app, platform::CommandCall call, const args::Values& values) {
    if (!lists_were_handed_out(app, call)) return;
    std::vector<std::string> words = values.text_list("words");
    // Counted now because a successful change moves `words` into the state, and the log line below
    // would otherwise count a moved-from list.
    const std::size_t count = words.size();
    const auto refusal = [&](const TransformState& t) {
        // The stored list is optional; one that was never set is compared as an empty list. This
        // only reads: the field itself stays unset if the call is refused.
        return transforms::word_list_refusal(transforms::WordList::FillerWords, t.filler_words.value_or(std::vector<std::string>{}), words);
    };
    // Storing a list always leaves the field set, so an empty list from the page is kept as an
    // empty list and not as "never set".
    if (!change_transforms_if_fits(app, call, "filler_words", refusal, [&](TransformState& t) { t.filler_words = std::move(words); }))
        return;
    ZLOG_INFO(TARGET, "transforms: filler_words set to {} word(s)", count);
    reply_null(call.reply);
}

void set_backtrack_triggers(App& app, platform::CommandCall call, const args::Values& values) {
    if (!lists_were_handed_out(app, call)) return;
    std::vector<std::string> triggers = values.text_list("triggers");
    const std::size_t count = triggers.size();
    const auto refusal = [&](const TransformState& t) {
        return transforms::word_list_refusal(transforms::WordList::BacktrackTriggers,
                                             t.backtrack_triggers.value_or(std::vector<std::string>{}), triggers);
    };
    // Captured by reference, so `triggers` is moved only if `change` runs; after a refusal the
    // list is still whole and is simply dropped.
    if (!change_transforms_if_fits(app, call, "backtrack_triggers", refusal,
                                   [&](TransformState& t) { t.backtrack_triggers = std::move(triggers); }))
        return;
    ZLOG_INFO(TARGET, "transforms: backtrack_triggers set to {} phrase(s)", count);
    reply_null(call.reply);
}

void set_dictionary(App& app, platform::CommandCall call, const args::Values& values) {
    if (!lists_were_handed_out(app, call)) return;
    // Built before the lock is taken, so that only the comparison and the move happen under it.
    // check_rule has already seen to it that both fields are there and are text; indexing a const
    // record by a missing key would be undefined behaviour.
    std::vector<DictionaryRule> rules;
    for (const auto& r : values.record_list("rules"))
        rules.push_back(DictionaryRule{r["from"].get<std::string>(), r["to"].get<std::string>()});
    const std::size_t count = rules.size();
    const auto refusal = [&](const TransformState& t) { return transforms::dictionary_refusal(t.dictionary, rules); };
    if (!change_transforms_if_fits(app, call, "dictionary", refusal, [&](TransformState& t) { t.dictionary = std::move(rules); }))
        return;
    ZLOG_INFO(TARGET, "transforms: dictionary set to {} rules", count);
    reply_null(call.reply);
}

void set_snippets(App& app, platform::CommandCall call, const args::Values& values) {
    if (!lists_were_handed_out(app, call)) return;
    // The same path as the dictionary: the records have passed check_snippet, the list is built
    // outside the lock, and the count is taken before the move.
    std::vector<Snippet> snippets;
    for (const auto& r : values.record_list("snippets"))
        snippets.push_back(Snippet{r["trigger"].get<std::string>(), r["expansion"].get<std::string>()});
    const std::size_t count = snippets.size();
    const auto refusal = [&](const TransformState& t) { return transforms::snippets_refusal(t.snippets, snippets); };
    if (!change_transforms_if_fits(app, call, "snippets", refusal, [&](TransformState& t) { t.snippets = std::move(snippets); }))
        return;
    ZLOG_INFO(TARGET, "transforms: snippets set to {}", count);
    reply_null(call.reply);
}

void set_vocabulary(App& app, platform::CommandCall call, const args::Values& values) {
    if (!lists_were_handed_out(app, call)) return;
    // Unlike the lists above, the vocabulary is not refused for its content: it is clamped, and
    // what was kept is stored. The reply carries that kept list, so the page can show what was
    // stored where it differs from what was sent.
    std::vector<std::string> kept = transforms::clamp_vocabulary(values.text_list("words"));
    // Copied and not moved, because the log line and the reply still need `kept`.
    change_transforms(app, [&](TransformState& t) { t.vocabulary = kept; });
    ZLOG_INFO(TARGET, "transforms: vocabulary set to {} word(s)", kept.size());
    reply_list(call.reply, std::move(kept));
}

// ---- the prompt library ----
//
// Each command holds PromptStore's lock only to copy or replace the content;
// the settings are saved with it released. No prompt, note or rendered text
// is ever logged.

void reply_library(platform::CommandCall& call, const prompts::Content& content) {
    call.reply.resolve_json(prompts::library_view_json(content).dump());
}

void reply_rendered(platform::CommandCall& call, const prompts::RenderedPrompt& rendered) {
    // With the default error handler dump() throws on text that is not valid UTF-8; `replace`
    // writes a replacement character instead, so the reply still goes out. The -1 keeps the JSON
    // on one line.
    call.reply.resolve_json(nlohmann::ordered_json{{"name", rendered.name}, {"text", rendered.text}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// A field of a stored prompt record: missing reads as empty, anything but text is an argument error.
args::Read<void> check_prompt(const nlohmann::json& record) {
    // This test has to come first. A value that is not an object has no fields to find, and
    // missing fields are accepted below, so a bare number would otherwise pass as a prompt with
    // three empty fields.
    if (!record.is_object()) return fail(std::string(args::code::INVALID_TYPE), "expected an object");
    for (auto field : {"id", "name", "body"}) {
        auto it = record.find(field);
        if (it == record.end()) continue;
        if (auto t = args::read_text(*it); !t) return std::unexpected(std::move(t).error());
    }
    return {};
}

// Only for records that have passed check_prompt: get<std::string>() throws on a field that is
// there but is not text.
std::string field_or_empty(const nlohmann::json& record, const char* field) {
    auto it = record.find(field);
    return it == record.end() ? std::string() : it->get<std::string>();
}

// “First 40 characters of the name…”: before a rule's sentence about one prompt.
std::string name_prefix(std::string_view name) {
    std::string_view trimmed = utf8::trim(name);
    std::string cut;
    std::size_t chars = 0, i = 0;
    // `i` counts bytes and `chars` counts decoded characters, so the cut never falls inside a
    // character. A name of 45 two-byte letters stops at byte 80 of 90 and gets the ellipsis; a
    // name of exactly 40 ends with `i` at the full size and gets none.
    for (; i < trimmed.size() && chars < 40; ++chars) i += utf8::decode_at(trimmed, i).len;
    cut = trimmed.substr(0, i);
    if (i < trimmed.size()) cut += "\u2026";
    return "\u201C" + cut + "\u201D: ";
}

void get_prompts(App& app, platform::CommandCall call, const args::Values&) {
    reply_library(call, prompts::copy_content(app.get<PromptStore>()));
}

void set_prompts(App& app, platform::CommandCall call, const args::Values& values) {
    std::vector<Prompt> custom;
    for (const auto& r : values.record_list("custom"))
        custom.push_back(Prompt{field_or_empty(r, "id"), field_or_empty(r, "name"), field_or_empty(r, "body")});
    auto& store = app.get<PromptStore>();
    prompts::Content candidate;
    {
        std::lock_guard lock(store.mu);
        prompts::Content current{store.custom, store.order, store.set_aside, store.default_id};
        // All the work is done on a candidate, and the store is written only once that has passed
        // validation, so a refused save leaves the library as it was. The lock is held from the
        // copy to the write, so no other change is lost in between.
        candidate = prompts::merge_for_save(current, std::move(custom), values.optional_text("defaultId"));
        if (auto checked = prompts::validate_custom(candidate); !checked) {
            const auto& error = checked.error();
            std::string sentence = prompts::error_sentence(error.kind);
            if (error.index) {
                // The index counts in the merged candidate, not in the list the page sent. A blank
                // name would give empty quotation marks, so the sentence then stands alone.
                std::string_view name = candidate.custom[*error.index].name;
                if (!utf8::trim(name).empty()) sentence = name_prefix(name) + sentence;
            }
            return reject(call.reply, sentence);
        }
        // Only these two fields are written back; the stored order and set_aside stay untouched.
        // They are copied, not moved, because the candidate is still needed for the log line and
        // the reply.
        store.custom = candidate.custom;
        store.default_id = candidate.default_id;
    }
    (void)settings::save_and_notify(app);
    ZLOG_INFO(TARGET, "settings: prompt library saved ({} of the user's own)", candidate.custom.size());
    reply_library(call, candidate);
}

void set_prompt_order(App& app, platform::CommandCall call, const args::Values& values) {
    auto& store = app.get<PromptStore>();
    prompts::Content content;
    {
        std::lock_guard lock(store.mu);
        content = prompts::Content{store.custom, store.order, store.set_aside, store.default_id};
        // What is stored is the order place_order works out from the current content and the sent
        // list, not the sent list itself. The reply is built from the same content, so the page
        // gets the order that was saved.
        content.order = prompts::place_order(content, values.text_list("order"));
        store.order = content.order;
    }
    (void)settings::save_and_notify(app);
    ZLOG_INFO(TARGET, "settings: prompt order saved ({} placed)", content.order.size());
    reply_library(call, content);
}

void reset_prompts(App& app, platform::CommandCall call, const args::Values&) {
    prompts::Content empty = prompts::reset_content();
    prompts::replace_content(app.get<PromptStore>(), empty);
    (void)settings::save_and_notify(app);
    ZLOG_INFO(TARGET, "settings: prompt library reset to the built-ins");
    reply_library(call, empty);
}

void render_prompt(App& app, platform::CommandCall call, const args::Values& values) {
    // Renders from a copy, so the lock is not held meanwhile; nothing is stored or saved.
    auto content = prompts::copy_content(app.get<PromptStore>());
    auto rendered = prompts::render_prompt(content, values.optional_text("promptId"), values.text("body"),
                                           values.optional_text("title"));
    if (!rendered) return reject(call.reply, prompts::error_sentence(prompts::PromptErrorKind::NotFound));
    reply_rendered(call, *rendered);
}

void open_prompts_page(App& app, platform::CommandCall call, const args::Values&) {
    app.get<Surfaces>().navigate(app, "ai#prompts-section");
    reply_null(call.reply);
}

// ---- the no-punctuation applications ----

void get_app_choices(App& app, platform::CommandCall call, const args::Values&) {
    std::vector<std::string> recent;
    recent = read_state(app, &RecentApps::apps);
    call.reply.resolve_json(nlohmann::ordered_json{{"can_detect", true}, {"recent", recent}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The dialog waits on a blocking worker so that the main thread stays free
// while the user looks for the program. Nothing is stored: the page adds the
// name and saves the list itself.
void pick_app(App& app, platform::CommandCall call, const args::Values&) {
    const platform::Framework::OpenFileRequest request{"Programs", "exe"};
    auto chosen = app.tasks->run_blocking([&app, request] { return app.platform.framework.open_file(request); });
    // Two layers can fail: the outer result is that of the worker task, the inner one that of
    // opening the dialog. Both must be tested before value() is read.
    if (!chosen || !*chosen) return reject(call.reply, "the file picker could not be opened");
    const auto& choice = chosen->value();
    using Kind = platform::Framework::SaveAsChoice::Kind;
    // Closing the dialog is not an error: the page gets null and has nothing to add.
    if (choice.kind == Kind::Cancelled) return reply_null(call.reply);
    if (choice.kind == Kind::NotAPath || choice.path.empty()) return reject(call.reply, "that file cannot be added");
    // The path goes through the same clamp as the saved list, so the page receives the entry in
    // the form set_no_punctuation_apps would keep. When nothing is left of it, the reply is null,
    // as for a cancelled dialog.
    auto cleaned = powermode::clamp_app_list({choice.path});
    if (cleaned.empty()) return reply_null(call.reply);
    reply_text(call.reply, std::move(cleaned.front()));
}

void set_no_punctuation_apps(App& app, platform::CommandCall call, const args::Values& values) {
    if (!lists_were_handed_out(app, call)) return;
    std::vector<std::string> cleaned = powermode::clamp_app_list(values.text_list("apps"));
    {
        // This list has a state object and a lock of its own, so change_transforms cannot be used;
        // the order of steps is the same, with the save after the lock is released.
        auto& apps = app.get<NoPunctuationApps>();
        std::lock_guard lock(apps.mu);
        apps.apps = cleaned;
    }
    (void)settings::save_and_notify(app);
    ZLOG_INFO(TARGET, "transforms: no_punctuation_apps set to {} app(s)", cleaned.size());
    reply_list(call.reply, std::move(cleaned));
}

// The two quick settings share their routines with the tray's rows.
void set_punctuation(App& app, platform::CommandCall call, const args::Values& values) {
    set_punctuation_inner(app, values.boolean("enabled"));
    reply_null(call.reply);
}

void set_spoken_punctuation(App& app, platform::CommandCall call, const args::Values& values) {
    set_spoken_punctuation_inner(app, values.boolean("enabled"));
    reply_null(call.reply);
}

// The argument names and kinds in a row must agree with what its handler reads from Values, so a
// renamed argument has to change in both places. The record checks named here are what the
// handlers rely on when they read fields untested. pick_app alone is not immediate, since it waits
// for the user.
constexpr CommandEntry ENTRIES[] = {
    immediate("get_transform_defaults", get_transform_defaults),
    immediate("set_transform_flags", set_transform_flags, boolean("removeFillers"), boolean("enableBacktrack")),
    immediate("set_filler_words", set_filler_words, text_list("words")),
    immediate("set_backtrack_triggers", set_backtrack_triggers, text_list("triggers")),
    immediate("set_dictionary", set_dictionary, record_list("rules", check_rule)),
    immediate("set_snippets", set_snippets, record_list("snippets", check_snippet)),
    immediate("set_vocabulary", set_vocabulary, text_list("words")),
    immediate("get_app_choices", get_app_choices),
    background_blocking("pick_app", pick_app),
    immediate("set_no_punctuation_apps", set_no_punctuation_apps, text_list("apps")),
    immediate("set_punctuation", set_punctuation, boolean("enabled")),
    immediate("set_spoken_punctuation", set_spoken_punctuation, boolean("enabled")),
    immediate("get_prompts", get_prompts),
    immediate("set_prompts", set_prompts, record_list("custom", check_prompt), optional_text("defaultId")),
    immediate("set_prompt_order", set_prompt_order, text_list("order")),
    immediate("reset_prompts", reset_prompts),
    immediate("render_prompt", render_prompt, optional_text("promptId"), text("body"), optional_text("title")),
    immediate("open_prompts_page", open_prompts_page),
};

}  // namespace

// The span points into a constexpr array with static storage, so it stays valid for the whole run.
std::span<const CommandEntry> transforms_commands() { return ENTRIES; }

}  // namespace zelmapp::commands
