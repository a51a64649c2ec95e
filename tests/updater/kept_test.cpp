/*
 * Pins down how one downloaded installer is kept on disk between runs: a pending-update.json
 * record with a version and a signature, and beside it an installer file whose name carries that
 * version. The KeptRecord, KeptFolder and KeptInstaller tests call the reading and writing
 * functions directly on a temporary folder, with simulated files where a failure or a change
 * during a read has to be arranged. The Tidy tests lay the same two files down by hand in a
 * TestApp's folder, then run the launch tidy or the reconciliation with a feed verdict. Outcomes
 * are judged by the returned kind, what is left on disk and the exact wording of reasons and log
 * lines, so rewording a message breaks tests here.
 */
#include <sys/stat.h>

#include <fstream>

#include "support.h"

#include "updater/cache.h"
#include "updater/kept.h"
#include "platform/posix_files.h"
#include "platform/sim/clock.h"
#include "platform/sim/files.h"
#include "shell/sweep.h"

namespace zelmapp::updater_test {
namespace {

using namespace updater;

// Makes the parent folders first, so a test can write into an updates folder that does not exist
// yet. An existing file is truncated, which the table tests use to swap one record for the next.
void write(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// A downloaded installer waiting beside the folder, as the download stages it.
fs::path staged(const test_support::TempDir& dir, std::string_view bytes) {
    // Static, so two stagings in one test get different names (incoming-1, then incoming-2) and
    // the second cannot overwrite the first.
    static int made = 0;
    const fs::path p = dir.path() / ("incoming-" + std::to_string(++made));
    write(p, bytes);
    return p;
}

// The kept installer's verdict and the bytes its pieces held.
std::pair<InstallerRead, std::string> read_kept(platform::Files& files, const fs::path& folder,
                                                const PendingUpdateRecord& record, uint64_t cap) {
    // Gathers the pieces in the order they arrive. After a refusal it may hold part of the file,
    // so the bytes mean something only together with the verdict.
    std::string seen;
    auto read = check_installer_file(files, folder, record, cap, [&](std::string_view piece) { seen += piece; });
    // An accepted installer must report exactly as many bytes as its pieces delivered.
    if (auto* kept = std::get_if<KeptInstaller>(&read)) { EXPECT_EQ(kept->size, seen.size()); }
    return {std::move(read), seen};
}

// Folds the three outcomes of a record read into one string, so a table row can name its expected
// result. Whatever is neither missing nor refused counts as usable.
std::string reason_of(const RecordRead& r) {
    if (std::holds_alternative<NoRecord>(r)) return "none";
    if (auto* x = std::get_if<RecordRefused>(&r)) return x->reason;
    return "usable";
}

// An object is accepted with its keys in either order and with an extra key, and so is a
// two-element array. A missing signature, a repeated key, a number as version or text after the
// closing brace makes the record invalid as a whole. The last three rows are well-formed JSON with
// unusable values: a 33-character version, one with a slash (the version becomes part of a file
// name), and a signature of blanks only.
TEST(KeptRecord, ReadingRules) {
    test_support::TempDir dir;
    platform::PosixFiles files;
    struct Case {
        std::string text, want;
    } cases[] = {
        {R"({"version":"1.2.3","signature":"c2ln","date":"x"})", "usable"},
        {R"(  ["1.2.3","c2ln"] )", "usable"},
        {R"({"signature":"c2ln","version":"1.2.3"})", "usable"},
        {R"({"version":"1.2.3"})", "the record is not valid"},
        {R"({"version":"1.2.3","version":"1.2.4","signature":"c2ln"})", "the record is not valid"},
        {R"({"version":1,"signature":"c2ln"})", "the record is not valid"},
        {R"({"version":"1.2.3","signature":"c2ln"} x)", "the record is not valid"},
        {R"({"version":")" + std::string(33, '1') + R"(","signature":"c2ln"})", "the record names no usable version"},
        {R"({"version":"1/2","signature":"c2ln"})", "the record names no usable version"},
        {R"({"version":"1.2.3","signature":"   "})", "the record names no usable version"},
    };
    for (const auto& c : cases) {
        write(dir.path() / "pending-update.json", c.text);
        EXPECT_EQ(reason_of(read_pending_record(files, dir.path())), c.want) << c.text;
    }
    // The last row's file is still there and would be read again; only with it gone can the answer
    // for no record be seen.
    fs::remove(dir.path() / "pending-update.json");
    EXPECT_EQ(reason_of(read_pending_record(files, dir.path())), "none");
}

TEST(KeptRecord, SizeLimitIsTestedBeforeReading) {
    test_support::TempDir dir;
    platform::PosixFiles files;
    const std::string head = R"({"version":"1.2.3","signature":"c2ln"})";
    // Trailing blanks leave the JSON valid, so size is the only thing that varies. The head is 38
    // bytes, and 65498 blanks bring the file to exactly 65536, the largest size accepted.
    write(dir.path() / "pending-update.json", head + std::string(65536 - head.size(), ' '));
    EXPECT_EQ(reason_of(read_pending_record(files, dir.path())), "usable");
    // One byte more, 65537, is refused for its size although the content would still parse.
    write(dir.path() / "pending-update.json", head + std::string(65537 - head.size(), ' '));
    EXPECT_EQ(reason_of(read_pending_record(files, dir.path())), "the record is too large");
}

TEST(KeptRecord, Names) {
    for (auto name : {"zelmapp-1.2.3.installer", "zelmapp-2.0.0-beta.1.installer", "zelmapp-1+x.installer"})
        EXPECT_TRUE(is_kept_installer_name(name)) << name;
    // The version part may be 32 characters long and no longer, the same bound at which a record's
    // version is refused at 33.
    const std::string long_token = "zelmapp-" + std::string(33, '1') + ".installer";
    const std::string max_token = "zelmapp-" + std::string(32, '1') + ".installer";
    EXPECT_TRUE(is_kept_installer_name(max_token));
    // In turn: an empty version, one character too many, a prefix in the wrong case and another
    // extension.
    for (auto name : {std::string("zelmapp-.installer"), long_token, std::string("ZelmApp-1.2.3.installer"),
                      std::string("zelmapp-1.2.3.exe")})
        EXPECT_FALSE(is_kept_installer_name(name)) << name;
}

TEST(KeptFolder, ALinkIsRefusedAndNothingBehindItIsTouched) {
    test_support::TempDir dir;
    platform::PosixFiles files;
    platform::sim::SimClock clock;
    const fs::path target = dir.path() / "elsewhere";
    fs::create_directories(target);
    fs::create_directory_symlink(target, dir.path() / "updates");
    auto outcome = write_pending_record(files, clock, dir.path() / "updates", {"1.2.3", "c2ln"}, staged(dir, "bytes"));
    EXPECT_EQ(outcome.kind, KeepOutcomeKind::FolderRefused);
    EXPECT_EQ(outcome.reason, "refused: the updates folder is a link, not the folder ZelmApp creates");
    ASSERT_EQ(outcome.report.failures.size(), 1u);
    EXPECT_EQ(outcome.report.failures[0], "updates: refused: the updates folder is a link, not the folder ZelmApp creates");
    // The target began empty, so finding it empty shows that neither the record nor the installer
    // was written through the link.
    EXPECT_TRUE(fs::is_empty(target));
}

TEST(KeptFolder, WriteReplacesTheEarlierCopyAndSweepLeavesFolders) {
    test_support::TempDir dir;
    platform::PosixFiles files;
    platform::sim::SimClock clock;
    const fs::path folder = dir.path() / "updates";
    ASSERT_EQ(write_pending_record(files, clock, folder, {"1.2.3", "c2ln"}, staged(dir, "one")).kind, KeepOutcomeKind::Kept);
    // A folder whose name is shaped like a kept installer's. The sweep before the next write must
    // pass over it, and it is not in the count of two removed below.
    fs::create_directories(folder / "zelmapp-1.installer");
    auto second = write_pending_record(files, clock, folder, {"1.2.4", "c2ln"}, staged(dir, "two"));
    EXPECT_EQ(second.kind, KeepOutcomeKind::Kept);
    EXPECT_EQ(second.report.removed, 2u);  // the earlier installer and its record
    EXPECT_FALSE(fs::exists(folder / "zelmapp-1.2.3.installer"));
    EXPECT_TRUE(fs::is_directory(folder / "zelmapp-1.installer"));
    EXPECT_EQ(test_support::read_file(folder / "zelmapp-1.2.4.installer"), "two");
    // Compared byte for byte: version comes before signature, with no blanks between them.
    EXPECT_EQ(test_support::read_file(folder / "pending-update.json"), R"({"version":"1.2.4","signature":"c2ln"})");
}

TEST(KeptFolder, AFailedEarlierRemovalKeepsTheRecordAndWritesNothing) {
    test_support::TempDir dir;
    platform::sim::SimClock clock;
    platform::sim::SimFiles files(clock);
    const fs::path folder = dir.path() / "updates";
    ASSERT_EQ(write_pending_record(files, clock, folder, {"1.2.3", "c2ln"}, staged(dir, "one")).kind, KeepOutcomeKind::Kept);
    // The earlier installer cannot be removed (another program holds it).
    files.fail_next(platform::sim::FileOp::RemoveFile, platform::fs_code::ACCESS_DENIED, 1, "zelmapp-1.2.3.installer");
    // The injected failure applies to one removal, the one this write attempts. The earlier record
    // has to survive it: an installer left behind without its record would no longer be tied to a
    // version and signature, and writing the new pair beside it would leave two installers in the
    // folder.
    auto outcome = write_pending_record(files, clock, folder, {"1.2.4", "c2ln"}, staged(dir, "two"));
    EXPECT_EQ(outcome.kind, KeepOutcomeKind::EarlierNotRemoved);
    ASSERT_EQ(outcome.report.failures.size(), 1u);
    EXPECT_TRUE(outcome.report.failures[0].starts_with("updates: zelmapp-1.2.3.installer in the updates folder: "));
    EXPECT_TRUE(fs::exists(folder / "pending-update.json"));
    EXPECT_FALSE(fs::exists(folder / "zelmapp-1.2.4.installer"));
}

TEST(KeptInstaller, ReadIsBoundedByTheCap) {
    test_support::TempDir dir;
    platform::PosixFiles files;
    PendingUpdateRecord record{"1.2.3", "c2ln"};
    // A file that is not there has its own outcome, distinct from a refusal.
    EXPECT_TRUE(std::holds_alternative<InstallerMissing>(read_kept(files, dir.path(), record, 4).first));
    write(dir.path() / "zelmapp-1.2.3.installer", "1234");
    // The cap is inclusive: four bytes pass under a cap of 4 and are refused under a cap of 3.
    EXPECT_EQ(read_kept(files, dir.path(), record, 4).second, "1234");
    auto over = read_kept(files, dir.path(), record, 3).first;
    EXPECT_EQ(std::get<InstallerRefused>(over).reason, "the installer file is over the size cap");
    // The inspection takes no callback for the bytes, yet must give the same reason as the full
    // read.
    EXPECT_EQ(std::get<InstallerRefused>(inspect_installer_file(files, dir.path(), record, 3)).reason,
              "the installer file is over the size cap");
}

// Another program appends to the kept copy after its size was checked: the
// read stops one byte past the cap and refuses, however much was added.
TEST(KeptInstaller, GrowingAfterTheSizeCheckIsRefusedWithoutReadingItAll) {
    test_support::TempDir dir;
    platform::sim::SimClock clock;
    platform::sim::SimFiles files(clock);
    PendingUpdateRecord record{"1.2.3", "c2ln"};
    write(dir.path() / "zelmapp-1.2.3.installer", "1234");
    // Adds 1048576 bytes once reading is under way. The file's own four bytes equal the cap of 4
    // used below, so the check of the size beforehand passes and only the bound on the read itself
    // can refuse.
    files.change_while_reading("zelmapp-1.2.3.installer", std::string(1 << 20, 'x'));
    auto grown = read_kept(files, dir.path(), record, 4).first;
    EXPECT_EQ(std::get<InstallerRefused>(grown).reason, "the installer file is over the size cap");
    // One read and one identity look-up are expected, so starting over after the file has grown
    // would fail here.
    ASSERT_EQ(files.count(platform::sim::FileOp::ReadFile), 1u);
    EXPECT_EQ(files.count(platform::sim::FileOp::Identity), 1u);
    // Within the cap the grown bytes are what is read back (and the signature check judges them).
    write(dir.path() / "zelmapp-1.2.3.installer", "1234");
    // A separate SimFiles starts without the earlier change or its counts. Four bytes plus one
    // make five, within the cap of 8.
    platform::sim::SimFiles calm(clock);
    calm.change_while_reading("zelmapp-1.2.3.installer", "5");
    EXPECT_EQ(read_kept(calm, dir.path(), record, 8).second, "12345");
}

// The launch tidy and the reconciliation on a real folder.
struct Tidy : ::testing::Test {
    // The order of these members matters: t is built with signer's public key, and folder asks t
    // for its path.
    Signer signer;
    TestApp t{signer.public_key()};
    test_support::LogRecorder log;
    fs::path folder = t.updates_dir();

    // Writes the pair directly instead of through write_pending_record, so a test can set up any
    // version or signature, valid or not. The default bytes are the ones the reconciliation tests
    // sign.
    void keep(const std::string& version, const std::string& signature, const std::string& bytes = "installer") {
        write(folder / "pending-update.json",
              nlohmann::ordered_json{{"version", version}, {"signature", signature}}.dump());
        write(folder / ("zelmapp-" + version + ".installer"), bytes);
    }
    // Matches part of a message, so a test can give only the opening of a log line.
    bool logged(const std::string& text) {
        for (const auto& m : log.messages())
            if (m.find(text) != std::string::npos) return true;
        return false;
    }
};

TEST_F(Tidy, OwnVersionIsRemovedAtLaunch) {
    // A version equal to the app's own counts as not newer, as after a successful install.
    keep(std::string(APP_VERSION), "c2ln");
    tidy_cache_thread(t.app);
    EXPECT_TRUE(logged("update cache: removing the kept installer — it is not newer than this app (installed, or another channel)"));
    EXPECT_FALSE(fs::exists(folder / "pending-update.json"));
    EXPECT_EQ(t.view()["kept_version"], nullptr);
}

TEST_F(Tidy, PrereleaseRecordIsRemovedInAStableBuild) {
    // This version is refused for its prerelease part: the next test keeps plain 9.0.0.
    keep("9.0.0-beta.1", "c2ln");
    tidy_cache_thread(t.app);
    EXPECT_FALSE(fs::exists(folder / "pending-update.json"));
}

// The signature here was not made by signer and the pair still stays, so the launch tidy does not
// judge signatures. The view's change is announced exactly once.
TEST_F(Tidy, NewerRecordNamesTheKeptVersionAndStays) {
    keep("9.0.0", "c2ln");
    tidy_cache_thread(t.app);
    EXPECT_EQ(t.view()["kept_version"], "9.0.0");
    EXPECT_TRUE(fs::exists(folder / "zelmapp-9.0.0.installer"));
    EXPECT_EQ(t.sim.framework().events_named("zelmapp://update-state-changed").size(), 1u);
}

TEST_F(Tidy, ACheckThatStartedMeanwhileIsNotOverwritten) {
    keep("9.0.0", "c2ln");
    {
        // The snapshot is stored with the service's mutex held, and the inner block releases it
        // before the tidy runs on this same thread.
        std::lock_guard lock(t.service().mu);
        updater::store_snapshot(t.service(), snapshot::Checking{7});
    }
    tidy_cache_thread(t.app);
    // The kept 9.0.0 would otherwise be shown, as in the test before; a check already under way
    // takes precedence over it.
    EXPECT_EQ(t.state(), "checking");
}

// An offer must name the kept version to give KeptAndMatching, and the installer must be there as
// a file. Without a verdict the pair stays but is reported only as KeptVersion, since nothing has
// confirmed that the feed still offers it.
TEST_F(Tidy, ReconciliationByVerdict) {
    const std::string sig = signer.sign_version("installer", "9.0.0");
    struct Case {
        const char* what;
        Verdict verdict;
        // Run after the folder is wiped, so each row starts from nothing and builds its own state.
        std::function<void()> arrange;
        KeptAnswer::Kind want;
        const char* removal;  // nullptr: the files stay
    } cases[] = {
        {"nothing newer", {Verdict::Kind::NothingNewer}, [&] { keep("9.0.0", sig); }, KeptAnswer::Kind::NothingKept,
         "the feed no longer offers it"},
        {"no verdict", {}, [&] { keep("9.0.0", sig); }, KeptAnswer::Kind::KeptVersion, nullptr},
        {"another release", {Verdict::Kind::Offer, "9.0.1", sig}, [&] { keep("9.0.0", sig); },
         KeptAnswer::Kind::NothingKept, "the feed now offers a different release"},
        {"same release", {Verdict::Kind::Offer, "9.0.0", sig}, [&] { keep("9.0.0", sig); },
         KeptAnswer::Kind::KeptAndMatching, nullptr},
        {"installer gone", {Verdict::Kind::Offer, "9.0.0", sig},
         [&] {
             keep("9.0.0", sig);
             fs::remove(folder / "zelmapp-9.0.0.installer");
         },
         KeptAnswer::Kind::NothingKept, "the installer file is missing"},
        {"installer a folder", {Verdict::Kind::Offer, "9.0.0", sig},
         [&] {
             keep("9.0.0", sig);
             fs::remove(folder / "zelmapp-9.0.0.installer");
             fs::create_directories(folder / "zelmapp-9.0.0.installer");
         },
         // The folder cannot be removed, so something is left: no "failed copy" is claimed.
         KeptAnswer::Kind::NothingKept, "the installer path is not a file"},
    };
    for (auto& c : cases) {
        fs::remove_all(folder);
        // Several rows log the same opening words, so the recorder is emptied to keep an earlier
        // row's line from satisfying this one.
        log.take();
        c.arrange();
        auto answer = reconcile_kept_installer(t.app, c.verdict);
        EXPECT_EQ(answer.kind, c.want) << c.what;
        if (c.removal) {
            // Only the log is checked for a removal, not the disk, because the row with a folder
            // in the installer's place leaves something behind.
            EXPECT_TRUE(logged(std::string("update cache: removing the kept installer — ") + c.removal)) << c.what;
        } else {
            EXPECT_TRUE(fs::exists(folder / "pending-update.json")) << c.what;
        }
    }
}

// A program stopped between writing the record and its installer (or
// between removing them) leaves a record alone: whatever the verdict, that
// keeps nothing, and the record goes.
TEST_F(Tidy, ARecordWithoutItsInstallerKeepsNothingAndIsTidied) {
    const std::string sig = signer.sign_version("installer", "9.0.0");
    const Verdict verdicts[] = {{}, {Verdict::Kind::Offer, "9.0.0", sig}, {Verdict::Kind::NothingNewer}};
    for (const auto& verdict : verdicts) {
        SCOPED_TRACE(static_cast<int>(verdict.kind));
        fs::remove_all(folder);
        keep("9.0.0", sig);
        // Both files are written and the installer is then taken away, which leaves the record
        // alone.
        fs::remove(folder / "zelmapp-9.0.0.installer");
        auto answer = reconcile_kept_installer(t.app, verdict);
        EXPECT_EQ(answer.kind, KeptAnswer::Kind::NothingKept);
        EXPECT_FALSE(fs::exists(folder / "pending-update.json"));
    }
    // The launch tidy names no kept version for it.
    fs::remove_all(folder);
    keep("9.0.0", sig);
    fs::remove(folder / "zelmapp-9.0.0.installer");
    // The loop above has already logged removals; without this the last expectation could match
    // one of those instead of the tidy's own.
    log.take();
    tidy_cache_thread(t.app);
    EXPECT_EQ(t.view()["kept_version"], nullptr);
    EXPECT_FALSE(fs::exists(folder / "pending-update.json"));
    EXPECT_TRUE(logged("update cache: removing the kept installer — the installer file is missing"));
}

TEST(TidyCap, AnInstallerOverTheCapIsRemovedAsAFailedCopy) {
    Signer signer;
    updater::Feed feed = updater::Feed::production();
    // Set before the TestApp is built, since the feed is handed to its constructor. The installer
    // below has five bytes, one over this cap.
    feed.size_cap = 4;
    TestApp t(signer.public_key(), feed);
    const fs::path folder = t.updates_dir();
    write(folder / "pending-update.json", R"({"version":"9.0.0","signature":"c2ln"})");
    write(folder / "zelmapp-9.0.0.installer", "12345");
    // The offer matches the record in both version and signature, so the size is what decides. An
    // installer that is present but fails gives KeptCopyFailed, while a missing one gives
    // NothingKept.
    auto answer = reconcile_kept_installer(t.app, {Verdict::Kind::Offer, "9.0.0", "c2ln"});
    EXPECT_EQ(answer.kind, KeptAnswer::Kind::KeptCopyFailed);
    EXPECT_FALSE(fs::exists(folder / "zelmapp-9.0.0.installer"));
    EXPECT_FALSE(fs::exists(folder / "pending-update.json"));
}

TEST_F(Tidy, ALinkedUpdatesFolderIsReportedAndLeftAlone) {
    const fs::path target = t.root.path() / "elsewhere";
    fs::create_directories(target);
    // Only the parent is created, because the link itself has to take the place of the updates
    // folder.
    fs::create_directories(folder.parent_path());
    fs::create_directory_symlink(target, folder);
    tidy_cache_thread(t.app);
    const std::string reason = "refused: the updates folder is a link, not the folder ZelmApp creates";
    EXPECT_TRUE(logged("update cache: " + reason + "; nothing is kept on disk"));
    auto report = lib::disk_leftovers_report(t.app);
    ASSERT_TRUE(report.warning.has_value());
    // The same reason must reach both the log and the leftovers report, where it carries the
    // "updates: " prefix.
    EXPECT_NE(report.warning->find("updates: " + reason), std::string::npos);
    EXPECT_TRUE(fs::is_empty(target));
}

}  // namespace
}  // namespace zelmapp::updater_test
