// The transform configuration and the prompt settings as they are stored
// inside settings.json: their records, the readers that take them from the
// file's JSON and the writers that put them back, members in stored order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "settings/values.h"

namespace zelmapp {

struct TransformConfig {
    bool remove_fillers = false;
    bool enable_backtrack = false;
    std::optional<std::vector<std::string>> filler_words;        // none: the built-in list
    std::optional<std::vector<std::string>> backtrack_triggers;  // none: the built-in list
    std::vector<DictionaryRule> dictionary;
    std::vector<Snippet> snippets;
};

struct PromptSettings {
    std::vector<Prompt> custom;
    std::optional<std::string> default_id;
    std::vector<Prompt> set_aside;  // kept in the file, not offered
};

}  // namespace zelmapp

namespace zelmapp::transforms {

// The error's code is one of settings/json_fields.h's.
Result<TransformConfig> read_config(const nlohmann::json& value);
nlohmann::ordered_json config_to_json(const TransformConfig& config);

}  // namespace zelmapp::transforms

namespace zelmapp::prompts {

Result<PromptSettings> read_settings(const nlohmann::json& value);
nlohmann::ordered_json settings_to_json(const PromptSettings& settings);

}  // namespace zelmapp::prompts
