/*
 * Checks how the 16-byte salt behind the log tags is read from log-salt.bin, created when missing,
 * and repaired when a write was cut short. The tests call choose() and compare the salt it returns
 * with the bytes on disk; a second call on the same folder stands for the next launch. Races are
 * played out twice in a fixed order through RacingFiles and once with real threads.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "shell/diag/support.h"
#include "platform/sim/platform.h"
#include "shell/log_names.h"
#include "shell/redact.h"

namespace zelmapp {
namespace {

using diag_testing::TempDir;
namespace fs = std::filesystem;
using platform::sim::FileOp;
using platform::sim::SimPlatform;

std::string bytes_of(const redact::LogSalt& salt) { return std::string(reinterpret_cast<const char*>(salt.data()), 16); }

// The files are passed apart from the simulator so that a test can put RacingFiles in front of
// them while the clock and system stay the same.
std::optional<redact::LogSalt> choose(SimPlatform& sim, platform::Files& files, const fs::path& dir) {
    return redact::choose_log_salt(files, sim.system(), sim.clock(), dir);
}

// Files that lets a test act at the moment the salt file is created, as a
// second creator would.
class RacingFiles final : public platform::Files {
public:
    RacingFiles(platform::Files& inner, std::function<void(const fs::path&)> before_create)
        : inner_(inner), before_create_(std::move(before_create)) {}
    platform::FsResult<platform::EntryKind> kind_of(const fs::path& p) override { return inner_.kind_of(p); }
    platform::FsResult<platform::FileIdentity> identity(const fs::path& p) override { return inner_.identity(p); }
    platform::FsResult<std::string> read_file(const fs::path& p) override { return inner_.read_file(p); }
    platform::FsStatus write_file(const fs::path& p, std::string_view b, bool f) override {
        return inner_.write_file(p, b, f);
    }
    platform::FsStatus create_new_file(const fs::path& p, std::string_view b) override {
        // The callback is taken out of the member before it runs, so it fires on the first
        // creation only. That matters for the repair, which creates a staged copy later: a second
        // call would write the half-finished content there as well.
        if (before_create_) std::exchange(before_create_, nullptr)(p);
        return inner_.create_new_file(p, b);
    }
    platform::FsStatus append_file(const fs::path& p, std::string_view b) override { return inner_.append_file(p, b); }
    platform::FsStatus rename_over(const fs::path& a, const fs::path& b) override { return inner_.rename_over(a, b); }
    platform::FsStatus remove_file(const fs::path& p) override { return inner_.remove_file(p); }
    platform::FsStatus remove_dir(const fs::path& p) override { return inner_.remove_dir(p); }
    platform::FsStatus create_dirs(const fs::path& p) override { return inner_.create_dirs(p); }
    platform::FsResult<std::vector<platform::DirEntry>> list_dir(const fs::path& p) override {
        return inner_.list_dir(p);
    }

private:
    platform::Files& inner_;
    std::function<void(const fs::path&)> before_create_;
};

TEST(LogSalt, FileCases) {
    const std::string sixteen = "0123456789abcdef";
    struct Case {
        const char* name;
        std::optional<std::string> file;  // none: no file
        // False only for the 17-byte file: it is too long to be an interrupted write of 16 bytes,
        // so it is left as it is and each call makes up a new salt.
        bool persisted;                   // the salt ends up in the file, the same in the next run
    } cases[] = {
        {"missing", std::nullopt, true},
        {"15 bytes, an interrupted write", std::string(15, 'x'), true},
        {"empty, an interrupted write", std::string(), true},
        {"16 bytes", sixteen, true},
        {"17 bytes, not ours to touch", std::string(17, 'y'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        SimPlatform sim(tmp.path());
        const fs::path dir = tmp / "data";
        const fs::path file = dir / "log-salt.bin";
        if (c.file) diag_testing::write_file(file, *c.file);
        diag_testing::LogRecorder log;

        auto first = choose(sim, sim.files(), dir);
        auto second = choose(sim, sim.files(), dir);
        ASSERT_TRUE(first && second);
        // None of the cases may warn, not even the one that cannot persist. The streamed front()
        // is evaluated only when the check fails, so there is a message for it to return.
        EXPECT_TRUE(log.lines().empty()) << log.messages().front();
        if (c.persisted) {
            EXPECT_EQ(diag_testing::read_file(file), bytes_of(*first));
            EXPECT_EQ(first, second);
        } else {
            EXPECT_EQ(diag_testing::read_file(file), *c.file);
            EXPECT_NE(first, second);
        }
        // A whole file is taken as it stands, whatever its bits. A fresh salt has 4 in the high
        // half of byte 6 and the top two bits of byte 8 set to 10: 0x4B >> 4 is 4, and 0xA7 & 0xC0
        // is 0x80.
        if (c.file && c.file->size() == 16) {
            EXPECT_EQ(bytes_of(*first), sixteen);
        } else {
            EXPECT_EQ((*first)[6] >> 4, 4) << "a version-4 UUID";
            EXPECT_EQ((*first)[8] & 0xC0, 0x80) << "with the standard variant";
        }
        // A short salt file is replaced whole, through a staged copy.
        if (c.file && c.file->size() < 16) {
            // One rename for two calls: the first repairs the file, the second finds 16 bytes and
            // only reads.
            EXPECT_EQ(sim.files().count(FileOp::RenameOver, "log-salt.bin"), 1u);
        }
    }
}

TEST(LogSalt, NoDataFolderMeansNoSalt) {
    SimPlatform sim;
    EXPECT_EQ(redact::choose_log_salt(sim.files(), sim.system(), sim.clock(), std::nullopt), std::nullopt);
}

TEST(LogSalt, ACreatorThatLosesTheRaceTakesTheWinnersSalt) {
    TempDir tmp;
    SimPlatform sim(tmp.path());
    const fs::path dir = tmp / "data";
    // Exactly 16 characters, or the loser would see an unfinished file and replace it.
    const std::string winner = "WINNER-SALT-0001";
    RacingFiles files(sim.files(), [&](const fs::path& p) { diag_testing::write_file(p, winner); });
    auto salt = choose(sim, files, dir);
    ASSERT_TRUE(salt);
    EXPECT_EQ(bytes_of(*salt), winner);
    EXPECT_EQ(diag_testing::read_file(dir / "log-salt.bin"), winner);
}

TEST(LogSalt, AWinnerThatNeverFinishedWritingIsRepaired) {
    TempDir tmp;
    SimPlatform sim(tmp.path());
    const fs::path dir = tmp / "data";
    RacingFiles files(sim.files(), [&](const fs::path& p) { diag_testing::write_file(p, "half"); });
    auto salt = choose(sim, files, dir);
    ASSERT_TRUE(salt);
    EXPECT_EQ(diag_testing::read_file(dir / "log-salt.bin"), bytes_of(*salt));
    EXPECT_EQ(choose(sim, sim.files(), dir), salt) << "the next run agrees";
}

TEST(LogSalt, ConcurrentCreatorsLeaveOneWholeSalt) {
    for (int round = 0; round < 20; ++round) {
        TempDir tmp;
        SimPlatform sim(tmp.path());
        const fs::path dir = tmp / "data";
        std::vector<std::optional<redact::LogSalt>> got(6);
        std::vector<std::thread> creators;
        // Each thread writes its own element, and the vector was sized beforehand, so no element
        // moves while the threads run.
        for (auto& slot : got) creators.emplace_back([&] { slot = choose(sim, sim.files(), dir); });
        for (auto& t : creators) t.join();
        const std::string on_disk = diag_testing::read_file(dir / "log-salt.bin");
        ASSERT_EQ(on_disk.size(), 16u);
        bool someone_has_it = false;
        // The six need not agree. Required is that the file holds one creator's whole salt, never
        // a mixture, and that the next call returns just that.
        for (auto& s : got) {
            ASSERT_TRUE(s);
            someone_has_it = someone_has_it || bytes_of(*s) == on_disk;
        }
        EXPECT_TRUE(someone_has_it);
        EXPECT_EQ(choose(sim, sim.files(), dir).transform(bytes_of), on_disk);
    }
}

TEST(LogSalt, AFileThatCannotBeCreatedGivesASaltOfThisRunAndAWarning) {
    TempDir tmp;
    SimPlatform sim(tmp.path());
    diag_testing::LogRecorder log;
    // Only the salt file's own creation is refused. The run still gets a salt, so tags stay
    // salted, and the warning names the file without its folder.
    sim.files().fail_next(FileOp::CreateNewFile, platform::fs_code::ACCESS_DENIED, 1, "log-salt.bin");
    auto salt = choose(sim, sim.files(), tmp / "data");
    ASSERT_TRUE(salt);
    EXPECT_FALSE(fs::exists(tmp / "data" / "log-salt.bin"));
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, diag::Level::Warn);
    EXPECT_EQ(lines[0].target, "zelmapp_lib::redact");
    EXPECT_EQ(lines[0].message,
              "redact: could not persist \xE2\x80\xA6/log-salt.bin (create failed: access is denied (simulated)) "
              "\xE2\x80\x94 log tags stay salted but are regenerated at every launch, so they will not correlate "
              "across restarts");
    EXPECT_EQ(diag::redact_reason(lines[0].message), std::nullopt);
}

}  // namespace
}  // namespace zelmapp
