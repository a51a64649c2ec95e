// The streaming recognizer behind the live caption, as the caption engine
// uses it: load a model from its four files, make one stream per session,
// feed 16 kHz samples, decode while ready, read the result as JSON.
// The real one is the sherpa-onnx library opened at run time; the simulated
// desktop has a scripted one.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace zelmapp::platform {

struct CaptionModelConfig {
    std::string encoder, decoder, joiner, tokens;  // paths, UTF-8
    int32_t num_threads = 1;
    std::string provider = "cpu";
    std::string decoding_method = "greedy_search";
    int32_t debug = 0;
};

// One session's decoding state. Used by one thread at a time.
class CaptionStream {
public:
    virtual ~CaptionStream() = default;
    // Samples in [-1, 1] at `sample_rate`.
    virtual void accept(std::span<const float> samples, int32_t sample_rate) = 0;
    virtual bool ready() = 0;
    virtual void decode() = 0;
    // The current result as the library's JSON text; none when it cannot be had.
    virtual std::optional<std::string> result_json() = 0;
};

// A loaded model. Streams of one recognizer may be used on different
// threads at once; the recognizer outlives its streams (they keep it).
class CaptionRecognizer {
public:
    virtual ~CaptionRecognizer() = default;
    virtual std::unique_ptr<CaptionStream> create_stream() = 0;
};

// Why a load gave no recognizer.
struct CaptionLoadError {
    enum class Kind : uint8_t {
        Unusable,  // the library is missing or of another version (the loader logs that once)
        Refused,   // the library refused the configuration or the model files
    };
    Kind kind = Kind::Refused;
    std::string detail;
};

class CaptionLoader {
public:
    virtual ~CaptionLoader() = default;
    // Any thread; blocks for the whole load (seconds for a real model).
    virtual std::expected<std::shared_ptr<CaptionRecognizer>, CaptionLoadError> load(const CaptionModelConfig& config) = 0;
};

}  // namespace zelmapp::platform
