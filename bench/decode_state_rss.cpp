// The resident memory of one kept decoding state: a model file loaded as the
// program loads it, then one decode, which makes the state the model keeps
// for the next one, then a second, which must reuse it. Prints the resident
// growth of the first decode in kB, after the allocator has given back what
// it freed, so that the memory benchmark can hold the program to its idle
// figure plus one state.
//   decode_state_rss MODEL_FILE
#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "recognition/decode.h"
#include "recognition/transcribe.h"
#include "recognition/whisper_lib.h"

namespace {

using namespace zelmapp;
using namespace zelmapp::transcribe;

long resident_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

long settled_kb() {
    ::malloc_trim(0);
    return resident_kb();
}

// Every frame counts as speech so that the decoder always runs.
class AllSpeech final : public FrameScorer {
public:
    float score(std::span<const int16_t, 256>) override { return 1.0f; }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: decode_state_rss MODEL_FILE\n");
        return 2;
    }
    auto api = whisper_api();
    if (!api) {
        std::fprintf(stderr, "speech library unavailable: %s\n", api.error().message.c_str());
        return 1;
    }
    auto model = load_whisper_file(**api, argv[1]);
    if (!model) {
        std::fprintf(stderr, "model did not load: %s\n", model.error().message.c_str());
        return 1;
    }
    std::vector<int16_t> audio(5 * 16000);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = int16_t(3000 * std::sin(double(i) * 2 * 3.14159265 * 220 / 16000));
    const ScorerFactory scorers = []() -> Result<std::unique_ptr<FrameScorer>> {
        return std::make_unique<AllSpeech>();
    };
    // As a dictation's final decode runs: the full encoder context, whose
    // buffers are the largest a state uses.
    DecodeInputs in{audio, LanguagePlan{std::string("en"), std::nullopt, 1}, {}, false, false};

    const long loaded = settled_kb();
    if (auto r = decode_chunk(*model, false, scorers, in, false); !r) {
        std::fprintf(stderr, "decode failed: %s\n", r.error().message.c_str());
        return 1;
    }
    const long one_state = settled_kb();
    if (auto r = decode_chunk(*model, false, scorers, in, false); !r) {
        std::fprintf(stderr, "decode failed: %s\n", r.error().message.c_str());
        return 1;
    }
    const long reused = settled_kb();
    if (!model->states || model->states->idle() != 1) {
        std::fprintf(stderr, "the model did not keep exactly one state\n");
        return 1;
    }
    std::fprintf(stderr, "model loaded %ld kB, after one decode %ld kB, after a second %ld kB\n", loaded, one_state,
                 reused);
    std::printf("%ld\n", one_state - loaded);
    return 0;
}
