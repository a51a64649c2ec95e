/*
 * Converts the transform and prompt sections of the settings between JSON and their records.
 * Reading goes from the section readers through optional_member, where an absent key keeps the
 * record's default, into read_array and the element readers, whose text members are required. The
 * first error ends the section, so a caller gets a whole record or an error. Writing builds
 * ordered JSON, where the order of assignment becomes the order of the keys.
 */
#include "settings/transform_fields.h"

#include <utility>

#include "base/result.h"
#include "settings/json_fields.h"

namespace zelmapp {
namespace {

namespace f = settings::fields;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Reads the array `value` element by element with `read_one`.
template <class T, class ReadOne>
f::Read<std::vector<T>> read_array(const json& value, std::string_view expected, ReadOne read_one) {
    if (!value.is_array()) return f::invalid_type(value, expected);
    std::vector<T> out;
    out.reserve(value.size());
    // One bad element fails the whole array; the elements read so far are dropped with `out`.
    for (const auto& element : value) out.push_back(ZELM_TRY(read_one(element)));
    return out;
}

// A required text member of a stored object.
f::Read<std::string> required_text(const json& object, std::string_view key) {
    const json* v = f::member(object, key);
    if (v == nullptr) return f::missing_field(key);
    // A member that is absent is reported by its key above; one of the wrong kind keeps its own
    // error, passed through in_member with the key.
    auto t = f::text(*v);
    if (!t) return std::unexpected(f::in_member(key, std::move(t).error()));
    return t;
}

// Neither member has a fallback: {"from": "a"} fails on "to", and by way of read_array that fails
// the whole dictionary instead of skipping one rule. Other keys are not looked at, so they are
// lost when the section is written again.
f::Read<DictionaryRule> read_rule(const json& v) {
    if (!v.is_object()) return f::invalid_type(v, "struct DictionaryRule");
    DictionaryRule rule;
    rule.from = ZELM_TRY(required_text(v, "from"));
    rule.to = ZELM_TRY(required_text(v, "to"));
    return rule;
}

f::Read<Snippet> read_snippet(const json& v) {
    if (!v.is_object()) return f::invalid_type(v, "struct Snippet");
    Snippet snippet;
    snippet.trigger = ZELM_TRY(required_text(v, "trigger"));
    snippet.expansion = ZELM_TRY(required_text(v, "expansion"));
    return snippet;
}

f::Read<Prompt> read_prompt(const json& v) {
    if (!v.is_object()) return f::invalid_type(v, "struct Prompt");
    Prompt prompt;
    prompt.id = ZELM_TRY(required_text(v, "id"));
    prompt.name = ZELM_TRY(required_text(v, "name"));
    prompt.body = ZELM_TRY(required_text(v, "body"));
    return prompt;
}

// Starts from an explicit array because a default-built JSON value is null: an empty list must
// come out as [], which optional_strings keeps apart from null.
ojson strings(const std::vector<std::string>& list) {
    ojson out = ojson::array();
    for (const auto& s : list) out.push_back(s);
    return out;
}

// Keeps two cases distinct in the file: null for no own list (the built-in one applies) and [] for
// an own list without words.
ojson optional_strings(const std::optional<std::vector<std::string>>& list) {
    return list ? strings(*list) : ojson(nullptr);
}

ojson prompt_list(const std::vector<Prompt>& list) {
    ojson out = ojson::array();
    for (const auto& p : list) {
        ojson one = ojson::object();
        one["id"] = p.id;
        one["name"] = p.name;
        one["body"] = p.body;
        out.push_back(std::move(one));
    }
    return out;
}

// Reads the member `key` of `object` with `read` into `into`; a missing
// member keeps the default already there.
template <class T, class ReadFn>
Status optional_member(const json& object, std::string_view key, T& into, ReadFn read) {
    const json* v = f::member(object, key);
    if (v == nullptr) return {};
    auto got = read(*v);
    // For an element of a list this is the outer of two steps: required_text may already have put
    // "from" on the error, and "dictionary" is added here.
    if (!got) return std::unexpected(f::in_member(key, std::move(got).error()));
    // Assigned only after a successful read, so a failure leaves `into` as it was.
    into = std::move(*got);
    return {};
}

}  // namespace

namespace transforms {

Result<TransformConfig> read_config(const json& value) {
    if (!value.is_object()) return f::invalid_type(value, "struct TransformConfig");
    TransformConfig config;
    ZELM_TRY_VOID(optional_member(value, "remove_fillers", config.remove_fillers, f::boolean));
    ZELM_TRY_VOID(optional_member(value, "enable_backtrack", config.enable_backtrack, f::boolean));
    ZELM_TRY_VOID(optional_member(value, "filler_words", config.filler_words, f::optional_text_list));
    ZELM_TRY_VOID(optional_member(value, "backtrack_triggers", config.backtrack_triggers, f::optional_text_list));
    // Leaving the key out gives an empty dictionary, but a null here is refused, since read_array
    // takes nothing but an array.
    ZELM_TRY_VOID(optional_member(value, "dictionary", config.dictionary, [](const json& v) {
        return read_array<DictionaryRule>(v, "a sequence of dictionary rules", read_rule);
    }));
    ZELM_TRY_VOID(optional_member(value, "snippets", config.snippets, [](const json& v) {
        return read_array<Snippet>(v, "a sequence of snippets", read_snippet);
    }));
    return config;
}

// Every member is written, defaults included; an empty dictionary or snippet list becomes [].
ojson config_to_json(const TransformConfig& config) {
    ojson out = ojson::object();
    out["remove_fillers"] = config.remove_fillers;
    out["enable_backtrack"] = config.enable_backtrack;
    out["filler_words"] = optional_strings(config.filler_words);
    out["backtrack_triggers"] = optional_strings(config.backtrack_triggers);
    ojson dictionary = ojson::array();
    for (const auto& rule : config.dictionary) {
        ojson one = ojson::object();
        one["from"] = rule.from;
        one["to"] = rule.to;
        dictionary.push_back(std::move(one));
    }
    out["dictionary"] = std::move(dictionary);
    ojson snippets = ojson::array();
    for (const auto& snippet : config.snippets) {
        ojson one = ojson::object();
        one["trigger"] = snippet.trigger;
        one["expansion"] = snippet.expansion;
        snippets.push_back(std::move(one));
    }
    out["snippets"] = std::move(snippets);
    return out;
}

}  // namespace transforms

namespace prompts {

Result<PromptSettings> read_settings(const json& value) {
    if (!value.is_object()) return f::invalid_type(value, "struct PromptSettings");
    PromptSettings settings;
    auto list = [](const json& v) { return read_array<Prompt>(v, "a sequence of prompts", read_prompt); };
    ZELM_TRY_VOID(optional_member(value, "custom", settings.custom, list));
    ZELM_TRY_VOID(optional_member(value, "default_id", settings.default_id, f::optional_text));
    ZELM_TRY_VOID(optional_member(value, "set_aside", settings.set_aside, list));
    return settings;
}

ojson settings_to_json(const PromptSettings& settings) {
    ojson out = ojson::object();
    out["custom"] = prompt_list(settings.custom);
    out["default_id"] = settings.default_id ? ojson(*settings.default_id) : ojson(nullptr);
    // Left out when empty; read_settings then keeps its default empty list, so the round trip
    // gives the same record.
    if (!settings.set_aside.empty()) out["set_aside"] = prompt_list(settings.set_aside);
    return out;
}

}  // namespace prompts

}  // namespace zelmapp
