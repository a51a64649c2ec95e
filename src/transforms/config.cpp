/*
 * Builds the JSON of the default word lists and fills TransformState from the loaded settings. The
 * short overload only unpacks those settings and passes them on; the longer one does the filling,
 * under a single lock, so that a reader taking the lock sees either the old configuration or the
 * new one.
 */
#include "transforms/config.h"

#include <mutex>

#include "settings/state.h"
#include "transforms/transforms.h"
#include "transforms/words.h"

namespace zelmapp::transforms {

nlohmann::ordered_json transform_defaults_json() {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["filler_words"] = default_filler_words();
    out["backtrack_triggers"] = default_backtrack_triggers();
    return out;
}

std::vector<DictionaryRule> pad_name_rules() {
    return {DictionaryRule{"Zelmpad", "ZelmPad"}, DictionaryRule{"Zelm pad", "ZelmPad"}};
}

void load_transform_state(TransformState& state, const TransformConfig& config,
                          const std::vector<std::string>& vocabulary, bool spoken_punctuation, bool stored) {
    // Clamped before the lock is taken, which keeps the locked part short.
    std::vector<std::string> cleaned = clamp_vocabulary(vocabulary);
    std::lock_guard lock(state.mu);
    state.dictionary = config.dictionary;
    // Both conditions count: a stored empty list stays empty, and rules already in the config are
    // not replaced by the built-in ones.
    if (!stored && state.dictionary.empty()) state.dictionary = pad_name_rules();
    state.snippets = config.snippets;
    state.vocabulary = std::move(cleaned);
    state.filler_words = config.filler_words;
    state.backtrack_triggers = config.backtrack_triggers;
    state.remove_fillers = config.remove_fillers;
    state.enable_backtrack = config.enable_backtrack;
    state.spoken_punctuation = spoken_punctuation;
}

}  // namespace zelmapp::transforms

namespace zelmapp::transforms {

void load_transform_state(TransformState& state, const settings::StartupSettings& loaded) {
    load_transform_state(state, loaded.settings.transforms, loaded.settings.vocabulary,
                         loaded.settings.spoken_punctuation, loaded.origin != settings::ProfileOrigin::FirstRun);
}

}  // namespace zelmapp::transforms
