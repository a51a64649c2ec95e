// The model catalogue: the speech models the program can download, with
// their sources, pins, memory figures and decoding options. A built-in
// manifest (empty: the program ships only its built-in model) is replaced by
// `models.json` in the data folder when that file parses. Nothing is cached:
// every call reads the file again, so an edit takes effect at the next use.
// Every function may be called from any thread; none takes a lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace zelmapp {
struct App;
}
namespace zelmapp::platform {
class Files;
}

namespace zelmapp::models {

enum class ModelEngine : uint8_t { Whisper, ParakeetTdt, LivePreview };
std::string_view engine_name(ModelEngine engine);

struct ModelFile {
    std::string name;
    std::string url;
    std::vector<std::string> fallback_urls;
    std::string sha256;
    uint64_t size_bytes = 0;
};

struct ModelCatalogEntry {
    std::string id;
    std::string label;
    std::string note;
    std::string url;
    std::vector<std::string> fallback_urls;
    std::optional<uint64_t> exact_size_bytes;
    uint64_t size_bytes = 0;
    std::optional<std::string> sha256;
    std::optional<uint64_t> resident_mb;
    std::optional<uint64_t> recommended_ram_mb;
    bool no_timestamps = false;
    ModelEngine engine = ModelEngine::Whisper;
    std::vector<ModelFile> files;
};

struct Manifest {
    std::vector<ModelCatalogEntry> models;
};

// Ids the program once offered, still recognised as its own.
inline constexpr std::string_view RETIRED_IDS[] = {
    "ggml-base.bin", "ggml-small.en-q8_0.bin", "ggml-medium.en-q5_0.bin", "ggml-large-v3-turbo-q5_0.bin",
    "parakeet-tdt-0.6b-v2-int8",
};

// Where downloads may come from: the model host exactly, or a host equal to
// or under one of the two model-hub domains, always on port 443.
inline constexpr std::string_view MODEL_HOST = "models.zelmapp.app";
inline constexpr std::string_view MODEL_HUB_SUFFIXES[] = {"huggingface.co", "hf.co"};

// The manifest compiled into the program.
std::string_view builtin_manifest();

// A refusal's code is "json" for a text that is not strict JSON, else
// "invalid_type", "missing_field" or "unknown_variant"; its message names the
// field ("models[0].engine: unknown variant, ...").
Result<Manifest> parse_manifest(std::string_view text);
// The catalogue as `data_dir` holds it now (none: the built-in one), read
// through `files`.
std::vector<ModelCatalogEntry> load_catalogue(platform::Files& files, const std::optional<std::filesystem::path>& data_dir);
std::vector<ModelCatalogEntry> load_catalogue(const App& app);
std::optional<ModelCatalogEntry> find_entry(const App& app, std::string_view id);
std::optional<ModelCatalogEntry> find_entry(platform::Files& files, const std::optional<std::filesystem::path>& data_dir,
                                            std::string_view id);
std::vector<std::string> known_model_ids();
// The file a stored model id names in the models folder, or none for the
// built-in model (also when the id is not a plain file name: logged).
std::optional<std::filesystem::path> resolve_model_path(const App& app, const std::optional<std::string>& id);

// Every refusal below is a complete sentence in the message.
// A model id is a plain file name: 1..128 bytes of ASCII letters, digits,
// ".", "-" and "_", not starting with "." (else code "invalid_model_id").
Status validate_model_id(std::string_view id);
// An entry the program may download: the id's refusal, the URL policy's, or
// "refused" for a rule of the entry itself (pins, sizes, files).
Status validate_entry(const ModelCatalogEntry& entry);
Status validate_files(const ModelCatalogEntry& entry);
// The download-URL policy (code "policy"). check_url answers only the
// verdict; checked_url answers the URL as the HTTP client's own parser
// re-serialises it, which is what a download must hand to the client.
Status check_url(std::string_view url);
Result<std::string> checked_url(std::string_view url);

ModelCatalogEntry entry_for_file(const ModelFile& file);
// One file record of a manifest, read strictly; `at` names it in errors,
// whose codes are parse_manifest's.
Result<ModelFile> read_model_file(const nlohmann::json& v, std::string_view at);
bool entry_installed(const ModelCatalogEntry& entry, const std::filesystem::path& models_dir);

// One row of list_model_catalog.
struct CatalogView {
    std::string id, label, note;
    uint64_t size_bytes = 0;
    bool installed = false;
    bool pinned = false;
    std::optional<uint64_t> resident_mb, recommended_ram_mb, installed_mb;
    std::string machine_verdict;
};
nlohmann::ordered_json to_json(const CatalogView& view);

// "fits", "tight" or "cannot-tell".
std::string_view machine_verdict(std::optional<uint64_t> recommended_ram_mb, std::optional<uint64_t> installed_mb);
std::vector<CatalogView> list_model_catalog(const App& app);

}  // namespace zelmapp::models
