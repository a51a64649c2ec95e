// The transform configuration as the program holds it: the built-in lists
// the pages are offered, the start-up filling of TransformState from the
// loaded settings, and the record checks of the rule lists the pages send.
// The stored form (TransformConfig and its JSON) is read and written with
// the rest of settings.json (settings/transform_fields.h).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings/document.h"
#include "settings/transform_fields.h"
#include "transforms/state.h"

namespace zelmapp {
struct TransformState;
}

namespace zelmapp::transforms {

// The reply of get_transform_defaults: {filler_words, backtrack_triggers},
// built afresh from the lists the pipeline falls back on.
nlohmann::ordered_json transform_defaults_json();

// The two rules that write the notes pad's name where the speech model
// mishears it, as one word and as two.
std::vector<DictionaryRule> pad_name_rules();

// Fills the state from the loaded settings: the vocabulary passes through
// clamp_vocabulary, and the pad-name rules are put in only when no dictionary
// was stored at all. A file this program wrote always holds one (an empty
// list when the user removed every rule), so the rules come back only on a
// first run, never after a user deleted them.
void load_transform_state(TransformState& state, const TransformConfig& config,
                          const std::vector<std::string>& vocabulary, bool spoken_punctuation, bool dictionary_stored);

// The same from the start-up load: a dictionary was stored unless this is the
// first run (no settings file).
void load_transform_state(TransformState& state, const settings::StartupSettings& loaded);

}  // namespace zelmapp::transforms
