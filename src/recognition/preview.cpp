/*
 * Finds, loads and runs the live-caption model and turns what it recognises into short captions
 * for the overlay. start_engine decides whether a session gets captions, hands the receiving end
 * of a batch channel to a detached thread, and returns the feeding end to its caller. That thread
 * takes a recognizer from the cache in PreviewEngine, decodes batch after batch, and emits a
 * caption when the text changes. A load holds load_mu throughout but mu only briefly, so emptying
 * the cache need not wait for it. Failing to load or start means a session without captions.
 */
#include "recognition/preview.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "base/strict_json.h"
#include "base/utf8.h"
#include "settings/document.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/guarded_state.h"

namespace zelmapp::preview {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr std::string_view LOG = "zelmapp_lib::preview";
constexpr std::string_view ENGINE_LOG = "zelmapp_lib::preview::engine";
// Told to the stream with each batch. Nothing here resamples, so the batches must already arrive
// at this rate.
constexpr int32_t SAMPLE_RATE = 16000;

// The live-caption model as the program ships it: the files of a public
// conversion that the model hub serves one by one, each pinned by its length
// and SHA-256.
constexpr std::string_view BUILTIN_MANIFEST = R"({
  "_comment": "The live-caption model: a sherpa-onnx conversion of NVIDIA's streaming FastConformer, fetched from the model hub at a fixed revision.",
  "model": {
    "id": "nemo-streaming-fc-480ms-int8",
    "status": "available",
    "attribution": {
      "credit": "The English streaming FastConformer hybrid transducer-CTC model \"stt_en_fastconformer_hybrid_large_streaming_multi\" by NVIDIA, model card https://huggingface.co/nvidia/stt_en_fastconformer_hybrid_large_streaming_multi, licensed under CC BY 4.0 (https://creativecommons.org/licenses/by/4.0/). These files are the conversion published by csukuangfj for sherpa-onnx, https://huggingface.co/csukuangfj/sherpa-onnx-nemo-streaming-fast-conformer-transducer-en-480ms-int8, revision df8ed95e44a70924450381e610770f9d656d1e15: converted to ONNX and int8-quantised, transducer branch only, fixed to the 480 ms look-ahead, attention context [70,6]. Neither NVIDIA nor the converter endorses ZelmApp or its use of this model.",
      "model_card": "https://huggingface.co/nvidia/stt_en_fastconformer_hybrid_large_streaming_multi",
      "revision": "df8ed95e44a70924450381e610770f9d656d1e15",
      "licence": "CC-BY-4.0",
      "licence_url": "https://creativecommons.org/licenses/by/4.0/"
    },
    "files": [
      {"name": "encoder.int8.onnx", "size_bytes": 131507603,
       "sha256": "100c5616929a131b5b3c8c8ab0d83aaba2cdcae163acd8d190b4e5ffa5f7d051",
       "url": "https://huggingface.co/csukuangfj/sherpa-onnx-nemo-streaming-fast-conformer-transducer-en-480ms-int8/resolve/df8ed95e44a70924450381e610770f9d656d1e15/encoder.int8.onnx"},
      {"name": "decoder.int8.onnx", "size_bytes": 3955864,
       "sha256": "4f04431988472f8c7b815f942aa6901976929c9e22353029681fcdb262da0164",
       "url": "https://huggingface.co/csukuangfj/sherpa-onnx-nemo-streaming-fast-conformer-transducer-en-480ms-int8/resolve/df8ed95e44a70924450381e610770f9d656d1e15/decoder.int8.onnx"},
      {"name": "joiner.int8.onnx", "size_bytes": 1408182,
       "sha256": "d2d8e7290a6a8245a83ed211aa0dd8cdf8effb8a7c64fe392399561111b52f30",
       "url": "https://huggingface.co/csukuangfj/sherpa-onnx-nemo-streaming-fast-conformer-transducer-en-480ms-int8/resolve/df8ed95e44a70924450381e610770f9d656d1e15/joiner.int8.onnx"},
      {"name": "tokens.txt", "size_bytes": 11896,
       "sha256": "618dc110fc2213886b52e063ff42329bbdf37a266ca7705184090fa5f39f3131",
       "url": "https://huggingface.co/csukuangfj/sherpa-onnx-nemo-streaming-fast-conformer-transducer-en-480ms-int8/resolve/df8ed95e44a70924450381e610770f9d656d1e15/tokens.txt"}
    ]
  }
})";

// Reads a required string and distinguishes a missing key from a wrong type. Callers check first
// that `object` really is a JSON object.
Status read_string(const json& object, std::string_view at, std::string_view key, std::string& out) {
    auto it = object.find(std::string(key));
    if (it == object.end()) return fail("missing_field", fmt::format("{}: missing field `{}`", at, key));
    if (!it->is_string()) return fail("invalid_type", fmt::format("{}.{}: invalid type: {}, expected a string", at, key, it->type_name()));
    out = it->get<std::string>();
    return {};
}

struct Role {
    std::string_view prefix, suffix;
};
// The order is shared: check_model_files returns files in it, and the path list in
// acquire_recognizer must match it.
constexpr Role ROLES[] = {{"encoder", ".onnx"}, {"decoder", ".onnx"}, {"joiner", ".onnx"}, {"tokens", ".txt"}};

// Matches by the start and end of the name, so "encoder.int8.onnx" fills the encoder role whatever
// stands between. Two matches are refused because there would be no telling which to load.
Result<models::ModelFile> find_model_file(const std::vector<models::ModelFile>& files, const Role& role) {
    const models::ModelFile* found = nullptr;
    for (const auto& f : files) {
        if (f.name.size() < role.prefix.size() || !f.name.starts_with(role.prefix) || !f.name.ends_with(role.suffix)) continue;
        if (found) return fail("refused", fmt::format("the preview model names more than one {} file", role.prefix));
        found = &f;
    }
    if (!found) return fail("refused", fmt::format("the preview model needs a {} file", role.prefix));
    return *found;
}

std::optional<fs::path> model_folder(App& app, const PreviewModel& model) {
    auto folder = settings::models_dir(app);
    if (!folder) return std::nullopt;
    return *folder / model.id;
}

// Compares as doubles, so 1 and 1.0 are equal. A value that is not a number equals nothing, itself
// included, which leaves its token in a group of its own.
bool same_timestamp(const json& a, const json& b) {
    if (!a.is_number() || !b.is_number()) return false;
    return a.get<double>() == b.get<double>();
}

// The recognizer for a session: the cached one, or one loaded now. Loads
// are serialised; the cache is filled only if nobody emptied it meanwhile.
std::shared_ptr<platform::CaptionRecognizer> acquire_recognizer(App& app) {
    auto& engine = app.get<PreviewEngine>();
    // Held for the whole load, so a second session waits here and then finds the cached recognizer
    // instead of loading the model again.
    std::lock_guard loading(engine.load_mu);
    uint64_t generation = 0;
    {
        // `mu` is released before the slow work below, which lets empty_recognizer_cache run
        // during a load. The generation noted here reveals afterwards whether it did.
        std::lock_guard lock(engine.mu);
        if (engine.recognizer) return engine.recognizer;
        generation = engine.generation;
    }
    auto model = builtin_model(app);
    if (!model) {
        ZLOG_ERROR(ENGINE_LOG, "preview: the bundled preview model entry does not parse ({})", model.error().message);
        return nullptr;
    }
    auto folder = model_folder(app, *model);
    if (!folder) return nullptr;
    if (!model_installed(*folder, *model)) {
        if (model->status == ModelStatus::Pending)
            ZLOG_INFO(ENGINE_LOG, "preview: the preview model is not published yet; no captions");
        else
            ZLOG_INFO(ENGINE_LOG, "preview: the preview model is not installed; no captions");
        return nullptr;
    }
    // The manifest may list its files in any order; this puts them in role order for the loop
    // below.
    auto four = check_model_files(model->files);
    if (!four) return nullptr;
    const auto started = app.platform.clock.now();
    platform::CaptionModelConfig config;
    // Must stay in the order of ROLES, since entry i of the checked files goes to path i.
    std::string* paths[] = {&config.encoder, &config.decoder, &config.joiner, &config.tokens};
    for (std::size_t i = 0; i < 4; ++i) {
        *paths[i] = (*folder / (*four)[i].name).string();
        if (!utf8::valid(*paths[i])) {
            ZLOG_WARN(ENGINE_LOG, "preview: the preview model did not load ({}); no captions", "the model path is not valid Unicode");
            return nullptr;
        }
    }
    // With no loader set, the session goes without captions and nothing is logged.
    if (!engine.loader) return nullptr;
    auto loaded = engine.loader->load(config);
    if (!loaded) {
        // An unusable library has said so once already.
        if (loaded.error().kind == platform::CaptionLoadError::Kind::Refused)
            ZLOG_WARN(ENGINE_LOG, "preview: the preview model did not load ({}); no captions", "sherpa-onnx refused the model");
        return nullptr;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(app.platform.clock.now() - started).count();
    ZLOG_INFO(ENGINE_LOG, "preview: model loaded in {} ms", ms);
    std::lock_guard lock(engine.mu);
    // If the cache was emptied during the load, say generation 4 became 5, the recognizer serves
    // this session only and is not cached. Storing it would undo the emptying.
    if (engine.generation == generation) engine.recognizer = *loaded;
    return *loaded;
}

}  // namespace

std::string_view builtin_manifest() { return BUILTIN_MANIFEST; }

// Expects exactly one model, with its status and full attribution. Unknown keys such as "_comment"
// are ignored. The number and roles of the files are left to check_model_files, so a manifest can
// parse and still not be usable.
Result<PreviewModel> parse_manifest(std::string_view text) {
    auto doc = strict_json::parse(text);
    if (!doc) return fail("json", strict_json::located(doc.error()));
    const json& root = doc->value;
    if (!root.is_object()) return fail("invalid_type", fmt::format("invalid type: {}, expected struct PreviewManifest", root.type_name()));
    auto it = root.find("model");
    if (it == root.end()) return fail("missing_field", "missing field `model`");
    const json& m = *it;
    if (!m.is_object()) return fail("invalid_type", fmt::format("model: invalid type: {}, expected struct PreviewModel", m.type_name()));
    PreviewModel out;
    ZELM_TRY_VOID(read_string(m, "model", "id", out.id));
    std::string status;
    ZELM_TRY_VOID(read_string(m, "model", "status", status));
    if (status == "pending")
        out.status = ModelStatus::Pending;
    else if (status == "available")
        out.status = ModelStatus::Available;
    else
        return fail("unknown_variant", "model.status: unknown variant, expected `pending` or `available`");
    // Attribution is as mandatory as the files: if any of its five texts is missing, the whole
    // manifest is refused.
    auto a = m.find("attribution");
    if (a == m.end()) return fail("missing_field", "model: missing field `attribution`");
    if (!a->is_object()) return fail("invalid_type", "model.attribution: invalid type, expected struct Attribution");
    ZELM_TRY_VOID(read_string(*a, "model.attribution", "credit", out.attribution.credit));
    ZELM_TRY_VOID(read_string(*a, "model.attribution", "model_card", out.attribution.model_card));
    ZELM_TRY_VOID(read_string(*a, "model.attribution", "revision", out.attribution.revision));
    ZELM_TRY_VOID(read_string(*a, "model.attribution", "licence", out.attribution.licence));
    ZELM_TRY_VOID(read_string(*a, "model.attribution", "licence_url", out.attribution.licence_url));
    auto f = m.find("files");
    if (f == m.end()) return fail("missing_field", "model: missing field `files`");
    if (!f->is_array()) return fail("invalid_type", "model.files: invalid type, expected a sequence");
    // Uses the catalogue's reader for file records, with a path such as "model.files[0]" for its
    // messages.
    for (std::size_t i = 0; i < f->size(); ++i)
        out.files.push_back(ZELM_TRY(models::read_model_file((*f)[i], fmt::format("model.files[{}]", i))));
    return out;
}

// Parses the text held in PreviewEngine, not the constant above, and does so on each call.
Result<PreviewModel> builtin_model(const App& app) {
    std::string text;
    text = read_state(app, &PreviewEngine::manifest);
    return parse_manifest(text);
}

// Roles are checked before the count, so a list without a joiner is reported as lacking one, while
// four good files plus a "readme.txt" fail on the count of five. Passing both means that each file
// fills exactly one role.
Result<std::array<models::ModelFile, 4>> check_model_files(const std::vector<models::ModelFile>& files) {
    std::array<models::ModelFile, 4> out;
    for (std::size_t i = 0; i < 4; ++i) out[i] = ZELM_TRY(find_model_file(files, ROLES[i]));
    if (files.size() != 4) return fail("refused", fmt::format("the preview model is four files; this one names {}", files.size()));
    return out;
}

// A pending model counts as not installed even if its files are there. Presence and exact length
// are what is compared; contents are not hashed.
bool model_installed(const fs::path& folder, const PreviewModel& model) {
    if (model.status != ModelStatus::Available) return false;
    if (!check_model_files(model.files)) return false;
    for (const auto& f : model.files) {
        // Checked before the name is joined to the folder, so the path stays one level below it.
        if (!models::validate_model_id(f.name)) return false;
        std::error_code ec;
        const fs::path p = folder / f.name;
        auto st = fs::status(p, ec);
        if (ec || !fs::exists(st) || fs::is_directory(st)) return false;
        auto size = fs::file_size(p, ec);
        if (ec || size != f.size_bytes) return false;
    }
    return true;
}

bool model_installed(App& app) {
    auto model = builtin_model(app);
    if (!model) return false;
    auto folder = model_folder(app, *model);
    return folder && model_installed(*folder, *model);
}

// Needs only `mu`, so it returns without waiting for a load in progress.
void empty_recognizer_cache(App& app) {
    auto& engine = app.get<PreviewEngine>();
    std::shared_ptr<platform::CaptionRecognizer> dropped;
    {
        std::lock_guard lock(engine.mu);
        dropped = std::move(engine.recognizer);
        engine.recognizer.reset();
        // Raised even when the cache was already empty, because a load may be under way whose
        // result must not be stored.
        ++engine.generation;
    }
    // `dropped` goes here, outside the lock; a session still holding its own
    // reference keeps the recognizer until it ends.
}

// Keeps the end of a long text, starting at a whole word where possible. If the limit were 12,
// "hello brave new world" (21 characters) would be cut at 9, leaving "ve new world", and the
// partial word is dropped to give "new world".
std::string caption_text(std::string_view recognized) {
    // Works on code points, so the limit counts characters rather than bytes and the cut cannot
    // split a UTF-8 sequence.
    const std::u32string t = utf8::to_u32(utf8::trim(recognized));
    const std::size_t n = t.size();
    if (n <= CAPTION_MAX_CHARS) return utf8::from_u32(t);
    const std::size_t cut = n - CAPTION_MAX_CHARS;
    std::u32string_view tail = std::u32string_view(t).substr(cut);
    auto strip_leading = [](std::u32string_view s) {
        while (!s.empty() && utf8::is_white(s.front())) s.remove_prefix(1);
        return s;
    };
    // White space just before the cut means the tail already begins at a word, so nothing more
    // than leading space is removed.
    if (utf8::is_white(t[cut - 1])) return utf8::from_u32(strip_leading(tail));
    for (std::size_t i = 0; i < tail.size(); ++i)
        if (utf8::is_white(tail[i])) return utf8::from_u32(strip_leading(tail.substr(i)));
    // Reached when the tail is one unbroken run longer than the limit; showing its end is
    // preferred to showing nothing.
    return utf8::from_u32(tail);
}

// Rebuilds the text from tokens, leaving out groups where the recognizer repeated itself at a
// single moment. Tokens " a", " the", " the", " the", " b" stamped 0.4, 0.8, 0.8, 0.8, 1.2 give "
// a b".
std::string result_text(std::string_view text) {
    // The last argument turns off exceptions: malformed JSON comes back as a discarded value and
    // yields an empty string.
    json result = json::parse(text, nullptr, false);
    if (result.is_discarded() || !result.is_object()) return {};
    auto t = result.find("text");
    auto tokens = result.find("tokens");
    auto stamps = result.find("timestamps");
    const bool rebuild = tokens != result.end() && tokens->is_array() && stamps != result.end() && stamps->is_array() &&
                         stamps->size() == tokens->size();
    // Without a timestamp for each token the groups cannot be formed, so the recognizer's own text
    // is used if it is a string.
    if (!rebuild) return (t != result.end() && t->is_string()) ? t->get<std::string>() : std::string();
    std::string out;
    std::size_t i = 0;
    while (i < tokens->size()) {
        // `end` becomes one past the run of neighbouring tokens that share the stamp of token i. A
        // group has at least one token, so the outer loop always advances.
        std::size_t end = i + 1;
        while (end < tokens->size() && same_timestamp((*stamps)[end], (*stamps)[i])) ++end;
        bool stuck = false;
        // Three equal tokens condemn the entire group, including any different token in it; two
        // equal ones are kept.
        for (std::size_t a = i; a < end && !stuck; ++a) {
            int same = 0;
            for (std::size_t b = i; b < end; ++b) same += ((*tokens)[b] == (*tokens)[a]);
            stuck = same >= 3;
        }
        if (!stuck)
            for (std::size_t k = i; k < end; ++k)
                if ((*tokens)[k].is_string()) out += (*tokens)[k].get<std::string>();
        i = end;
    }
    return out;
}

std::string parse_result(platform::CaptionStream& stream) {
    auto text = stream.result_json();
    if (!text) return {};
    return result_text(*text);
}

nlohmann::ordered_json to_json(const CaptionPayload& p) {
    nlohmann::ordered_json out;
    out["sessionId"] = p.session_id;
    out["revision"] = p.revision;
    out["text"] = p.text;
    return out;
}

void emit_caption(App& app, const CaptionPayload& payload) {
    (void)app.platform.framework.emit_to("overlay", std::string(CAPTION_EVENT), to_json(payload));
}

// model_installed is overloaded, so the lambda selects the version that takes the App.
EngineParts real_engine_parts() {
    return EngineParts{[](App& app) { return model_installed(app); }, run_caption_engine};
}

// Checks run from the in-memory switch to the installed test, so a disabled preview causes no file
// access. An empty result tells the caller that there is no feed to fill.
std::optional<audio::CaptionFeed> start_engine(App& app, uint64_t session_id, DictationMode mode, const EngineParts& parts) {
    if (!app.get<ShowLivePreview>().enabled.load()) return std::nullopt;
    if (!parts.installed(app)) return std::nullopt;
    // The processor minimum applies to Instant mode only; other modes may run captions on fewer.
    if (mode == DictationMode::Instant && app.platform.system.processor_count() < LIVE_MIN_PROCESSORS) return std::nullopt;
    auto channel = audio::make_caption_channel();
    // Shared ownership keeps the receiver alive in the thread's closure after this function has
    // returned.
    auto receiver = std::make_shared<audio::SpscReceiver<audio::CaptionBatch>>(std::move(channel.receiver));
    auto run = parts.run;
    // `run` and the receiver are captured by value, but `app` by reference. Since the thread is
    // detached, the App must outlive it.
    auto spawned = app.platform.threads.spawn(PREVIEW_THREAD, 0, [&app, run, receiver, session_id] { run(app, receiver, session_id); });
    if (!spawned) {
        ZLOG_WARN(LOG, "preview: could not start the preview thread ({}); no captions this session", spawned.error().code);
        return std::nullopt;
    }
    (*spawned)->detach();
    return std::move(channel.feed);
}

void run_caption_engine(App& app, std::shared_ptr<audio::SpscReceiver<audio::CaptionBatch>> batches, uint64_t session_id) {
    // The model loads here, on the preview thread, so a slow load does not hold up the caller of
    // start_engine.
    auto recognizer = acquire_recognizer(app);
    if (!recognizer) return;
    auto stream = recognizer->create_stream();
    if (!stream) return;
    std::string last;
    uint64_t revision = 0;
    std::vector<float> samples(audio::CAPTION_BATCH);
    auto& show = app.get<ShowLivePreview>().enabled;
    for (;;) {
        audio::CaptionBatch batch;
        const auto got = batches->try_recv(batch);
        if (got == audio::RecvResult::Closed) break;
        if (got == audio::RecvResult::Empty) {
            // Waiting has no limit; the listen worker's close ends it.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        // Read again for each batch, so switching the preview off ends the captions at the next
        // batch that arrives.
        if (!show.load()) break;
        // The buffer only grows. The span below is cut to the batch's length, so samples left from
        // a longer batch are not fed again.
        if (samples.size() < batch.size()) samples.resize(batch.size());
        // Scales to the floating-point range the stream takes: 32767 becomes 1.0 and 0 stays 0.
        for (std::size_t i = 0; i < batch.size(); ++i) samples[i] = float(batch[i]) / 32767.0f;
        stream->accept(std::span<const float>(samples.data(), batch.size()), SAMPLE_RATE);
        while (stream->ready()) stream->decode();
        std::string caption = caption_text(parse_result(*stream));
        // Unchanged text sends nothing and uses no number, so revisions rise by one with each
        // caption sent, starting at 1.
        if (caption != last) {
            last = std::move(caption);
            ++revision;
            emit_caption(app, CaptionPayload{session_id, revision, last});
        }
    }
    // A blank caption clears the display under the next number: after revision 7 it goes out as 8.
    // It follows both ways out of the loop, but not the early returns, where no caption was shown.
    emit_caption(app, CaptionPayload{session_id, revision + 1, ""});
    // The stream came from the recognizer and goes first; if the cache has been emptied, the next
    // line may release the last reference to the model.
    stream.reset();
    recognizer.reset();
}

}  // namespace zelmapp::preview
