/*
 * Loads the sherpa-onnx C library at run time and wraps it in the caption interfaces. The first
 * load opens the runtime and the library, binds the functions and checks the version, and that
 * outcome is kept for the loader's life. Each load then fills a configuration record and creates a
 * Recognizer, which makes the streams. Ownership runs backwards from the streams: each shares its
 * recognizer, so the native recognizer is destroyed after its last stream.
 */
#include "recognition/sherpa_lib.h"


#include <cstring>
#include <mutex>
#include <vector>

#include "base/install_layout.h"
#include "base/os.h"
#include "shell/diag.h"

namespace zelmapp::sherpa {
namespace {

constexpr std::string_view LOG = "zelmapp_lib::preview::engine";

// The library's configuration records, field by field in the library's order.
struct FeatureConfig {
    int32_t sample_rate;
    int32_t feature_dim;
};
struct TransducerConfig {
    const char* encoder;
    const char* decoder;
    const char* joiner;
};
struct ParaformerConfig {
    const char* encoder;
    const char* decoder;
};
struct OneModelConfig {
    const char* model;
};
// The library reads this by memory layout, not by field name. Swapping two pointers would still
// compile but hand it the wrong path, and packing the record would remove the padding it expects
// after the 32-bit fields.
struct ModelConfig {
    TransducerConfig transducer;
    ParaformerConfig paraformer;
    OneModelConfig zipformer2_ctc;
    const char* tokens;
    int32_t num_threads;
    const char* provider;
    int32_t debug;
    const char* model_type;
    const char* modeling_unit;
    const char* bpe_vocab;
    const char* tokens_buf;
    int32_t tokens_buf_size;
    OneModelConfig nemo_ctc;
    OneModelConfig t_one_ctc;
};
struct CtcFstDecoderConfig {
    const char* graph;
    int32_t max_active;
};
struct HomophoneReplacerConfig {
    const char* dict_dir;
    const char* lexicon;
    const char* rule_fsts;
};
// The nested records are held by value, so a change of size in one of them shifts every field
// after it.
struct RecognizerConfig {
    FeatureConfig feat_config;
    ModelConfig model_config;
    const char* decoding_method;
    int32_t max_active_paths;
    int32_t enable_endpoint;
    float rule1_min_trailing_silence;
    float rule2_min_trailing_silence;
    float rule3_min_utterance_length;
    const char* hotwords_file;
    float hotwords_score;
    CtcFstDecoderConfig ctc_fst_decoder_config;
    const char* rule_fsts;
    const char* rule_fars;
    float blank_penalty;
    const char* hotwords_buf;
    int32_t hotwords_buf_size;
    HomophoneReplacerConfig hr;
};

// A later version may append fields; the library then reads zeros there.
constexpr std::size_t CONFIG_SPARE_BYTES = 4096;

// Recognizers and streams are untyped handles here, so the compiler cannot catch one passed for
// the other. In the calls taking two, the recognizer comes first.
struct Api {
    void* (*create_recognizer)(const RecognizerConfig*);
    void (*destroy_recognizer)(void*);
    void* (*create_stream)(void*);
    void (*destroy_stream)(void*);
    void (*accept_waveform)(void*, int32_t, const float*, int32_t);
    int32_t (*is_ready)(void*, void*);
    void (*decode)(void*, void*);
    const char* (*result_json)(void*, void*);
    void (*destroy_result_json)(const char*);
    const char* (*version)();
};

// The cast checks only that the symbol exists, not its signature, so the types in Api must match
// the library's by hand.
template <class F>
bool bind(const os::SharedLibrary& lib, const char* name, F& out) {
    out = reinterpret_cast<F>(lib.symbol(name));
    return out != nullptr;
}

class Recognizer;

class Stream final : public platform::CaptionStream {
public:
    Stream(std::shared_ptr<Recognizer> owner, void* stream);
    ~Stream() override;
    void accept(std::span<const float> samples, int32_t rate) override;
    bool ready() override;
    void decode() override;
    std::optional<std::string> result_json() override;

private:
    // Keeps the recognizer alive for the destructor: its body destroys the native stream first,
    // and only then is this reference released.
    std::shared_ptr<Recognizer> owner_;
    void* stream_;
};

// Must be owned by a shared_ptr, as load arranges with make_shared; otherwise shared_from_this
// throws in create_stream.
class Recognizer final : public platform::CaptionRecognizer, public std::enable_shared_from_this<Recognizer> {
public:
    // Takes over the handle, which the destructor gives back to the library. The function table is
    // copied, so it does not depend on the Loader object.
    Recognizer(const Api& api, void* handle) : api(api), handle(handle) {}
    ~Recognizer() override { api.destroy_recognizer(handle); }
    std::unique_ptr<platform::CaptionStream> create_stream() override {
        void* s = api.create_stream(handle);
        // Callers must be ready for null; a Stream is only built around a handle that exists.
        if (!s) return nullptr;
        return std::make_unique<Stream>(shared_from_this(), s);
    }
    Api api;
    void* handle;
};

Stream::Stream(std::shared_ptr<Recognizer> owner, void* stream) : owner_(std::move(owner)), stream_(stream) {}
Stream::~Stream() { owner_->api.destroy_stream(stream_); }
// The library takes the rate before the samples, the reverse of this method. The count is narrowed
// to 32 bits, so a span may hold at most 2147483647 samples.
void Stream::accept(std::span<const float> samples, int32_t rate) {
    owner_->api.accept_waveform(stream_, rate, samples.data(), int32_t(samples.size()));
}
bool Stream::ready() { return owner_->api.is_ready(owner_->handle, stream_) != 0; }
// To be called only while ready() is true, as the library needs enough buffered audio for a step.
void Stream::decode() { owner_->api.decode(owner_->handle, stream_); }
std::optional<std::string> Stream::result_json() {
    const char* json = owner_->api.result_json(owner_->handle, stream_);
    if (!json) return std::nullopt;
    // Copied before the library's string is given back, because the pointer is dead after that
    // call.
    std::string out(json);
    owner_->api.destroy_result_json(json);
    return out;
}

class Loader final : public platform::CaptionLoader {
public:
    explicit Loader(std::filesystem::path dir) : dir_(std::move(dir)) {}

    // Fails in two ways: Unusable, with the stored reason, when the library itself cannot be used,
    // and Refused, without text, when it returns no recognizer for this configuration.
    std::expected<std::shared_ptr<platform::CaptionRecognizer>, platform::CaptionLoadError> load(
        const platform::CaptionModelConfig& c) override {
        if (!open()) return std::unexpected(platform::CaptionLoadError{platform::CaptionLoadError::Kind::Unusable, unusable_});
        // Sized past the record so that a library reading, say, 8 bytes beyond it finds a zero or
        // a null pointer instead of stray memory.
        std::vector<unsigned char> buffer(sizeof(RecognizerConfig) + CONFIG_SPARE_BYTES, 0);
        RecognizerConfig config;
        // Everything not set below stays zero or null, including the paths of the other model
        // kinds.
        std::memset(&config, 0, sizeof config);
        config.feat_config = {16000, 80};
        // These pointers borrow the strings of c, which must stay unchanged until
        // create_recognizer returns.
        config.model_config.transducer = {c.encoder.c_str(), c.decoder.c_str(), c.joiner.c_str()};
        config.model_config.tokens = c.tokens.c_str();
        config.model_config.num_threads = c.num_threads;
        config.model_config.provider = c.provider.c_str();
        config.model_config.debug = c.debug;
        config.decoding_method = c.decoding_method.c_str();
        config.ctc_fst_decoder_config.max_active = 4;
        std::memcpy(buffer.data(), &config, sizeof config);
        void* handle = api_.create_recognizer(reinterpret_cast<const RecognizerConfig*>(buffer.data()));
        if (!handle) return std::unexpected(platform::CaptionLoadError{platform::CaptionLoadError::Kind::Refused, {}});
        return std::make_shared<Recognizer>(api_, handle);
    }

private:
    // Opens the library once; false (and logged once) when it cannot be used.
    bool open() {
        // A failure is remembered like a success: later loads return the same reason without
        // trying again. Threads arriving during the first attempt wait for it.
        std::call_once(once_, [this] {
            // The runtime first, by its full path, so the recognizer library finds it loaded.
            const auto runtime = dir_ / "libonnxruntime.so";
            const auto path = dir_ / "libsherpa-onnx-c-api.so";
            auto rt = os::SharedLibrary::open(runtime, os::SharedLibrary::Scope::Global);
            // When the runtime does not open, the recognizer library is not tried and the
            // runtime's error is the one reported.
            auto opened = rt ? os::SharedLibrary::open(path, os::SharedLibrary::Scope::Local)
                             : Result<os::SharedLibrary>(std::unexpected(rt.error()));
            if (!opened) {
                unusable_ = opened.error().message;
                ZLOG_WARN(LOG, "preview: the live-caption library is not available ({}); no captions this run", unusable_);
                return;
            }
            const os::SharedLibrary& lib = *opened;
            // Stops at the first missing function and leaves the rest null, which is harmless
            // because usable_ then stays false and load never reaches them.
            bool all = bind(lib, "SherpaOnnxCreateOnlineRecognizer", api_.create_recognizer) &&
                       bind(lib, "SherpaOnnxDestroyOnlineRecognizer", api_.destroy_recognizer) &&
                       bind(lib, "SherpaOnnxCreateOnlineStream", api_.create_stream) &&
                       bind(lib, "SherpaOnnxDestroyOnlineStream", api_.destroy_stream) &&
                       bind(lib, "SherpaOnnxOnlineStreamAcceptWaveform", api_.accept_waveform) &&
                       bind(lib, "SherpaOnnxIsOnlineStreamReady", api_.is_ready) &&
                       bind(lib, "SherpaOnnxDecodeOnlineStream", api_.decode) &&
                       bind(lib, "SherpaOnnxGetOnlineStreamResultAsJson", api_.result_json) &&
                       bind(lib, "SherpaOnnxDestroyOnlineStreamResultJson", api_.destroy_result_json) &&
                       bind(lib, "SherpaOnnxGetVersionStr", api_.version);
            // The version is asked for only once every function is bound. It must match exactly,
            // since the records above fix one layout.
            if (!all) {
                unusable_ = "the library lacks a function the caption needs";
            } else if (const char* v = api_.version(); !v || std::string_view(v) != EXPECTED_VERSION) {
                unusable_ = std::string("the library is version ") + (v ? v : "(none)") + ", not " + EXPECTED_VERSION;
            } else {
                usable_ = true;
                // Leaves before the warning below, which both kinds of failure share.
                return;
            }
            ZLOG_WARN(LOG, "preview: the live-caption library is not available ({}); no captions this run", unusable_);
        });
        return usable_;
    }

    std::filesystem::path dir_;
    std::once_flag once_;
    // Written only inside the call_once, so reading it after open() needs no lock.
    bool usable_ = false;
    std::string unusable_;
    Api api_{};
};

}  // namespace

std::filesystem::path default_library_dir() {
    return install_layout::library_dir("sherpa-onnx", std::filesystem::path(ZELMAPP_SHERPA_DIR));
}

// Opens nothing yet; a missing library shows up at the first load.
std::shared_ptr<platform::CaptionLoader> make_loader(std::filesystem::path dir) {
    return std::make_shared<Loader>(std::move(dir));
}

}  // namespace zelmapp::sherpa
