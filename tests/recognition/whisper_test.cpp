// The real speech library with generated models: opening it, the defaults
// check, loading from a file and from memory, decoding, and the retry.
#include <gtest/gtest.h>

#include "app/facts.h"
#include "recognition/language.h"
#include "recognition/transcribe.h"
#include "recognition/system_facts.h"
#include "support.h"

namespace zelmapp::transcribe {
namespace {

using namespace recognition_test;

// The parameters come from the library as a heap copy that the caller must hand back. The defaults
// are checked with EXPECT rather than ASSERT, so a failed check still goes on to free_params.
TEST(SpeechLibrary, OpensWithMatchingDefaultsAndReportsTheCpuVariant) {
    const WhisperApi& a = api();
    EXPECT_FALSE(a.system_info.empty());
    whisper_full_params* d = a.full_default_params_by_ref(WHISPER_SAMPLING_GREEDY);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(check_full_defaults(*d).has_value());
    a.free_params(d);
}

TEST(SpeechLibrary, TheFactsBlockNamesTheCpuVariantGgmlPicked) {
    // Only the flags set to 1 in the CPU section count, joined by spaces: SSE3, AVX and FMA stay,
    // and AVX512 = 0 drops out. OPENMP and REPACK are left out even though they are 1.
    EXPECT_EQ(cpu_features("WHISPER : COREML = 0 | OPENVINO = 0 | CPU : SSE3 = 1 | AVX = 1 | AVX512 = 0 | FMA = 1 | "
                           "OPENMP = 1 | REPACK = 1 | "),
              "SSE3 AVX FMA");
    // With no CPU section in the text the answer is an empty string, not an error.
    EXPECT_EQ(cpu_features("WHISPER : COREML = 0 | "), "");

    // The variant name serves twice below: it completes the name of a backend library on disk, and
    // it must appear in the facts block a user would see.
    const WhisperApi& a = api();
    // The variant is one of the CPU backends shipped beside the library.
    ASSERT_FALSE(a.cpu_variant.empty());
    EXPECT_TRUE(fs::exists(default_bins_dir() / ("libggml-cpu-" + a.cpu_variant + ".so")));

    // No model has been loaded in this application, so the block must name the backend from the
    // library alone. The second search makes sure that nothing in the block was replaced by the
    // WITHHELD mark.
    TestApp t;
    auto facts = diag::summary_facts(t.app, model_facts(t.app));
    std::string block = diag::system_info(diag::build_facts(), facts);
    std::string expected = "Speech backend: ggml CPU " + a.cpu_variant + " (";
    EXPECT_NE(block.find(expected), std::string::npos) << block;
    EXPECT_EQ(block.find("WITHHELD"), std::string::npos) << block;
}

TEST(SpeechLibrary, AMissingLibraryIsAValueNotACrash) {
    // The folder exists but holds no library, so opening has to fail with a code that callers can
    // test.
    TempDir empty;
    auto opened = open_whisper(empty.path());
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().code, "whisper_missing");
}

TEST(SpeechLibrary, DefaultsThatDisagreeWithTheHeaderAreRefused) {
    const WhisperApi& a = api();
    whisper_full_params* d = a.full_default_params_by_ref(WHISPER_SAMPLING_GREEDY);
    ASSERT_NE(d, nullptr);
    // Each case spoils one field. The label in `what` is also text that the error message must
    // contain, so rewording a message in check_full_defaults means changing the label here too.
    struct Case {
        const char* what;
        void (*spoil)(whisper_full_params&);
    } cases[] = {
        {"sampling strategy", [](whisper_full_params& p) { p.strategy = WHISPER_SAMPLING_BEAM_SEARCH; }},
        {"thread count", [](whisper_full_params& p) { p.n_threads = 0; }},
        {"temperature increment", [](whisper_full_params& p) { p.temperature_inc = 0.4f; }},
        {"entropy threshold", [](whisper_full_params& p) { p.entropy_thold = 2.8f; }},
        {"log-probability threshold", [](whisper_full_params& p) { p.logprob_thold = 0.0f; }},
        {"no-speech threshold", [](whisper_full_params& p) { p.no_speech_thold = 0.0f; }},
    };
    for (const auto& c : cases) {
        // Every case starts from a fresh copy of the good defaults, so the spoiled field is the
        // only difference and no earlier case leaks into the next. The library's own struct stays
        // untouched until it is freed.
        whisper_full_params p = *d;
        c.spoil(p);
        auto checked = check_full_defaults(p);
        ASSERT_FALSE(checked.has_value()) << c.what;
        EXPECT_EQ(checked.error().code, "whisper_mismatch");
        EXPECT_NE(checked.error().message.find(c.what), std::string::npos) << checked.error().message;
    }
    a.free_params(d);
}

// Both ways of loading get the same bytes. The English model and the multilingual one differ in
// vocabulary size: whisper takes 51865 entries or more as multilingual, which is the size
// tiny_model(true) sets.
TEST(GeneratedModel, LoadsFromAFileAndFromMemory) {
    TempDir dir;
    write_bytes(dir.path() / "tiny.bin", as_text(tiny_model()));
    auto from_file = load_whisper_file(api(), dir.path() / "tiny.bin");
    ASSERT_TRUE(from_file.has_value());
    auto from_buffer = load_whisper_buffer(api(), as_bytes(tiny_model()));
    ASSERT_TRUE(from_buffer.has_value());
    EXPECT_FALSE(api().is_multilingual(from_file->context.get()));
    auto multi = load_whisper_buffer(api(), as_bytes(tiny_model(true)));
    ASSERT_TRUE(multi.has_value());
    EXPECT_TRUE(api().is_multilingual(multi->context.get()));
    // A path with no file and a file with the wrong content must both come back as failed results,
    // since a user can choose either.
    EXPECT_FALSE(load_whisper_file(api(), dir.path() / "absent.bin").has_value());
    write_bytes(dir.path() / "junk.bin", "not a model");
    EXPECT_FALSE(load_whisper_file(api(), dir.path() / "junk.bin").has_value());
}

// The command-line writer makes the same files the tests build in memory,
// and the loader takes them.
TEST(GeneratedModel, TheToolWritesLoadableModels) {
    TempDir dir;
    // The kind goes into the file name and onto the command line. The empty kind writes tool.bin
    // and passes no extra argument, which must give the English model.
    for (std::string kind : {"", "multilingual"}) {
        fs::path out = dir.path() / ("tool" + kind + ".bin");
        std::string command = std::string("\"") + ZELMAPP_MAKE_TEST_MODEL + "\" \"" + out.string() + "\" " + kind;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        // The files are compared byte for byte, so the tool and the in-memory writer must stay
        // deterministic and use the same default shape.
        EXPECT_EQ(read_bytes(out), as_text(tiny_model(kind == "multilingual")));
        auto model = load_whisper_file(api(), out);
        ASSERT_TRUE(model.has_value());
        // The library answers with an int; comparing it with 0 first gives a bool that can be
        // matched against the kind.
        EXPECT_EQ(api().is_multilingual(model->context.get()) != 0, kind == "multilingual");
    }
}

// With a model built in, the built-in load runs it; without one the status
// says so in a plain sentence instead of claiming a model.
TEST(BuiltInModel, LoadsWhenTheBuildCarriesOneAndSaysSoWhenNot) {
    TestApp t;
    LogRecorder log;
    // The load runs on its own thread and this call only reports that it started, so the outcome
    // has to be awaited through the status cell.
    ASSERT_TRUE(spawn_model_load(t.app, t.transcriber(), 0, std::nullopt).has_value());
    auto status = t.wait_settled(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value());
    // Which branch runs depends on the build. Both pin the whole status, so a field that changes
    // by accident fails the test in either kind of build.
    if (builtin_model_bytes().empty()) {
        EXPECT_EQ(*status, (ModelReadyPayload{false, false, false, false, std::string(NO_BUILTIN_DETAIL)}));
        EXPECT_TRUE(log.has("transcribe: model load failed (no usable model)"));
        // The JSON is compared as text, which fixes the key names, their order and the wording of
        // the detail.
        EXPECT_EQ(to_json(*status).dump(),
                  R"({"ok":false,"fell_back":false,"crashed_last_load":false,"multilingual":false,"detail":"This build )"
                  R"(of ZelmApp has no built-in speech model. To dictate, put a whisper model file in the models )"
                  R"(folder (Settings, Speech model, Open the models folder) and choose it in the list there."})");
    } else {
        // The fourth flag is false here, so a build that carries a multilingual model would fail
        // this line.
        EXPECT_EQ(*status, (ModelReadyPayload{true, false, false, false, std::nullopt}));
        EXPECT_EQ(loaded_model(t.transcriber())->provenance.kind, ModelProvenance::Kind::Embedded);
    }
}

// The speaking model says its words through the real decode, whatever the
// audio, with and without timestamps and after a priming prompt.
TEST(GeneratedModel, ASpeakingModelSaysItsWordsForAnyAudio) {
    test_model::Shape shape;
    shape.words = {"zelm", "types", "these", "words"};
    const auto bytes = test_model::write(shape);
    auto model = load_whisper_buffer(api(), as_bytes(bytes));
    ASSERT_TRUE(model.has_value());
    LanguagePlan plan{std::string("en"), std::nullopt, 1};
    PrimingPrompt primed;
    primed.text = "Kubernetes and ZelmPad";
    // The audio lasts 48000 / 16000 = 3 seconds in the first two cases and 6 seconds in the third.
    // The expected words are the same for all, because this model's output must not depend on what
    // it hears.
    const struct {
        const char* name;
        bool no_timestamps;
        std::vector<int16_t> audio;
        PrimingPrompt prompt;
    } cases[] = {
        {"timestamps, a tone", false, tone(48000), {}},
        {"no timestamps, a tone", true, tone(48000), {}},
        {"timestamps, louder and longer, primed", false, tone(96000, 9000), primed},
    };
    for (const auto& c : cases) {
        // Each case gets its own decoder on the one loaded model. The detector calls every frame
        // speech, so the tone cannot be dropped as silence before it reaches the model.
        WhisperDecoder decoder(*model, c.no_timestamps, all_speech());
        auto result = decoder.transcribe(c.audio, plan, c.prompt, false, true);
        ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message;
        EXPECT_EQ(result->text, "zelm types these words") << c.name;
        EXPECT_EQ(result->outcome, DecodeOutcome::Text) << c.name;
    }
}

// The tool writes the same speaking model and refuses words it cannot say.
TEST(GeneratedModel, TheToolWritesASpeakingModel) {
    TempDir dir;
    const fs::path out = dir.path() / "speaking.bin";
    // The prefix ends in a space and the words are added unquoted, so the shell splits "zelm
    // types" into two arguments. The paths are quoted because they may contain spaces.
    const std::string tool = std::string("\"") + ZELMAPP_MAKE_TEST_MODEL + "\" \"" + out.string() + "\" speaking ";
    ASSERT_EQ(std::system((tool + "zelm types").c_str()), 0);
    test_model::Shape shape;
    shape.words = {"zelm", "types"};
    EXPECT_EQ(read_bytes(out), as_text(test_model::write(shape)));
    // The three refusals are no words at all, a repeated word, and a word the model cannot say.
    // The tool's error text is discarded to keep the test output readable.
    for (const char* refused : {"", "twice twice", "not-a-word"})
        EXPECT_NE(std::system((tool + refused + " 2>/dev/null").c_str()), 0) << refused;
}

TEST(GeneratedModel, DecodesThreeSecondsOfAudio) {
    auto model = load_whisper_buffer(api(), as_bytes(tiny_model()));
    ASSERT_TRUE(model.has_value());
    WhisperDecoder decoder(*model, false, all_speech());
    auto audio = tone(48000);
    LanguagePlan plan{std::string("en"), std::nullopt, 1};
    auto started = std::chrono::steady_clock::now();
    auto result = decoder.transcribe(audio, plan, {}, false, true);
    auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(result.has_value()) << result.error().message;
    // The detector scores whole frames of 256 samples, 16 ms each. 48000 / 256 is 187.5, so 187
    // frames count as speech, 2992 ms, and the last half frame adds nothing.
    EXPECT_EQ(result->speech_ms, 187u * 16);
    EXPECT_EQ(result->leading_silence_ms, 0u);
    // This model's output is not fixed, so the decode may end with or without text. With text
    // there is one probability for each segment; otherwise the list must be empty.
    EXPECT_EQ(result->no_speech_probs.size(), result->outcome == DecodeOutcome::Text ? result->segments.size() : 0u);
    // Token ranges are offsets into the final text: a range may be empty, but it must not run
    // backwards or past the end.
    for (const auto& t : result->tokens) {
        EXPECT_LE(t.start, t.end);
        EXPECT_LE(t.end, result->text.size());
    }
    // Only a hang is a fault here; speed is the benchmark's business, and a
    // loaded test machine may take several times longer than a quiet one: on
    // a machine shared by several suites the decode's spinning threads took
    // 166 s.
    EXPECT_LT(std::chrono::duration<double>(elapsed).count(), 300.0);
}

}  // namespace
}  // namespace zelmapp::transcribe

namespace zelmapp::transcribe {
namespace {

TEST(GeneratedModel, RetriesOnceWhenTheFirstDecodeLoops) {
    using namespace recognition_test;
    LogRecorder log;
    auto model = load_whisper_buffer(api(), as_bytes(tiny_model()));
    ASSERT_TRUE(model.has_value());
    auto audio = tone(48000);
    std::vector<bool> retries;
    // The real decode runs each time, and only its text is replaced. The first answer becomes a
    // six-word phrase said four times, which the loop detector must catch. A failed decode is
    // passed on unchanged.
    DecodeFn decode = [&](const DecodeInputs& in, bool retry) -> DecodeAnswer {
        retries.push_back(retry);
        auto real = decode_chunk(*model, false, all_speech(), in, retry);
        if (real && !retry) real->text = "one two three four five six one two three four five six one two three "
                                         "four five six one two three four five six";
        // The generated model may produce nothing on the retry, so an empty text is filled in to
        // leave a usable answer.
        if (real && retry && real->text.empty()) real->text = "the retry";
        return real;
    };
    DecodeInputs in{audio, LanguagePlan{std::string("en"), std::nullopt, 1}, {}, false, true};
    auto answer = decode_with_retry(decode, in);
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    // Exactly two calls, the first not marked as a retry and the second marked: a loop leads to
    // one more attempt and no further ones.
    EXPECT_EQ(retries, (std::vector<bool>{false, true}));
    EXPECT_FALSE(detect_phrase_loop(answer->text));
    EXPECT_TRUE(log.has("transcribe: repeated phrase loop detected; retrying once without rolling context"));
}

TEST(GeneratedModel, ADecodeThatGivesNoResultNamesItsKindByCode) {
    using namespace recognition_test;
    auto model = load_whisper_buffer(api(), as_bytes(tiny_model()));
    ASSERT_TRUE(model.has_value());
    auto audio = tone(48000);
    // The flag is already set before the decode starts, so the stop does not depend on timing.
    const std::atomic<bool> ending{true};
    // The factory itself fails. The expected message below carries the code vad_weights but not
    // this sentence.
    const ScorerFactory no_detector = [] () -> Result<std::unique_ptr<FrameScorer>> {
        return fail("vad_weights", "the weights did not load");
    };
    struct Case {
        const char* what;
        ScorerFactory scorers;
        const std::atomic<bool>* stop;
        std::string_view code;
        std::string message;
    };
    // Each case has one cause of failure: the first has a working detector and a raised stop flag,
    // the second has no stop flag and a detector that cannot be made.
    const Case cases[] = {
        {"the program is ending", all_speech(), &ending, decode_code::STOPPED,
         "the decode was stopped: the program is ending"},
        {"no speech detector", no_detector, nullptr, decode_code::NO_DETECTOR,
         "speech detector unavailable: vad_weights"},
    };
    for (const auto& c : cases) {
        DecodeInputs in{audio, LanguagePlan{std::string("en"), std::nullopt, 1}, {}, false, true, c.stop};
        auto answer = decode_chunk(*model, false, c.scorers, in, false);
        ASSERT_FALSE(answer.has_value()) << c.what;
        // Code and message are compared together, so neither can change unnoticed.
        EXPECT_EQ(answer.error(), Error::make(std::string(c.code), c.message)) << c.what;
    }
}

TEST(GeneratedModel, AMultilingualModelDetectsAndTheLongPromptIsClamped) {
    using namespace recognition_test;
    LogRecorder log;
    auto model = load_whisper_buffer(api(), as_bytes(tiny_model(true)));
    ASSERT_TRUE(model.has_value());
    auto audio = tone(48000);
    PrimingPrompt prompt;
    // The prompt is 300 words of 3 letters with 299 separators of 2 characters, 1498 characters in
    // all, long enough to be clamped.
    for (int i = 0; i < 300; ++i) prompt.text += (i ? ", " : "") + std::string("abc");
    // With no language in the plan the model has to detect one, which is why this test loads the
    // multilingual model.
    DecodeInputs in{audio, LanguagePlan{std::nullopt, std::nullopt, 3}, prompt, false, true};
    auto result = decode_chunk(*model, false, all_speech(), in, false);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_TRUE(result->detected_language.has_value());
    EXPECT_TRUE(log.has_prefix("transcribe: priming prompt clamped "));
    EXPECT_TRUE(log.has_prefix("transcribe: priming prompt clamped ") &&
                log.has_prefix("transcribe: language auto (detecting) (48000 samples, 3.00s)"));
    // The result carries the prompt that was really used. It must be shorter than the one given
    // and a prefix of it, so the clamp cuts from the end and keeps the first words.
    EXPECT_LT(result->prompt.text.size(), prompt.text.size());
    EXPECT_TRUE(prompt.text.starts_with(result->prompt.text));
}

}  // namespace
}  // namespace zelmapp::transcribe
