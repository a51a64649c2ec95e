// What a transcription request gathers before the audio goes to the speech
// model: the language to decode in, the priming prompt built from the user's
// own words, and the session's capture flags (which also decide whether the
// decoder must report timings). Each lookup takes one lock at a time; none
// is held during the decode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "recognition/decode.h"
#include "transforms/transforms.h"

namespace zelmapp {
struct App;
}
namespace zelmapp::transcribe {
class SpeechDecoder;
}

namespace zelmapp::worker {

// The joined prompt never grows past this many bytes.
inline constexpr std::size_t PROMPT_TERMS_MAX_BYTES = 896;
// The flags word of a session that has no capture: typed, nothing else.
inline constexpr uint32_t NO_CAPTURE_FLAGS = transforms::CAPTURE_TYPED;

// Where the language choice came from.
enum class LanguageSource : uint8_t { EnglishOnlyModel = 0, Setting = 1, KeptForSession = 2, Detect = 3 };

// The decoder's language plan: `code` the language (none: detect), `hint`
// the language kept for an earlier session, `source` a LanguageSource.
using LanguageChoice = transcribe::LanguagePlan;

inline bool is_multilingual(const LanguageChoice& choice) {
    return choice.source != static_cast<uint8_t>(LanguageSource::EnglishOnlyModel);
}

// Reads LanguageState, then KeptLanguage, then asks the decoder.
LanguageChoice check_language(App& app, const transcribe::SpeechDecoder& decoder, uint64_t session_id);

// The vocabulary, then the dictionary targets: trimmed, the first spelling of
// each lower-cased form, while the joined text stays within 896 bytes.
std::vector<std::string> collect_prompt_terms(const transforms::TransformSnapshot& snapshot);

// The terms joined with ", ", their sorted distinct words and the derived terms.
transcribe::PrimingPrompt join_prompt_terms(const std::vector<std::string>& terms);

// The three flag bytes of the session's capture (CaptureApp first, then the
// hand-over record), or NO_CAPTURE_FLAGS when neither holds the session.
uint32_t session_capture(App& app, uint64_t session_id);

// True when nothing would use the decoder's timings (pause paragraphs are
// off for this text), so the decoder need not produce them.
bool timings_not_needed(const transforms::TransformSnapshot& snapshot, uint32_t capture_flags);

}  // namespace zelmapp::worker
