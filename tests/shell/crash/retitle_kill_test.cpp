// A program killed at random instants while it retitles a note, over and
// over: after every kill the next start finds the note once, under one of
// its titles, with whole content, never as two files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "app/state_registration.h"
#include "context/identity.h"
#include "shell/crash/child.h"
#include "notes/state.h"
#include "notes/zelmpad.h"
#include "platform/sim/platform.h"
#include "settings/state.h"
#include "shell/app.h"
#include "shell/registry.h"
#include "test_support.h"
#include "updater/feed.h"

namespace zelmapp {
namespace {

namespace fs = std::filesystem;
using crash_testing::Child;

constexpr int KILLS = 200;
constexpr const char* TITLES[] = {"Groceries", "Shopping list", "Things to buy"};

struct Program {
    platform::sim::SimPlatform sim;
    Registry registry;
    std::unique_ptr<App> app;

    explicit Program(const fs::path& root) : sim(root) {
        lib::register_state(registry, updater::Feed::production());
        if (!registry.contains<SettingsSaveState>()) registry.emplace<SettingsSaveState>();
        app = std::make_unique<App>(App{sim.platform(), registry});
    }
};

fs::path vault_in(const fs::path& root) { return root / std::string(APP_IDENTIFIER) / "notes"; }

// The child: starts (reads the vault), then gives its one note another
// title and another body, save after save, until it is killed.
[[noreturn]] void retitle_in_a_loop(const fs::path& root, int ready_fd) {
    Program program{root};
    auto listing = zelmpad::load_vault(*program.app);
    Note note;
    if (listing.notes.empty()) {
        note.id = "the-note";
        note.title = TITLES[0];
    } else {
        note = listing.notes.front();
    }
    (void)!::write(ready_fd, "r", 1);
    for (uint64_t i = 1;; ++i) {
        note.title = TITLES[i % 3];
        note.body = "body " + std::to_string(i) + std::string(i % 5 * 700, '.');
        auto saved = zelmpad::save_note(*program.app, note);
        if (saved) note.id = saved->note.id;
        (void)!::write(ready_fd, "s", 1);
    }
}

TEST(CrashRetitle, AKilledRetitleNeverLeavesTwoCopies) {
    test_support::TempDir root;
    fs::create_directories(vault_in(root.path()));
    std::mt19937 random(20261218);
    std::uniform_int_distribution<int> saves_before(0, 3);
    std::uniform_int_distribution<int> delay_us(0, 3000);
    const auto started = std::chrono::steady_clock::now();
    int found_once = 0;
    for (int kill = 1; kill <= KILLS; ++kill) {
        SCOPED_TRACE("after kill " + std::to_string(kill));
        Child child = crash_testing::fork_child([&](int ready_fd) { retitle_in_a_loop(root.path(), ready_fd); });
        ASSERT_GT(child.pid, 0);
        const int saves = saves_before(random);
        auto killed = crash_testing::kill_after(child, saves, std::chrono::microseconds(delay_us(random)));
        ASSERT_TRUE(killed.started) << "the child never started";
        ASSERT_TRUE(killed.signalled) << "the child ended on its own";

        // The next start.
        Program next{root.path()};
        auto listing = zelmpad::load_vault(*next.app);
        ASSERT_LE(listing.notes.size(), 1u) << "two copies of the note";
        if (listing.notes.empty()) {
            // Only before the very first save ever reached the disk.
            ASSERT_EQ(found_once, 0) << "the note was lost";
            continue;
        }
        ++found_once;
        const Note& note = listing.notes.front();
        ASSERT_TRUE(note.title == TITLES[0] || note.title == TITLES[1] || note.title == TITLES[2]) << note.title;
        ASSERT_TRUE(note.body.starts_with("body ")) << "torn content";
    }
    std::printf("%d children killed in %.1f s\n", KILLS,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    EXPECT_GT(found_once, KILLS / 2);
}

}  // namespace
}  // namespace zelmapp
