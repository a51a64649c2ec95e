// The live caption: a small streaming model decoded beside each listening
// session on a thread of its own, whose words the pill shows while the user
// speaks. The caption is never the typed text and is never stored or logged.
//
// The model is not built in: a manifest compiled into the program describes
// it, and its four files are downloaded on request into a folder of the
// models folder. One recognizer is loaded per process and kept between
// sessions in the recognizer cache; each session makes its own stream.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/caption_feed.h"
#include "audio/spsc_channel.h"
#include "platform/caption_recognizer.h"
#include "recognition/models.h"
#include "settings/state.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::preview {

inline constexpr const char* PREVIEW_THREAD = "zelmapp-preview";
inline constexpr std::string_view CAPTION_EVENT = "zelmapp://live-caption";
inline constexpr std::size_t CAPTION_MAX_CHARS = 160;
inline constexpr unsigned LIVE_MIN_PROCESSORS = 4;

enum class ModelStatus : uint8_t { Pending = 0, Available = 1 };

struct Attribution {
    std::string credit, model_card, revision, licence, licence_url;
};

struct PreviewModel {
    std::string id;
    Attribution attribution;
    std::vector<models::ModelFile> files;
    ModelStatus status = ModelStatus::Pending;
};

// The manifest text compiled into the program.
std::string_view builtin_manifest();
// Refusals carry models::parse_manifest's codes.
Result<PreviewModel> parse_manifest(std::string_view text);
// The manifest the program runs with, parsed anew.
Result<PreviewModel> builtin_model(const App& app);

// The four files (encoder, decoder, joiner, tokens), or the rule's sentence
// with the code "refused".
Result<std::array<models::ModelFile, 4>> check_model_files(const std::vector<models::ModelFile>& files);
// Whether `folder` holds the model: published, four files, each a plain
// name resolving (links followed) to a file of its declared size.
bool model_installed(const std::filesystem::path& folder, const PreviewModel& model);
// The same for the running program's manifest and models folder.
bool model_installed(App& app);

// The recognizer cache and what loads into it. Engines hold `load_mu` for
// the whole of loading, so a second session waits and then finds the
// recognizer; emptying takes only `mu`, so it never waits for a load, and
// the generation tells a load that finishes later not to fill the cache.
struct PreviewEngine {
    std::mutex load_mu;
    std::mutex mu;
    std::shared_ptr<platform::CaptionRecognizer> recognizer;
    uint64_t generation = 0;
    std::shared_ptr<platform::CaptionLoader> loader;
    // The manifest text: the compiled-in one unless a test gives its own.
    std::string manifest{builtin_manifest()};
};
// Drops the cache's reference without waiting for a load in progress.
void empty_recognizer_cache(App& app);

// The caption rule: trimmed, at most 160 characters, cut at a word boundary
// when the tail has one.
std::string caption_text(std::string_view recognized);
// The recognizer's text from its JSON result, without the runs of one frame
// that repeat a token three or more times; empty when it cannot be read.
std::string result_text(std::string_view json);
std::string parse_result(platform::CaptionStream& stream);

struct CaptionPayload {
    uint64_t session_id = 0;
    uint64_t revision = 0;
    std::string text;
};
nlohmann::ordered_json to_json(const CaptionPayload& payload);
// Sends the caption to the pill's window only; a failure is ignored.
void emit_caption(App& app, const CaptionPayload& payload);

// What start_engine checks and starts; the session opener may hand its own.
struct EngineParts {
    std::function<bool(App&)> installed;
    std::function<void(App&, std::shared_ptr<audio::SpscReceiver<audio::CaptionBatch>>, uint64_t)> run;
};
EngineParts real_engine_parts();

// At the start of a listening session: the feed for the listen worker when
// the session gets a caption, else none (and nothing started).
std::optional<audio::CaptionFeed> start_engine(App& app, uint64_t session_id, DictationMode mode,
                                               const EngineParts& parts = real_engine_parts());
// The body of zelmapp-preview.
void run_caption_engine(App& app, std::shared_ptr<audio::SpscReceiver<audio::CaptionBatch>> batches,
                        uint64_t session_id);

}  // namespace zelmapp::preview
