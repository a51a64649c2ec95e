// The recordings writer: the exact clip bytes, one safe write per clip, the
// event only once the file is in place, and the id leaving the in-flight set
// on every path.
#include <chrono>
#include <fstream>
#include <thread>

#include "history/support.h"
#include "history/persist.h"
#include "history/recordings.h"
#include "history/store.h"
#include "history/views.h"
#include "log_recorder.h"
#include "platform/sim/files.h"

namespace zelmapp::recordings {
namespace {

using history::testing::TestApp;
using platform::sim::FileOp;
using test_support::LogRecorder;
namespace fs = std::filesystem;

uint32_t u32_at(const std::string& bytes, std::size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// Waits, in real time, until the writer has finished with every clip handed
// over; the bound is generous, for a loaded machine.
bool drained(App& app) {
    auto& rec = app.get<Recordings>();
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        {
            std::lock_guard lock(rec.clips_mu);
            if (rec.in_flight.empty()) return true;
        }
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(ClipFile, GoldenHeaderAndSizes) {
    std::string empty = wav_bytes({});
    ASSERT_EQ(empty.size(), 44u);
    const std::string header("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0data\0\0\0\0", 44);
    EXPECT_EQ(empty, header);
    EXPECT_EQ(u32_at(empty, 4), 36u);

    std::vector<int16_t> second(16000, 0);
    second[0] = -2;
    second[1] = 0x0102;
    std::string one = wav_bytes(second);
    EXPECT_EQ(one.size(), 32044u);
    EXPECT_EQ(u32_at(one, 4), 32036u);
    EXPECT_EQ(u32_at(one, 40), 32000u);
    EXPECT_EQ(one.substr(44, 4), std::string("\xFE\xFF\x02\x01", 4));  // signed, little-endian
}

class Writer : public ::testing::Test {
protected:
    void SetUp() override { t.app().get<Recordings>().saving.store(true); }
    void TearDown() override { stop_writer(t.app()); }
    fs::path store() const { return t.data_dir() / "recordings" / "history"; }

    TestApp t;
    LogRecorder log;
};

TEST_F(Writer, WritesTheClipThenTellsThePages) {
    start_writer(t.app());
    auto id = submit_clip(t.app(), std::vector<int16_t>(16000, 7));
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 22u);
    EXPECT_EQ(check_clip_id(*id).has_value(), true);
    ASSERT_TRUE(drained(t.app()));
    auto bytes = history::testing::read_file(store() / (*id + ".wav"));
    EXPECT_EQ(bytes.size(), 32044u);
    EXPECT_EQ(t.sim.framework().events_named(std::string(RECORDING_SAVED_EVENT)).size(), 1u);
    // One safe write: staged, then renamed over the clip's name.
    EXPECT_EQ(t.sim.files().count(FileOp::RenameOver, *id + ".wav"), 1u);
    EXPECT_EQ(log.count_containing(*id), 0u) << "a clip id reached the log in clear";
}

TEST_F(Writer, NoSamplesOrSavingOffMintsNoId) {
    start_writer(t.app());
    EXPECT_EQ(submit_clip(t.app(), {}), std::nullopt);
    t.app().get<Recordings>().saving.store(false);
    EXPECT_EQ(submit_clip(t.app(), {1, 2}), std::nullopt);
    EXPECT_TRUE(t.app().get<Recordings>().in_flight.empty());
}

TEST_F(Writer, NoDataFolderWritesNothingSendsNothingAndReleasesTheId) {
    t.sim.system().set_local_data_root(std::nullopt);
    start_writer(t.app());
    auto id = submit_clip(t.app(), {1, 2, 3});
    ASSERT_TRUE(id);
    ASSERT_TRUE(drained(t.app()));
    EXPECT_TRUE(log.has(diag::Level::Warn, "recordings: no data directory — nothing written"));
    EXPECT_TRUE(t.sim.framework().events_named(std::string(RECORDING_SAVED_EVENT)).empty());
    EXPECT_FALSE(fs::exists(store()));
}

TEST_F(Writer, AFailedWriteIsLoggedAndReleasesTheId) {
    t.sim.files().fail_for(FileOp::RenameOver, platform::fs_code::DISK_FULL, std::chrono::hours(1));
    start_writer(t.app());
    auto id = submit_clip(t.app(), {1});
    ASSERT_TRUE(drained(t.app()));
    EXPECT_EQ(log.count_containing("recordings: clip #"), 1u);
    EXPECT_EQ(log.count_containing("could not be written"), 1u);
    EXPECT_FALSE(fs::exists(store() / (*id + ".wav")));
    EXPECT_TRUE(t.sim.framework().events_named(std::string(RECORDING_SAVED_EVENT)).empty());
}

// A real failure, not a scripted one: a file where the store's folder
// belongs. The line names the error and the clip's tag, never the user's folder.
// A read-only data folder or a full disk: the saves fail, the pages are told
// the text is kept only until ZelmApp quits, and no row is left naming a
// recording that was never written, whether it was filed before or after the
// clip's write failed.
TEST(SaveRefused, RowsKeepNoPointerToAnUnwrittenRecordingAndThePagesAreTold) {
    struct Case {
        const char* name;
        uint32_t code;
    };
    const Case cases[] = {{"a read-only folder", platform::fs_code::ACCESS_DENIED},
                          {"a full disk", platform::fs_code::DISK_FULL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestApp t;
        LogRecorder log;
        t.app().get<Recordings>().saving.store(true);
        t.app().get<PersistHistory>().enabled.store(true);
        for (auto op : {FileOp::CreateNewFile, FileOp::WriteFile, FileOp::RenameOver, FileOp::CreateDirs})
            t.sim.files().fail_for(op, c.code, std::chrono::hours(1));
        start_writer(t.app());
        // Filed before its clip's write is tried, and after it failed.
        auto early = submit_clip(t.app(), {1, 2});
        ASSERT_TRUE(early);
        HistoryEntry first;
        first.id = "row-early";
        first.text = "filed first";
        first.audio = early;
        history::file_row(t.app(), first);
        ASSERT_TRUE(drained(t.app()));
        auto late = submit_clip(t.app(), {3, 4});
        ASSERT_TRUE(late);
        ASSERT_TRUE(drained(t.app()));
        HistoryEntry second;
        second.id = "row-late";
        second.text = "filed after";
        second.audio = late;
        history::file_row(t.app(), second);

        std::size_t pointing = 0;
        for (const auto& row : history::snapshot_entries(t.app().get<History>())) pointing += row.audio ? 1 : 0;
        EXPECT_EQ(pointing, 0u);
        EXPECT_EQ(history::disk_warning(t.app()), std::string(history::SAVE_FAILED));
        const auto save_lines = log.count_containing("history: write history.json failed");
        const auto clip_lines = log.count_containing("could not be written") + log.count_containing("could not create the store");
        std::printf("%s: %zu row(s) point at a recording, %zu failed save line(s), %zu failed clip line(s)\n", c.name,
                    pointing, save_lines, clip_lines);
        EXPECT_GE(save_lines, 2u);
        EXPECT_EQ(clip_lines, 2u);
        stop_writer(t.app());
    }
}

TEST_F(Writer, AStoreThatCannotBeMadeIsLoggedWithoutThePath) {
    fs::create_directories(t.data_dir());
    std::ofstream(t.data_dir() / "recordings") << "in the way";
    start_writer(t.app());
    auto id = submit_clip(t.app(), {1, 2});
    ASSERT_TRUE(id);
    ASSERT_TRUE(drained(t.app()));
    EXPECT_EQ(log.count_containing("recordings: could not create the store ("), 1u);
    EXPECT_EQ(log.count_containing(") — clip "), 1u);
    EXPECT_EQ(log.count_containing(t.data_dir().string()), 0u);
    EXPECT_EQ(log.count_containing(t.root.path().string()), 0u);
    EXPECT_TRUE(t.sim.framework().events_named(std::string(RECORDING_SAVED_EVENT)).empty());
}

TEST_F(Writer, AFailedEventLeavesTheFile) {
    t.sim.framework().refuse_event(std::string(RECORDING_SAVED_EVENT));
    start_writer(t.app());
    auto id = submit_clip(t.app(), {1, 2});
    ASSERT_TRUE(drained(t.app()));
    EXPECT_TRUE(fs::exists(store() / (*id + ".wav")));
    EXPECT_EQ(log.count_containing("was saved but the UI could not be told"), 1u);
}

TEST_F(Writer, ARefusedSpawnLogsAndDropsEveryClip) {
    t.sim.threads().refuse(WRITER_THREAD);
    start_writer(t.app());
    EXPECT_EQ(log.count_containing("recordings: no writer thread ("), 1u);
    EXPECT_EQ(log.count_containing(") — dictation audio will not be saved this run"), 1u);
    auto id = submit_clip(t.app(), {1});
    EXPECT_FALSE(id) << "no row may point at a recording that is never written";
    auto& rec = t.app().get<Recordings>();
    EXPECT_TRUE(rec.in_flight.empty());
    EXPECT_TRUE(rec.writer_dead.load());
    EXPECT_EQ(rec.dropped, 1u);
}

// No writer thread runs here, so the queue fills: the fifth clip is dropped.
TEST_F(Writer, AFifthWaitingClipIsDroppedAndCounted) {
    auto& rec = t.app().get<Recordings>();
    rec.writer = std::make_shared<ClipQueue>();
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(submit_clip(t.app(), {1}));
    auto fifth = submit_clip(t.app(), {1});
    EXPECT_FALSE(fifth);
    EXPECT_EQ(rec.in_flight.size(), 4u);
    EXPECT_TRUE(log.has(diag::Level::Warn, "recordings: writer queue full — clip not saved (1 dropped this run)"));
    EXPECT_FALSE(rec.writer_dead.load());
    rec.writer.reset();
}

}  // namespace
}  // namespace zelmapp::recordings
