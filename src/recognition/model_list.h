// What is on this computer for the model picker, the memory advice before a
// switch, and the removal of an installed model.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelmapp {
struct App;
}

namespace zelmapp::models {

inline constexpr std::string_view BUILTIN_LABEL = "Built-in · base.en (English, fastest)";
// A file whose name cannot be a model id is listed, so the user sees it, but
// marked as unusable with this reason.
inline constexpr std::string_view UNUSABLE_NAME_REASON =
    "ZelmApp cannot use this file under its current name: rename it to use only letters, digits, dots, dashes and "
    "underscores.";

struct ModelInfo {
    std::optional<std::string> id;
    std::string label;
    bool installed = true;
    uint64_t size_bytes = 0;
    bool usable = true;
    std::optional<std::string> unusable_reason;
};
nlohmann::ordered_json to_json(const ModelInfo& info);

std::vector<ModelInfo> list_models(App& app);

struct MemoryCheckView {
    std::optional<uint64_t> required_mb, available_mb;
    std::string verdict;
};
nlohmann::ordered_json to_json(const MemoryCheckView& view);
MemoryCheckView check_model_memory(App& app, const std::optional<std::string>& model);

}  // namespace zelmapp::models
