// The multi-file installer, the numbers of the allowance and the free-space
// margin, and download_model from the page's side.
#include <gtest/gtest.h>

#include <filesystem>

#include "recognition/support.h"
#include "recognition/downloads/support.h"
#include "recognition/download_slot.h"

namespace zelmapp::downloads_test {
namespace {

using models::ProgressPayload;
using recognition_test::TestApp;

// The allowance grows with the size between a floor and a ceiling, and the free-space margin is
// the larger of a fixed 104857600 bytes and a tenth of the model. The cases sit on both sides of
// each switch.
TEST(DownloadNumbers, AllowanceAndMargin) {
    // 150000000 bytes for a count of 3000 is 50000 bytes per unit. At that rate 2000000000 bytes
    // would need 40000, so the 10800 below is the ceiling, and the 1800 for an empty size is the
    // floor.
    EXPECT_EQ(models::time_allowance(150000000).count(), 3000);
    EXPECT_EQ(models::time_allowance(2000000000).count(), 10800);
    EXPECT_EQ(models::time_allowance(0).count(), 1800);
    // A tenth of 950000000 is 95000000, less than 104857600, so the fixed margin applies. For
    // 2000000000 the tenth is 200000000 and wins, giving 2200000000.
    EXPECT_EQ(models::needed_bytes(950000000), 950000000u + 104857600u);
    EXPECT_EQ(models::needed_bytes(2000000000), 2200000000u);
    EXPECT_EQ(models::needed_bytes(136883545), 241741145u);
    // The sum stops at the largest value instead of wrapping round. A wrapped result would be a
    // small number that nearly any disk could satisfy.
    EXPECT_EQ(models::needed_bytes(UINT64_MAX - 5), UINT64_MAX);
}

TEST(DownloadNumbers, RefusalsSerialiseByKind) {
    using Kind = models::DownloadRefusal::Kind;
    // The dump is compared as text, so key names and their order are both part of the contract.
    // The byte counts appear for a lack of space and are left out for the kind below, which has
    // none to give.
    EXPECT_EQ(models::to_json(models::DownloadRefusal{Kind::NotEnoughSpace, 10, 3}).dump(),
              R"({"kind":"not_enough_space","needed_bytes":10,"free_bytes":3})");
    EXPECT_EQ(models::to_json(models::DownloadRefusal{Kind::AlreadyInstalled}).dump(), R"({"kind":"already_installed"})");
    EXPECT_EQ(models::to_json(ProgressPayload{"m", 1, 2, "error", "bad", models::DownloadSource::Fallback, 2}).dump(),
              R"({"id":"m","received":1,"total":2,"status":"error","error":"bad","source":"fallback","attempt":2})");
}

class Install : public ::testing::Test {
protected:
    // The host object is shared by the tests, so replies left by an earlier one are cleared before
    // this test's files are served.
    void SetUp() override {
        ASSERT_TRUE(Hosts::get().ready());
        Hosts::get().reset();
        fs::create_directories(t.models_dir());
        // The files ask for 100000, 170000 and 240000 bytes, 510000 together. Unequal lengths let
        // a test tell the end of one file from the end of another by the received count alone.
        for (int i = 0; i < 3; ++i) {
            bytes.push_back(model_bytes(100000 + std::size_t(i) * 70000, unsigned(20 + i)));
            std::string name = fmt::format("part{}.onnx", i);
            Hosts::get().serve("models.zelmapp.app/multi/" + name, ok_reply(bytes.back()));
            // The checksum and length come from the very bytes being served, so a download passes
            // its checks unless a test replaces the reply.
            entry.files.push_back(models::ModelFile{name, "https://models.zelmapp.app/multi/" + name, {},
                                                    sha256_hex(bytes.back()), bytes.back().size()});
            sum += bytes.back().size();
        }
        entry.id = "multi";
        entry.label = "Multi";
        entry.engine = models::ModelEngine::ParakeetTdt;
        entry.size_bytes = sum;
    }
    // Runs the installer on the calling thread and returns when it has ended. Each event is
    // recorded before the hook sees it, and the hook runs inside the installer's own progress
    // call, so a test can change the world at an exact point of the install.
    std::expected<void, models::DownloadError> install(models::CancelCheck cancel = {}) {
        models::ProgressSink sink = [this](const ProgressPayload& p) {
            events.push_back(p);
            if (on_event) on_event(p);
        };
        return models::install_entry(t.app, sink, cancel, entry, t.models_dir());
    }
    // Lists whatever lies directly in the models folder, so a staging folder left behind would
    // show up next to, or instead of, the finished model. Directory order is unspecified, which
    // does not matter while at most one name is expected.
    std::vector<std::string> in_models() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(t.models_dir())) names.push_back(e.path().filename().string());
        return names;
    }

    TestApp t;
    test_support::LogRecorder log;
    models::ModelCatalogEntry entry;
    std::vector<std::string> bytes;
    uint64_t sum = 0;
    std::vector<ProgressPayload> events;
    // Empty until a test sets it. The hooks capture locals of the test body by reference, so
    // install() must not be called with one after those locals are gone.
    std::function<void(const ProgressPayload&)> on_event;
};

TEST_F(Install, AssemblesTheFolderAndReportsTheWholeModel) {
    ASSERT_TRUE(install().has_value());
    EXPECT_EQ(in_models(), std::vector<std::string>{"multi"});
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(recognition_test::read_bytes(t.models_dir() / "multi" / fmt::format("part{}.onnx", i)), bytes[std::size_t(i)]);
    uint64_t last = 0;
    // The final event is left out because it alone may say done. Writing the bound as i + 1 avoids
    // the unsigned wrap that size() - 1 would give on an empty list.
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        EXPECT_NE(events[i].status, "done");
        EXPECT_EQ(events[i].total, sum);
        EXPECT_EQ(events[i].id, "multi");
        // The count runs across the whole model and does not restart with each file: the first
        // ends at 100000, the second at 270000, the third at 510000.
        EXPECT_GE(events[i].received, last);
        last = events[i].received;
    }
    EXPECT_EQ(events.back().status, "done");
    EXPECT_EQ(events.back().received, sum);
    EXPECT_TRUE(log.has(fmt::format("model download: multi installed (3 files, {} bytes)", sum)));
    // The folder was placed in one step that replaces nothing.
    EXPECT_EQ(t.sim.files().count(platform::sim::FileOp::RenameNoReplace), 1u);
    // A second install finds it there.
    auto again = install();
    // The refusal must come from the folder being there, since the host would still serve the same
    // three files.
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(models::describe_download_error(again.error()),
              "this model is already installed; the existing folder was left untouched");
}

TEST_F(Install, CancelBetweenFilesStopsButAfterTheLastReadDoesNot) {
    bool cancelled = false;
    models::CancelCheck check = [&cancelled] { return cancelled; };
    // The first file checked: cancel before the second's first piece.
    on_event = [&](const ProgressPayload& p) {
        // A verifying event at 100000 means the first file has arrived and the second has not
        // begun. The flag is then seen at the next cancel check, and the finished first file must
        // go with the rest.
        if (p.status == "verifying" && p.received == bytes[0].size()) cancelled = true;
    };
    auto stopped = install(check);
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().kind, models::DownloadErrorKind::Cancelled);
    EXPECT_TRUE(in_models().empty());

    // The last file read in full: the cancel comes too late to matter.
    cancelled = false;
    events.clear();
    // The hook has to be replaced as well as the flag reset, or the old one would cancel again
    // after the first file.
    on_event = [&](const ProgressPayload& p) {
        // At 510000 nothing is left to read, so no later check may turn the finished download into
        // a cancelled one.
        if (p.status == "verifying" && p.received == sum) cancelled = true;
    };
    EXPECT_TRUE(install(check).has_value());
    EXPECT_EQ(in_models(), std::vector<std::string>{"multi"});
}

TEST_F(Install, AFailedFileRemovesTheStagingFolder) {
    // Replaces the good reply set up for the middle file. The first file has been fetched by then,
    // so there is something in the staging folder to clean up.
    Hosts::get().serve("models.zelmapp.app/multi/part1.onnx", HttpsReply{500, {}, "down"});
    auto failed = install();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(models::describe_download_error(failed.error()), "the download host answered HTTP 500");
    EXPECT_TRUE(in_models().empty());
}

TEST_F(Install, AFolderThatAppearsMeanwhileIsNotReplaced) {
    on_event = [&](const ProgressPayload& p) {
        // The folder is created at the last verifying event, after the early check for an
        // installed model and before the staged folder is put in place. That leaves the final
        // rename to notice the clash.
        if (p.status == "verifying" && p.received == sum) fs::create_directories(t.models_dir() / "multi");
    };
    auto failed = install();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, models::DownloadErrorKind::Finalize);
    EXPECT_TRUE(models::describe_download_error(failed.error()).starts_with("finalize failed: "));
    EXPECT_EQ(in_models(), std::vector<std::string>{"multi"});
    // Still empty, so none of the downloaded files were merged into the folder that got there
    // first.
    EXPECT_TRUE(fs::is_empty(t.models_dir() / "multi"));
}

// ---- download_model ----

class DownloadModel : public ::testing::Test {
protected:
    // Writes a catalogue with one entry for each path: one.bin can really be downloaded, two.bin
    // is large enough for the free-space rule, and unpinned.bin has no checksum. Doubled braces
    // are literal ones for fmt; {0} is the size and {1} the checksum.
    void SetUp() override {
        ASSERT_TRUE(Hosts::get().ready());
        Hosts::get().reset();
        bytes = model_bytes(50000, 40);
        recognition_test::write_bytes(t.data_dir() / "models.json", fmt::format(R"({{"models": [
            {{"id": "one.bin", "label": "One", "note": "", "size_bytes": {0}, "exact_size_bytes": {0},
              "url": "https://models.zelmapp.app/one.bin", "sha256": "{1}"}},
            {{"id": "two.bin", "label": "Two", "note": "", "size_bytes": 1200000000,
              "url": "https://models.zelmapp.app/two.bin", "sha256": "{1}"}},
            {{"id": "unpinned.bin", "label": "U", "note": "", "size_bytes": 5,
              "url": "https://models.zelmapp.app/u.bin", "sha256": null}}]}})",
                                                                                 bytes.size(), sha256_hex(bytes)));
        Hosts::get().serve("models.zelmapp.app/one.bin", ok_reply(bytes));
    }
    // Download threads work on the app in this fixture, so they must end before its members are
    // destroyed. This also runs when an assertion has cut a test short.
    void TearDown() override { t.sim.threads().wait_none_running(std::chrono::seconds(20)); }
    // Turns both outcomes into one string to compare. The answer "started" means a real download
    // is now running, which the caller has to wait for.
    std::string refusal(std::string_view id) {
        auto answer = models::download_model(t.app, id);
        if (answer) return "started";
        return models::to_json(answer.error()).dump();
    }
    // Polls for about ten seconds, 2000 rounds of 5 ms. It looks through all recorded events, so a
    // status already seen in the same test matches at once; wait for a different one in a second
    // run.
    bool wait_for_status(std::string_view status) {
        for (int i = 0; i < 2000; ++i) {
            for (const auto& e : t.sim.framework().events_named(std::string(models::PROGRESS_EVENT)))
                if (e.payload["status"] == std::string(status)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // The ending event can be seen before the slot is released, so a test that starts another
    // download waits for this too.
    bool wait_slot_free() {
        for (int i = 0; i < 2000 && models::download_in_progress(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return !models::download_in_progress();
    }

    TestApp t;
    test_support::LogRecorder log;
    std::string bytes;
};

TEST_F(DownloadModel, RefusesBeforeStarting) {
    EXPECT_EQ(refusal("nope.bin"), R"({"kind":"unavailable"})");
    EXPECT_TRUE(log.has("model download refused before it started: not in the catalogue"));
    // The page gets the same answer as for an unknown id; the log line is what tells the two
    // apart.
    EXPECT_EQ(refusal("unpinned.bin"), R"({"kind":"unavailable"})");
    EXPECT_TRUE(log.has("model download refused before it started: preflight"));

    // One byte is enough: the file's presence decides, not its size or checksum.
    recognition_test::write_bytes(t.models_dir() / "one.bin", "x");
    EXPECT_EQ(refusal("one.bin"), R"({"kind":"already_installed"})");
    // Left in place, it would answer already_installed in the thread case further down.
    fs::remove(t.models_dir() / "one.bin");

    {
        // The claim lasts until the end of this block, and the same held slot gives a different
        // answer depending on whether the asked id is the one holding it.
        auto held = models::claim_download_slot("one.bin");
        ASSERT_TRUE(held.has_value());
        EXPECT_EQ(refusal("one.bin"), R"({"kind":"this_one_downloading"})");
        EXPECT_EQ(refusal("two.bin"), R"({"kind":"another_downloading"})");
    }

    // Free space: exactly what is needed passes, a byte less refuses.
    const uint64_t needed = 1200000000ull + 120000000ull;
    // A tenth of 1200000000 is 120000000, above the fixed margin, so 1320000000 bytes are needed
    // and one fewer must refuse.
    t.sim.system().set_disk_free(needed - 1);
    EXPECT_EQ(refusal("two.bin"), fmt::format(R"({{"kind":"not_enough_space","needed_bytes":{},"free_bytes":{}}})", needed, needed - 1));
    EXPECT_TRUE(log.has("model download refused before it started: not enough free space"));
    // A refused start must not keep the slot, or later downloads would be turned away as busy.
    EXPECT_FALSE(models::download_in_progress().has_value());

    t.sim.threads().refuse(std::string(models::DOWNLOAD_THREAD_PREFIX) + "one.bin");
    // Gives one.bin far more room than it needs, so that the refused thread is the reason for the
    // answer.
    t.sim.system().set_disk_free(needed);
    EXPECT_EQ(refusal("one.bin"), R"({"kind":"unavailable"})");
    EXPECT_TRUE(log.has("model download refused before it started: could not start the download thread"));
    EXPECT_FALSE(models::download_in_progress().has_value());
}

TEST_F(DownloadModel, RunsOnItsThreadAndReleasesTheSlot) {
    EXPECT_EQ(refusal("one.bin"), "started");
    ASSERT_TRUE(wait_for_status("done"));
    ASSERT_TRUE(wait_slot_free());
    EXPECT_EQ(recognition_test::read_bytes(t.models_dir() / "one.bin"), bytes);

    // A failure ends in one error event with the user text.
    fs::remove(t.models_dir() / "one.bin");
    // The installed file was removed first because it would otherwise stop the second start before
    // the host is asked.
    Hosts::get().serve("models.zelmapp.app/one.bin", HttpsReply{403, {}, "no"});
    EXPECT_EQ(refusal("one.bin"), "started");
    ASSERT_TRUE(wait_for_status("error"));
    ASSERT_TRUE(wait_slot_free());
    nlohmann::ordered_json error;
    for (const auto& e : t.sim.framework().events_named(std::string(models::PROGRESS_EVENT)))
        if (e.payload["status"] == "error") error = e.payload;
    // The source is still primary and the attempt still 1, so a 403 ends the download without
    // another try.
    EXPECT_EQ(error.dump(), fmt::format(R"({{"id":"one.bin","received":0,"total":{},"status":"error","error":"the download )"
                                        R"(host refused access; this is a hosting problem, not a network one","source":"primary","attempt":1}})",
                                        bytes.size()));
    EXPECT_TRUE(log.has("model download one.bin failed on attempt 1 (Primary): the download host refused access; this is a "
                        "hosting problem, not a network one"));
}

TEST_F(DownloadModel, TheCommandAnswersThroughTheDispatcher) {
    // A refusal travels as a normal reply of the rejection kind, so the call itself has a value
    // and the page receives the same JSON as from the direct call.
    auto answer = t.sim.framework().call("download_model", nlohmann::json{{"id", "nope.bin"}}).get();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->kind, platform::Reply::Kind::Rejection);
    EXPECT_EQ(answer->json, R"({"kind":"unavailable"})");
}

}  // namespace
}  // namespace zelmapp::downloads_test
