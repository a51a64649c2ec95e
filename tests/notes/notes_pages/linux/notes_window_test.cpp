// The notes window on the Linux desktop, on a private X server: the window
// lists a seeded vault, and keys typed through XTest into the note's body,
// as ordinary delivery would type them, reach the note's file after the
// pause. Pictures of the window in light and dark go to ZELMAPP_SHOTS_DIR
// (default /tmp/notes-shots-linux).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/lib.h"
#include "main_window_drive.h"
#include "platform/linux/platform.h"
#include "web_view_probe.h"
#include "x_server.h"

// Last: Xlib defines macros (Status, Success) that the project's headers use as names.
#include "xtest_keys.h"

namespace zelmapp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(NotesPagesLinux, SeededVaultListsAndTypedKeysReachTheFile) {
    test_support::PrivateXServer x("1280x860x24");
    ASSERT_TRUE(x.running()) << x.error();
    test_support::use_private_display(x);

    const fs::path data = test_support::private_data_folder("zelm-notes");
    ASSERT_FALSE(data.empty());
    const fs::path root = data.parent_path().parent_path();
    const fs::path vault = data / "notes";
    fs::create_directories(vault);
    test_support::write_current_settings(data);
    std::ofstream(vault / "Meeting notes.md") << "## Monday\nTalked about the **launch**.\n\n1. Ship it\n2. Celebrate\n";
    std::ofstream(vault / "Groceries list.md") << "- milk\n- eggs\n- bread\n";
    std::ofstream(vault / "Dictated.md") << "";
    const fs::path shots = test_support::shots_folder("/tmp/notes-shots-linux");

    static auto* desktop = new platform::lnx::LinuxPlatform();  // outlives the core's late threads
    test_support::WebViewProbe probe(desktop->framework());
    auto& fw = desktop->framework();

    auto drive = [&] {
        for (int i = 0; i < 600 && probe.on_main([&] { return fw.web_view("notes"); }) == nullptr; ++i)
            std::this_thread::sleep_for(50ms);
        probe.on_main([&] {
            (void)fw.show_window("notes");
            (void)fw.focus_window("notes");
        });
        ASSERT_TRUE(probe.wait_loaded("notes"));
        EXPECT_EQ(probe.wait_for("notes", "return document.querySelectorAll('.zelmpad-item').length;", "3"), "3");

        // Open the empty note, put the caret in its body and type as delivery would.
        probe.js("notes",
                 "const item = [...document.querySelectorAll('.zelmpad-item')].find((e) => "
                 "e.querySelector('.zelmpad-item-title').textContent === 'Dictated'); item.click(); return 1;");
        EXPECT_EQ(probe.wait_for("notes", "return document.getElementById('zelmpad-title').value;", "\"Dictated\""),
                  "\"Dictated\"");
        probe.js("notes", "document.getElementById('zelmpad-body').focus(); return 1;");
        EXPECT_EQ(probe.wait_for("notes", "return document.activeElement.id;", "\"zelmpad-body\""), "\"zelmpad-body\"");
        ASSERT_TRUE(test_support::type_text(x.name(), "hello from the keyboard"));
        EXPECT_EQ(probe.wait_for("notes", "return document.getElementById('zelmpad-body').value;",
                                 "\"hello from the keyboard\"", 30s),
                  "\"hello from the keyboard\"");
        bool written = false;
        for (int i = 0; i < 300 && !written; ++i) {
            // The core ends a note's file with a line break.
            written = read_file(vault / "Dictated.md") == "hello from the keyboard\n";
            if (!written) std::this_thread::sleep_for(50ms);
        }
        EXPECT_TRUE(written) << "the file holds: " << read_file(vault / "Dictated.md");

        probe.js("notes",
                 "const item = [...document.querySelectorAll('.zelmpad-item')].find((e) => "
                 "e.querySelector('.zelmpad-item-title').textContent === 'Meeting notes'); item.click(); return 1;");
        for (const std::string theme : {"light", "dark"}) {
            probe.js("notes", "localStorage.setItem('zelm-theme', '" + theme +
                                  "'); document.documentElement.dataset.theme = '" + theme + "'; return 1;");
            std::this_thread::sleep_for(900ms);
            EXPECT_TRUE(probe.save_png("notes", (shots / ("notes-window-" + theme + "-linux.png")).string()));
        }
    };
    std::thread driver([&] {
        drive();
        fw.quit(0);
    });
    const int code = lib::run_on(desktop->platform(), {}, "/");
    driver.join();
    EXPECT_EQ(code, 0);
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
}  // namespace zelmapp
