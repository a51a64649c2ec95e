/*
 * Turns language text into whisper's own code by trimming and lowercasing it, asking the library's
 * table for an id and then asking for that id's code. The stored-language check and the gate both
 * rely on this lookup, and the overloads without an api argument use the process-wide library. The
 * gate's only lasting result goes into the caller's KeptLanguage, under that object's mutex.
 */
#include "recognition/language.h"

#include <mutex>

#include "shell/diag.h"

namespace zelmapp::language {
namespace {

constexpr std::string_view TARGET = "zelmapp_lib::language";
constexpr std::size_t GATE_MIN_SAMPLES = 32000;
constexpr uint32_t GATE_MIN_SPEECH_MS = 2000;
constexpr double GATE_MIN_RMS = 100.0;

// Without a library this is null, which the lookup answers with none.
const transcribe::WhisperApi* process_api() {
    auto api = transcribe::whisper_api();
    return api ? *api : nullptr;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

bool is_auto(std::string_view text) {
    // The exact length keeps the index below in range and makes " auto " with spaces fail.
    if (text.size() != 4) return false;
    for (std::size_t i = 0; i < 4; ++i)
        if (ascii_lower(text[i]) != "auto"[i]) return false;
    return true;
}

std::optional<std::string> is_known_language(const transcribe::WhisperApi* api, std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    std::string lowered;
    for (char c : text) lowered.push_back(ascii_lower(c));
    if (lowered.empty() || lowered == "auto" || !api) return std::nullopt;
    // whisper_lang_id reads a C string: an embedded NUL would cut the text short.
    if (lowered.find('\0') != std::string::npos) return std::nullopt;
    int id = api->lang_id(lowered.c_str());
    if (id < 0) return std::nullopt;
    // Going through the id makes names and codes end up alike: " English " is looked up as
    // "english" and comes back as "en".
    const char* code = api->lang_str(id);
    if (!code) return std::nullopt;
    return std::string(code);
}

std::optional<std::string> is_known_language(std::string_view text) { return is_known_language(process_api(), text); }

std::optional<std::string> validate_stored_language(const transcribe::WhisperApi* api, std::string_view stored) {
    if (is_auto(stored)) return std::nullopt;
    if (auto code = is_known_language(api, stored)) return code;
    // With a null api nothing is known, so even a stored "de" ends here as "en". So does " auto ",
    // which is_auto rejects untrimmed and the lookup rejects once trimmed.
    ZLOG_WARN(TARGET, "language: the stored dictation language is not one whisper knows — using English");
    return std::string("en");
}

std::optional<std::string> validate_stored_language(std::string_view stored) {
    return validate_stored_language(process_api(), stored);
}

void detect_gate(const transcribe::WhisperApi* api, KeptLanguage& kept, uint64_t session,
                 const std::optional<std::string>& plan_code, const std::optional<std::string>& detected,
                 const SpeechFigures& figures) {
    // With a planned code there is no automatic choice to keep.
    if (plan_code || !detected) return;
    auto code = is_known_language(api, *detected);
    if (!code) return;
    if (figures.samples < GATE_MIN_SAMPLES) return;
    // The limits are inclusive: exactly 2000 ms passes, 1999 ms does not.
    if (figures.speech_ms < GATE_MIN_SPEECH_MS) {
        ZLOG_INFO(TARGET, "lang-detect: too little speech to settle the language ({} ms < {} ms)", figures.speech_ms,
                  GATE_MIN_SPEECH_MS);
        return;
    }
    if (figures.speech_rms < GATE_MIN_RMS) {
        ZLOG_INFO(TARGET, "lang-detect: speech too faint to settle the language (rms {:.0f} < {:.0f})",
                  figures.speech_rms, GATE_MIN_RMS);
        return;
    }
    ZLOG_INFO(TARGET, "lang-detect: keeping {} for the rest of this dictation", *code);
    std::lock_guard lock(kept.mu);
    // A later decode of the same session replaces the code, while one from an older session is
    // dropped: with session 5 kept, a call for 4 changes nothing.
    if (!kept.code || kept.session <= session) {
        kept.session = session;
        kept.code = *code;
    }
}

void detect_gate(KeptLanguage& kept, uint64_t session, const std::optional<std::string>& plan_code,
                 const std::optional<std::string>& detected, const SpeechFigures& figures) {
    detect_gate(process_api(), kept, session, plan_code, detected, figures);
}

}  // namespace zelmapp::language
