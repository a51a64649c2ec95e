// Clip ids from outside are checked before any path is made of them.
#include "history/recordings.h"
#include "history/store.h"
#include "support.h"

namespace zelmapp::recordings {
namespace {

// An accepted id has exactly one dash, no capitals and no path separators, and is at most 64
// characters long. Replacing one character by the dash keeps the length, so the two long cases are
// 64 and 65 characters, either side of the limit.
TEST(ClipIds, CheckAndFileNames) {
    struct Case {
        std::string id;
        bool accepted;
    };
    const Case cases[] = {
        {"1700000000000-0badf00d", true}, {"0-0", true},           {"", false},
        {"1700000000000", false},         {"1-2-3", false},        {"../1-2", false},
        {"1700000000000-0BADF00D", false}, {std::string(64, '1').replace(3, 1, "-"), true},
        {std::string(65, '1').replace(3, 1, "-"), false}, {"1-2/", false}, {"1-2\\", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_clip_id(c.id).has_value(), c.accepted) << c.id;
        // The error may be read only when there is no value, hence the condition; every refused id
        // gives the same message.
        if (!c.accepted) { EXPECT_EQ(check_clip_id(c.id).error().message, CLIP_REFUSAL); }
    }
    EXPECT_EQ(clip_id_of_file("1700000000000-0badf00d.wav"), "1700000000000-0badf00d");
    // Folders in front of the name are ignored; the name itself must end in ".wav" in small
    // letters, so an unfinished ".wav.tmp" is not taken for a clip.
    EXPECT_EQ(clip_id_of_file("/x/1700000000000-0badf00d.wav"), "1700000000000-0badf00d");
    EXPECT_EQ(clip_id_of_file("1700000000000-0badf00d.WAV"), std::nullopt);
    EXPECT_EQ(clip_id_of_file("1700000000000-0badf00d.wav.tmp"), std::nullopt);
    EXPECT_EQ(clip_id_of_file("notes.wav"), std::nullopt);
    EXPECT_EQ(clip_id_of_file(".wav"), std::nullopt);
}

}  // namespace
}  // namespace zelmapp::recordings

namespace zelmapp::recordings {
namespace {

using history::testing::Pages;
using history::testing::TestApp;
using platform::Framework;
using platform::sim::FileOp;
namespace fs = std::filesystem;

void make_file(const fs::path& path, uint64_t bytes) {
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the resize works on a file
    // that already holds its first byte. The added bytes read as zero, which makes a file over 64
    // MiB without writing its contents.
    std::ofstream(path, std::ios::binary).put('R');
    fs::resize_file(path, bytes);
}

// The part before the dash is the creation time in milliseconds, so these three were made one
// millisecond apart, in this order.
const std::string A = "1700000000000-0000000a", B = "1700000000001-0000000b", C = "1700000000002-0000000c";

class Store : public ::testing::Test {
protected:
    // Gives the path without creating it; make_file does that, so a test can also begin with no
    // store at all.
    fs::path store() const { return t.data_dir() / "recordings" / "history"; }
    // Declared before pages, which is built from it, since members are built in order of
    // declaration and destroyed in reverse.
    TestApp t;
    Pages pages{t};
};

TEST_F(Store, ListingSeesOnlyPlainClipFiles) {
    make_file(store() / (B + ".wav"), 32044);
    make_file(store() / (A + ".wav"), 44);
    // Still a valid clip id, but its first part is no number, so its creation time is reported as
    // 0.
    make_file(store() / ("abc-00000001.wav"), 40);
    make_file(store() / (C + ".WAV"), 100);
    make_file(store() / "notes.txt", 100);
    // A folder with a clip's name, beside the ".WAV" file that differs from it only in case; this
    // needs a file system that tells the two apart. Neither is listed, nor is the link below,
    // although it points to a real clip.
    fs::create_directories(store() / (C + ".wav"));
    fs::create_symlink(store() / (B + ".wav"), store() / ("1700000000003-0000000d.wav"));
    // The length comes from the size: after the 44-byte header, 32 bytes make a millisecond, so
    // 32044 bytes give 32000 / 32 = 1000. A bare header gives 0, and so does a file of 40 bytes,
    // shorter than the header, instead of wrapping round.
    EXPECT_EQ(pages.text("get_history_recordings"),
              R"([{"id":"1700000000000-0000000a","bytes":44,"duration_ms":0,"created_ms":1700000000000},)"
              R"({"id":"1700000000001-0000000b","bytes":32044,"duration_ms":1000,"created_ms":1700000000001},)"
              R"({"id":"abc-00000001","bytes":40,"duration_ms":0,"created_ms":0}])");

    // This file is no clip and was skipped a moment ago, yet being unable to read it turns the
    // whole answer to null: a partial list could pass for a complete one.
    t.sim.files().make_unreadable("notes.txt");
    EXPECT_EQ(pages.text("get_history_recordings"), "null") << "never the readable rest";
    EXPECT_TRUE(std::holds_alternative<StoreUnreadable>(list_store(t.app().platform.files, store())));
}

TEST_F(Store, MissingStoreIsEmptyAndUnknownFolderIsNull) {
    // A store that does not exist yet is known to be empty, while a data folder that cannot be
    // found leaves the contents unknown; the pages can tell [] from null.
    EXPECT_EQ(pages.text("get_history_recordings"), "[]");
    t.sim.system().set_local_data_root(std::nullopt);
    EXPECT_EQ(pages.text("get_history_recordings"), "null");
    auto usage = nlohmann::json::parse(pages.text("get_recordings_usage"));
    EXPECT_TRUE(usage["usage"].is_null());
    EXPECT_TRUE(usage["old_notes"].is_null());
    EXPECT_TRUE(usage["transcripts"].is_null());
    EXPECT_FALSE(usage["writer_alive"].get<bool>());
}

TEST_F(Store, UsageCountsDictationsByTheirSession) {
    for (const auto& id : {A, B, C}) make_file(store() / (id + ".wav"), 1044);
    // Old note recordings are counted one folder down, inside a note's own folder, so this file
    // counts and the loose one below does not.
    make_file(t.data_dir() / "recordings" / "notes" / "n1" / (A + ".wav"), 500);
    make_file(t.data_dir() / "recordings" / "notes" / "loose.wav", 999);  // not inside a note's folder
    // Two clips share one session and the third has no row, so three clips make two dictations.
    for (auto [id, session] : {std::pair{A, "run#1"}, {B, "run#1"}}) {
        HistoryEntry r = history::testing::row("row " + id, 1, std::string(session));
        r.audio = id;
        history::push(t.history(), r);
    }
    // The size of the transcripts is taken from this file, 77 bytes, and their count from the two
    // rows in memory; the contents are not parsed.
    make_file(t.data_dir() / "history.json", 77);
    auto& rec = t.app().get<Recordings>();
    // A queue without a thread is enough for the writer to be reported alive, until writer_dead
    // says otherwise below.
    rec.writer = std::make_shared<ClipQueue>();
    EXPECT_EQ(pages.text("get_recordings_usage"),
              R"({"enabled":true,"usage":{"bytes":3132,"count":3,"dictations":2},"writer_alive":true,)"
              R"("old_notes":{"bytes":500,"count":1},"transcripts":{"bytes":77,"count":2}})");

    // One unreadable clip makes the store's figures null, 3 x 1044 = 3132 bytes before, while the
    // old notes and transcripts keep theirs.
    t.sim.files().make_unreadable(C + ".wav");
    rec.writer_dead.store(true);
    auto usage = nlohmann::json::parse(pages.text("get_recordings_usage"));
    EXPECT_TRUE(usage["usage"].is_null());
    EXPECT_FALSE(usage["writer_alive"].get<bool>());
    EXPECT_EQ(usage["old_notes"]["count"], 1);
    EXPECT_EQ(usage["transcripts"]["count"], 2);
    rec.writer.reset();
}

TEST_F(Store, DeletingOneRecording) {
    make_file(store() / (A + ".wav"), 100);
    EXPECT_EQ(pages.text("delete_history_recording", {{"clipId", A}}), "null");
    EXPECT_FALSE(fs::exists(store() / (A + ".wav")));
    // Deleting a clip that is gone counts as success and sends the event again, which is why two
    // are expected below.
    EXPECT_EQ(pages.text("delete_history_recording", {{"clipId", A}}), "null") << "already gone";
    EXPECT_EQ(t.sim.framework().events_named("zelmapp://history-changed").size(), 2u);
    EXPECT_EQ(pages.text("delete_history_recording", {{"clipId", "../x"}}), "rejected: " + std::string(CLIP_REFUSAL));

    make_file(store() / (B + ".wav"), 100);
    t.sim.files().fail_next(FileOp::RemoveFile, platform::fs_code::ACCESS_DENIED, 1, B + ".wav");
    auto left = pages.text("delete_history_recording", {{"clipId", B}});
    // A failed deletion is an ordinary reply holding a sentence, hence the opening quote of a JSON
    // string; a rejection is kept for a bad id.
    EXPECT_EQ(left.rfind("\"saved recordings (" + B + ".wav): ", 0), 0u) << left;
    EXPECT_TRUE(fs::exists(store() / (B + ".wav")));

    t.sim.system().set_local_data_root(std::nullopt);
    EXPECT_EQ(pages.text("delete_history_recording", {{"clipId", B}}),
              nlohmann::json(std::string(LABEL) + ": " + std::string(UNKNOWN_FOLDER)).dump());
}

TEST_F(Store, PlaybackUpToSixtyFourMebibytes) {
    // The limit is inclusive: a clip of exactly this size plays, and one byte more is refused.
    make_file(store() / (A + ".wav"), PLAYBACK_LIMIT);
    make_file(store() / (B + ".wav"), PLAYBACK_LIMIT + 1);
    auto played = pages.send("read_recording", {{"clipId", A}});
    // The bytes are indexed below, so a reply of another kind must end the test here.
    ASSERT_EQ(played.kind, platform::Reply::Kind::Bytes);
    EXPECT_EQ(played.bytes.size(), PLAYBACK_LIMIT);
    EXPECT_EQ(played.bytes[0], 'R') << "the bytes unchanged";
    EXPECT_EQ(pages.text("read_recording", {{"clipId", B}}), "rejected: " + std::string(PLAYBACK_TOO_LARGE));
    EXPECT_EQ(pages.text("read_recording", {{"clipId", C}}), "rejected: " + std::string(RECORDING_GONE));
    EXPECT_EQ(pages.text("read_recording", {{"clipId", "1-2-3"}}), "rejected: " + std::string(CLIP_REFUSAL));
    // The same clip played above, so this refusal comes from the failed read and has its own
    // message, apart from the one for a missing clip.
    t.sim.files().fail_next(FileOp::ReadFile, platform::fs_code::SHARING_VIOLATION, 1, A + ".wav");
    EXPECT_EQ(pages.text("read_recording", {{"clipId", A}}), "rejected: " + std::string(PLAYBACK_FAILED));
}

TEST_F(Store, ExportThroughSaveAs) {
    using Choice = Framework::SaveAsChoice;
    make_file(store() / (B + ".wav"), PLAYBACK_LIMIT + 1);  // too long to play, still exported
    fs::path to = t.root.path() / "out.wav";
    make_file(to, 3);  // an existing file is replaced
    auto& fw = t.sim.framework();
    // A scripted choice answers one dialog; with none left, the dialog counts as cancelled and the
    // reply is null.
    fw.script_save_as(Choice{Choice::Kind::Path, to.string()});
    EXPECT_EQ(pages.text("export_recording", {{"clipId", B}}), nlohmann::json(to.string()).dump());
    EXPECT_EQ(fs::file_size(to), PLAYBACK_LIMIT + 1);
    ASSERT_EQ(fw.save_as_requests().size(), 1u);
    EXPECT_EQ(fw.save_as_requests()[0].filter_name, "WAV audio");
    EXPECT_EQ(fw.save_as_requests()[0].extension, "wav");
    EXPECT_EQ(fw.save_as_requests()[0].suggested_name, "zelmapp-" + B + ".wav");

    EXPECT_EQ(pages.text("export_recording", {{"clipId", B}}), "null") << "nothing scripted: cancelled";
    fw.script_save_as(Choice{Choice::Kind::NotAPath, {}});
    EXPECT_EQ(pages.text("export_recording", {{"clipId", B}}), "rejected: " + std::string(EXPORT_FAILED));
    fw.script_save_as(std::unexpected(Error{"unavailable", "no display"}));
    EXPECT_EQ(pages.text("export_recording", {{"clipId", B}}), "rejected: " + std::string(EXPORT_FAILED));
    // The chosen folder does not exist and the export does not create it, so the copy fails.
    fw.script_save_as(Choice{Choice::Kind::Path, (t.root.path() / "no-such-folder" / "x.wav").string()});
    EXPECT_EQ(pages.text("export_recording", {{"clipId", B}}), "rejected: " + std::string(EXPORT_FAILED));
    EXPECT_EQ(pages.text("export_recording", {{"clipId", C}}), "rejected: " + std::string(RECORDING_GONE));
    // Five dialogs: the successful export, the cancelled one and the three failures. The missing
    // clip is found out before a dialog opens.
    EXPECT_EQ(fw.save_as_requests().size(), 5u) << "a missing clip shows no dialog";
}

TEST_F(Store, StatsCardThroughSaveAs) {
    using Choice = Framework::SaveAsChoice;
    history::testing::LogRecorder log;
    auto& fw = t.sim.framework();
    // The picture is decoded before the dialog is shown, so bad input never asks the user for a
    // place to save.
    EXPECT_EQ(pages.text("save_stats_card", {{"pngBase64", "not base64!"}}).rfind("rejected: decode failed: ", 0), 0u);
    EXPECT_TRUE(fw.save_as_requests().empty());
    // These characters decode to the four bytes compared below. They are no complete picture, so
    // the command evidently checks the base64 and not the image.
    EXPECT_EQ(pages.text("save_stats_card", {{"pngBase64", "iVBORw=="}}), "null");
    EXPECT_EQ(log.count_containing("stats card save cancelled by user"), 1u);
    fs::path to = t.root.path() / "card.png";
    fw.script_save_as(Choice{Choice::Kind::Path, to.string()});
    EXPECT_EQ(pages.text("save_stats_card", {{"pngBase64", "iVBORw=="}}), nlohmann::json(to.string()).dump());
    EXPECT_EQ(history::testing::read_file(to), "\x89PNG");
    EXPECT_EQ(log.count_containing("stats card saved as #"), 1u);
    EXPECT_EQ(log.count_containing(to.string()), 0u);
    // Request 0 was the cancelled dialog, as the undecodable text made none; this is the one that
    // saved.
    EXPECT_EQ(fw.save_as_requests()[1].suggested_name, "zelmapp-stats.png");
    EXPECT_EQ(fw.save_as_requests()[1].filter_name, "PNG image");
    fw.script_save_as(Choice{Choice::Kind::NotAPath, {}});
    // Only the start is compared here and in the next two, since the rest describes the particular
    // error. Each stage that can fail has its own opening words.
    EXPECT_EQ(pages.text("save_stats_card", {{"pngBase64", "iVBORw=="}}).rfind("rejected: invalid save path: ", 0), 0u);
    fw.script_save_as(std::unexpected(Error{"unavailable", "no display"}));
    EXPECT_EQ(pages.text("save_stats_card", {{"pngBase64", "iVBORw=="}}).rfind("rejected: dialog task failed: ", 0), 0u);
    fw.script_save_as(Choice{Choice::Kind::Path, (t.root.path() / "none" / "c.png").string()});
    EXPECT_EQ(pages.text("save_stats_card", {{"pngBase64", "iVBORw=="}}).rfind("rejected: write failed: ", 0), 0u);
}

TEST_F(Store, TheFileManager) {
    using Call = platform::sim::SimFramework::FileManagerCall;
    auto& fw = t.sim.framework();
    // Saving stays off for the whole test, so the answers below depend on whether the file is on
    // disk, not on the setting.
    t.app().get<PersistHistory>().enabled.store(false);
    EXPECT_EQ(pages.text("reveal_history_file"), "\"missing\"");
    EXPECT_TRUE(fw.file_manager_calls().empty()) << "a missing file opens nothing";

    t.write_history("[]");
    EXPECT_EQ(pages.text("reveal_history_file"), "\"file\"");
    ASSERT_EQ(fw.file_manager_calls().size(), 1u);
    EXPECT_EQ(fw.file_manager_calls()[0].kind, Call::Kind::Reveal);
    EXPECT_EQ(fw.file_manager_calls()[0].path, t.history_file().string());

    // No recordings folder exists yet at this point, and the command creates it before opening it,
    // as the directory check below shows.
    EXPECT_EQ(pages.text("open_recordings_dir"), "null");
    EXPECT_EQ(fw.file_manager_calls().back().kind, Call::Kind::Open);
    EXPECT_EQ(fw.file_manager_calls().back().path, (t.data_dir() / "recordings").string());
    EXPECT_TRUE(fs::is_directory(t.data_dir() / "recordings"));

    // The refusal holds for both calls that follow. The reply carries the error's code, not its
    // message.
    fw.refuse_file_manager(Error{"launch_failed", "no file manager"});
    EXPECT_EQ(pages.text("reveal_history_file"), "rejected: could not open file manager: launch_failed");
    EXPECT_EQ(pages.text("open_recordings_dir").rfind("rejected: ", 0), 0u);
    t.sim.system().set_local_data_root(std::nullopt);
    // The file manager still refuses, yet the reply is about the data folder: the path is resolved
    // first.
    EXPECT_EQ(pages.text("reveal_history_file"), "rejected: could not resolve data dir");
}

}  // namespace
}  // namespace zelmapp::recordings
