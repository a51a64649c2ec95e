// A program killed at random instants while it saves settings, History and
// statistics: every file it left parses as some complete content it wrote,
// and the next start's sweep leaves the staging folder holding only its
// marker. The saver is this same test binary, started again with a filter
// that runs only its disabled child test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <variant>

#include "diag/support.h"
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

extern char** environ;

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
// The child's end of the pipe on which it says that it is about to save.
constexpr int READY_FD = 3;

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

struct Child {
    pid_t pid = -1;
    int ready = -1;  // the read end of the child's ready pipe
};

Child spawn_child(const fs::path& root, int first) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
    env_strings.push_back(std::string(CHILD_DIR_VARIABLE) + "=" + root.string());
    env_strings.push_back(std::string(CHILD_FIRST_VARIABLE) + "=" + std::to_string(first));
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=CrashChild.DISABLED_SavesInALoop";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
    int pipe_fds[2];
    Child child;
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return child;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], READY_FD);
    if (posix_spawn(&child.pid, self.c_str(), &actions, nullptr, argv, envp.data()) != 0) child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    child.ready = pipe_fds[0];
    return child;
}

// Waits for the child's next word on its pipe: that it starts saving, or
// that one more save is done (false when it ended or 20 s passed).
bool next_word(const Child& child) {
    pollfd p{child.ready, POLLIN, 0};
    if (::poll(&p, 1, 20000) != 1) return false;
    char c = 0;
    return ::read(child.ready, &c, 1) == 1;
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
        // Killed after a random number of whole saves and a random time
        // into the next: every step of every save is hit, whatever the
        // speed of the disk.
        bool ready = next_word(child);
        for (int saves = saves_before(random); ready && saves > 0; --saves) ready = next_word(child);
        if (ready) std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ::kill(child.pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
        ::close(child.ready);
        ASSERT_TRUE(ready) << "the child never started saving at kill " << kill;
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own at kill " << kill;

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
