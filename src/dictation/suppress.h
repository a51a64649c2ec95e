// Between the decoder and delivery: a text is suppressed as a likely
// hallucination or prompt echo, filed without typing when too little speech
// was heard, or cleaned by the user's rules and handed on. Pure apart from
// its log lines.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "transforms/transforms.h"
#include "delivery/failure.h"

namespace zelmapp::worker {

enum class SkipReason : uint8_t {
    NoSpeech = 0,              // empty text, and the decoder heard too little to call it silent
    Hallucination = 1,         // a stock phrase of one of the lists
    PromptEcho = 2,            // the priming prompt, once or repeated
    EmptyAfterTransforms = 3,  // the cleanup rules left nothing, and no trailing break
    Unheard = 4,               // under 96 ms of speech: filed, not typed
    SilentModel = 5,           // empty text although at least 2 s of speech were heard
};

std::string_view skip_reason_name(SkipReason reason);

// The decoder's speech verdict.
inline constexpr uint32_t VERDICT_SEGMENTS = 0;
inline constexpr uint32_t VERDICT_NO_SEGMENT = 1;
inline constexpr uint32_t VERDICT_SILENT_MODEL = 2;
// Less speech than this is never typed.
inline constexpr uint32_t MIN_SPEECH_MS = 96;

struct SuppressInputs {
    std::string_view text;  // the decoder's text
    uint32_t speech_verdict = VERDICT_SEGMENTS;
    uint32_t speech_ms = 0;
    bool multilingual = false;
    // The priming prompt as the decoder used it, each prompt split into words.
    std::span<const std::vector<std::string>> prompt_word_lists;
    const transforms::TransformSnapshot* snapshot = nullptr;
    uint32_t capture_flags = 0;
    std::span<const std::size_t> pause_candidates;  // transforms::collect_pause_breaks
    transforms::CallKind call_kind = transforms::CallKind::Polished;
};

struct Transformed {
    std::string text;  // the final text
    transforms::TransformResult result;
};
struct Skipped {
    SkipReason reason = SkipReason::NoSpeech;
    uint32_t speech_ms = 0;
};
using SuppressOutcome = std::variant<Transformed, Skipped>;

SuppressOutcome suppress_or_transform(const SuppressInputs& in);

// The failure a skipped Live chunk reports; an unheard chunk, filed first,
// reports as a hallucination.
DeliveryFailure chunk_failure(const Skipped& skipped);

// The English stock phrases of silence and subtitles.
bool is_hallucination_en(std::string_view text);
// Other languages' stock phrases; only for a multilingual model that heard
// at most 95 ms of speech.
bool is_hallucination_other(std::string_view text, uint32_t speech_ms, bool multilingual);

}  // namespace zelmapp::worker
