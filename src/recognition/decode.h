// Decoding one stretch of 16 kHz mono audio into text with a loaded whisper
// model: a voice-activity pre-pass, the language plan, the priming prompt
// within its token budget, the whisper parameters, the collection of text,
// segments and token timings, and one context-free retry when the text runs
// in a loop. A decode keeps no result between calls; several may run at once
// on one context, each with its own whisper state and detector.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "recognition/whisper_lib.h"

namespace zelmapp::transcribe {

struct LanguagePlan {
    std::optional<std::string> code;  // none: whisper detects
    std::optional<std::string> hint;  // kept from an earlier dictation; for short or quiet audio only
    uint8_t source = 3;               // see language_source_text
};
std::string_view language_source_text(uint8_t source);
// "en (chosen in Settings)", "auto (detecting)".
std::string format_language(const LanguagePlan& plan);

struct PrimingPrompt {
    std::string text;
    std::vector<std::string> words;                 // distinct lower-case words, sorted
    std::vector<std::vector<std::string>> phrases;  // dedupe_prompt_terms
    bool operator==(const PrimingPrompt&) const = default;
};

struct SegmentSpan {
    uint64_t end = 0;  // byte offset into text
    int64_t start_ms = 0, end_ms = 0;
};
struct TokenSpan {
    uint64_t start = 0, end = 0;
    int64_t start_ms = 0, end_ms = 0;
};
struct Pause {
    uint32_t start_ms = 0, end_ms = 0;
    bool operator==(const Pause&) const = default;
};

enum class DecodeOutcome : uint8_t { Text, NothingHeard, SilentModel };

struct DecodeResult {
    std::string text;
    PrimingPrompt prompt;
    std::vector<float> no_speech_probs;
    std::vector<SegmentSpan> segments;
    std::vector<TokenSpan> tokens;
    std::vector<Pause> pauses;
    uint32_t leading_silence_ms = 0;
    std::optional<std::string> detected_language;
    DecodeOutcome outcome = DecodeOutcome::NothingHeard;  // SilentModel carries speech_ms below
    double speech_rms = 0;
    uint32_t speech_ms = 0;
};

// The codes of a decode that gave no result; the message is the log's sentence.
namespace decode_code {
inline constexpr std::string_view STOPPED = "stopped";          // the program is ending
inline constexpr std::string_view NO_DETECTOR = "no_detector";  // the speech detector could not be made
inline constexpr std::string_view NO_STATE = "no_state";        // the library could not allocate a decoding state
inline constexpr std::string_view INFERENCE = "inference";      // the library's inference failed
}  // namespace decode_code

using DecodeAnswer = Result<DecodeResult>;

struct DecodeInputs {
    std::span<const int16_t> samples;
    LanguagePlan plan;
    PrimingPrompt prompt;
    bool skip_token_times = false;
    bool allow_short_audio_ctx = false;
    // Set when the program ends: the decode gives up (none: it never does).
    const std::atomic<bool>* stop = nullptr;
    // The scores a fresh detector gives the whole frames of `samples`, when
    // the caller already has them (the listen worker scores as the audio
    // comes in): the pre-pass measures from them instead of scoring the
    // audio again. None: the decode's own detector scores it.
    std::optional<std::span<const float>> scores;
};

// The speech detector of the pre-pass: a score 0..1 per 256-sample frame,
// keeping its state from frame to frame. A fresh one per decode.
class FrameScorer {
public:
    virtual ~FrameScorer() = default;
    virtual float score(std::span<const int16_t, 256> frame) = 0;
    // The scores of the whole frames of `samples` in order, as score() would
    // give them one after another; a detector that can score many frames at
    // once more cheaply does so here.
    virtual void score_run(std::span<const int16_t> samples, std::span<float> scores);
};
using ScorerFactory = std::function<Result<std::unique_ptr<FrameScorer>>()>;
// The program's neural detector.
ScorerFactory neural_scorer();

// ---- the pre-pass ----
struct SpeechMeasure {
    uint32_t speech_ms = 0;
    double speech_rms = 0;
    uint32_t leading_silence_ms = 0;
    std::vector<Pause> pauses;
};
SpeechMeasure measure_speech(std::span<const int16_t> samples, FrameScorer& scorer);
// The same figures from the scores of the whole frames of `samples`.
SpeechMeasure measure_scores(std::span<const int16_t> samples, std::span<const float> scores);

// ---- the decisions, each a plain function ----
// clamp(n / 2, 2, 8); 4 when the count is unknown.
int decode_threads(std::optional<unsigned> cpus);
// min(text context / 2, 16384) - 1, or 0 for a text context under 2.
int prompt_budget(int n_text_ctx);
// The encoder context for this audio: cut for short audio when allowed, 0 (full) otherwise.
int audio_ctx_for(std::size_t samples, bool allow_short, bool retry);
// The processors the process may use; none when not known.
std::optional<unsigned> available_cpus();

// What is used of a prompt once its tokens were clamped to `kept_text`
// (the kept tokens' texts concatenated; none when one was not valid text).
PrimingPrompt prompt_as_used(const PrimingPrompt& given, std::string_view trimmed, std::optional<std::string> kept_text);

std::vector<std::string> split_words(std::string_view text);
std::vector<std::vector<std::string>> dedupe_prompt_terms(std::span<const std::string> texts,
                                                          std::span<const std::string> sorted_words);
bool detect_phrase_loop(std::string_view text);

// ---- the decode ----
// The decoding states of one context, kept for the next decode. Making a
// state builds its scheduler, graph buffers and caches afresh, which costs
// more than a short decode's own work. whisper_full_with_state sets up most
// of what a decode reads, but three things outlast a call: the encoder
// context size of the last decode, which a language detection at the start
// of the next one still runs with; the random generator of the temperature
// fallback; and the first row of the logits, which the no-speech probability
// of the next decode's first window is read from (zero in a fresh state).
// So a kept state remembers the context size it was left with and is lent
// only to a decode that detects no language, or was left at the full size; a
// decode that fell back to sampling gives its state up; and the first row is
// cleared before a kept state is lent. Each decode reads exactly what a
// fresh state would give it.
// Decodes that run at the same time each get their own state, so the pool
// holds as many as ever ran at once. The states go with the pool, before
// the context they were made for.
class StatePool {
public:
    StatePool(const WhisperApi* api, std::shared_ptr<whisper_context> context);
    ~StatePool();
    StatePool(const StatePool&) = delete;
    StatePool& operator=(const StatePool&) = delete;

    // An idle state fit for a decode, or a new one; null when whisper cannot
    // make one. `detects`: the decode detects its language.
    whisper_state* take(bool detects);
    // Back for the next decode, with the encoder context size it last ran.
    void give_back(whisper_state* state, int audio_ctx);
    // A state that cannot be lent again as if fresh: freed.
    void discard(whisper_state* state);
    // The states kept for reuse (none is lent out).
    std::size_t idle() const;

private:
    struct Kept {
        whisper_state* state;
        int audio_ctx;
    };
    const WhisperApi* api_;
    std::shared_ptr<whisper_context> context_;
    mutable std::mutex mu_;
    std::vector<Kept> idle_;
};

// One whisper context, shared read-only by every decode on it, with its
// states. Without a pool each decode makes and frees its own state.
struct WhisperModel {
    const WhisperApi* api = nullptr;
    std::shared_ptr<whisper_context> context;
    std::shared_ptr<StatePool> states;
};
// A model over a loaded context, which it frees when its last copy goes,
// after the context's states.
WhisperModel own_context(const WhisperApi& api, whisper_context* context);

// The parameters a decode hands to whisper, starting from the library's own
// greedy defaults.
struct ParamChoice {
    int n_threads = 4;
    bool retry = false;
    bool no_timestamps = false;
    bool token_timestamps = true;
    int audio_ctx = 0;
    const whisper_token* prompt_tokens = nullptr;
    int prompt_n_tokens = 0;
    const char* language = "auto";
};
whisper_full_params full_params(const whisper_full_params& defaults, const ParamChoice& choice);

// Measurement hooks for the benchmark: time spent inside whisper_full_with_state.
struct DecodeTiming {
    double inside_ms = 0;   // whisper_full_with_state
    double total_ms = 0;    // the whole decode
    double prepass_ms = 0;  // the speech detector over the audio
    double state_ms = 0;    // taking the decoding state
    bool fell_back = false; // a window was decoded again at a raised temperature
};

DecodeAnswer decode_chunk(const WhisperModel& model, bool no_timestamps, const ScorerFactory& scorers,
                          const DecodeInputs& in, bool retry, DecodeTiming* timing = nullptr);

// One decode, and the retry: decode(inputs, retry flag).
using DecodeFn = std::function<DecodeAnswer(const DecodeInputs&, bool retry)>;
DecodeAnswer decode_with_retry(const DecodeFn& decode, const DecodeInputs& in);

}  // namespace zelmapp::transcribe
