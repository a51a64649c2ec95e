// The prompt library: the four built-in prompts, the rules a list of the
// user's own prompts must keep to, how the stored prompts are sorted into
// kept and set aside when the settings file is read, the order the user put
// them in, and rendering a prompt around a text. Pure logic over plain
// records; the caller holds PromptStore's lock while it reads or replaces it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "transforms/state.h"

namespace zelmapp::prompts {

inline constexpr std::size_t MAX_PROMPTS = 50;
inline constexpr std::size_t MAX_ID_CHARS = 64;
inline constexpr std::size_t MAX_NAME_CHARS = 80;
inline constexpr std::size_t MAX_BODY_CHARS = 8000;

// The library's content, as PromptStore holds it under its lock.
struct Content {
    std::vector<Prompt> custom;
    std::vector<std::string> order;
    std::vector<Prompt> set_aside;
    std::optional<std::string> default_id;
};

inline constexpr const char* PLACEHOLDER = "{{note}}";
inline constexpr const char* DEFAULT_ID = "builtin:summarize";

// Any prompt as shown to callers.
struct PromptEntry {
    std::string id;
    std::string name;
    std::string body;
    bool builtin = false;
    bool operator==(const PromptEntry&) const = default;
};

// The rule a candidate breaks; the numbers are the stored codes.
enum class PromptErrorKind : uint8_t {
    TooMany = 0,
    BadId = 1,
    DuplicateId = 2,
    NameEmpty = 3,
    NameTooLong = 4,
    NameLineBreak = 5,
    NameTaken = 6,
    BodyEmpty = 7,
    BodyTooLong = 8,
    DefaultMissing = 9,
    NotFound = 10,
};

struct PromptError {
    PromptErrorKind kind = PromptErrorKind::TooMany;
    std::optional<std::size_t> index;  // the offending own prompt; none for TooMany and DefaultMissing
    bool operator==(const PromptError&) const = default;
};

// The four built-ins in their fixed order, then the own prompts in stored order.
std::vector<PromptEntry> builtin_prompts(const std::vector<Prompt>& custom);

bool is_builtin_id(std::string_view id);

// The stored default when it names a built-in or an own prompt, else "builtin:summarize".
std::string resolve_default_id(const Content& content);

// Every listed prompt in the user's order: the ordered ids first (unknown
// and repeated ids skipped), then the rest in built-in, own order.
std::vector<PromptEntry> library_view(const Content& content);

// The user's sentence for a broken rule, limits written without grouping.
std::string error_sentence(PromptErrorKind kind);

// The prompt an id names among the listed ones; no id means the default.
std::expected<PromptEntry, PromptError> find_prompt(const Content& content, const std::optional<std::string>& id);

// The candidate for a save of the user's own prompts: a stored default that
// names a set-aside entry survives a save that keeps the default the pages
// were shown. Set-aside entries and the order are carried over.
Content merge_for_save(const Content& content, std::vector<Prompt> custom,
                       const std::optional<std::string>& requested_default);

// The order to store for a requested one: listed ids, each once, with the
// set-aside ids of the old order kept beside their old neighbours.
std::vector<std::string> place_order(const Content& content, const std::vector<std::string>& requested);

// The library after a reset: nothing of the user's own.
inline Content reset_content() { return Content{}; }

struct RenderedPrompt {
    std::string name;
    std::string text;  // empty when the body was blank
    bool operator==(const RenderedPrompt&) const = default;
};

// The prompt wrapped around a body (and an optional title). NotFound before
// the body is looked at; a blank body gives the prompt's name with no text.
std::expected<RenderedPrompt, PromptError> render_prompt(const Content& content, const std::optional<std::string>& id,
                                                         std::string_view body, const std::optional<std::string>& title);

// The refusals proper to rendering a prompt around History rows.
enum class HistoryPromptError : uint8_t { NoWords = 0, RowsGone = 1, UntypedOnly = 2 };
std::string_view history_prompt_sentence(HistoryPromptError error);

// PromptStore's content copied out, or replaced, under its lock.
Content copy_content(PromptStore& store);
void replace_content(PromptStore& store, Content content);

// The PromptLibraryView the pages receive.
nlohmann::ordered_json library_view_json(const Content& content);

// Success, or the first rule the candidate breaks. Never changes it.
std::expected<void, PromptError> validate_custom(const Content& candidate);

// The store content from the file's "prompts" record and "prompt_order":
// each stored own prompt is kept when the kept ones so far, with it added,
// still pass validate_custom; otherwise it joins the end of the set-aside
// list, after the entries stored there. Order and default are taken as stored.
Content classify_loaded(const std::vector<Prompt>& custom, const std::vector<Prompt>& set_aside,
                        const std::optional<std::string>& default_id, const std::vector<std::string>& order);

}  // namespace zelmapp::prompts
