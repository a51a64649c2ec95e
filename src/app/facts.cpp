/*
 * Gathers the system facts for the diagnostic report from live settings, the caller's ModelFacts
 * and the platform. log_system_facts joins them with the build's facts, renders both through
 * system_info and queues the text.
 */
#include "app/facts.h"

#include <algorithm>
#include <mutex>

#include "delivery/state.h"
#include "settings/state.h"
#include "shell/app.h"
#include "shell/guarded_state.h"

namespace zelmapp::diag {
namespace {

constexpr std::string_view BUILT_IN_MODEL = "the built-in English model";
// The three escapes are the UTF-8 bytes of a dash. The space after the last one ends it; a hex
// digit there would be read as part of the escape.
constexpr std::string_view NO_MODEL =
    "none \xE2\x80\x94 this build has no built-in model; put a whisper model file in the models folder and choose it in "
    "Settings";

}  // namespace

SystemFacts summary_facts(App& app, const ModelFacts& model) {
    SystemFacts facts;
    const InjectMethod typing = read_state(app, &InjectSettings::method, &InjectSettings::method_mu);
    facts.typing = typing == InjectMethod::Type ? "Type" : "Paste";
    facts.mode = dictation_mode_label(read_state(app, &DictationModeState::mode));
    const std::optional<std::string> selected = read_state(app, &ModelSelection::model);
    facts.load = model.load;
    facts.load_failure = model.load_failure;
    // Four cases: no selection without a built-in model, no selection with one, a selected id
    // found in known_ids, and any other selection, whose own text is kept out of the facts.
    if (!selected && !model.builtin) {
        // Nothing to load: "still loading" would send the user waiting, and
        // the name says the rest.
        facts.speech_model = std::string(NO_MODEL);
        // Must follow the copies from model above, which would otherwise put the caller's load
        // state back.
        facts.load = ModelLoadState::Failed;
        facts.load_failure.reset();
    } else if (!selected)
        facts.speech_model = std::string(BUILT_IN_MODEL);
    else if (std::find(model.known_ids.begin(), model.known_ids.end(), *selected) != model.known_ids.end())
        facts.speech_model = *selected;
    else
        facts.speech_model = "a model file not in the built-in catalog";
    facts.more = model.more;
    facts.os_version = parse_os_version(app.platform.system.os_version());
    return facts;
}

void log_system_facts(App& app, const ModelFacts& model) {
    queue_dictation_report(system_info(build_facts(), summary_facts(app, model)));
}

}  // namespace zelmapp::diag
