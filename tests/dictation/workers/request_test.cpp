// What a transcription request gathers: language, priming prompt, capture flags.

#include <gtest/gtest.h>

#include "recognition/language.h"
#include "recognition/state.h"
#include "recognition/transcribe.h"
#include "dictation/state.h"
#include "settings/state.h"
#include "dictation/workers/support.h"
#include "dictation/request.h"

namespace zelmapp::worker_testing {
namespace {

// Stands in for the speech model when only its language ability matters: check_language is handed
// it by reference and can learn the constructor's flag from is_multilingual. transcribe answers
// with a failure, so a test that reached inference would get an error and never a made-up text.
class FixedDecoder final : public transcribe::SpeechDecoder {
public:
    explicit FixedDecoder(bool multilingual) : multilingual_(multilingual) {}
    bool is_multilingual() const override { return multilingual_; }
    transcribe::DecodeAnswer transcribe(std::span<const int16_t>, const transcribe::LanguagePlan&,
                                        const transcribe::PrimingPrompt&, bool, bool) const override {
        return fail("inference", "not used");
    }

private:
    bool multilingual_;
};

// One row for check_language, which is always asked about session 7. The kept code is "fr"
// wherever kept_session is not 0, so expected_code and expected_hint show whether that "fr" was
// used as the language or only passed on as a hint.
struct LanguageCase {
    std::string_view name;
    bool multilingual;
    std::string setting;
    uint64_t kept_session;  // 0: nothing kept
    std::optional<std::string> expected_code;
    uint8_t expected_source;
    std::optional<std::string> expected_hint;
};

TEST(CheckLanguage, Table) {
    // The expected code comes from the validator itself, so the row asks for whatever form it
    // gives "de" and not for a spelling fixed here.
    const auto german = language::validate_stored_language("de");
    // Sources as the rows pin them: 0 for an English-only model, whatever the setting says; 1 for
    // the setting; 2 for a code kept in the same session; 3 when no code is chosen. Kept session 7
    // matches the 7 asked for and gives code "fr"; kept session 6 does not, so "fr" comes back as
    // the hint alone. " AUTO " and "Auto" both count as auto, so case and outer spaces must not
    // matter.
    const LanguageCase cases[] = {
        {"English-only model, German setting", false, "de", 0, "en", 0, std::nullopt},
        {"the setting on a multilingual model", true, "de", 0, german, 1, std::nullopt},
        {"auto, nothing kept", true, "auto", 0, std::nullopt, 3, std::nullopt},
        {"auto, kept for this session", true, " AUTO ", 7, "fr", 2, std::nullopt},
        {"auto, kept for an earlier session", true, "Auto", 6, std::nullopt, 3, "fr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new application for each row, so a language kept by one row cannot reach the next.
        TestApp t;
        {
            auto& s = t.app().get<LanguageState>();
            std::lock_guard lock(s.mu);
            s.language = c.setting;
        }
        if (c.kept_session != 0) {
            auto& k = t.app().get<KeptLanguage>();
            std::lock_guard lock(k.mu);
            k.session = c.kept_session;
            k.code = "fr";
        }
        FixedDecoder decoder(c.multilingual);
        auto choice = worker::check_language(t.app(), decoder, 7);
        EXPECT_EQ(choice.code, c.expected_code);
        EXPECT_EQ(choice.source, c.expected_source);
        EXPECT_EQ(choice.hint, c.expected_hint);
        EXPECT_EQ(worker::is_multilingual(choice), c.multilingual);
    }
}

TEST(PromptTerms, FirstSpellingWinsAcrossVocabularyAndDictionary) {
    transforms::TransformSnapshot s;
    // "kubernetes " equals the first term once trimmed and compared without case, so it is
    // dropped, and the blank entry yields no term.
    s.vocabulary = {"Kubernetes", "kubernetes ", "  ", "ZelmPad"};
    // The right-hand side of a dictionary pair is what becomes a term: "cube" and "zed" do not
    // appear in the result. "Kubernetes" is already there from the vocabulary, which is gathered
    // first.
    s.dictionary = {{"cube", "Kubernetes"}, {"zed", "Zed Attack"}};
    EXPECT_EQ(worker::collect_prompt_terms(s), (std::vector<std::string>{"Kubernetes", "ZelmPad", "Zed Attack"}));
}

TEST(PromptTerms, StopAtTheFirstTermThatCrosses896Bytes) {
    transforms::TransformSnapshot s;
    // 50 bytes + 16 × (2 + 50) = 882; the 18th would make 934.
    for (int i = 0; i < 30; ++i) s.vocabulary.push_back(std::string(48, char('a' + i % 26)) + std::to_string(10 + i));
    s.dictionary = {{"x", "ok"}};  // short enough to fit, but after the stop
    auto terms = worker::collect_prompt_terms(s);
    // The dictionary's "ok" would bring 882 to only 886 bytes, so its absence shows that
    // collecting ends at the first term that does not fit and does not go on looking for shorter
    // ones.
    ASSERT_EQ(terms.size(), 17u);
    EXPECT_EQ(terms.front(), s.vocabulary.front());
    EXPECT_EQ(terms.back(), s.vocabulary[16]);
    auto joined = worker::join_prompt_terms(terms);
    EXPECT_LE(joined.text.size(), worker::PROMPT_TERMS_MAX_BYTES);
    EXPECT_EQ(joined.text.size(), 882u);

    // A list that lands exactly on the limit keeps its last term.
    transforms::TransformSnapshot exact;
    // 446 + 2 for the separator + 448 = 896, so the separator counts towards the limit and the
    // limit itself is allowed.
    exact.vocabulary = {std::string(446, 'a'), std::string(448, 'b')};
    EXPECT_EQ(worker::collect_prompt_terms(exact).size(), 2u);
}

TEST(PromptTerms, JoinedTextAndSortedDistinctWords) {
    auto p = worker::join_prompt_terms({"Kubernetes", "ZelmPad Notes", "notes"});
    EXPECT_EQ(p.text, "Kubernetes, ZelmPad Notes, notes");
    // The words are split at spaces, lower-cased, sorted and made distinct, so "Notes" and "notes"
    // become one, while the text above keeps both as written.
    EXPECT_EQ(p.words, (std::vector<std::string>{"kubernetes", "notes", "zelmpad"}));
    EXPECT_FALSE(p.phrases.empty());
    auto none = worker::join_prompt_terms({});
    EXPECT_TRUE(none.text.empty());
    EXPECT_TRUE(none.words.empty());
}

TEST(CaptureFlags, OwnThenHandedOverThenNone) {
    TestApp t;
    auto& capture = t.app().get<CaptureApp>();
    auto& handover = t.app().get<SessionHandover>();
    SessionCapture own;
    own.session_id = 9;
    own.flags = 0x02000101;  // the aim byte stays delivery's
    SessionCapture handed;
    handed.session_id = 8;
    handed.flags = 0x00010000;
    capture.capture = own;
    handover.capture = handed;
    // The session's own capture is matched by its id, and the top byte is masked off: 0x02000101
    // becomes 0x000101.
    EXPECT_EQ(worker::session_capture(t.app(), 9), 0x000101u);
    EXPECT_EQ(worker::session_capture(t.app(), 8), 0x010000u);  // replaced by a newer session: the hand-over
    EXPECT_EQ(worker::session_capture(t.app(), 7), worker::NO_CAPTURE_FLAGS);
    EXPECT_EQ(worker::NO_CAPTURE_FLAGS, 0x10000u);
}

// Timings are needed when both conditions hold: the snapshot has formatting that uses them, here
// spoken punctuation, and the flags are not NO_CAPTURE_FLAGS. Each of the last two checks takes
// one condition away.
TEST(CaptureFlags, TimingsAreNeededOnlyForPastedFormattedText) {
    transforms::TransformSnapshot on, off;
    on.spoken_punctuation = true;
    EXPECT_FALSE(worker::timings_not_needed(on, 0));
    EXPECT_TRUE(worker::timings_not_needed(on, worker::NO_CAPTURE_FLAGS));
    EXPECT_TRUE(worker::timings_not_needed(off, 0));
}

}  // namespace
}  // namespace zelmapp::worker_testing
