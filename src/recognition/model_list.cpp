/*
 * Builds the picker's rows in a fixed order: the built-in model, the .bin files in the models
 * folder, then installed catalogue entries made of several files. The memory check sets a model's
 * stated need against the memory available now. In the JSON of both, a missing value is written as
 * null, so the keys are always present.
 */
#include "recognition/model_list.h"

#include "base/utf8.h"
#include "recognition/models.h"
#include "recognition/transcribe.h"
#include "settings/document.h"
#include "shell/app.h"

namespace zelmapp::models {

nlohmann::ordered_json to_json(const ModelInfo& info) {
    nlohmann::ordered_json j;
    j["id"] = info.id ? nlohmann::ordered_json(*info.id) : nlohmann::ordered_json();
    j["label"] = info.label;
    j["installed"] = info.installed;
    j["size_bytes"] = info.size_bytes;
    j["usable"] = info.usable;
    j["unusable_reason"] = info.unusable_reason ? nlohmann::ordered_json(*info.unusable_reason) : nlohmann::ordered_json();
    return j;
}

std::vector<ModelInfo> list_models(App& app) {
    std::vector<ModelInfo> out;
    // The built-in row is always there; it is installed only in a build that carries the model.
    out.push_back(ModelInfo{std::nullopt, std::string(BUILTIN_LABEL), transcribe::carries_builtin_model(app), 0, true,
                            std::nullopt});
    auto folder = settings::models_dir(app);
    if (!folder) return out;
    auto& files = app.platform.files;
    // A folder that cannot be listed only loses the file rows; the catalogue is still walked
    // below.
    if (auto listed = files.list_dir(*folder)) {
        for (const auto& entry : *listed) {
            auto dot = entry.name.rfind('.');
            // Only the last extension counts, in lower case: "a.bin.part" and "A.BIN" are skipped,
            // and so is a bare ".bin".
            if (dot == std::string::npos || dot == 0 || entry.name.substr(dot + 1) != "bin") continue;
            auto identity = files.identity(*folder / entry.name);
            if (!identity) continue;
            ModelInfo info;
            // The JSON library throws on invalid UTF-8 when it serialises, so the shown id is
            // repaired. The check below takes the raw name, so a repair cannot make a bad name
            // usable.
            info.id = utf8::repair(entry.name);
            info.label = *info.id;
            info.size_bytes = identity->size;
            if (!validate_model_id(entry.name)) {
                info.usable = false;
                info.unusable_reason = std::string(UNUSABLE_NAME_REASON);
            }
            out.push_back(std::move(info));
        }
    }
    for (const auto& entry : load_catalogue(app)) {
        // A one-file model named .bin already has its row from the scan above and would appear
        // twice if added here.
        if (entry.files.empty() || !entry_installed(entry, *folder)) continue;
        out.push_back(ModelInfo{entry.id, entry.label, true, entry.size_bytes, true, std::nullopt});
    }
    return out;
}

nlohmann::ordered_json to_json(const MemoryCheckView& v) {
    auto opt = [](const std::optional<uint64_t>& x) { return x ? nlohmann::ordered_json(*x) : nlohmann::ordered_json(); };
    nlohmann::ordered_json j;
    j["required_mb"] = opt(v.required_mb);
    j["available_mb"] = opt(v.available_mb);
    j["verdict"] = v.verdict;
    return j;
}

MemoryCheckView check_model_memory(App& app, const std::optional<std::string>& model) {
    MemoryCheckView v;
    if (!model) v.required_mb = transcribe::BUILTIN_RESIDENT_MB;
    else if (auto entry = find_entry(app, *model)) v.required_mb = entry->resident_mb;
    // Shifting by 20 turns bytes into whole MiB, rounded down.
    if (auto memory = app.platform.system.memory()) v.available_mb = memory->available_bytes >> 20;
    if (!v.required_mb || !v.available_mb) v.verdict = "cannot-tell";
    else v.verdict = *v.available_mb < *v.required_mb ? "tight" : "fits";
    return v;
}

}  // namespace zelmapp::models
