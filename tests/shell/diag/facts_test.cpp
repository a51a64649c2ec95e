/*
 * Checks the text block that describes a build and its running state, from gathering the facts to
 * printing them. The app's registered states, a model catalogue and the platform's version string
 * become a SystemFacts, which is combined with the build facts into lines of label and value. A
 * value that looks like a disk location or is too long is replaced by a WITHHELD note within its
 * own line, while a dictation report in the log is replaced as a whole. Most tests compare exact
 * text, so a change of wording or padding has to be made here too.
 */
#include <gtest/gtest.h>

#include "app/facts.h"
#include "delivery/state.h"
#include "settings/state.h"
#include "shell/diag/log_support.h"
#include "shell/app.h"
#include "shell/facts.h"
#include "shell/log_names.h"
#include "shell/registry.h"

namespace zelmapp {
namespace {

using diag::ModelLoadState;

// Fixed build facts keep the expected text independent of how the test binary itself was built.
diag::BuildFacts release() { return {"1.0.3", "windows", "x86_64", "stable", "4334bcc", diag::TreeState::Clean}; }

// Splits at line feeds and drops them. Text after the last line feed is not returned but fails the
// expectation: "a\nb" yields just "a", with from at 2 and the size at 3.
std::vector<std::string> lines_of(const std::string& block) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (auto at = block.find('\n'); at != std::string::npos; from = at + 1, at = block.find('\n', from))
        lines.push_back(block.substr(from, at - from));
    EXPECT_EQ(from, block.size()) << "every line ends with a line feed";
    return lines;
}

TEST(Facts, TheBlockOfAStableBuild) {
    diag::SystemFacts facts;
    facts.typing = "Type";
    facts.mode = "Live (instant)";
    facts.speech_model = "base.en";
    facts.load = ModelLoadState::Loaded;
    facts.os_version = diag::OsVersion{10, 0, 22631};
    EXPECT_EQ(lines_of(diag::system_info(release(), facts)), (std::vector<std::string>{
                                                                  "App version   : 1.0.3",
                                                                  "Build         : 4334bcc clean",
                                                                  "Update channel: stable",
                                                                  "Platform      : windows x86_64 (version 10.0.22631)",
                                                                  "Typing method : Type",
                                                                  "Dictation mode: Live (instant)",
                                                                  "Speech model  : base.en",
                                                              }));
}

TEST(Facts, LinesOfferedBySubsystemsFollowTheSpeechModelAndAreCheckedLikeTheRest) {
    diag::SystemFacts facts;
    facts.speech_model = "base.en";
    facts.load = ModelLoadState::Loaded;
    // Labels arrive already padded to 14 characters, the width of "Speech backend", so that the
    // colons line up. The second value is a path, to show that offered lines pass the same check
    // as the fixed ones.
    facts.more = {{"Speech backend", "ggml CPU zen4 (AVX2 FMA)"}, {"Other         ", "C:/Users/x"}};
    auto lines = lines_of(diag::system_info(release(), facts));
    // Seven fixed lines plus the two offered ones. The withheld line still takes its place, so a
    // reader can tell that something was left out.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[6], "Speech model  : base.en");
    EXPECT_EQ(lines[7], "Speech backend: ggml CPU zen4 (AVX2 FMA)");
    EXPECT_EQ(lines[8], "Other         : WITHHELD, it named a location on disk");
}

TEST(Facts, LinesThatChangeWithTheSituation) {
    struct Case {
        std::string model;
        ModelLoadState load;
        std::optional<diag::OsVersion> os;
        std::optional<std::string> build_id;
        // Zero-based index into the block: 1 is the build, 3 the platform and 6 the speech model.
        std::size_t line;
        std::string expected;
    } cases[] = {
        {"the built-in English model", ModelLoadState::Loading, diag::OsVersion{10, 0, 1}, "4334bcc", 6,
         "Speech model  : the built-in English model (still loading)"},
        {"base.en", ModelLoadState::FellBack, diag::OsVersion{10, 0, 1}, "4334bcc", 6,
         "Speech model  : base.en \xE2\x80\x94 it would NOT load, so the built-in English model is running"},
        {"base.en", ModelLoadState::Failed, diag::OsVersion{10, 0, 1}, "4334bcc", 6,
         "Speech model  : base.en \xE2\x80\x94 not loaded: The selected speech model could not be loaded."},
        {"base.en", ModelLoadState::Loaded, std::nullopt, "4334bcc", 3, "Platform      : windows x86_64"},
        {"base.en", ModelLoadState::Loaded, std::nullopt, std::nullopt, 1, "Build         : unknown clean"},
        {std::string(121, 'm'), ModelLoadState::Loaded, std::nullopt, "4334bcc", 6,
         "Speech model  : WITHHELD, it was longer than one of these facts should be"},
        {"C:/models/x.bin", ModelLoadState::Loaded, std::nullopt, "4334bcc", 6,
         "Speech model  : WITHHELD, it named a location on disk"},
    };
    for (const auto& c : cases) {
        diag::SystemFacts facts;
        facts.speech_model = c.model;
        facts.load = c.load;
        // The reason is set just for the failed case, where it is printed after "not loaded: ".
        if (c.load == ModelLoadState::Failed) facts.load_failure = "The selected speech model could not be loaded.";
        facts.os_version = c.os;
        auto build = release();
        build.build_id = c.build_id;
        auto lines = lines_of(diag::system_info(build, facts));
        // An unknown version or build id shortens or changes its line but does not remove it, so
        // the indexes in the table hold for every case.
        ASSERT_EQ(lines.size(), 7u);
        EXPECT_EQ(lines[c.line], c.expected);
    }
}

TEST(Facts, GatheredFromTheSettingsStatesAndTheSystem) {
    platform::sim::SimPlatform sim;
    Registry registry;
    registry.emplace<InjectSettings>();
    registry.emplace<DictationModeState>();
    registry.emplace<ModelSelection>();
    App app{sim.platform(), registry};
    // The catalogue lists the model names that may appear by name. A selection outside it is
    // described in general words, as the last part of this test shows.
    const diag::ModelFacts catalogue{{"tiny.en", "base.en"}, ModelLoadState::Loaded};

    auto facts = diag::summary_facts(app, catalogue);
    // Nothing has been changed yet, so these are the values that freshly created states give.
    EXPECT_EQ(facts.typing, "Paste");
    EXPECT_EQ(facts.mode, "Polished (flow)");
    EXPECT_EQ(facts.speech_model, "the built-in English model");
    EXPECT_EQ(facts.load, ModelLoadState::Loaded);
    EXPECT_EQ(facts.os_version, (diag::OsVersion{10, 0, 22631}));

    // The states are changed in place and the facts gathered again, which shows that each call
    // reads the current values.
    registry.get<InjectSettings>().method = InjectMethod::Type;
    registry.get<DictationModeState>().mode = DictationMode::Instant;
    registry.get<ModelSelection>().model = "base.en";
    facts = diag::summary_facts(app, catalogue);
    EXPECT_EQ(facts.typing, "Type");
    EXPECT_EQ(facts.mode, "Live (instant)");
    EXPECT_EQ(facts.speech_model, "base.en");

    // A build without a built-in model, nothing selected: nothing loads, so
    // nothing is "still loading" either.
    registry.get<ModelSelection>().model.reset();
    diag::ModelFacts bare = catalogue;
    bare.builtin = false;
    // Loading is set on purpose: with a built-in model it would add "(still loading)" to the line,
    // as in the table above, but here the line must end after the advice.
    bare.load = ModelLoadState::Loading;
    facts = diag::summary_facts(app, bare);
    EXPECT_EQ(facts.speech_model,
              "none \xE2\x80\x94 this build has no built-in model; put a whisper model file in the models folder and "
              "choose it in Settings");
    EXPECT_EQ(lines_of(diag::system_info(release(), facts))[6],
              "Speech model  : none \xE2\x80\x94 this build has no built-in model; put a whisper model file in the "
              "models folder and choose it in Settings");

    // A name chosen by the user could reveal something private, and the expected text shows that
    // it does not reach the facts.
    registry.get<ModelSelection>().model = "my-own-finetune.bin";
    // Text without a version number gives no version at all rather than zeros, and the platform
    // line then leaves out its bracketed part.
    sim.system().set_os_version("unknown system");
    facts = diag::summary_facts(app, catalogue);
    EXPECT_EQ(facts.speech_model, "a model file not in the built-in catalog");
    EXPECT_EQ(facts.os_version, std::nullopt);
}

TEST(Facts, OperatingSystemVersions) {
    using V = std::optional<diag::OsVersion>;
    // The words before the number are skipped and whatever follows it is ignored, so
    // "6.1.0-18-amd64" gives 6, 1, 0. A missing third part counts as 0, but a lone number such as
    // "12" is not accepted as a version.
    EXPECT_EQ(diag::parse_os_version("Windows 10.0.22631"), (V{{10, 0, 22631}}));
    EXPECT_EQ(diag::parse_os_version("Linux 6.1.0-18-amd64 (Debian GNU/Linux 12)"), (V{{6, 1, 0}}));
    EXPECT_EQ(diag::parse_os_version("Linux 6.1 (x)"), (V{{6, 1, 0}}));
    EXPECT_EQ(diag::parse_os_version("Debian 12"), V{});
}

TEST(Facts, TheCompiledBuildFacts) {
    auto build = diag::build_facts();
    EXPECT_EQ(build.version, "1.0.3");
    EXPECT_EQ(build.channel, "stable");
    // The id is optional, so its length, 7 to 12 characters, is checked just when the build has
    // one.
    if (build.build_id) {
        EXPECT_GE(build.build_id->size(), 7u);
        EXPECT_LE(build.build_id->size(), 12u);
    }
    diag::SystemFacts facts;
    facts.speech_model = "the built-in English model";
    // The finished block must itself pass the check for log entries, or it would be withheld when
    // written as one.
    EXPECT_EQ(diag::entry_withheld_reason(diag::system_info(build, facts)), std::nullopt);
}

TEST(Facts, AReportWithOneBadLineIsWithheldWhole) {
    diag_testing::LogRig rig;
    rig.open();
    diag::queue_dictation_report(rig.log, "Dictation 12 was not typed: the window changed.\nIt was for notepad.exe.\n");
    // Just the middle line holds a path, yet the harmless lines around it must go too. The report
    // before it names a program without a path and stays as written.
    diag::queue_dictation_report(rig.log, "Dictation 13 was not typed.\nTarget: /home/someone/x\nmore\n");
    const auto entries = diag::split_entries(rig.contents());
    ASSERT_EQ(entries.size(), 2u);
    // The line feed between two entries is not part of the first one, while the last entry keeps
    // its own, hence the different endings expected here.
    EXPECT_EQ(entries[0], "Dictation 12 was not typed: the window changed.\nIt was for notepad.exe.");
    EXPECT_EQ(entries[1], "[2025-01-01 00:00:00] REPORT WITHHELD, it named a location on disk\n");
}

}  // namespace
}  // namespace zelmapp
