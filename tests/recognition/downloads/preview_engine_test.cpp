// The live-caption engine on the scripted recognizer: the manifest and the
// installed rule, the start decision, the caption rule and run filter, the
// revisions, the recognizer cache and its emptying.
#include <gtest/gtest.h>

#include <algorithm>

#include "recognition/downloads/preview_support.h"
#include "recognition/preview_download.h"

namespace zelmapp::downloads_test {
namespace {

// Follows a live caption from manifest to window event. The first tests parse manifests and apply
// the file rules; the next turn recognizer JSON and long text into captions; the rest run whole
// sessions. Those sessions share PreviewApp: its files must be installed and its manifest must say
// available before the engine will load, and the scripted loader then answers for the recognizer.
// Audio batches go in through a caption channel, and captions() reads back what was sent, so each
// test checks texts, revisions, log lines and the number of loads.
TEST(PreviewManifest, TheShippedOneIsAvailableWithItsFourPinnedFilesOnTheHub) {
    auto model = preview::parse_manifest(preview::builtin_manifest());
    ASSERT_TRUE(model.has_value()) << model.error().message;
    EXPECT_EQ(model->id, "nemo-streaming-fc-480ms-int8");
    EXPECT_EQ(model->status, preview::ModelStatus::Available);
    uint64_t sum = 0;
    for (const auto& f : model->files) sum += f.size_bytes;
    // The total pins the sizes of the four files together, so changing one size in the manifest
    // means changing this number too.
    EXPECT_EQ(sum, 136883545u);
    EXPECT_TRUE(preview::check_model_files(model->files).has_value());
    // Every file at the one revision of the conversion the credit names.
    const std::string repository = "csukuangfj/sherpa-onnx-nemo-streaming-fast-conformer-transducer-en-480ms-int8";
    for (const auto& f : model->files) {
        // The revision in the address is the one the attribution states, so a file moved to
        // another revision without its credit fails here.
        EXPECT_EQ(f.url, "https://huggingface.co/" + repository + "/resolve/" + model->attribution.revision + "/" + f.name);
        // A SHA-256 digest is 32 bytes, which makes 64 hexadecimal digits.
        EXPECT_EQ(f.sha256.size(), 64u);
        EXPECT_TRUE(models::check_url(f.url).has_value()) << f.url;
    }
    const auto& credit = model->attribution.credit;
    EXPECT_NE(credit.find("https://huggingface.co/" + repository + ", revision " + model->attribution.revision), std::string::npos);
    EXPECT_NE(credit.find(model->attribution.model_card), std::string::npos);
    EXPECT_NE(credit.find("CC BY 4.0 (" + model->attribution.licence_url + ")"), std::string::npos);
    EXPECT_NE(credit.find("480 ms look-ahead"), std::string::npos);
    EXPECT_EQ(model->attribution.licence, "CC-BY-4.0");
    EXPECT_TRUE(preview_download::notice_text(*model).starts_with(credit + "\r\n\r\nThese files are provided under CC BY 4.0"));
}

// Each refused text is the good manifest with one edit, or raw JSON where an edit cannot express
// the case.
TEST(PreviewManifest, StrictAboutItsFields) {
    const std::string good = preview_manifest(small_preview_files());
    EXPECT_TRUE(preview::parse_manifest(good).has_value());
    // Parses the good text afresh for each call, so one edit never carries over into the next
    // case.
    auto changed = [&](auto edit) {
        auto doc = nlohmann::json::parse(good);
        edit(doc);
        return doc.dump();
    };
    // The last text is written by hand because a parsed document holds a key only once and could
    // not be dumped with "model" twice.
    const std::string bad[] = {
        changed([](auto& d) { d["model"]["status"] = "published"; }),
        changed([](auto& d) { d["model"].erase("attribution"); }),
        changed([](auto& d) { d["model"]["attribution"].erase("revision"); }),
        changed([](auto& d) { d.erase("model"); }),
        changed([](auto& d) { d["model"]["files"][0].erase("sha256"); }),
        R"({"model": {}, "model": {}})",
    };
    for (const auto& text : bad) EXPECT_FALSE(preview::parse_manifest(text).has_value()) << text;
    // Strictness covers required fields and known values; an unknown field at the top level is
    // accepted.
    EXPECT_TRUE(preview::parse_manifest(changed([](auto& d) { d["extra"] = 1; })).has_value());
}

TEST(PreviewManifest, FourFileRule) {
    // Only the names differ between the rows, so the answer depends on nothing else.
    auto named = [](std::vector<std::string> names) {
        std::vector<models::ModelFile> files;
        for (auto& n : names) files.push_back(models::ModelFile{n, "", {}, "", 1});
        return preview::check_model_files(files);
    };
    // An empty error marks a row that must be accepted.
    struct Row {
        std::vector<std::string> names;
        std::string error;
    };
    // The third row has five files, yet the repeated encoder is reported before the count. In the
    // fourth, "tokens.onnx" does not pass for the tokens file. In the fifth all four roles are
    // filled, so only the count is left to complain about.
    const Row rows[] = {
        {{"tokens.txt", "joiner.onnx", "decoder.onnx", "encoder.onnx"}, ""},
        {{"decoder.onnx", "joiner.onnx", "tokens.txt"}, "the preview model needs a encoder file"},
        {{"encoder.onnx", "encoder2.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt"},
         "the preview model names more than one encoder file"},
        {{"encoder.onnx", "decoder.onnx", "joiner.onnx", "tokens.onnx"}, "the preview model needs a tokens file"},
        {{"encoder.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt", "extra.bin"}, "the preview model is four files; this one names 5"},
    };
    for (const auto& row : rows) {
        auto checked = named(row.names);
        if (row.error.empty()) {
            ASSERT_TRUE(checked.has_value());
            // The accepted row lists its files backwards, so finding the encoder first and the
            // tokens last shows that the result is ordered by role and not by the manifest.
            EXPECT_EQ((*checked)[0].name, "encoder.onnx");
            EXPECT_EQ((*checked)[3].name, "tokens.txt");
        } else {
            ASSERT_FALSE(checked.has_value()) << row.error;
            EXPECT_EQ(checked.error().message, row.error);
        }
    }
}

TEST(PreviewManifest, InstalledRule) {
    PreviewApp t;
    auto model = *preview::builtin_model(t.app);
    // Nothing has been written yet, so an absent directory counts as not installed.
    EXPECT_FALSE(preview::model_installed(t.model_dir(), model));
    t.install_files();
    EXPECT_TRUE(preview::model_installed(t.model_dir(), model));
    recognition_test::write_bytes(t.model_dir() / "NOTICE.txt", "other files are ignored");
    EXPECT_TRUE(preview::model_installed(t.model_dir(), model));
    // One byte short.
    recognition_test::write_bytes(t.model_dir() / "tokens.txt", t.files[3].bytes.substr(1));
    EXPECT_FALSE(preview::model_installed(t.model_dir(), model));
    // Makes the short file whole again, so that the refusal below can come only from the status.
    t.install_files();
    model.status = preview::ModelStatus::Pending;
    EXPECT_FALSE(preview::model_installed(t.model_dir(), model));
}

// A caption keeps at most the last 160 characters, and a word broken by the cut is dropped from
// its start.
TEST(CaptionRule, CutsAtWordBoundaries) {
    // 5 + 154 + 1 = 160 characters, exactly the limit.
    const std::string w160 = "word " + std::string(154, 'a') + "z";
    // 161 characters: the cut falls after "x", inside "xyz".
    const std::string w161 = "xyz " + std::string(10, 'b') + " " + std::string(146, 'c');
    // 165 characters whose fifth, the last before the cut, is a space.
    const std::string after_space = "abcd " + std::string(160, 'y');
    // With no space to move on to, the cut stays where it falls: 200 - 160 = 40 characters go.
    const std::string nospace(200, 'x');
    struct Row {
        const char* situation;
        std::string in, out;
    };
    // The trimmed row is 165 characters long with its white space and would lose a word if it were
    // counted before trimming. The 161-character row keeps its text from index 4, which leaves 157
    // characters. The last row is 160 characters but 162 bytes in UTF-8, so counting bytes would
    // cut it.
    const Row rows[] = {
        {"160 characters are sent whole", w160, w160},
        {"white space is trimmed first", "  \t" + w160 + " \n", w160},
        {"161 characters lose the broken word", w161, w161.substr(4)},
        {"200 characters without a space keep the last 160", nospace, nospace.substr(40)},
        {"a cut after a space starts at the next character", after_space, std::string(160, 'y')},
        {"characters, not bytes, are counted", std::string(158, 'x') + "\u00e9\u00e9", std::string(158, 'x') + "\u00e9\u00e9"},
    };
    for (const auto& row : rows) EXPECT_EQ(preview::caption_text(row.in), row.out) << row.situation;
}

// When tokens and timestamps match in number, the text is joined from the tokens and "text" is
// ignored; otherwise "text" is used as it is.
TEST(CaptionRule, TheRunFilterDropsStuckRepeats) {
    struct Row {
        const char* situation;
        std::string json;
        std::string text;
    };
    // In the first row "a" makes up three of the four tokens at time 1, and the whole run goes,
    // "b" included. Spread over four times, the same tokens stay. In the third row the three "o"
    // at 0.5 go, while the tokens at 0.1 and 0.2 remain, with the leading space kept. Empty lists
    // of equal length give an empty caption, not "t".
    const Row rows[] = {
        {"three of four at one time", R"({"text": "ignored", "tokens": ["a", "a", "b", "a"], "timestamps": [1, 1, 1, 1]})", ""},
        {"the same at four times", R"({"text": "ignored", "tokens": ["a", "a", "b", "a"], "timestamps": [1, 2, 3, 4]})", "aaba"},
        {"only the stuck run goes", R"({"text": "x", "tokens": [" he", "llo", "o", "o", "o"], "timestamps": [0.1, 0.2, 0.5, 0.5, 0.5]})",
         " hello"},
        {"counts differ: the text", R"({"text": "as said", "tokens": ["a", "b"], "timestamps": [1]})", "as said"},
        {"no timestamps: the text", R"({"text": "as said", "tokens": ["a", "b"]})", "as said"},
        {"no tokens", R"({"text": "t", "tokens": [], "timestamps": []})", ""},
        {"not JSON", "{", ""},
    };
    for (const auto& row : rows) EXPECT_EQ(preview::result_text(row.json), row.text) << row.situation;
}

// Seven results give five captions: the second and fifth repeat the text before them and use up no
// revision.
TEST(CaptionEngine, RevisionsRiseWithEachNewCaptionAndEndWithTheClearingOne) {
    PreviewApp t;
    t.install_files();
    const std::vector<std::string> said = {"hello", "hello", "hello there", "hello there you", "hello there you", "ok", "ok now"};
    // The script holds its own copy of the texts, because the loader in t outlives the local
    // vector. Results are counted from 1, hence the index decoded - 1 and the empty answer outside
    // the list.
    t.loader->script([said](std::size_t decoded) -> std::optional<std::string> {
        if (decoded == 0 || decoded > said.size()) return result_json("");
        return result_json(said[decoded - 1]);
    });
    t.run_session(7, said.size());
    using Seen = PreviewApp::Seen;
    // A text that does not continue the last one, such as "ok", is still just the next revision.
    // The empty text that clears the window takes a revision of its own, 6.
    EXPECT_EQ(t.captions(), (std::vector<Seen>{{7, 1, "hello"},
                                               {7, 2, "hello there"},
                                               {7, 3, "hello there you"},
                                               {7, 4, "ok"},
                                               {7, 5, "ok now"},
                                               {7, 6, ""}}));
    // Shows that the manifest's files reach the right fields as full paths in the model directory.
    const auto config = t.loader->last_config();
    EXPECT_EQ(config.encoder, (t.model_dir() / "encoder.int8.onnx").string());
    EXPECT_EQ(config.tokens, (t.model_dir() / "tokens.txt").string());
    EXPECT_EQ(config.num_threads, 1);
    EXPECT_EQ(config.provider, "cpu");
    EXPECT_EQ(config.decoding_method, "greedy_search");
}

// The feed is closed before any audio arrives, so the clearing event is the only one, and it takes
// revision 1 rather than 0.
TEST(CaptionEngine, ASilentSessionStillClearsAtRevisionOne) {
    PreviewApp t;
    t.install_files();
    t.run_session(3, 0);
    EXPECT_EQ(t.captions(), (std::vector<PreviewApp::Seen>{{3, 1, ""}}));
}

// Three sessions each stop for a different reason, told apart by the log line.
TEST(CaptionEngine, NoModelMeansNoCaptionAndNothingCleared) {
    PreviewApp t;
    test_support::LogRecorder log;
    t.run_session(1, 2);
    EXPECT_TRUE(log.has("preview: the preview model is not installed; no captions"));
    // The status changes before the files are installed, so the second session has its files and
    // is refused for its status alone.
    t.app.get<preview::PreviewEngine>().manifest = preview_manifest(t.files, "pending");
    t.install_files();
    t.run_session(2, 2);
    EXPECT_TRUE(log.has("preview: the preview model is not published yet; no captions"));
    t.app.get<preview::PreviewEngine>().manifest = "{";
    t.run_session(3, 2);
    EXPECT_TRUE(log.has_prefix("preview: the bundled preview model entry does not parse ("));
    // A session that never got a recognizer sends no clearing event either, unlike a silent
    // session that had one.
    EXPECT_TRUE(t.captions().empty());
    EXPECT_EQ(t.loader->loads(), 0);
}

TEST(CaptionEngine, AFailedLoadIsTriedAgainNextSessionAndASuccessIsKept) {
    PreviewApp t;
    test_support::LogRecorder log;
    t.install_files();
    // Only the first load fails; the later ones succeed.
    t.loader->fail_loads(1);
    t.run_session(1, 2);
    EXPECT_TRUE(t.captions().empty());
    EXPECT_TRUE(log.has("preview: the preview model did not load (sherpa-onnx refused the model); no captions"));
    // A failure leaves the cache empty, which is what makes the next session try again.
    EXPECT_EQ(t.app.get<preview::PreviewEngine>().recognizer, nullptr);
    t.run_session(2, 1);
    t.run_session(3, 1);
    // Three sessions make two loads: the refused one, then one that sessions 2 and 3 share.
    EXPECT_EQ(t.loader->loads(), 2);
    EXPECT_TRUE(log.has_prefix("preview: model loaded in "));
    EXPECT_EQ(t.loader->live_recognizers(), 1);  // kept in the cache between sessions
    // Revisions start again at 1 in each session.
    EXPECT_EQ(t.captions().back(), (PreviewApp::Seen{3, 1, ""}));
}

// The engine needs a thread of its own here, because the switch has to change while the session is
// running.
TEST(CaptionEngine, SwitchingOffEndsTheSessionAtItsNextBatch) {
    PreviewApp t;
    t.install_files();
    t.loader->script([](std::size_t decoded) { return result_json(decoded ? "words" : ""); });
    auto channel = audio::make_caption_channel();
    auto receiver = std::make_shared<audio::SpscReceiver<audio::CaptionBatch>>(std::move(channel.receiver));
    std::thread engine([&] { preview::run_caption_engine(t.app, receiver, 9); });
    std::vector<int16_t> audio(audio::CAPTION_BATCH, 500);
    channel.feed.push(audio);
    // Waiting for the first caption makes sure the recognizer is loaded and in use before the
    // switch goes off.
    ASSERT_TRUE(eventually([&] { return t.captions().size() == 1; }));
    // Empties the cache at once, but the running session keeps its own reference.
    commands::set_show_live_preview_inner(t.app, false);
    EXPECT_EQ(t.app.get<preview::PreviewEngine>().recognizer, nullptr);
    EXPECT_EQ(t.loader->live_recognizers(), 1);  // the session still holds it
    // The session looks at the switch when a batch arrives. The feed is still open, so without
    // this push the join below would have nothing to end it.
    channel.feed.push(audio);
    engine.join();
    // The second batch brings no caption of its own, only the clearing one.
    EXPECT_EQ(t.captions(), (std::vector<PreviewApp::Seen>{{9, 1, "words"}, {9, 2, ""}}));
    // The session held the last reference, so its end destroys the recognizer.
    EXPECT_EQ(t.loader->live_recognizers(), 0);
    preview::close_feed(channel.feed);
}

TEST(CaptionEngine, EmptyingTheCacheNeverWaitsForALoad) {
    PreviewApp t;
    t.install_files();
    t.loader->hold_loads();
    auto channel = audio::make_caption_channel();
    auto receiver = std::make_shared<audio::SpscReceiver<audio::CaptionBatch>>(std::move(channel.receiver));
    std::thread engine([&] { preview::run_caption_engine(t.app, receiver, 4); });
    // The switch must go off while a load is truly in progress, or the test would prove nothing.
    ASSERT_TRUE(eventually([&] { return t.loader->waiting_loads() == 1; }));
    // The setter runs on the main thread while the engine is loading.
    const auto start = std::chrono::steady_clock::now();
    commands::set_show_live_preview_inner(t.app, false);
    // The load is held until released below: a setter that waited for it would never return
    // in time, so the bound needs only to stand far above a starved machine's slowest answer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // With the switch on again, an empty cache below can only come from the emptying during the
    // load, not from the switch being off.
    t.app.get<ShowLivePreview>().enabled.store(true);
    t.loader->release_loads();
    // Closed before the join so that the engine, once its load is released, finds the end of the
    // audio.
    preview::close_feed(channel.feed);
    engine.join();
    // The load that finished after the emptying did not fill the cache.
    EXPECT_EQ(t.app.get<preview::PreviewEngine>().recognizer, nullptr);
    EXPECT_EQ(t.loader->live_recognizers(), 0);
    t.run_session(5, 0);
    // The first recognizer was not kept, so this session has to load again, and this time the
    // cache is filled.
    EXPECT_EQ(t.loader->loads(), 2);
    EXPECT_NE(t.app.get<preview::PreviewEngine>().recognizer, nullptr);
}

// Live mode needs four processors and Polished has no such bound; the switch, the files and the
// status must allow captions in either mode.
TEST(CaptionEngine, TheStartDecision) {
    struct Row {
        const char* situation;
        DictationMode mode;
        unsigned processors;
        bool switch_on, installed, pending;
        bool caption;
    };
    const Row rows[] = {
        {"Live on four processors", DictationMode::Instant, 4, true, true, false, true},
        {"Live on three processors", DictationMode::Instant, 3, true, true, false, false},
        {"Polished on three processors", DictationMode::Flow, 3, true, true, false, true},
        {"Polished on one processor", DictationMode::Flow, 1, true, true, false, true},
        {"switched off", DictationMode::Flow, 8, false, true, false, false},
        {"not installed", DictationMode::Flow, 8, true, false, false, false},
        {"not published", DictationMode::Flow, 8, true, true, true, false},
    };
    for (const auto& row : rows) {
        // A fresh application for each row, so no file, setting or thread name is left from the
        // row before.
        PreviewApp t;
        t.sim.system().set_processor_count(row.processors);
        t.app.get<ShowLivePreview>().enabled.store(row.switch_on);
        if (row.installed) t.install_files();
        if (row.pending) t.app.get<preview::PreviewEngine>().manifest = preview_manifest(t.files, "pending");
        auto feed = preview::start_engine(t.app, 11, row.mode);
        EXPECT_EQ(feed.has_value(), row.caption) << row.situation;
        if (!feed) {
            const auto names = t.sim.threads().spawned_names();
            // A refusal must also leave no thread behind, not merely return no feed.
            EXPECT_EQ(std::ranges::find(names, std::string(preview::PREVIEW_THREAD)), names.end()) << row.situation;
            continue;
        }
        // Closing the feed unused makes a silent session, whose one event is the clearing caption
        // at revision 1.
        preview::close_feed(*feed);
        // The engine runs on its own thread, so the event may come after start_engine has
        // returned.
        EXPECT_TRUE(eventually([&] { return !t.captions().empty(); })) << row.situation;
        EXPECT_EQ(t.captions().back(), (PreviewApp::Seen{11, 1, ""})) << row.situation;
    }
}

// Everything else allows captions here, so the missing feed is due to the thread alone.
TEST(CaptionEngine, ARefusedThreadGivesNoFeed) {
    PreviewApp t;
    test_support::LogRecorder log;
    t.install_files();
    t.sim.threads().refuse(preview::PREVIEW_THREAD);
    EXPECT_FALSE(preview::start_engine(t.app, 1, DictationMode::Flow).has_value());
    EXPECT_TRUE(log.has_prefix("preview: could not start the preview thread ("));
}

}  // namespace
}  // namespace zelmapp::downloads_test
