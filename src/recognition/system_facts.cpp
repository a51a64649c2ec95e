/*
 * Fills one ModelFacts value from the catalogue, the registered Transcriber and the speech
 * library. Without a Transcriber, or before a load has published its status, the load state keeps
 * its default.
 */
#include "recognition/system_facts.h"

#include "recognition/models.h"
#include "recognition/transcribe.h"
#include "recognition/whisper_lib.h"
#include "shell/app.h"

namespace zelmapp::transcribe {

diag::ModelFacts model_facts(App& app) {
    diag::ModelFacts facts;
    facts.known_ids = models::known_model_ids();
    if (app.state.contains<Transcriber>()) {
        auto& t = app.get<Transcriber>();
        facts.builtin = carries_builtin_model(app);
        if (auto status = model_status(t)) {
            if (!status->ok) {
                facts.load = diag::ModelLoadState::Failed;
                facts.load_failure = status->detail;
            } else {
                // A fallback also has ok set, so the two are told apart only here, by fell_back.
                facts.load = status->fell_back ? diag::ModelLoadState::FellBack : diag::ModelLoadState::Loaded;
            }
        }
    }
    auto api = whisper_api();
    facts.more.push_back({"Speech backend", api ? backend_summary(**api) : "the speech library is not loaded"});
    return facts;
}

}  // namespace zelmapp::transcribe
