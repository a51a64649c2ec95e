/*
 * Decides what becomes of one decoded text: a Skipped with its reason, or a Transformed for
 * delivery. Empty text, a prompt echo, a stock phrase and too little speech are tested in that
 * order, and the first match sets the reason, so reordering them changes what is reported. A text
 * that passes goes through the cleanup rules, after which it can still be dropped as empty. The
 * phrase tests compare the whole trimmed, lowercased text with fixed lists, so a stock phrase
 * inside a longer sentence doesn't count.
 */
#include "dictation/suppress.h"

#include <algorithm>
#include <array>

#include "base/utf8.h"
#include "recognition/decode.h"
#include "shell/diag.h"
#include "transforms/pause.h"
#include "transforms/unicode.h"

namespace zelmapp::worker {
namespace {

constexpr std::string_view LOG = "zelmapp_lib::worker";
// Counted after trimming. The longest phrase on the English list has 30 characters, so the limit
// spares long dictations the lowercasing without hiding a phrase.
constexpr std::size_t EN_MAX_CHARS = 60;
// One below MIN_SPEECH_MS: a text this list can match would be held back as Unheard anyway, so a
// match changes the reason given, not whether the text is typed.
constexpr uint32_t OTHER_MAX_SPEECH_MS = 95;

// The phrases models write for silence, noise and subtitle credits. The
// credits that name a person, a channel or a web address are left out.
constexpr std::array<std::string_view, 20> EN_PHRASES = {
    "ok",        "you",       "bye",       "okay",         "music",           "noise",
    "thanks",    "silence",   "applause",  "laughter",     "thank you",       "subscribe",
    "inaudible", "blank_audio", "blank audio", "subtitles by", "please subscribe", "thanks for watching",
    "thank you for watching", "thank you so much for watching",
};

// Entries must be lowercase and must not begin or end with a character that trim_for_lists
// removes, or they can never match. Inner punctuation, as in sous-titrage, stays.
constexpr std::array<std::string_view, 22> OTHER_PHRASES = {
    "好",         "amen",         "musik",   "e aí",     "音楽",   "grazie",  "はい",
    "musique",    "gracias",      "obrigado", "झाल",      "ਮਾਗ",    "মাগ",     "vielen dank",
    "موسیقی",     "موسیقا",       "grazie a tutti", "감사합니다", "झाल झाल",
    "sous-titrage société radio-canada", "продолжение следует", "ご視聴ありがとうございました",
};

bool trimmed_here(char32_t c, bool other) {
    if (utf8::is_white(c) || transforms::uni::is_ascii_punct(c)) return true;
    return other && (c == U'\u3001' || c == U'\u3002' || c == U'\u2026' || c == U'\uFF1F' || c == U'\uFF01');
}

// Trims whole code points from both ends, so no multibyte character is cut. The result is a view
// into s: "[BLANK_AUDIO]" gives "BLANK_AUDIO", and pure punctuation gives an empty view.
std::string_view trim_for_lists(std::string_view s, bool other) {
    std::size_t start = 0, end = s.size();
    while (start < end) {
        auto d = utf8::decode_at(s, start);
        if (!trimmed_here(d.cp, other)) break;
        start += d.len;
    }
    while (end > start) {
        auto d = utf8::decode_before(s, end);
        if (!trimmed_here(d.cp, other)) break;
        end -= d.len;
    }
    return s.substr(start, end - start);
}

template <std::size_t N>
bool on_list(const std::array<std::string_view, N>& list, std::string_view lowered) {
    // Whole strings, so a length mismatch rejects at once.
    return std::ranges::any_of(list, [&](std::string_view p) { return p.size() == lowered.size() && p == lowered; });
}

// True when the words are the prompt once or several times over: a prompt of 3 words can match 3
// or 6 words, not 4. No words at all would also pass, so the caller checks for that first.
bool echoes(const std::vector<std::string>& words, const std::vector<std::string>& prompt) {
    if (prompt.empty() || words.size() % prompt.size() != 0) return false;
    for (std::size_t i = 0; i < words.size(); ++i)
        if (words[i] != prompt[i % prompt.size()]) return false;
    return true;
}

}  // namespace

std::string_view skip_reason_name(SkipReason reason) {
    switch (reason) {
        case SkipReason::NoSpeech: return "NoSpeech";
        case SkipReason::Hallucination: return "Hallucination";
        case SkipReason::PromptEcho: return "PromptEcho";
        case SkipReason::EmptyAfterTransforms: return "EmptyAfterTransforms";
        case SkipReason::Unheard: return "Unheard";
        case SkipReason::SilentModel: return "SilentModel";
    }
    return "NoSpeech";
}

DeliveryFailure chunk_failure(const Skipped& skipped) {
    switch (skipped.reason) {
        case SkipReason::NoSpeech: return DeliveryFailure::NoSpeech;
        case SkipReason::PromptEcho: return DeliveryFailure::PromptEcho;
        case SkipReason::EmptyAfterTransforms: return DeliveryFailure::EmptyAfterTransforms;
        case SkipReason::SilentModel: return DeliveryFailure::silent_model(skipped.speech_ms);
        case SkipReason::Hallucination:
        case SkipReason::Unheard: break;
    }
    return DeliveryFailure::Hallucination;
}

bool is_hallucination_en(std::string_view text) {
    auto trimmed = trim_for_lists(text, false);
    // Nothing but spaces and punctuation counts as a hallucination here, while
    // is_hallucination_other leaves it alone.
    if (trimmed.empty()) return true;
    // Byte length bounds the character count from above: cheap rejection first.
    if (trimmed.size() > EN_MAX_CHARS * 4 || utf8::count_chars(trimmed) > EN_MAX_CHARS) return false;
    return on_list(EN_PHRASES, transforms::uni::to_lower(trimmed));
}

bool is_hallucination_other(std::string_view text, uint32_t speech_ms, bool multilingual) {
    if (!multilingual || speech_ms > OTHER_MAX_SPEECH_MS) return false;
    auto trimmed = trim_for_lists(text, true);
    if (trimmed.empty()) return false;
    return on_list(OTHER_PHRASES, transforms::uni::to_lower(trimmed));
}

SuppressOutcome suppress_or_transform(const SuppressInputs& in) {
    if (in.text.empty()) {
        auto reason = in.speech_verdict == VERDICT_SILENT_MODEL ? SkipReason::SilentModel : SkipReason::NoSpeech;
        return Skipped{reason, in.speech_ms};
    }
    auto words = transcribe::split_words(in.text);
    if (!words.empty()) {
        for (const auto& prompt : in.prompt_word_lists) {
            if (!prompt.empty() && echoes(words, prompt)) {
                ZLOG_INFO(LOG, "transcript suppressed: the priming prompt came back as the output");
                return Skipped{SkipReason::PromptEcho, in.speech_ms};
            }
        }
    }
    // The tag-free copy serves the tests alone; the cleanup rules get in.text. Both forms are
    // looked up, so a phrase is also found when a tag stands beside it.
    std::string stripped = transforms::strip_nonspeech_tags(in.text);
    // Which rule dropped it is told, never the words: the user sees no text
    // and no row, so the log is where the reason can be found.
    const char* rule = nullptr;
    if (trim_for_lists(stripped, false).empty())
        rule = "no words, only non-speech tags or punctuation";
    else if (is_hallucination_en(in.text) || is_hallucination_en(stripped))
        rule = "an English stock phrase of silence or subtitles";
    else if (is_hallucination_other(in.text, in.speech_ms, in.multilingual) ||
             is_hallucination_other(stripped, in.speech_ms, in.multilingual))
        rule = "another language's stock phrase, with little speech heard";
    if (rule) {
        ZLOG_INFO(LOG, "transcript suppressed as likely hallucination ({} chars, {})", utf8::count_chars(in.text), rule);
        return Skipped{SkipReason::Hallucination, in.speech_ms};
    }
    // Comes after the phrase tests, so a stock phrase with 50 ms of speech is reported as
    // Hallucination, not Unheard. 95 ms stops here, 96 ms goes on.
    if (in.speech_ms < MIN_SPEECH_MS) {
        ZLOG_INFO(LOG, "transcript not typed: the speech detector heard {} ms of speech", in.speech_ms);
        return Skipped{SkipReason::Unheard, in.speech_ms};
    }
    static const transforms::TransformSnapshot EMPTY_SNAPSHOT;
    const auto& snapshot = in.snapshot ? *in.snapshot : EMPTY_SNAPSHOT;
    Transformed out;
    out.result = transforms::run_pipeline(in.text, snapshot, in.capture_flags, in.call_kind);
    out.text = transforms::add_pause_paragraphs(in.text, out.result.text, out.result, in.pause_candidates,
                                                snapshot.spoken_punctuation, in.capture_flags);
    // A text that is only a spoken line break ends up empty but still has something to deliver, so
    // it isn't skipped.
    if (out.text.empty() && out.result.trailing_break == transforms::SpokenBreak::None) {
        ZLOG_INFO(LOG, "transcript empty after transforms — skipping delivery");
        return Skipped{SkipReason::EmptyAfterTransforms, in.speech_ms};
    }
    return out;
}

}  // namespace zelmapp::worker
