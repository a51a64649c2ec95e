// Dictation language: known codes, the stored language, set_language and
// the detection gate.
#include <gtest/gtest.h>

#include "recognition/language.h"
#include "support.h"

namespace zelmapp::language {
namespace {

using namespace recognition_test;

// Codes and English names both resolve to the code, whatever their case and surrounding spaces, so
// " Hindi " gives "hi" and "german" gives "de". "auto" is no language of its own here and gives
// nothing, like blank text. The last entry is built with an explicit length of 3 so that the NUL
// stays inside the text; as a plain literal it would end at the NUL and test only "e".
TEST(Language, KnownLanguagesAreWhispersOwnCodes) {
    struct Case {
        std::string text;
        std::optional<std::string> code;
    } cases[] = {
        {"en", "en"},          {" Hindi ", "hi"},    {"FR", "fr"},          {"german", "de"},
        {"auto", std::nullopt}, {"AUTO", std::nullopt}, {"", std::nullopt}, {"  ", std::nullopt},
        {"qq", std::nullopt},   {"klingon", std::nullopt}, {std::string("e\0n", 3), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(is_known_language(c.text), c.code) << c.text;
    // Without the speech library nothing is known.
    EXPECT_EQ(is_known_language(nullptr, "en"), std::nullopt);
}

// An empty result means automatic detection, so an unusable value can't share it and becomes "en"
// instead. "Auto" passes in any case, but " auto " with spaces around it counts as unknown.
TEST(Language, StoredLanguage) {
    LogRecorder log;
    EXPECT_EQ(validate_stored_language("Auto"), std::nullopt);
    EXPECT_EQ(validate_stored_language("fr"), "fr");
    // Checked before the bad values go in, which ties the warning to them and not to the two valid
    // ones.
    EXPECT_FALSE(log.has("language: the stored dictation language is not one whisper knows — using English"));
    EXPECT_EQ(validate_stored_language(" auto "), "en");
    EXPECT_EQ(validate_stored_language("qq"), "en");
    EXPECT_TRUE(log.has("language: the stored dictation language is not one whisper knows — using English"));
}

TEST(Language, SetLanguageStoresCanonicalCodesAndRefusesUnknownOnes) {
    TestApp t;
    auto set = [&](const std::string& value) {
        return *t.sim.framework().call("set_language", nlohmann::json{{"language", value}}).get();
    };
    // Takes the state's own mutex for the read and returns a copy, so the comparison runs after
    // the lock is released.
    auto stored = [&] {
        std::lock_guard lock(t.app.get<LanguageState>().mu);
        return t.app.get<LanguageState>().language;
    };
    EXPECT_EQ(set("AUTO").kind, platform::Reply::Kind::Success);
    EXPECT_EQ(stored(), "auto");
    EXPECT_EQ(set("  hInDi ").kind, platform::Reply::Kind::Success);
    EXPECT_EQ(stored(), "hi");
    {
        std::lock_guard lock(t.app.get<LanguageState>().mu);
        EXPECT_TRUE(t.app.get<LanguageState>().multilingual);
    }
    auto refused = set("qq");
    EXPECT_EQ(refused.kind, platform::Reply::Kind::Rejection);
    EXPECT_EQ(nlohmann::json::parse(refused.json), "That language is not one ZelmApp can dictate in.");
    EXPECT_EQ(stored(), "hi");
}

// Each call changes one figure against a set that passes, so the log line shows which rule stopped
// it. A third figure of 31999 ends the call without a line, while 32000 lets it go on to the
// speech length and then the loudness.
TEST(Language, DetectGate) {
    (void)transcribe::whisper_api();  // its opening line is not the gate's
    LogRecorder log;
    KeptLanguage kept;
    const std::optional<std::string> none, fr = std::string("fr"), de = std::string("de");
    detect_gate(kept, 5, none, fr, SpeechFigures{500, 3000, 31999});
    EXPECT_FALSE(kept.code.has_value());
    for (const auto& line : log.lines()) EXPECT_EQ(line.message.find("lang-detect"), std::string::npos) << line.message;
    detect_gate(kept, 5, none, fr, SpeechFigures{500, 1500, 32000});
    EXPECT_TRUE(log.has("lang-detect: too little speech to settle the language (1500 ms < 2000 ms)"));
    detect_gate(kept, 5, none, fr, SpeechFigures{80, 3000, 32000});
    EXPECT_TRUE(log.has("lang-detect: speech too faint to settle the language (rms 80 < 100)"));
    EXPECT_FALSE(kept.code.has_value());
    detect_gate(kept, 5, de, fr, SpeechFigures{500, 3000, 64000});  // the plan had a code
    EXPECT_FALSE(kept.code.has_value());
    detect_gate(kept, 5, none, fr, SpeechFigures{500, 3000, 64000});
    EXPECT_EQ(kept.code, "fr");
    EXPECT_TRUE(log.has("lang-detect: keeping fr for the rest of this dictation"));
    // A newer session replaces what an older one kept: session 6 turns "fr" into "de", and the
    // late call for session 5 below can't turn it back.
    detect_gate(kept, 6, none, de, SpeechFigures{500, 3000, 64000});
    EXPECT_EQ(kept.code, "de");
    detect_gate(kept, 5, none, fr, SpeechFigures{500, 3000, 64000});  // late call of an older session
    EXPECT_EQ(kept.code, "de");
    EXPECT_EQ(kept.session, 6u);
}

}  // namespace
}  // namespace zelmapp::language
