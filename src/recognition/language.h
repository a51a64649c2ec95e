// The dictation language: which codes the program accepts, the check of the
// stored language, and the gate that keeps an automatically detected language
// for the rest of a dictation. The language table is whisper.cpp's own; the
// program keeps none of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "recognition/state.h"
#include "recognition/whisper_lib.h"

namespace zelmapp::language {

// The canonical whisper code of `text` (a code or an English language name,
// any ASCII case, white space around it), or none for "", "auto" and what
// whisper.cpp does not know. With no speech library nothing is known.
std::optional<std::string> is_known_language(std::string_view text);
std::optional<std::string> is_known_language(const transcribe::WhisperApi* api, std::string_view text);

// The code a stored language decodes in: none for "auto" (any ASCII case,
// untrimmed), the canonical code of a known language, else "en" with a warning.
std::optional<std::string> validate_stored_language(std::string_view stored);
std::optional<std::string> validate_stored_language(const transcribe::WhisperApi* api, std::string_view stored);

// The decode's speech figures the gate weighs.
struct SpeechFigures {
    double speech_rms = 0;
    uint32_t speech_ms = 0;
    std::size_t samples = 0;
};

// Called after every decode: keeps a language detected in automatic mode from
// a long and loud enough decode, for this session, unless a newer session
// already kept one.
void detect_gate(KeptLanguage& kept, uint64_t session, const std::optional<std::string>& plan_code,
                 const std::optional<std::string>& detected, const SpeechFigures& figures);
void detect_gate(const transcribe::WhisperApi* api, KeptLanguage& kept, uint64_t session,
                 const std::optional<std::string>& plan_code, const std::optional<std::string>& detected,
                 const SpeechFigures& figures);

// "auto" in any ASCII letter case, exactly four characters.
bool is_auto(std::string_view text);

}  // namespace zelmapp::language
