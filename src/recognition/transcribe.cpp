/*
 * Loads a speech model on a background thread and shares the outcome through two cells, one for
 * the model and one for its status. spawn_model_load() and reload_model() start the thread;
 * run_model_load() tries the selected file, then the built-in model, stores what loaded and
 * publishes the status. A generation counter makes an older load drop its result once a newer one
 * has begun. A marker file, present while a selected model loads, tells a later start that the
 * process ended during that load.
 */
#include "recognition/transcribe.h"

#include <chrono>
#include <future>

#include <fmt/format.h>

#include "audio/vad.h"
#include "base/guarded.h"
#include "base/utf8.h"
#include "context/identity.h"
#include "recognition/models.h"
#include "shell/app.h"
#include "shell/surfaces.h"
#include "shell/diag.h"
#include "shell/log_names.h"

namespace zelmapp::transcribe {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view TARGET = "zelmapp_lib::transcribe";
constexpr std::string_view MEMCHECK = "zelmapp_lib::memcheck";
constexpr std::size_t DTW_MEMORY_BYTES = 128u << 20;

// Starts from the library's own defaults, so a field not set here keeps the library's value. The
// defaults arrive in a structure the library allocated, which is copied and then given back to it.
// If none arrives, the remaining fields are zero. Decoding is then held to the processor, with
// token alignment off.
whisper_context_params context_params(const WhisperApi& api) {
    whisper_context_params p{};
    if (whisper_context_params* d = api.context_default_params_by_ref()) {
        p = *d;
        api.free_context_params(d);
    }
    p.use_gpu = false;
    p.flash_attn = false;
    p.gpu_device = 0;
    p.dtw_token_timestamps = false;
    p.dtw_mem_size = DTW_MEMORY_BYTES;
    return p;
}

// Keeps a view of the built-in model's bytes, not a copy, so they must outlive this object. Both
// loads ask for the library first and return its error when it could not be opened; a model that
// loads is wrapped in a WhisperDecoder that owns it.
class WhisperSource final : public ModelSource {
public:
    WhisperSource(std::span<const std::byte> builtin, ScorerFactory scorers)
        : builtin_(builtin), scorers_(std::move(scorers)) {}

    Result<std::shared_ptr<const SpeechDecoder>> load_file(const fs::path& path, bool no_timestamps) override {
        auto api = whisper_api();
        if (!api) return std::unexpected(api.error());
        auto model = ZELM_TRY(load_whisper_file(**api, path));
        return std::make_shared<const WhisperDecoder>(std::move(model), no_timestamps, scorers_);
    }
    Result<std::shared_ptr<const SpeechDecoder>> load_builtin() override {
        // Tested before the library is opened, so a build with no model answers no_builtin even
        // where the library is missing too.
        if (builtin_.empty()) return fail("no_builtin", std::string(NO_BUILTIN_DETAIL));
        auto api = whisper_api();
        if (!api) return std::unexpected(api.error());
        auto model = ZELM_TRY(load_whisper_buffer(**api, builtin_));
        return std::make_shared<const WhisperDecoder>(std::move(model), false, scorers_);
    }
    std::size_t builtin_size() const override { return builtin_.size(); }

private:
    std::span<const std::byte> builtin_;
    ScorerFactory scorers_;
};

std::string error_kind(const platform::FsError& e) {
    switch (e.code) {
        case platform::fs_code::NOT_FOUND: return "not found";
        case platform::fs_code::PATH_NOT_FOUND: return "path not found";
        case platform::fs_code::ACCESS_DENIED: return "access denied";
        case platform::fs_code::SHARING_VIOLATION: return "sharing violation";
        case platform::fs_code::LOCK_VIOLATION: return "lock violation";
        case platform::fs_code::DISK_FULL: return "disk full";
        default: return "io error";
    }
}

// No data folder means no marker path, and the load then runs without crash detection.
std::optional<fs::path> marker_path(App& app) {
    auto dir = lib::data_dir(app.platform.system);
    if (!dir) return std::nullopt;
    return *dir / MARKER_FILE;
}

// The cell is filled before the event goes out, so a listener that asks for the status on hearing
// the event finds this one. A failed emit is ignored because the status can still be read from the
// cell. Surfaces may not be registered yet when an early load ends, hence the test.
void publish(App& app, StatusCell& status, const ModelReadyPayload& payload) {
    Guarded(status).with([&](StatusCell& cell) { cell.value = payload; });
    (void)app.platform.framework.emit(std::string(MODEL_READY_EVENT), to_json(payload));
    if (app.state.contains<Surfaces>()) app.get<Surfaces>().refresh_start_availability(app);
}

}  // namespace

nlohmann::ordered_json to_json(const ModelReadyPayload& p) {
    nlohmann::ordered_json j;
    j["ok"] = p.ok;
    j["fell_back"] = p.fell_back;
    j["crashed_last_load"] = p.crashed_last_load;
    j["multilingual"] = p.multilingual;
    // The key is written even without a detail, as null, so readers can count on all five keys
    // being there.
    j["detail"] = p.detail ? nlohmann::ordered_json(*p.detail) : nlohmann::ordered_json();
    return j;
}

WhisperDecoder::WhisperDecoder(WhisperModel model, bool no_timestamps, ScorerFactory scorers)
    : model_(std::move(model)), no_timestamps_(no_timestamps), scorers_(std::move(scorers)) {}

bool WhisperDecoder::is_multilingual() const { return model_.api->is_multilingual(model_.context.get()) != 0; }

DecodeAnswer WhisperDecoder::transcribe(std::span<const int16_t> samples, const LanguagePlan& plan,
                                        const PrimingPrompt& prompt, bool skip_token_times,
                                        bool allow_short_audio_ctx) const {
    // The address of stopping_ is passed, not its value, so a change made during the decode can be
    // seen by it. The scores member is left at its default here; transcribe_scored() fills it.
    return run(DecodeInputs{samples, plan, prompt, skip_token_times, allow_short_audio_ctx, &stopping_});
}

DecodeAnswer WhisperDecoder::transcribe_scored(std::span<const int16_t> samples, std::span<const float> scores,
                                               const LanguagePlan& plan, const PrimingPrompt& prompt,
                                               bool skip_token_times, bool allow_short_audio_ctx) const {
    return run(DecodeInputs{samples, plan, prompt, skip_token_times, allow_short_audio_ctx, &stopping_, scores});
}

// Both public calls end here. decode_with_retry() decides about a second pass and passes that
// choice on as `retry`; the lambda adds the model and the settings that stay fixed for this
// decoder's life.
DecodeAnswer WhisperDecoder::run(const DecodeInputs& in) const {
    return decode_with_retry(
        [this](const DecodeInputs& inputs, bool retry) {
            return decode_chunk(model_, no_timestamps_, scorers_, inputs, retry);
        },
        in);
}

namespace {
// Set once by the program's entry before anything starts; read-only after.
std::span<const std::byte> provided_builtin;
}  // namespace

// Stores only the view, so the caller's bytes must stay in place for as long as a model may still
// be loaded from them.
void provide_builtin_model(std::span<const std::byte> bytes) { provided_builtin = bytes; }
std::span<const std::byte> builtin_model_bytes() { return provided_builtin; }

// Tells whether the build has a built-in model, not whether that model is the one running. Before
// the Transcriber is registered the answer is false.
bool carries_builtin_model(App& app) {
    if (!app.state.contains<Transcriber>()) return false;
    auto& t = app.get<Transcriber>();
    return t.source && t.source->builtin_size() > 0;
}

std::shared_ptr<ModelSource> whisper_source() { return whisper_source(builtin_model_bytes()); }
std::shared_ptr<ModelSource> whisper_source(std::span<const std::byte> builtin, ScorerFactory scorers) {
    return std::make_shared<WhisperSource>(builtin, std::move(scorers));
}

Result<WhisperModel> load_whisper_file(const WhisperApi& api, const fs::path& path) {
    // The no_state form loads the weights without the working memory a decode needs; that state
    // has to be created separately before decoding.
    whisper_context* ctx = api.init_from_file_with_params_no_state(path.c_str(), context_params(api));
    if (!ctx) return fail("model_load", "whisper could not read the model file");
    return own_context(api, ctx);
}

Result<WhisperModel> load_whisper_buffer(const WhisperApi& api, std::span<const std::byte> bytes) {
    // whisper.cpp reads the buffer without writing to it; its signature lacks const.
    void* data = const_cast<std::byte*>(bytes.data());
    whisper_context* ctx = api.init_from_buffer_with_params_no_state(data, bytes.size(), context_params(api));
    if (!ctx) return fail("model_load", "whisper could not read the model data");
    return own_context(api, ctx);
}

namespace {

// The selected model's id: its file name, when that is valid text.
std::optional<std::string> selected_id(const std::optional<fs::path>& model_path) {
    if (!model_path || !model_path->has_filename()) return std::nullopt;
    std::string name = model_path->filename().string();
    if (!utf8::valid(name)) return std::nullopt;
    return name;
}

// Whether the marker names the selected model: its last load never completed.
// A marker another model's load left is removed; one that cannot be read
// counts as absent.
bool last_load_crashed(App& app, const fs::path& marker, const std::string& id, bool has_builtin) {
    auto& files = app.platform.files;
    auto read = files.read_file(marker);
    if (!read) {
        // No marker is the normal case after a load that ended, so only other read errors are
        // logged.
        if (read.error().code != platform::fs_code::NOT_FOUND && read.error().code != platform::fs_code::PATH_NOT_FOUND)
            ZLOG_WARN(MEMCHECK, "memcheck: crash marker unreadable ({}); proceeding as if absent",
                      error_kind(read.error()));
        return false;
    }
    // With the marker holding a.bin and b.bin selected, the marker is removed and b.bin is loaded
    // as usual.
    if (*read != id) {
        (void)files.remove_file(marker);
        return false;
    }
    // The marker is left in place, so later starts also skip this model until
    // forget_unfinished_load() removes it, as reload_model() does, or another model is selected.
    ZLOG_WARN(TARGET,
              "transcribe: the last attempt to load the selected model never completed (crash marker "
              "present) — {}; picking a model in Settings retries",
              has_builtin ? "loading the embedded model instead" : "not loading it again, and this build has no built-in model");
    return true;
}

// The memory the model about to load needs, when known: the built-in model's
// unless the selected one is tried, then its catalog entry's.
std::optional<uint64_t> resident_mb_needed(bool tries_selected, const std::optional<models::ModelCatalogEntry>& entry) {
    if (!tries_selected) return BUILTIN_RESIDENT_MB;
    if (entry) return entry->resident_mb;
    return std::nullopt;
}

// Advisory only: a load the system may not have room for still goes ahead,
// and the log says why the program may close during it.
void log_memory_preflight(App& app, std::optional<uint64_t> required) {
    // The shift turns bytes into whole MiB, rounding down: 3,221,225,472 bytes become 3072. A
    // model that needs exactly 3072 still counts as fitting.
    std::optional<uint64_t> available;
    if (auto memory = app.platform.system.memory()) available = memory->available_bytes >> 20;
    if (required && available && *required <= *available) {
        ZLOG_INFO(TARGET, "transcribe: pre-flight — model needs ~{} MB resident; OS reports {} MB available", *required,
                  *available);
    } else if (required && available) {
        ZLOG_WARN(TARGET,
                  "transcribe: pre-flight — model needs ~{} MB resident but the OS reports only {} MB available; if "
                  "ZelmApp closes during this load, this is why",
                  *required, *available);
    } else {
        ZLOG_INFO(TARGET, "transcribe: pre-flight — memory requirement or availability unknown; loading anyway");
    }
}

// The marker the next start reads when this load takes the process down.
bool write_crash_marker(App& app, const fs::path& marker, const std::string& id) {
    // The load goes ahead even when this fails. The false answer keeps run_model_load() from later
    // clearing a marker it did not write.
    auto w = app.platform.files.write_file(marker, id, true);
    if (w) return true;
    ZLOG_WARN(MEMCHECK, "memcheck: could not write the crash marker ({}); a crash during this load will not be detected",
              error_kind(w.error()));
    return false;
}

// Removed only while it still names this load's model: a newer load may
// have written its own since.
void clear_crash_marker(App& app, const fs::path& marker, const std::string& id) {
    auto& files = app.platform.files;
    if (auto now = files.read_file(marker); now && *now == id) (void)files.remove_file(marker);
}

// The selected model from its file, or none with `failure` saying why not.
std::shared_ptr<const SpeechDecoder> load_selected(App& app, ModelSource& source, const fs::path& path,
                                                   bool no_timestamps, std::string_view instead,
                                                   std::optional<std::string>& failure) {
    std::string shown = lib::file_name_for_log(path);
    // Checked ahead of the library so that a missing file gets its own wording in the log and the
    // status, instead of the library's general load error.
    if (!app.platform.files.identity(path)) {
        ZLOG_WARN(TARGET, "transcribe: selected model {} not found; {}", shown, instead);
        failure = "its file was not found";
        return nullptr;
    }
    ZLOG_INFO(TARGET, "transcribe: loading external model {}", shown);
    auto made = source.load_file(path, no_timestamps);
    if (made) return *made;
    ZLOG_ERROR(TARGET, "transcribe: external model {} failed to load ({}); {}", shown, made.error().message, instead);
    // The code stands in when the error has no message, since this text ends up inside the
    // sentence load_builtin_model() builds.
    failure = made.error().message.empty() ? made.error().code : made.error().message;
    return nullptr;
}

// The built-in model, or none with `detail` the sentence the status shows,
// which leads with why the selected model is not running when it was tried.
std::shared_ptr<const SpeechDecoder> load_builtin_model(ModelSource& source, bool has_builtin,
                                                        const std::optional<std::string>& selected_failure,
                                                        std::optional<std::string>& detail) {
    if (has_builtin)
        ZLOG_INFO(TARGET, "transcribe: loading embedded ggml-base.en model ({:.1f} MiB)…",
                  double(source.builtin_size()) / (1024.0 * 1024.0));
    // Called even when the build has no built-in model: the error it returns then supplies the
    // sentence for the status.
    auto made = source.load_builtin();
    if (made) return *made;
    if (has_builtin) ZLOG_ERROR(TARGET, "transcribe: embedded model load failed: {}", made.error().message);
    else ZLOG_INFO(TARGET, "transcribe: this build carries no built-in model");
    detail = made.error().message;
    // With "its file was not found" as the first failure, the status reads "The selected speech
    // model could not be loaded (its file was not found)." followed by the built-in model's own
    // error.
    if (selected_failure)
        detail = fmt::format("The selected speech model could not be loaded ({}). {}", *selected_failure, *detail);
    return nullptr;
}

// What History and the status call the running model.
ModelProvenance provenance_of(bool runs_builtin, const std::optional<std::string>& id) {
    ModelProvenance provenance;
    if (runs_builtin) {
        provenance.kind = ModelProvenance::Kind::Embedded;
    } else if (!id) {
        provenance.kind = ModelProvenance::Kind::Unrecognized;
    } else {
        // Only an id found in the catalogue is recorded. A file of the user's own becomes
        // Unrecognized, and its name is not copied into the provenance.
        auto known = models::known_model_ids();
        bool is_known = std::find(known.begin(), known.end(), *id) != known.end();
        provenance.kind = is_known ? ModelProvenance::Kind::Catalog : ModelProvenance::Kind::Unrecognized;
        if (is_known) provenance.id = *id;
    }
    return provenance;
}

}  // namespace

// Runs on the load thread. The cells, the counter and the source come as shared pointers, so they
// stay alive until this ends even if the Transcriber goes first; `app` is a plain reference and
// must outlive the call. Every path except a stale load ends in publish(), including the one where
// no model could be loaded.
void run_model_load(App& app, std::shared_ptr<LoadedModelCell> loaded, std::shared_ptr<StatusCell> status,
                    std::shared_ptr<std::atomic<uint64_t>> generation, std::shared_ptr<ModelSource> source,
                    uint64_t this_generation, std::optional<fs::path> model_path) {
    auto started = std::chrono::steady_clock::now();
    // What the log says instead of the built-in model when the build has none.
    const bool has_builtin = source->builtin_size() > 0;
    const std::string_view instead = has_builtin ? "falling back to embedded base" : "this build has no built-in model to fall back to";
    // The speech detector's weights are parsed once per process; done here,
    // off the main thread, the first decode does not wait for them.
    (void)audio::embedded_vad_model();

    const std::optional<std::string> id = selected_id(model_path);
    const auto marker = marker_path(app);
    // Must come before write_crash_marker(), or this load would find its own marker and take
    // itself for a crashed one.
    const bool crashed = marker && id && last_load_crashed(app, *marker, *id, has_builtin);
    std::optional<models::ModelCatalogEntry> entry;
    if (id && !crashed) entry = models::find_entry(app, *id);
    log_memory_preflight(app, resident_mb_needed(model_path && id && !crashed, entry));
    // On disk before the model file is opened, because a crash inside the library leaves no later
    // chance to record it. A model skipped for an earlier crash is not loaded, so it gets no new
    // marker.
    const bool wrote_marker = marker && id && !crashed && write_crash_marker(app, *marker, *id);

    // Why the selected model is not the one running, for the status when
    // nothing else loads either.
    std::optional<std::string> selected_failure;
    if (crashed) selected_failure = "the last attempt to load it never completed";
    std::shared_ptr<const SpeechDecoder> decoder;
    // After a crash the file is not touched at all, and decoder stays null so that the built-in
    // model is tried next. A file without a catalog entry is decoded with timestamps.
    if (model_path && !crashed)
        decoder = load_selected(app, *source, *model_path, entry ? entry->no_timestamps : false, instead,
                                selected_failure);
    const bool from_file = decoder != nullptr;
    std::optional<std::string> detail;
    if (!decoder) decoder = load_builtin_model(*source, has_builtin, selected_failure, detail);
    // Only a built-in model that runs is a fallback.
    const bool fell_back = decoder && ((model_path && !from_file) || crashed);
    // Cleared even when the load failed with an error, since getting this far shows the process
    // survived it. It also comes before the generation test, so a stale load does not leave its
    // marker behind.
    if (wrote_marker) clear_crash_marker(app, *marker, *id);

    uint64_t current = generation->load();
    // If this is load 3 and reload_model() has since raised the counter to 4, the model is dropped
    // here and neither cell is written; load 4 publishes its own result.
    if (current != this_generation) {
        ZLOG_INFO(TARGET, "transcribe: discarding stale model load (generation {}, current {})", this_generation,
                  current);
        return;
    }

    bool multilingual = false;
    if (decoder) {
        multilingual = decoder->is_multilingual();
        const ModelProvenance provenance = provenance_of(!model_path || fell_back, id);
        // Stored before publish(), so whoever reacts to the event finds the model already in its
        // cell. The cell shares ownership of the decoder, and a caller that copied the earlier
        // value keeps that decoder alive until it lets go.
        Guarded(*loaded).with([&](LoadedModelCell& cell) { cell.value = LoadedModel{provenance, decoder}; });
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ZLOG_INFO(TARGET, "transcribe: model ready in {:.2f}s (fell_back={}, multilingual={})", seconds, fell_back,
                  multilingual);
    } else {
        ZLOG_ERROR(TARGET, "transcribe: model load failed (no usable model)");
    }
    // The detail is passed on only when nothing loaded. After a fallback the status has fell_back
    // set but no text; the reason is in the log.
    publish(app, *status,
            ModelReadyPayload{decoder != nullptr, fell_back, crashed, multilingual, decoder ? std::nullopt : detail});
}

namespace {

// The thread, optionally held at its start until the caller has cleared
// the cells it is about to fill.
Status start_load_thread(App& app, Transcriber& t, uint64_t generation, std::optional<fs::path> model_path,
                         std::shared_future<void> gate) {
    // The shared pointers are copied into the lambda because the thread is detached and nobody
    // joins it. The Transcriber itself is not captured.
    auto body = [&app, loaded = t.loaded, status = t.status, gen = t.generation, source = t.source, generation,
                 model_path, gate]() {
        // spawn_model_load() passes an empty future, and waiting on one is undefined, so it is
        // tested first.
        if (gate.valid()) gate.wait();
        run_model_load(app, loaded, status, gen, source, generation, model_path);
    };
    auto spawned = app.platform.threads.spawn(std::string(LOAD_THREAD), 0, std::move(body));
    if (!spawned) {
        ZLOG_ERROR(TARGET, "transcribe: failed to spawn model-load thread ({})", spawned.error().code);
        // No load thread will run to report anything, so the failure is published from here. The
        // loaded cell is not touched, which is why the returned message can say the current model
        // stays.
        publish(app, *t.status,
                ModelReadyPayload{false, false, false, false,
                                  "ZelmApp could not start loading the speech model."});
        return fail("spawn", "ZelmApp could not start loading the speech model; the model in use stays loaded.");
    }
    (*spawned)->detach();
    return {};
}

}  // namespace

// Starts at once and leaves the cells as they are. `generation` has to equal the counter's value
// when the load ends, or the result is discarded as stale.
Status spawn_model_load(App& app, Transcriber& t, uint64_t generation, std::optional<fs::path> model_path) {
    return start_load_thread(app, t, generation, std::move(model_path), {});
}

// The result is ignored, as having no marker to remove is the usual case.
void forget_unfinished_load(App& app) {
    if (auto marker = marker_path(app)) (void)app.platform.files.remove_file(*marker);
}

void stop_decodes(App& app) {
    if (!app.state.contains<Transcriber>()) return;
    // loaded_model() returns a copy that shares the decoder, so the decoder lives through stop()
    // even if a reload empties the cell at the same moment.
    if (auto model = loaded_model(app.get<Transcriber>()); model && model->decoder) model->decoder->stop();
}

// The order matters. The marker goes first, so a model that once crashed is tried again. The
// counter is raised before the thread starts, which outdates a load still under way. The cells are
// emptied only once the thread exists, so a failed start keeps the model in use, and the gate
// opens last: without it a quick load could store its model and then have it erased by the two
// resets.
Status reload_model(App& app, Transcriber& t, std::optional<fs::path> model_path) {
    forget_unfinished_load(app);
    uint64_t generation = t.generation->fetch_add(1) + 1;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    auto started = start_load_thread(app, t, generation, std::move(model_path), gate);
    if (!started) return started;
    Guarded(*t.loaded).with([](LoadedModelCell& cell) { cell.value.reset(); });
    Guarded(*t.status).with([](StatusCell& cell) { cell.value.reset(); });
    release.set_value();
    return {};
}

// This and loaded_model() return copies taken through Guarded, so callers can keep the value while
// a load replaces the cell's content.
std::optional<ModelReadyPayload> model_status(Transcriber& t) { return Guarded(*t.status).read(&StatusCell::value); }

std::optional<LoadedModel> loaded_model(Transcriber& t) { return Guarded(*t.loaded).read(&LoadedModelCell::value); }

// Gives one of three answers: nothing when a model is loaded, true with no text while no status
// has been published yet, as after reload_model() empties both cells, and false with the reason
// once a load has ended without a model.
std::optional<ModelAbsence> model_absence(Transcriber& t) {
    if (loaded_model(t)) return std::nullopt;
    auto status = model_status(t);
    if (!status) return ModelAbsence{true, {}};
    return ModelAbsence{false, status->detail.value_or("No speech model could be loaded.")};
}

}  // namespace zelmapp::transcribe
