// The transcriber: the speech model used for final text. One per process,
// registered as shared state by the setup step. Its three cells are shared
// separately so that a load thread can hold them while the state object lives
// on. Lock order: never two cells' locks at once.
//
// A load runs on its own thread `zelmapp-model-load` (memory pre-flight, the
// crash marker model-load.inflight, the selected file or the built-in model,
// the stale-generation check) and publishes its outcome as the status and the
// event zelmapp://model-ready. Only the newest load publishes.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "recognition/decode.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::transcribe {

inline constexpr std::string_view MODEL_READY_EVENT = "zelmapp://model-ready";
inline constexpr std::string_view MARKER_FILE = "model-load.inflight";
inline constexpr std::string_view LOAD_THREAD = "zelmapp-model-load";
// The built-in model's working memory, as the memory checks count it.
inline constexpr uint64_t BUILTIN_RESIDENT_MB = 487;
// Why nothing runs in a build without a built-in model, and the one way to dictate.
inline constexpr std::string_view NO_BUILTIN_DETAIL =
    "This build of ZelmApp has no built-in speech model. To dictate, put a whisper model file in the models folder "
    "(Settings, Speech model, Open the models folder) and choose it in the list there.";

// The decode entry of a loaded model.
class SpeechDecoder {
public:
    virtual ~SpeechDecoder() = default;
    virtual bool is_multilingual() const = 0;
    virtual DecodeAnswer transcribe(std::span<const int16_t> samples, const LanguagePlan& plan,
                                    const PrimingPrompt& prompt, bool skip_token_times,
                                    bool allow_short_audio_ctx) const = 0;
    // The same, with the scores a fresh speech detector gives the whole
    // frames of `samples`, which a decoder that measures speech itself takes
    // instead of scoring the audio again.
    virtual DecodeAnswer transcribe_scored(std::span<const int16_t> samples, std::span<const float> scores,
                                           const LanguagePlan& plan, const PrimingPrompt& prompt,
                                           bool skip_token_times, bool allow_short_audio_ctx) const {
        (void)scores;
        return transcribe(samples, plan, prompt, skip_token_times, allow_short_audio_ctx);
    }
    // The program is ending: a decode under way gives up within moments and
    // answers an error, and so does every later one. Any thread.
    virtual void stop() const {}
};

// The one implementation: a whisper context and the decode with its retry.
class WhisperDecoder final : public SpeechDecoder {
public:
    WhisperDecoder(WhisperModel model, bool no_timestamps, ScorerFactory scorers = neural_scorer());
    bool is_multilingual() const override;
    DecodeAnswer transcribe(std::span<const int16_t> samples, const LanguagePlan& plan, const PrimingPrompt& prompt,
                            bool skip_token_times, bool allow_short_audio_ctx) const override;
    DecodeAnswer transcribe_scored(std::span<const int16_t> samples, std::span<const float> scores,
                                   const LanguagePlan& plan, const PrimingPrompt& prompt, bool skip_token_times,
                                   bool allow_short_audio_ctx) const override;
    void stop() const override { stopping_.store(true); }
    const WhisperModel& model() const { return model_; }
    bool no_timestamps() const { return no_timestamps_; }

private:
    DecodeAnswer run(const DecodeInputs& in) const;
    WhisperModel model_;
    bool no_timestamps_;
    ScorerFactory scorers_;
    mutable std::atomic<bool> stopping_{false};
};

struct ModelProvenance {
    enum class Kind : uint8_t { Embedded, Catalog, Unrecognized };
    Kind kind = Kind::Embedded;
    std::string id;  // Catalog only
    bool operator==(const ModelProvenance&) const = default;
};

struct LoadedModel {
    ModelProvenance provenance;
    std::shared_ptr<const SpeechDecoder> decoder;
};

struct ModelReadyPayload {
    bool ok = false;
    bool fell_back = false;
    bool crashed_last_load = false;
    bool multilingual = false;
    // Why no model runs, as a sentence, when ok is false (the library is
    // missing, or this build has no built-in model); none otherwise.
    std::optional<std::string> detail;
    bool operator==(const ModelReadyPayload&) const = default;
};
nlohmann::ordered_json to_json(const ModelReadyPayload& payload);

struct LoadedModelCell {
    std::mutex mu;
    std::optional<LoadedModel> value;
};
struct StatusCell {
    std::mutex mu;
    std::optional<ModelReadyPayload> value;  // none: a load is in flight
};

// Where models come from: the program's whisper loader, or a test's own.
// Called on the load thread.
class ModelSource {
public:
    virtual ~ModelSource() = default;
    virtual Result<std::shared_ptr<const SpeechDecoder>> load_file(const std::filesystem::path& path,
                                                                   bool no_timestamps) = 0;
    // Fails with "no_builtin" when this build carries no built-in model.
    virtual Result<std::shared_ptr<const SpeechDecoder>> load_builtin() = 0;
    virtual std::size_t builtin_size() const = 0;
};

// The whisper loader over the given built-in bytes (default: the model the
// program's entry provided, when the build carries one).
std::shared_ptr<ModelSource> whisper_source();
std::shared_ptr<ModelSource> whisper_source(std::span<const std::byte> builtin, ScorerFactory scorers = neural_scorer());
// The model the executable carries, handed over by the program's entry before
// the application is made; empty when the build carries none (and in tests).
void provide_builtin_model(std::span<const std::byte> bytes);
std::span<const std::byte> builtin_model_bytes();
// Whether the running program's model source has a built-in model.
bool carries_builtin_model(App& app);

// Loads a whisper model from a file or from memory with the program's context
// parameters (CPU only, no flash attention, device 0, DTW off).
Result<WhisperModel> load_whisper_file(const WhisperApi& api, const std::filesystem::path& path);
Result<WhisperModel> load_whisper_buffer(const WhisperApi& api, std::span<const std::byte> bytes);

struct Transcriber {
    std::shared_ptr<LoadedModelCell> loaded = std::make_shared<LoadedModelCell>();
    std::shared_ptr<StatusCell> status = std::make_shared<StatusCell>();
    std::shared_ptr<std::atomic<uint64_t>> generation = std::make_shared<std::atomic<uint64_t>>(0);
    std::shared_ptr<ModelSource> source = whisper_source();
};

// The load thread's body: runs to the end on the calling thread.
void run_model_load(App& app, std::shared_ptr<LoadedModelCell> loaded, std::shared_ptr<StatusCell> status,
                    std::shared_ptr<std::atomic<uint64_t>> generation, std::shared_ptr<ModelSource> source,
                    uint64_t this_generation, std::optional<std::filesystem::path> model_path);

// Starts the load thread (start-up: generation 0). When the thread cannot be
// made, the status says so (ok false) and the event goes out; the error's
// message is the sentence a command answers.
Status spawn_model_load(App& app, Transcriber& t, uint64_t generation, std::optional<std::filesystem::path> model_path);

// The restart used when the selection changes: clears the crash marker,
// raises the generation and starts the new load; only once the thread runs
// are the loaded model and the status emptied, so a refused thread leaves the
// old model loaded.
Status reload_model(App& app, Transcriber& t, std::optional<std::filesystem::path> model_path);

// Clears the crash marker. At the program's end a load still under way has
// not crashed, so the next start must not take its marker for one and keep
// away from the user's model.
void forget_unfinished_load(App& app);

// The program's end: the decodes of the loaded model stop (SpeechDecoder::stop).
void stop_decodes(App& app);

// The settled status, or none while loading.
std::optional<ModelReadyPayload> model_status(Transcriber& t);
// The decode entry in use, none while loading.
std::optional<LoadedModel> loaded_model(Transcriber& t);

// Why no model decodes now: a load still under way, or none could be loaded,
// with the sentence that says why and what to do.
struct ModelAbsence {
    bool loading = false;
    std::string reason;  // when not loading
};
// None while a model is loaded.
std::optional<ModelAbsence> model_absence(Transcriber& t);

}  // namespace zelmapp::transcribe
