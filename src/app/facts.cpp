#include "app/facts.h"

#include <algorithm>
#include <mutex>

#include "delivery/state.h"
#include "settings/state.h"
#include "shell/app.h"

namespace zelmapp::diag {
namespace {

constexpr std::string_view BUILT_IN_MODEL = "the built-in English model";
constexpr std::string_view NO_MODEL =
    "none \xE2\x80\x94 this build has no built-in model; put a whisper model file in the models folder and choose it in "
    "Settings";

}  // namespace

SystemFacts summary_facts(App& app, const ModelFacts& model) {
    SystemFacts facts;
    {
        auto& inject = app.get<InjectSettings>();
        std::lock_guard lock(inject.method_mu);
        facts.typing = inject.method == InjectMethod::Type ? "Type" : "Paste";
    }
    {
        auto& mode = app.get<DictationModeState>();
        std::lock_guard lock(mode.mu);
        facts.mode = dictation_mode_label(mode.mode);
    }
    std::optional<std::string> selected;
    {
        auto& selection = app.get<ModelSelection>();
        std::lock_guard lock(selection.mu);
        selected = selection.model;
    }
    facts.load = model.load;
    facts.load_failure = model.load_failure;
    if (!selected && !model.builtin) {
        // Nothing to load: "still loading" would send the user waiting, and
        // the name says the rest.
        facts.speech_model = std::string(NO_MODEL);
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
