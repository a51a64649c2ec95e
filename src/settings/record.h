// The settings record: every user preference, as settings.json holds it.
// While the program runs each key lives in the state object of the concern
// that uses it; the record exists only while the file is loaded, while a save
// writes it and while a page asks for the settings.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/strict_json.h"
#include "settings/state.h"
#include "settings/transform_fields.h"
#include "settings/values.h"

namespace zelmapp::settings {

using InjectMode = InjectMethod;

// The pill's one optional action.
using PillSlotAction = zelmapp::PillSlotAction;

inline constexpr uint32_t CURRENT_SCHEMA = 1;
inline constexpr std::string_view DEFAULT_SHORTCUT = "CmdOrCtrl+Shift+U";

// The 40 keys, in the order they are written.
struct PersistedSettings {
    std::optional<std::string> mic;
    InjectMode inject_mode = InjectMode::Paste;
    bool trailing_space = true;
    uint32_t silence_ms = DEFAULT_SILENCE_MS;
    uint32_t history_size = HISTORY_DEFAULT_LIMIT;
    bool history_unlimited = false;
    bool persist_history = true;
    std::optional<int32_t> pill_x;
    std::optional<int32_t> pill_y;
    std::string shortcut{DEFAULT_SHORTCUT};
    TransformConfig transforms;
    bool stats_enabled = true;
    uint32_t typing_baseline_wpm = 40;
    std::string language = "en";
    bool multilingual_enabled = false;
    std::optional<std::string> model;
    DictationMode dictation_mode = DictationMode::Flow;
    bool onboarding_seen = false;
    bool update_auto_check = true;
    bool sounds_enabled = false;
    std::optional<std::string> notes_dir;
    std::vector<std::string> failed_note_deletions;
    std::vector<std::string> pinned_notes;
    std::vector<std::string> vocabulary;
    bool spoken_punctuation = false;
    std::vector<std::string> no_punctuation_apps;
    bool punctuation = true;
    bool launch_at_login = true;
    bool pill_always_on = false;
    std::optional<PillSlotAction> pill_slot = PillSlotAction::OpenZelmpad;
    bool show_shortcut_on_pill = true;
    bool shortcut_on_pill_auto_hidden = false;
    MainWindowMode main_window_mode = MainWindowMode::Auto;
    std::optional<std::string> open_window_shortcut;
    bool long_dictation_hold = true;
    bool show_live_preview = DEFAULT_SHOW_LIVE_PREVIEW;
    bool save_recordings = true;
    PromptSettings prompts;
    std::vector<std::string> prompt_order;
    uint32_t settings_schema = CURRENT_SCHEMA;
};

inline constexpr std::size_t KEY_COUNT = 40;

// The keys in written order.
extern const std::array<std::string_view, KEY_COUNT> KEYS;

PersistedSettings default_settings();

// Reads the whole text as a record; only white space may follow the object.
// A refusal's message says what and where ("silence_ms: invalid type: ...
// at line 3 column 17"); its code is "json" when the text is not strict
// JSON, else one of settings/json_fields.h's.
Result<PersistedSettings> parse_settings(std::string_view text);
// The same for a value already parsed by the strict reader.
Result<PersistedSettings> settings_from_document(const strict_json::Document& document);

struct MigrationNote {
    uint32_t from_schema = 0;
    std::string sentence;
};

// Brings settings_schema up to CURRENT_SCHEMA; answers the steps applied.
std::vector<MigrationNote> migrate(PersistedSettings& settings);

// The record as JSON in written order, nested objects in their stored order,
// an empty prompts.set_aside left out. The get_settings reply is its compact text.
nlohmann::ordered_json to_ordered_json(const PersistedSettings& settings);
// The same members held in key order at every level.
nlohmann::json to_json_value(const PersistedSettings& settings);

// The text of settings.json. With `carried` (an object of top-level keys
// this build has no field for) not empty, every object's members come out in
// key order and each carried key is added where the record has no such key.
// With `encoded`, also hands back the JSON value the text holds, or none when
// a text in the record was not valid UTF-8 (its bytes are then replaced).
std::string to_pretty_json(const PersistedSettings& settings, const nlohmann::json& carried = nlohmann::json::object(),
                           std::optional<nlohmann::ordered_json>* encoded = nullptr);

// Whether two records hold the same value in every field.
bool same_settings(const PersistedSettings& a, const PersistedSettings& b);

std::string_view inject_mode_word(InjectMode mode);
std::string_view main_window_mode_word(MainWindowMode mode);

}  // namespace zelmapp::settings
