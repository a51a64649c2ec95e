// Suppression of likely hallucinations, prompt echoes and unheard text.

#include <gtest/gtest.h>

#include "dictation/suppress.h"
#include "log_recorder.h"

namespace zelmapp::worker_testing {
namespace {

using worker::SkipReason;

// One row for suppress_or_transform. The verdict is 0 wherever there is text; the two rows with
// empty text use 1 and 2 to tell a recording without speech from a model that stayed silent over
// speech.
struct Case {
    std::string_view name;
    std::string_view text;
    uint32_t verdict;
    uint32_t speech_ms;
    bool multilingual;
    std::optional<SkipReason> skip;  // none: transformed and handed on
};

// The rows pin the order of the rules as well as their limits. Empty text is answered as NoSpeech
// or SilentModel, although the English phrase list matches an empty text too. "Grazie." on a
// multilingual model is a hallucination at 95 ms and kept at 96 ms; on an English-only model it is
// no stock phrase, yet at 80 ms it is still dropped as Unheard.
TEST(Suppression, Table) {
    // Prompt words are given in lower case and without punctuation, yet "ZelmPad, Kubernetes."
    // matches them. An echo is the whole prompt said once or more with nothing left over: the
    // added "Now." makes the text ordinary again.
    const std::vector<std::vector<std::string>> prompts = {{"zelmpad", "kubernetes"}};
    const Case cases[] = {
        {"empty text, no segment", "", 1, 400, true, SkipReason::NoSpeech},
        {"empty text, speech but no segment", "", 2, 2500, true, SkipReason::SilentModel},
        {"thank you on any model", "Thank you.", 0, 3000, false, SkipReason::Hallucination},
        {"thank you multilingual", " thank you. ", 0, 3000, true, SkipReason::Hallucination},
        {"a blank-audio tag", "[BLANK_AUDIO]", 0, 3000, false, SkipReason::Hallucination},
        {"only non-speech tags", "(music) [laughs]", 0, 3000, false, SkipReason::Hallucination},
        {"grazie, multilingual, 95 ms", "Grazie.", 0, 95, true, SkipReason::Hallucination},
        {"grazie, multilingual, 96 ms", "Grazie.", 0, 96, true, std::nullopt},
        {"grazie, English-only, 96 ms", "Grazie.", 0, 96, false, std::nullopt},
        {"grazie, English-only, 80 ms", "Grazie.", 0, 80, false, SkipReason::Unheard},
        {"other short text at 80 ms", "Hello there.", 0, 80, true, SkipReason::Unheard},
        {"the prompt once", "ZelmPad, Kubernetes.", 0, 2000, false, SkipReason::PromptEcho},
        {"the prompt twice", "ZelmPad, Kubernetes. ZelmPad, Kubernetes.", 0, 2000, false, SkipReason::PromptEcho},
        {"the prompt twice and one word more", "ZelmPad, Kubernetes. ZelmPad, Kubernetes. Now.", 0, 2000, false,
         std::nullopt},
        {"an ordinary sentence", "We met at noon.", 0, 2000, false, std::nullopt},
    };
    // An empty snapshot, shared by all rows and declared outside the loop because each input holds
    // a pointer to it.
    transforms::TransformSnapshot snapshot;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        worker::SuppressInputs in;
        in.text = c.text;
        in.speech_verdict = c.verdict;
        in.speech_ms = c.speech_ms;
        in.multilingual = c.multilingual;
        in.prompt_word_lists = prompts;
        in.snapshot = &snapshot;
        auto out = worker::suppress_or_transform(in);
        if (c.skip) {
            auto* skipped = std::get_if<worker::Skipped>(&out);
            // Must be an ASSERT, since the next lines read through the pointer. It also ends the
            // whole test, so later rows do not run after a wrong kind of outcome.
            ASSERT_NE(skipped, nullptr);
            EXPECT_EQ(skipped->reason, *c.skip) << worker::skip_reason_name(skipped->reason);
            // The measured speech has to travel with the skip, because chunk_failure later puts it
            // into the silent-model failure.
            EXPECT_EQ(skipped->speech_ms, c.speech_ms);
        } else {
            auto* kept = std::get_if<worker::Transformed>(&out);
            ASSERT_NE(kept, nullptr);
            EXPECT_FALSE(kept->text.empty());
        }
    }
}

TEST(Suppression, CleanupThatRemovesEveryWordIsEmptyAfterTransforms) {
    transforms::TransformSnapshot snapshot;
    // An empty replacement deletes the phrase, and "Redacted words" matches despite its capital.
    // Nothing is left, which is reported apart from a transcript that was empty from the start.
    snapshot.dictionary = {{"redacted words", ""}};
    worker::SuppressInputs in;
    in.text = "Redacted words";
    // Long enough not to be dropped as Unheard, so the text does reach the dictionary.
    in.speech_ms = 1500;
    in.snapshot = &snapshot;
    auto out = worker::suppress_or_transform(in);
    auto* skipped = std::get_if<worker::Skipped>(&out);
    ASSERT_NE(skipped, nullptr);
    EXPECT_EQ(skipped->reason, SkipReason::EmptyAfterTransforms);
}

// The user sees no text and no row for a suppressed transcript, so the
// default log says why: its length and the rule, never its words.
TEST(Suppression, AHallucinationIsLoggedAtInformationLevelByLengthAndRule) {
    // The logged length is that of the raw text, punctuation included: "Thank you." has 10
    // characters, "[BLANK_AUDIO]" 13 and "Grazie." 7.
    const struct {
        std::string_view text;
        uint32_t speech_ms;
        bool multilingual;
        std::string line;
    } cases[] = {
        {"Thank you.", 3000, false,
         "transcript suppressed as likely hallucination (10 chars, an English stock phrase of silence or subtitles)"},
        {"[BLANK_AUDIO]", 3000, false,
         "transcript suppressed as likely hallucination (13 chars, no words, only non-speech tags or punctuation)"},
        {"Grazie.", 95, true,
         "transcript suppressed as likely hallucination (7 chars, another language's stock phrase, with little speech "
         "heard)"},
    };
    for (const auto& c : cases) {
        // Created before the call and anew for each row, so it hears this row's message and the
        // search for leaked words below sees no other row's.
        test_support::LogRecorder log;
        worker::SuppressInputs in;
        in.text = c.text;
        in.speech_ms = c.speech_ms;
        in.multilingual = c.multilingual;
        auto out = worker::suppress_or_transform(in);
        ASSERT_TRUE(std::holds_alternative<worker::Skipped>(out)) << c.text;
        EXPECT_TRUE(log.has(diag::Level::Info, c.line)) << c.text;
        for (const auto& line : log.messages()) EXPECT_EQ(line.find(c.text), std::string::npos) << line;
    }
}

TEST(Suppression, ASkippedChunksFailure) {
    using K = worker::DeliveryFailure::Kind;
    // Two reasons end in the same failure: Unheard is reported as Hallucination. SilentModel is
    // the one whose failure carries the speech length.
    const std::pair<SkipReason, worker::DeliveryFailure> cases[] = {
        {SkipReason::NoSpeech, K::NoSpeech},
        {SkipReason::Hallucination, K::Hallucination},
        {SkipReason::PromptEcho, K::PromptEcho},
        {SkipReason::EmptyAfterTransforms, K::EmptyAfterTransforms},
        {SkipReason::Unheard, K::Hallucination},
        {SkipReason::SilentModel, worker::DeliveryFailure::silent_model(2500)},
    };
    // Every skip is given 2500 ms, so the rows other than SilentModel also show that the length
    // leaves their failure unchanged.
    for (const auto& [reason, failure] : cases)
        EXPECT_EQ(worker::chunk_failure(worker::Skipped{reason, 2500}), failure) << worker::skip_reason_name(reason);
}

TEST(Suppression, EnglishList) {
    // The text is compared as a whole after trimming spaces and punctuation and ignoring case.
    // "thank you very much" therefore does not match, although "Thank you." does in the table
    // above.
    const std::pair<std::string_view, bool> cases[] = {
        {"", true},                                // empty after trimming matches
        {"...", true},
        {"  Thanks for watching!  ", true},
        {"THANK YOU SO MUCH FOR WATCHING", true},
        {"thank you very much", false},
        {"subscribe to my channel", false},
        {std::string_view("you you you you you you you you you you you you you you you you you"), false},
    };
    for (auto [text, match] : cases) EXPECT_EQ(worker::is_hallucination_en(text), match) << text;
}

// All conditions must hold together: a listed phrase, a multilingual model and less than 96 ms of
// speech. "Gracias" fails at 96 ms, and fails at 0 ms when the model is English-only.
TEST(Suppression, OtherLanguageListNeedsAMultilingualModelAndLittleSpeech) {
    // The closing "。" is trimmed although it is not ASCII, as is the "…" after "Gracias" below.
    EXPECT_TRUE(worker::is_hallucination_other("ご視聴ありがとうございました。", 0, true));
    EXPECT_TRUE(worker::is_hallucination_other("¡Gracias!", 95, true) == false);  // "¡" is not trimmed
    EXPECT_TRUE(worker::is_hallucination_other("Gracias…", 95, true));
    EXPECT_FALSE(worker::is_hallucination_other("Gracias", 96, true));
    EXPECT_FALSE(worker::is_hallucination_other("Gracias", 0, false));
    EXPECT_FALSE(worker::is_hallucination_other("   ", 0, true));  // empty does not match here
}

}  // namespace
}  // namespace zelmapp::worker_testing
