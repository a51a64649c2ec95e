/*
 * Settles a session's language by a fixed precedence, builds a byte-limited prompt from the
 * vocabulary and dictionary, and finds the flags stored with the session's capture.
 * join_prompt_terms takes the list that collect_prompt_terms returns, and timings_not_needed takes
 * flags of the kind session_capture returns. The shared records are read one after another, so two
 * reads in one call can see different moments.
 */
#include "dictation/request.h"

#include <algorithm>
#include <set>

#include "base/utf8.h"
#include "dictation/state.h"
#include "recognition/language.h"
#include "recognition/state.h"
#include "recognition/transcribe.h"
#include "settings/state.h"
#include "shell/app.h"
#include "shell/guarded_state.h"
#include "transforms/unicode.h"

namespace zelmapp::worker {
namespace {

// Bytes 0 to 2 of the flags word; byte 3 (the aim) is delivery's alone.
constexpr uint32_t FLAG_BYTES = 0x00FFFFFF;

}  // namespace

LanguageChoice check_language(App& app, const transcribe::SpeechDecoder& decoder, uint64_t session_id) {
    std::optional<std::string> setting;
    setting = language::validate_stored_language(utf8::trim(read_state(app, &LanguageState::language)));
    std::optional<std::string> kept;
    uint64_t kept_session = 0;
    with_state<KeptLanguage>(app, [&](auto& k) { kept = k.code; kept_session = k.session; });
    LanguageChoice choice;
    // An English-only model wins over the user's setting, and the setting wins over a language
    // kept for this session. Detection is what remains when none of them applies.
    if (!decoder.is_multilingual()) {
        choice.code = "en";
        choice.source = static_cast<uint8_t>(LanguageSource::EnglishOnlyModel);
    } else if (setting) {
        choice.code = setting;
        choice.source = static_cast<uint8_t>(LanguageSource::Setting);
    } else if (kept && kept_session == session_id) {
        choice.code = kept;
        choice.source = static_cast<uint8_t>(LanguageSource::KeptForSession);
    } else {
        choice.source = static_cast<uint8_t>(LanguageSource::Detect);
    }
    {
        // Read again: a decode of this session may have kept a language meanwhile.
        auto& k = app.get<KeptLanguage>();
        std::lock_guard lock(k.mu);
        // Strictly older sessions only: a language kept for session 7 is a hint for session 8, but
        // not for session 7 itself. The hint is filled whichever branch chose the code.
        if (k.code && k.session < session_id) choice.hint = k.code;
    }
    return choice;
}

std::vector<std::string> collect_prompt_terms(const transforms::TransformSnapshot& snapshot) {
    std::vector<std::string> terms;
    std::set<std::string> seen;
    std::size_t total = 0;
    // False means the byte limit is reached and ends the whole collection. Blank and repeated
    // terms return true, so the loops carry on past them.
    auto take = [&](std::string_view candidate) {
        auto trimmed = utf8::trim(candidate);
        if (trimmed.empty()) return true;
        if (!seen.insert(transforms::uni::to_lower(trimmed)).second) return true;
        // The 2 is the ", " that join_prompt_terms puts between terms: "Ada" then "Rust" counts 3,
        // then 3 + 4 + 2 = 9, the length of "Ada, Rust".
        total += trimmed.size() + (terms.empty() ? 0 : 2);
        if (total > PROMPT_TERMS_MAX_BYTES) return false;
        terms.emplace_back(trimmed);
        return true;
    };
    for (const auto& v : snapshot.vocabulary)
        if (!take(v)) return terms;
    for (const auto& rule : snapshot.dictionary)
        if (!take(rule.to)) return terms;
    return terms;
}

transcribe::PrimingPrompt join_prompt_terms(const std::vector<std::string>& terms) {
    transcribe::PrimingPrompt prompt;
    if (terms.empty()) return prompt;
    for (std::size_t i = 0; i < terms.size(); ++i) {
        if (i > 0) prompt.text += ", ";
        prompt.text += terms[i];
    }
    for (const auto& term : terms) {
        auto words = transcribe::split_words(term);
        prompt.words.insert(prompt.words.end(), words.begin(), words.end());
    }
    // std::unique drops only neighbouring duplicates, so the words must be sorted first.
    std::ranges::sort(prompt.words);
    prompt.words.erase(std::unique(prompt.words.begin(), prompt.words.end()), prompt.words.end());
    std::string texts[] = {prompt.text};
    prompt.phrases = transcribe::dedupe_prompt_terms(texts, prompt.words);
    return prompt;
}

uint32_t session_capture(App& app, uint64_t session_id) {
    {
        auto& c = app.get<CaptureApp>();
        std::lock_guard lock(c.mu);
        if (c.capture && c.capture->session_id == session_id) return c.capture->flags & FLAG_BYTES;
    }
    {
        // A newer session may already have replaced CaptureApp while this one's text was on its way.
        auto& h = app.get<SessionHandover>();
        std::lock_guard lock(h.mu);
        if (h.capture && h.capture->session_id == session_id) return h.capture->flags & FLAG_BYTES;
    }
    return NO_CAPTURE_FLAGS;
}

bool timings_not_needed(const transforms::TransformSnapshot& snapshot, uint32_t capture_flags) {
    // A session without a capture has the typed flag set through NO_CAPTURE_FLAGS, so it never
    // asks for timings.
    return !snapshot.spoken_punctuation || (capture_flags & transforms::CAPTURE_TYPED) != 0;
}

}  // namespace zelmapp::worker
