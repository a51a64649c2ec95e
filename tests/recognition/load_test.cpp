// The model-load thread: crash marker, fallback, stale generations, a
// refused thread, and the commands that start loads.
#include <condition_variable>

#include <gtest/gtest.h>

#include "recognition/model_list.h"
#include "recognition/system_facts.h"
#include "recognition/transcribe.h"
#include "support.h"

namespace zelmapp::transcribe {
namespace {

using namespace recognition_test;
using namespace std::chrono_literals;

// Stands in for a loaded model without decoding anything. The multilingual flag is the tests'
// tell-tale: the source below gives true for a file and false for the built-in model, so the
// published status shows which one was loaded.
class FakeDecoder final : public SpeechDecoder {
public:
    explicit FakeDecoder(bool multi) : multi_(multi) {}
    bool is_multilingual() const override { return multi_; }
    DecodeAnswer transcribe(std::span<const int16_t>, const LanguagePlan&, const PrimingPrompt&, bool,
                            bool) const override {
        return DecodeResult{};
    }

private:
    bool multi_;
};

// A loader that records what it was asked and can hold a file load until released.
class FakeSource final : public ModelSource {
public:
    // The name is recorded and announced before the wait, so a test that sees `files` filled knows
    // the load is under way and, with `hold` set, stuck there. The wait gives up the mutex, which
    // lets the test read `files` and clear `hold` meanwhile.
    Result<std::shared_ptr<const SpeechDecoder>> load_file(const fs::path& path, bool) override {
        {
            std::unique_lock lock(mu);
            files.push_back(path.filename().string());
            cv.notify_all();
            cv.wait(lock, [&] { return !hold; });
        }
        // Read only after the hold is over, so a load can be held first and then fail.
        if (fail_file) return fail("model_load", "whisper could not read the model file");
        return std::make_shared<FakeDecoder>(true);
    }
    // Pays no attention to `hold`, so a built-in load can finish while a file load is still held.
    // OnlyTheNewestLoadPublishes depends on that.
    Result<std::shared_ptr<const SpeechDecoder>> load_builtin() override {
        std::lock_guard lock(mu);
        ++builtin_loads;
        if (no_builtin) return fail("no_builtin", NO_BUILTIN);
        return std::make_shared<FakeDecoder>(false);
    }
    // Zero stands for a build without the model. The other size is the one the log shows in MiB:
    // 147964211 / 1048576 is about 141.1.
    std::size_t builtin_size() const override { return no_builtin ? 0 : 147964211; }

    inline static const std::string NO_BUILTIN{NO_BUILTIN_DETAIL};

    // Guards `files`, `builtin_loads` and `hold` once a load thread is running. The fail flags are
    // set before a load starts and read without it.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> files;
    int builtin_loads = 0;
    bool hold = false;
    bool fail_file = false;
    bool no_builtin = false;
};

// Every test gets a fresh app whose loader is the fake source, so no real model is read. The log
// recorder is made after the app and so holds only what comes after the app's construction.
struct LoadTest : ::testing::Test {
    TestApp t;
    std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
    LogRecorder log;
    void SetUp() override { t.transcriber().source = source; }
    // How many loads have been waited for so far, handed to `wait_events`. A test that starts a
    // load without `load` has to raise it itself before calling `load`, or the count would lag one
    // behind.
    std::size_t loads = 0;
    fs::path marker() { return t.data_dir() / "model-load.inflight"; }
    // Runs one load from start to finish: it waits for the settled status and then for the events,
    // so a test can count events straight afterwards. If nothing settles within 10 s it reports a
    // failure and returns a default payload instead of reading an empty optional.
    ModelReadyPayload load(std::optional<fs::path> path) {
        EXPECT_TRUE(spawn_model_load(t.app, t.transcriber(), 0, path).has_value());
        auto settled = t.wait_settled(10s);
        EXPECT_TRUE(settled.has_value());
        t.wait_events(++loads);
        return settled.value_or(ModelReadyPayload{});
    }
    // Starts loading `name` from the models folder and returns once the
    // source has begun reading it; the load waits until `release_load`.
    void start_held_load(const std::string& name) {
        write_bytes(t.models_dir() / name, "x");
        // Set before the thread exists, so it needs no lock and the load can't slip past the wait.
        source->hold = true;
        ASSERT_TRUE(spawn_model_load(t.app, t.transcriber(), 0, t.models_dir() / name).has_value());
        std::unique_lock lock(source->mu);
        source->cv.wait(lock, [&] { return !source->files.empty(); });
    }
    void release_load() {
        {
            std::lock_guard lock(source->mu);
            // Changed under the mutex so that the loader can't check the old value and then go to
            // sleep after the notification, which would leave it waiting for good.
            source->hold = false;
        }
        source->cv.notify_all();
    }
};

// The payload's fields are, in order, ok, fell_back, crashed_last_load, multilingual and detail.
// With nothing selected the built-in model is the choice itself, so fell_back stays false.
TEST_F(LoadTest, NoSelectionLoadsTheBuiltInModel) {
    auto status = load(std::nullopt);
    EXPECT_EQ(status, (ModelReadyPayload{true, false, false, false, std::nullopt}));
    EXPECT_EQ(loaded_model(t.transcriber())->provenance.kind, ModelProvenance::Kind::Embedded);
    EXPECT_TRUE(log.has("transcribe: pre-flight — model needs ~487 MB resident; OS reports 8192 MB available"));
    EXPECT_TRUE(log.has("transcribe: loading embedded ggml-base.en model (141.1 MiB)…"));
    EXPECT_FALSE(fs::exists(marker()));
    ASSERT_EQ(t.sim.framework().events_named("zelmapp://model-ready").size(), 1u);
}

// The missing file is noticed before the source is asked for it, which is why `files` stays empty.
// The memory check still runs for the selected name, and with no known requirement for "gone.bin"
// it lets the load go on.
TEST_F(LoadTest, AMissingSelectedFileFallsBackAndClearsTheMarker) {
    auto status = load(t.models_dir() / "gone.bin");
    EXPECT_EQ(status, (ModelReadyPayload{true, true, false, false, std::nullopt}));
    EXPECT_TRUE(log.has("transcribe: selected model …/gone.bin not found; falling back to embedded base"));
    EXPECT_TRUE(log.has("transcribe: pre-flight — memory requirement or availability unknown; loading anyway"));
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_TRUE(source->files.empty());
}

// One byte is enough for the file, since the fake source looks only at its name; it has to exist
// because a missing file never reaches the source. The fourth field is true because a file load
// gives the multilingual fake.
TEST_F(LoadTest, ASelectedFileLoadsWithItsProvenance) {
    write_bytes(t.models_dir() / "ggml-base.bin", "x");
    auto status = load(t.models_dir() / "ggml-base.bin");
    EXPECT_EQ(status, (ModelReadyPayload{true, false, false, true, std::nullopt}));
    EXPECT_EQ(loaded_model(t.transcriber())->provenance,
              (ModelProvenance{ModelProvenance::Kind::Catalog, "ggml-base.bin"}));
    EXPECT_FALSE(fs::exists(marker()));
}

// The status equals that of a missing file, with no detail, because a model did load in the end.
// Only the log tells the two causes apart.
TEST_F(LoadTest, AFileThatFailsToLoadFallsBack) {
    write_bytes(t.models_dir() / "mine.bin", "x");
    source->fail_file = true;
    auto status = load(t.models_dir() / "mine.bin");
    EXPECT_EQ(status, (ModelReadyPayload{true, true, false, false, std::nullopt}));
    EXPECT_TRUE(log.has("transcribe: external model …/mine.bin failed to load (whisper could not read the model "
                        "file); falling back to embedded base"));
}

// A build without a built-in model has nothing to fall back on: the status,
// what a refused start says, and the facts name the selected model's failure
// and what to do, never a model "still loading" or one that runs.
TEST(ModelLoad, WithoutABuiltInModelAFailedLoadSaysWhyAndWhatToDo) {
    struct Case {
        const char* name;
        std::optional<std::string> file;  // selected; written to the models folder unless "gone.bin"
        bool fails = false;
        std::string detail;
        std::string logged;  // what the log says of the selected model
    } cases[] = {
        {"nothing selected", std::nullopt, false, FakeSource::NO_BUILTIN, "transcribe: this build carries no built-in model"},
        {"a file that fails", "mine.bin", true,
         std::string("The selected speech model could not be loaded (whisper could not read the model file). ") +
             FakeSource::NO_BUILTIN,
         "transcribe: external model …/mine.bin failed to load (whisper could not read the model file); this build has "
         "no built-in model to fall back to"},
        {"a file that is gone", "gone.bin", false,
         std::string("The selected speech model could not be loaded (its file was not found). ") +
             FakeSource::NO_BUILTIN,
         "transcribe: selected model …/gone.bin not found; this build has no built-in model to fall back to"},
    };
    // Each case has its own app and source, so no status, marker or log line carries over from the
    // one before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogRecorder log;
        TestApp t;
        auto source = std::make_shared<FakeSource>();
        source->no_builtin = true;
        source->fail_file = c.fails;
        t.transcriber().source = source;
        std::optional<fs::path> path;
        if (c.file) {
            path = t.models_dir() / *c.file;
            if (*c.file != "gone.bin") write_bytes(*path, "x");
        }
        ASSERT_TRUE(spawn_model_load(t.app, t.transcriber(), 0, path).has_value());
        auto status = t.wait_settled(10s);
        ASSERT_TRUE(status.has_value());
        EXPECT_FALSE(status->ok);
        // Nothing was fallen back to, and the log names no built-in model that loads.
        EXPECT_FALSE(status->fell_back);
        // With a selected file the detail is two sentences, the cause in parentheses and then the
        // missing built-in model; with nothing selected it is the second alone. The absence reason
        // and the facts below must repeat the same text.
        EXPECT_EQ(status->detail, c.detail);
        EXPECT_TRUE(log.has(c.logged));
        for (const auto& line : log.messages()) {
            EXPECT_EQ(line.find("loading embedded"), std::string::npos) << line;
            EXPECT_EQ(line.find("falling back to embedded"), std::string::npos) << line;
        }
        auto absence = model_absence(t.transcriber());
        ASSERT_TRUE(absence.has_value());
        // A settled failure must not be reported as a load in progress, or a refused start would
        // tell the user to wait for a model that isn't coming.
        EXPECT_FALSE(absence->loading);
        EXPECT_EQ(absence->reason, c.detail);
        auto facts = model_facts(t.app);
        EXPECT_EQ(facts.load, diag::ModelLoadState::Failed);
        EXPECT_EQ(facts.load_failure, c.detail);
        EXPECT_FALSE(facts.builtin);
    }
}

// The load has to be held for this: the marker exists only between the start and the end of a
// load, and an unheld one could finish before the check. It holds just the file name, which the
// next start compares with its own selection.
TEST_F(LoadTest, TheMarkerIsWrittenDuringTheLoad) {
    start_held_load("mine.bin");
    EXPECT_EQ(read_bytes(marker()), "mine.bin");
    release_load();
    ASSERT_TRUE(t.wait_settled(10s).has_value());
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_EQ(loaded_model(t.transcriber())->provenance.kind, ModelProvenance::Kind::Unrecognized);
}

// The program ended while the model was loading: that was no crash, and the
// next start loads the user's model again.
TEST_F(LoadTest, AnEndDuringTheLoadLeavesNoMarkerForTheNextStart) {
    start_held_load("mine.bin");
    ASSERT_TRUE(fs::exists(marker()));
    // Called while the load thread is still blocked inside the source, so the marker goes before
    // the load has ended. Letting the load finish afterwards must not bring it back.
    forget_unfinished_load(t.app);
    EXPECT_FALSE(fs::exists(marker()));
    release_load();
    ASSERT_TRUE(t.wait_settled(10s).has_value());
    // This load didn't go through `load`, so it is counted here to keep the event count right for
    // the next one.
    t.wait_events(++loads);

    auto next = load(t.models_dir() / "mine.bin");
    EXPECT_FALSE(next.crashed_last_load);
    // Two entries prove that the second load really read the file; had it been diverted to the
    // built-in model, there would be only one.
    EXPECT_EQ(source->files, (std::vector<std::string>{"mine.bin", "mine.bin"}));
}

// A marker left with the name of the selected model means that its last load never finished. The
// file is then not touched at all, and the built-in model is published with both fell_back and
// crashed_last_load set. The marker stays, so later starts are diverted too until the user picks
// the model again.
TEST_F(LoadTest, AMarkerOfTheSameModelDivertsToTheBuiltInModelAndStays) {
    write_bytes(t.models_dir() / "big.bin", "x");
    write_bytes(marker(), "big.bin");
    auto status = load(t.models_dir() / "big.bin");
    EXPECT_EQ(status, (ModelReadyPayload{true, true, true, false, std::nullopt}));
    EXPECT_TRUE(source->files.empty());
    EXPECT_EQ(read_bytes(marker()), "big.bin");
    // The memory check is made for the model that will really be loaded: 487 MB is the built-in
    // model's figure, not one for "big.bin".
    EXPECT_TRUE(log.has("transcribe: pre-flight — model needs ~487 MB resident; OS reports 8192 MB available"));

    // Picking the model again removes the marker and tries the file.
    ASSERT_TRUE(reload_model(t.app, t.transcriber(), t.models_dir() / "big.bin").has_value());
    auto retried = t.wait_settled(10s);
    ASSERT_TRUE(retried.has_value());
    EXPECT_FALSE(retried->crashed_last_load);
    // A single entry, from the retry, since the diverted load left the list empty.
    EXPECT_EQ(source->files, std::vector<std::string>{"big.bin"});
}

// Only a marker with the selected model's own name diverts. One that names another file says
// nothing about this load, so it is cleared and the selected file is loaded as usual.
TEST_F(LoadTest, AMarkerOfAnotherModelIsRemoved) {
    write_bytes(t.models_dir() / "mine.bin", "x");
    write_bytes(marker(), "other.bin");
    auto status = load(t.models_dir() / "mine.bin");
    EXPECT_FALSE(status.fell_back);
    EXPECT_FALSE(fs::exists(marker()));
}

// Marker trouble is logged and never stops the load of the selected file.
TEST(CrashMarker, FailuresAreLoggedAndTheLoadGoesOn) {
    using platform::sim::FileOp;
    namespace code = platform::fs_code;
    LogRecorder log;
    // `times` is how many calls of `op` fail in a row before it works again. That decides whether
    // only the first try fails or a later one as well, and with it whether a marker is left at the
    // end.
    struct Case {
        std::string before;  // marker content at the start; empty: no marker
        FileOp op;
        int code;
        int times;
        std::string warning;  // empty: none expected
        bool marker_after;
    } cases[] = {
        // Unreadable at the check: taken as absent, so even a marker naming
        // this model does not divert; the clean-up read then succeeds.
        {"mine.bin", FileOp::ReadFile, code::ACCESS_DENIED, 1,
         "memcheck: crash marker unreadable (access denied); proceeding as if absent", false},
        // Unreadable at the clean-up as well: left in place, not removed blind.
        {"", FileOp::ReadFile, code::SHARING_VIOLATION, 2,
         "memcheck: crash marker unreadable (sharing violation); proceeding as if absent", true},
        {"", FileOp::WriteFile, code::DISK_FULL, 1,
         "memcheck: could not write the crash marker (disk full); a crash during this load will not be detected",
         false},
        // A marker that cannot be removed stays behind; the load still publishes.
        {"", FileOp::RemoveFile, code::ACCESS_DENIED, 1, "", true},
        {"other.bin", FileOp::RemoveFile, code::SHARING_VIOLATION, 2, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(platform::sim::file_op_name(c.op)) + " " + c.before);
        TestApp t;
        auto source = std::make_shared<FakeSource>();
        t.transcriber().source = source;
        fs::path marker = t.data_dir() / "model-load.inflight";
        write_bytes(t.models_dir() / "mine.bin", "x");
        if (!c.before.empty()) write_bytes(marker, c.before);
        // Limited to the marker's file name, so that reading and writing of other files isn't
        // disturbed.
        t.sim.files().fail_next(c.op, c.code, c.times, "model-load.inflight");
        ASSERT_TRUE(spawn_model_load(t.app, t.transcriber(), 0, t.models_dir() / "mine.bin").has_value());
        auto status = t.wait_settled(10s);
        ASSERT_TRUE(status.has_value());
        // The same for every row: the selected file is loaded, without a fallback and without a
        // reported crash, whatever happens to the marker.
        EXPECT_EQ(*status, (ModelReadyPayload{true, false, false, true, std::nullopt}));
        EXPECT_EQ(source->files, std::vector<std::string>{"mine.bin"});
        if (!c.warning.empty()) { EXPECT_TRUE(log.has(c.warning)); }
        EXPECT_EQ(fs::exists(marker), c.marker_after);
    }
}

// Each start takes the next generation number, and a load publishes only if its number is still
// the current one when it finishes. Here "slow.bin" is generation 1 and is held while generation
// 2, the built-in model, starts and settles.
TEST_F(LoadTest, OnlyTheNewestLoadPublishes) {
    write_bytes(t.models_dir() / "slow.bin", "x");
    source->hold = true;
    ASSERT_TRUE(reload_model(t.app, t.transcriber(), t.models_dir() / "slow.bin").has_value());
    {
        std::unique_lock lock(source->mu);
        source->cv.wait(lock, [&] { return !source->files.empty(); });
    }
    // Must come while the first load is held; otherwise the first could publish before it was
    // outdated, and there would be two events.
    ASSERT_TRUE(reload_model(t.app, t.transcriber(), std::nullopt).has_value());
    auto settled = t.wait_settled(10s);
    ASSERT_TRUE(settled.has_value());
    EXPECT_FALSE(settled->fell_back);
    release_load();
    // A discarded load sends no event and changes no status, so its log line is the only sign that
    // it has ended. The loop looks for it for up to 10 s, and the checks below then hold for the
    // time after the old thread's result was dropped.
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!log.has_prefix("transcribe: discarding stale model load") && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(log.has("transcribe: discarding stale model load (generation 1, current 2)"));
    EXPECT_EQ(t.sim.framework().events_named("zelmapp://model-ready").size(), 1u);
    EXPECT_EQ(loaded_model(t.transcriber())->provenance.kind, ModelProvenance::Kind::Embedded);
}

// When the thread can't be started, the model already loaded must go on working while the status
// and the reply both report the failure.
TEST_F(LoadTest, ARefusedThreadKeepsTheOldModelAndSaysSo) {
    load(std::nullopt);
    auto before = loaded_model(t.transcriber());
    ASSERT_TRUE(before.has_value());
    t.sim.threads().refuse("zelmapp-model-load");
    write_bytes(t.models_dir() / "mine.bin", "x");
    auto reply = t.sim.framework().call("set_model", nlohmann::json{{"model", "mine.bin"}}).get();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->kind, platform::Reply::Kind::Rejection);
    EXPECT_EQ(nlohmann::json::parse(reply->json),
              "ZelmApp could not start loading the speech model; the model in use stays loaded.");
    // Compares the decoder pointers, so it shows that the very same model object is still in
    // place, not just another one of the same kind.
    EXPECT_EQ(loaded_model(t.transcriber())->decoder, before->decoder);
    EXPECT_FALSE(model_status(t.transcriber())->ok);
    // One event from the first load and one for the refusal, so pages that listen for events learn
    // of the failure without asking.
    EXPECT_EQ(t.sim.framework().events_named("zelmapp://model-ready").size(), 2u);
    EXPECT_TRUE(log.has("transcribe: failed to spawn model-load thread (spawn)"));

    auto deleted = t.sim.framework().call("delete_model", nlohmann::json{{"filename", "mine.bin"}}).get();
    // The selection was stored, so deleting it restarts a load, which is refused too.
    ASSERT_TRUE(deleted.has_value());
    EXPECT_EQ(deleted->kind, platform::Reply::Kind::Rejection);
    EXPECT_EQ(nlohmann::json::parse(deleted->json),
              "ZelmApp could not start loading the speech model; the model in use stays loaded.");
    EXPECT_EQ(loaded_model(t.transcriber())->decoder, before->decoder);
}

// The space and the parentheses make the name unusable, and the id is refused before anything is
// stored. The reply shows only the file name after "…/", not the folder.
TEST_F(LoadTest, SetModelRefusesAnIdThatIsNotAPlainFileName) {
    load(std::nullopt);
    auto reply = t.sim.framework().call("set_model", nlohmann::json{{"model", "ggml-large (1).bin"}}).get();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->kind, platform::Reply::Kind::Rejection);
    EXPECT_EQ(nlohmann::json::parse(reply->json),
              "refusing model id that is not a plain filename: …/ggml-large (1).bin");
    std::lock_guard lock(t.app.get<ModelSelection>().mu);
    EXPECT_FALSE(t.app.get<ModelSelection>().model.has_value());
}

// Before the first load settles the command answers a plain null, which a page can tell apart from
// a failed load, where there is an object with ok set to false.
TEST_F(LoadTest, GetModelStatusAnswersTheSettledPayload) {
    auto null_reply = t.sim.framework().call("get_model_status").get();
    EXPECT_EQ(null_reply->json, "null");
    load(std::nullopt);
    auto reply = t.sim.framework().call("get_model_status").get();
    EXPECT_EQ(nlohmann::json::parse(reply->json),
              nlohmann::json::parse(
                  R"({"ok":true,"fell_back":false,"crashed_last_load":false,"multilingual":false,"detail":null})"));
}

// Deleting the selected file also clears the selection and starts a new load. With no selection
// left the built-in model is the choice and not a substitute, so fell_back is false although the
// user's file is gone.
TEST_F(LoadTest, DeletingTheModelInUseGoesBackToTheBuiltInModel) {
    write_bytes(t.models_dir() / "mine.bin", "x");
    auto set = t.sim.framework().call("set_model", nlohmann::json{{"model", "mine.bin"}}).get();
    ASSERT_EQ(set->kind, platform::Reply::Kind::Success);
    // Lets the load of the file finish first, so the deletion meets a model in use and not one
    // still loading.
    ASSERT_TRUE(t.wait_settled(10s).has_value());
    auto reply = t.sim.framework().call("delete_model", nlohmann::json{{"filename", "mine.bin"}}).get();
    ASSERT_EQ(reply->kind, platform::Reply::Kind::Success);
    auto settled = t.wait_settled(10s);
    ASSERT_TRUE(settled.has_value());
    EXPECT_FALSE(settled->fell_back);
    EXPECT_FALSE(fs::exists(t.models_dir() / "mine.bin"));
    std::lock_guard lock(t.app.get<ModelSelection>().mu);
    EXPECT_FALSE(t.app.get<ModelSelection>().model.has_value());
}

// Of the six entries made here three are listed after the built-in row: the two files ending in
// ".bin" with a name before it, and the folder. The ending is matched by exact case, so
// "UPPER.BIN" is left out, as are a bare ".bin" and the ".part" file. A name that can't be
// selected is still shown, with the reason.
TEST(ModelList, BuiltInFirstThenBinFilesWithUnusableNamesMarked) {
    TestApp t;
    write_bytes(t.models_dir() / "ggml-small.bin", "12345");
    write_bytes(t.models_dir() / "ggml-large (1).bin", "1");
    write_bytes(t.models_dir() / "UPPER.BIN", "1");
    write_bytes(t.models_dir() / ".bin", "1");
    write_bytes(t.models_dir() / "staging.part", "1");
    fs::create_directories(t.models_dir() / "folder.bin");
    auto reply = t.sim.framework().call("list_models").get();
    auto list = nlohmann::json::parse(reply->json);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_TRUE(list[0]["id"].is_null());
    EXPECT_EQ(list[0]["label"], "Built-in · base.en (English, fastest)");
    std::map<std::string, nlohmann::json> by_id;
    // Starts at 1 because the built-in row's id is null and can't be a text key. The map also
    // frees the checks from the order in which the folder is read.
    for (std::size_t i = 1; i < list.size(); ++i) by_id[list[i]["id"]] = list[i];
    EXPECT_EQ(by_id["ggml-small.bin"]["size_bytes"], 5);
    EXPECT_TRUE(by_id["ggml-small.bin"]["usable"]);
    EXPECT_FALSE(by_id["ggml-large (1).bin"]["usable"]);
    EXPECT_EQ(by_id["ggml-large (1).bin"]["unusable_reason"], std::string(models::UNUSABLE_NAME_REASON));
    EXPECT_TRUE(by_id.contains("folder.bin"));
}

// The built-in row tells the pages whether this build carries the model.
TEST(ModelList, TheBuiltInRowIsInstalledOnlyInABuildWithTheModel) {
    // No load is started: whether the model is carried follows from the source's built-in size
    // alone, and the list and the facts must agree on it.
    for (bool carries : {false, true}) {
        SCOPED_TRACE(carries ? "with a built-in model" : "without one");
        TestApp t;
        auto source = std::make_shared<FakeSource>();
        source->no_builtin = !carries;
        t.transcriber().source = source;
        auto list = nlohmann::json::parse(t.sim.framework().call("list_models").get()->json);
        ASSERT_FALSE(list.empty());
        EXPECT_TRUE(list[0]["id"].is_null());
        EXPECT_EQ(list[0]["installed"], carries);
        EXPECT_EQ(model_facts(t.app).builtin, carries);
    }
}

// The built-in model needs 487 MB. With 300 MB available the verdict is "tight", and with exactly
// 487 it is "fits", so the limit itself counts as enough.
TEST(MemoryCheck, Verdicts) {
    TestApp t;
    t.sim.system().set_memory(platform::MemoryInfo{16ull << 30, 300ull << 20});
    auto v = models::check_model_memory(t.app, std::nullopt);
    EXPECT_EQ(v.required_mb, 487u);
    EXPECT_EQ(v.verdict, "tight");
    // Memory is known here but the model's requirement isn't, so there is nothing to compare. A
    // failed memory query below gives the same verdict from the other side.
    EXPECT_EQ(models::check_model_memory(t.app, std::string("unknown.bin")).verdict, "cannot-tell");
    t.sim.system().set_memory(platform::MemoryInfo{16ull << 30, 487ull << 20});
    EXPECT_EQ(models::check_model_memory(t.app, std::nullopt).verdict, "fits");
    t.sim.system().set_memory(fail("io"));
    auto failed = models::check_model_memory(t.app, std::nullopt);
    EXPECT_FALSE(failed.available_mb.has_value());
    EXPECT_EQ(failed.verdict, "cannot-tell");
}

}  // namespace
}  // namespace zelmapp::transcribe
