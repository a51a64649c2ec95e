// The decisions of a decode, each fed directly: phrase loops, the audio
// context, the prompt budget and clamping, threads, the pre-pass and the
// retry rule.
#include <gtest/gtest.h>

#include "recognition/decode.h"
#include "support.h"

namespace zelmapp::transcribe {
namespace {

using namespace recognition_test;

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// A loop is a phrase of several words coming back four times. Six words three times over, or one
// or two words repeated dozens of times, do not count. Case and punctuation are ignored, and six
// Chinese characters without spaces behave like a six-word phrase.
TEST(PhraseLoop, Table) {
    struct Case {
        std::string text;
        bool loop;
    } cases[] = {
        {repeat("one two three four five six ", 4), true},
        {repeat("one two three four five six ", 3) + "a b c d e f", false},
        {repeat("yes ", 60), false},
        {repeat("ja nein ", 30), false},
        {repeat("One, two; THREE four five six. ", 4), true},
        {"the quick brown fox jumps over the lazy dog and then runs far away into the deep dark forest "
         "where nobody can find it again ever",
         false},
        {repeat("\xe4\xbd\xa0\xe5\xa5\xbd\xe4\xb8\x96\xe7\x95\x8c\xe6\x9c\x8b\xe5\x8f\x8b", 4), true},  // 6 CJK chars x4
        {repeat("\xe4\xbd\xa0\xe5\xa5\xbd\xe4\xb8\x96\xe7\x95\x8c\xe6\x9c\x8b\xe5\x8f\x8b", 3), false},
    };
    for (const auto& c : cases) EXPECT_EQ(detect_phrase_loop(c.text), c.loop) << c.text;
}

// Hyphens and punctuation split words and are dropped, while the é of café stays inside its word.
TEST(SplitWords, LowerCaseAlphanumericRuns) {
    EXPECT_EQ(split_words("Hello, WORLD-42 café!"), (std::vector<std::string>{"hello", "world", "42", "café"}));
    EXPECT_TRUE(split_words(" ,.; ").empty());
}

// Sizes follow 16 kHz audio at 50 positions a second plus 256, rounded up to a multiple of 32: 3 s
// gives 150 + 256 = 406, so 416. The limit is 17 s: 272000 samples give 850 + 256 = 1106, so 1120,
// and one sample more gives 0. A single sample already counts as one position, 257, so 288. Zero
// also comes back when a shorter context is not allowed or on a retry.
TEST(AudioContext, Sizes) {
    struct Case {
        std::size_t samples;
        bool allow, retry;
        int ctx;
    } cases[] = {
        {160000, true, false, 768},  // 10 s: ceil((500 + 256) / 32) * 32
        {272000, true, false, 1120},
        {272001, true, false, 0},
        {48000, true, false, 416},
        {48000, false, false, 0},
        {48000, true, true, 0},
        {1, true, false, 288},
    };
    for (const auto& c : cases) EXPECT_EQ(audio_ctx_for(c.samples, c.allow, c.retry), c.ctx) << c.samples;
}

// An unknown count gives 4; one processor is lifted to 2, five are halved down to 2 and 64 are
// capped at 8.
TEST(Threads, HalfTheProcessorsWithinTwoToEight) {
    EXPECT_EQ(decode_threads(std::nullopt), 4);
    EXPECT_EQ(decode_threads(1u), 2);
    EXPECT_EQ(decode_threads(5u), 2);
    EXPECT_EQ(decode_threads(8u), 4);
    EXPECT_EQ(decode_threads(64u), 8);
    EXPECT_TRUE(available_cpus().has_value());
}

// The budget is half the context less one: 448 / 2 - 1 = 223. It does not go below 0, and 100000
// stops at 16383 instead of 49999.
TEST(Prompt, BudgetAndClampedText) {
    EXPECT_EQ(prompt_budget(448), 223);
    EXPECT_EQ(prompt_budget(1), 0);
    EXPECT_EQ(prompt_budget(2), 0);
    EXPECT_EQ(prompt_budget(100000), 16383);

    PrimingPrompt given{"Kubernetes, ZelmApp, Grafana", {"grafana", "kubernetes", "zelmapp"}, {}};
    std::string_view text = given.text;
    // Everything kept, or a concatenation that is not a prefix: the prompt as given.
    EXPECT_EQ(prompt_as_used(given, text, std::string(text)), given);
    EXPECT_EQ(prompt_as_used(given, text, std::string("other")), given);
    EXPECT_EQ(prompt_as_used(given, text, std::nullopt), given);
    // Cut inside a word: back to the start of that word.
    auto cut = prompt_as_used(given, text, std::string("Kubernetes, Zel"));
    EXPECT_EQ(cut.text, "Kubernetes,");
    // The word list is kept whole after a cut; the phrases hold just the words of the text that is
    // left.
    EXPECT_EQ(cut.words, given.words);
    EXPECT_EQ(cut.phrases, (std::vector<std::vector<std::string>>{{"kubernetes"}}));
    // Cut at a word's end.
    EXPECT_EQ(prompt_as_used(given, text, std::string("Kubernetes, ZelmApp")).text, "Kubernetes, ZelmApp");
    // Cut inside the first word: nothing is left.
    EXPECT_EQ(prompt_as_used(given, text, std::string("Kube")), PrimingPrompt{});
}

TEST(Prompt, DedupeTerms) {
    std::string texts[] = {"Grafana Loki", "grafana loki", "", "Other"};
    std::vector<std::string> words = {"grafana", "loki"};
    // The first two texts give the same lower-case words, so one stays. The empty text has no
    // words, and "Other" is dropped because its word is not in the list.
    EXPECT_EQ(dedupe_prompt_terms(texts, words), (std::vector<std::vector<std::string>>{{"grafana", "loki"}}));
}

TEST(PrePass, SpeechTimeLoudnessAndPauses) {
    // Frames: 2 silent, 3 speech, 2 silent, 1 speech, 2 silent.
    std::vector<bool> pattern = {false, false, true, true, true, false, false, true, false, false};
    // A frame is 256 samples, 16 ms. The 100 samples at the end do not fill one.
    std::vector<int16_t> audio(pattern.size() * 256 + 100, 100);
    ScriptedScorer scorer([&](std::size_t k) { return k < pattern.size() && pattern[k]; });
    auto m = measure_speech(audio, scorer);
    // Four speech frames make 4 * 16 = 64 ms and the two silent ones before them 32 ms. Frames 5
    // and 6 form the pause from 80 to 112 ms; the silence at the end is not a pause.
    EXPECT_EQ(m.speech_ms, 64u);
    EXPECT_EQ(m.leading_silence_ms, 32u);
    EXPECT_DOUBLE_EQ(m.speech_rms, 100.0);
    EXPECT_EQ(m.pauses, (std::vector<Pause>{{80, 112}}));

    std::vector<int16_t> silence(48000, 0);
    ScriptedScorer quiet([](std::size_t) { return false; });
    auto none = measure_speech(silence, quiet);
    EXPECT_EQ(none.speech_ms, 0u);
    // 48000 / 256 is 187 whole frames, and 187 * 16 = 2992 ms; the half frame left over is not
    // counted.
    EXPECT_EQ(none.leading_silence_ms, 2992u);
    EXPECT_EQ(none.speech_rms, 0.0);
}

TEST(PrePass, AudioWithoutSpeechNeverReachesWhisper) {
    LogRecorder log;
    WhisperModel no_model;  // a whisper call would crash on it
    std::vector<int16_t> hundred(100, 5000);
    // 100 samples are less than one frame, so even a scorer that hears speech everywhere finds
    // none here.
    auto short_result = decode_chunk(no_model, false, all_speech(), DecodeInputs{hundred}, false);
    ASSERT_TRUE(short_result.has_value());
    EXPECT_EQ(short_result->outcome, DecodeOutcome::NothingHeard);
    EXPECT_EQ(short_result->leading_silence_ms, 0u);
    EXPECT_TRUE(log.has("transcribe: the speech detector heard no speech in 6 ms of audio — not decoded"));
    std::vector<int16_t> silence(48000, 0);
    auto quiet = decode_chunk(no_model, false, scripted([](std::size_t) { return false; }), DecodeInputs{silence}, false);
    ASSERT_TRUE(quiet.has_value());
    EXPECT_EQ(quiet->leading_silence_ms, 2992u);
    EXPECT_TRUE(decode_chunk(no_model, false, all_speech(), DecodeInputs{}, false)->text.empty());
}

// The retry replaces the first answer unless it fails or is blank. A retry that loops again is
// still taken, and there is no third call.
TEST(Retry, OnlyOnALoopAndNeverWorse) {
    const std::string loop = repeat("one two three four five six ", 4);
    struct Case {
        const char* what;
        std::string first;
        std::optional<std::string> second;  // none: the retry fails
        std::string answer;
        int calls;
    } cases[] = {
        {"no loop", "fine text", "unused", "fine text", 1},
        {"loop then clean", loop, "clean retry", "clean retry", 2},
        {"loop then failure", loop, std::nullopt, loop, 2},
        {"loop then blank", loop, "   ", loop, 2},
        {"loop then loop", loop, loop + "again", loop + "again", 2},
    };
    for (const auto& c : cases) {
        int calls = 0;
        DecodeFn fn = [&](const DecodeInputs&, bool retry) -> DecodeAnswer {
            ++calls;
            if (!retry) return DecodeResult{c.first};
            if (!c.second) return fail("inference", "whisper inference failed: code 7");
            return DecodeResult{*c.second};
        };
        auto answer = decode_with_retry(fn, DecodeInputs{});
        ASSERT_TRUE(answer.has_value()) << c.what;
        EXPECT_EQ(answer->text, c.answer) << c.what;
        EXPECT_EQ(calls, c.calls) << c.what;
    }
    DecodeFn failing = [](const DecodeInputs&, bool) -> DecodeAnswer {
        return fail("no_state", "create_state failed: x");
    };
    EXPECT_EQ(decode_with_retry(failing, DecodeInputs{}).error(), Error::make("no_state", "create_state failed: x"));
}

// A code in the first field prints as the user's choice; without one the language is being
// detected.
TEST(Language, FormatsThePlan) {
    EXPECT_EQ(format_language(LanguagePlan{std::nullopt, std::nullopt, 3}), "auto (detecting)");
    EXPECT_EQ(format_language(LanguagePlan{std::string("hi"), std::nullopt, 1}), "hi (chosen in Settings)");
}

}  // namespace
}  // namespace zelmapp::transcribe
