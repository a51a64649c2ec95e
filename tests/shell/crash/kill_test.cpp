// A program killed at random instants while it saves settings, History and
// statistics: every file it left parses as some complete content it wrote,
// and the next start's sweep leaves the staging folder holding only its
// marker. The saver is this same test binary, started again with a filter
// that runs only its disabled child test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <variant>

#include "shell/crash/child.h"
#include "shell/diag/support.h"
#include "history/file_format.h"
#include "history/persist.h"
#include "history/state.h"
#include "history/stats.h"
#include "history/store.h"
#include "platform/posix_files.h"
#include "settings/document.h"
#include "settings/record.h"
#include "settings/save.h"
#include "settings/support.h"
#include "shell/safe_write.h"
#include "shell/sweep.h"
#include "audio/state.h"

namespace zelmapp {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

constexpr const char* CHILD_DIR_VARIABLE = "ZELMAPP_CRASH_CHILD_ROOT";
constexpr const char* CHILD_FIRST_VARIABLE = "ZELMAPP_CRASH_CHILD_FIRST";
constexpr int KILLS = 200;
// However slow the machine, the test stops after this long, once it has
// killed at least MIN_KILLS children.
constexpr auto TIME_BUDGET = std::chrono::seconds(12);
constexpr int MIN_KILLS = 30;
using crash_testing::Child;
using crash_testing::READY_FD;

// The child: loads like a start, then saves all three files, each time with
// new content, until it is killed.
TEST(CrashChild, DISABLED_SavesInALoop) {
    const char* root = std::getenv(CHILD_DIR_VARIABLE);
    if (root == nullptr) GTEST_SKIP() << "run by CrashKill only";
    platform::sim::SimPlatform sim{fs::path(root)};
    Registry registry;
    lib::register_state(registry, updater::Feed::production());
    if (!registry.contains<SettingsSaveState>()) registry.emplace<SettingsSaveState>();
    App app{sim.platform(), registry};
    auto loaded = settings::load_startup_settings(app);
    settings::testing::fill_state(app, loaded.settings);
    stats::load(app);
    const fs::path data = fs::path(root) / std::string(APP_IDENTIFIER);
    const fs::path history_file = data / std::string(history::FILE_NAME);
    auto save_settings = [&](uint64_t i) {
        {
            std::lock_guard lock(app.get<SelectedMic>().mu);
            app.get<SelectedMic>().name = "mic " + std::to_string(i) + std::string(i % 7 * 300, 'x');
        }
        (void)settings::save_and_notify(app);
    };
    auto save_history = [&](uint64_t i) {
        HistoryEntry row;
        row.text = "dictation " + std::to_string(i);
        row.timestamp_ms = i;
        history::push(app.get<History>(), std::move(row));
        (void)history::write_file(app, history_file, app.get<History>(), history::WriteMode::Plain);
    };
    auto save_stats = [&](uint64_t i) {
        StatsData counts;
        counts.total_words = i;
        counts.total_sessions = i;
        stats::save(app, counts, app.get<StatsState>().disk.written + 1);
    };
    const std::function<void(uint64_t)> saves[] = {save_settings, save_history, save_stats};
    // Each run starts with another of the three, so that every one is cut
    // off in its first save of a run too.
    const char* first = std::getenv(CHILD_FIRST_VARIABLE);
    const int offset = first != nullptr ? std::atoi(first) % 3 : 0;
    // Tell the killer that the saving starts now, then after every save.
    (void)!::write(READY_FD, "r", 1);
    for (uint64_t i = 1;; ++i) {
        for (int k = 0; k < 3; ++k) {
            saves[(offset + k) % 3](i);
            (void)!::write(READY_FD, "s", 1);
        }
    }
}

Child spawn_child(const fs::path& root, int first) {
    return crash_testing::spawn_child("CrashChild.DISABLED_SavesInALoop",
                                      {std::string(CHILD_DIR_VARIABLE) + "=" + root.string(),
                                       std::string(CHILD_FIRST_VARIABLE) + "=" + std::to_string(first)});
}

// What a file of each kind must be after any kill: absent, or whole.
void expect_whole(const fs::path& data, int kill) {
    SCOPED_TRACE("after kill " + std::to_string(kill));
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(data, ec)) {
        const std::string name = entry.path().filename().string();
        const std::string text = test_support::read_file(entry.path());
        if (name == "settings.json" || name.ends_with(".bak.json")) {
            auto parsed = settings::parse_settings(text);
            ASSERT_TRUE(parsed) << name << " is torn";
            ASSERT_TRUE(parsed->mic && parsed->mic->starts_with("mic ")) << name;
        } else if (name == history::FILE_NAME) {
            auto rows = history::parse_rows(text);
            ASSERT_TRUE(std::holds_alternative<std::vector<HistoryEntry>>(rows)) << name << " is torn";
            ASSERT_FALSE(std::get<std::vector<HistoryEntry>>(rows).empty());
        } else if (name == stats::FILE_NAME) {
            auto parsed = stats::parse(text);
            ASSERT_TRUE(parsed) << name << " is torn";
            ASSERT_GT(parsed->total_words, 0u);
            ASSERT_EQ(parsed->total_words, parsed->total_sessions);
        }
    }
}

TEST(CrashKill, KilledSaversLeaveWholeFilesAndASweepableStagingFolder) {
    TempDir root;
    const fs::path data = root / std::string(APP_IDENTIFIER);
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> saves_before(0, 3);
    std::uniform_int_distribution<int> delay_us(0, 4000);
    platform::PosixFiles files;
    int saw_staging = 0;
    const auto started = std::chrono::steady_clock::now();
    int kills = 0;
    for (int kill = 1; kill <= KILLS; ++kill) {
        if (kill > MIN_KILLS && std::chrono::steady_clock::now() - started > TIME_BUDGET) break;
        kills = kill;
        Child child = spawn_child(root.path(), kill % 3);
        ASSERT_GT(child.pid, 0);
        // Killed after a random number of whole saves and a random time into the next.
        const int saves = saves_before(random);
        auto killed = crash_testing::kill_after(child, saves, std::chrono::microseconds(delay_us(random)));
        ASSERT_TRUE(killed.started) << "the child never started saving at kill " << kill;
        ASSERT_TRUE(killed.signalled) << "the child ended on its own at kill " << kill;

        expect_whole(data, kill);
        if (HasFatalFailure()) return;

        // The next start's sweep.
        auto report = lib::sweep_staging_dir(files, data);
        ASSERT_TRUE(report.failures.empty()) << report.failures.front();
        auto check = lib::atomic_write_check_staging(files, data);
        ASSERT_TRUE(check);
        if (check->state == lib::StagingCheck::State::Missing) continue;
        ++saw_staging;
        ASSERT_EQ(check->state, lib::StagingCheck::State::Marked) << "at kill " << kill;
        ASSERT_EQ(diag_testing::names_in(data / ".zelmapp-tmp"), std::vector<std::string>{".zelmapp-owned"})
            << "at kill " << kill;
        for (const auto& name : diag_testing::names_in(data))
            ASSERT_FALSE(lib::is_staging_build_name(name)) << "at kill " << kill;
    }
    std::printf("%d children killed in %.1f s\n", kills,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    EXPECT_GT(saw_staging, kills / 2);
    // The files were written many times over, not just once.
    EXPECT_TRUE(fs::exists(data / "settings.json"));
    EXPECT_TRUE(fs::exists(data / "history.json"));
    EXPECT_TRUE(fs::exists(data / "stats.json"));
}

}  // namespace
}  // namespace zelmapp
