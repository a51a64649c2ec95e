// The whole program on a private X server: a click in the main window's help
// popover shows, focuses and scrolls the help window, whose "Get in touch"
// heading is then read back just under its title bar, and the window has
// the focus; "Email support" reaches the mail program the desktop names for
// mailto links (a test's own, in a private XDG data folder). Pictures of the
// help window and of the Cleanup page in light and dark go to
// ZELMAPP_SHOTS_DIR (default /tmp/cleanup-help-shots-linux).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "main_window_drive.h"


namespace zelmapp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(HelpWindowLinux, PopoverOpensTheGuideAndEmailReachesTheMailProgram) {
    test_support::PrivateXServer x("1280x860x24");
    if (!x.running()) GTEST_SKIP() << "Xvfb could not be started";
    test_support::use_private_display(x);

    char data_template[] = "/tmp/zelm-help-XXXXXX";
    ASSERT_NE(::mkdtemp(data_template), nullptr);
    const fs::path root = data_template;
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("HOME", root.c_str(), 1);
    const fs::path data = root / "data" / "in.qerv.zelmapp";
    fs::create_directories(data);
    // Past the first run and its update check: a test never asks the update host.
    std::ofstream(data / "settings.json")
        << R"({"settings_schema": 1, "update_auto_check": false, "onboarding_seen": true, "transforms": {"dictionary": [{"from": "zelm", "to": "Zelm"}]}})";

    const fs::path mailed = root / "mailto.txt";
    // A mail program of the test's own: it writes the address it was given.
    test_support::install_default_handler(root, "mail", "x-scheme-handler/mailto", "%u", mailed);
    const fs::path shots = test_support::shots_folder("/tmp/cleanup-help-shots-linux");

    static auto* desktop = new platform::lnx::LinuxPlatform();  // outlives the core's late threads
    test_support::WebViewProbe probe(desktop->framework());
    auto& fw = desktop->framework();

    auto drive = [&] {
        for (int i = 0; i < 600 && probe.on_main([&] { return fw.web_view("main") != nullptr && fw.web_view("help") != nullptr; }) == false; ++i)
            std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(probe.wait_loaded("main"));
        ASSERT_TRUE(probe.wait_loaded("help"));
        EXPECT_EQ(probe.on_main([&] { return fw.window_visible("help").value_or(true); }), false) << "built hidden";
        EXPECT_EQ(probe.js("help", "return document.hasFocus();"), "false");
        // Leave the guide scrolled down, as a user would have.
        probe.js("help", "window.scrollTo(0, document.body.scrollHeight); return 1;");

        probe.js("main",
                 "document.getElementById('help-trigger').click();"
                 "document.querySelector('[data-help-topic=\"support\"]').click(); return 1;");
        bool shown = false;
        for (int i = 0; i < 100 && !shown; ++i) {
            shown = probe.on_main([&] { return fw.window_visible("help").value_or(false); });
            if (!shown) std::this_thread::sleep_for(50ms);
        }
        EXPECT_TRUE(shown);
        EXPECT_EQ(probe.js("main", "return document.getElementById('help-popover').hidden;"), "true");
        EXPECT_EQ(probe.wait_for("help", "return document.hasFocus();", "true", 10s), "true") << "the help window has no focus";
        const std::string place = probe.wait_for(
            "help",
            "const h = document.getElementById('help-support').getBoundingClientRect().top;"
            "const bar = document.querySelector('.titlebar').getBoundingClientRect().bottom;"
            "return h >= bar && h <= bar + 16;",
            "true", 10s);
        EXPECT_EQ(place, "true") << probe.js("help", "return [document.getElementById('help-support').getBoundingClientRect().top, window.scrollY];");

        const std::string address = probe.js("main", "return document.getElementById('help-copy-email').dataset.helpCopy;");
        ASSERT_GT(address.size(), 2u);

        // "Email support": the desktop's mail program is handed the mailto address.
        probe.js("main", "document.getElementById('help-email').click(); return 1;");
        std::string mail;
        for (int i = 0; i < 200 && mail.empty(); ++i) {
            mail = test_support::read_file(mailed);
            if (mail.empty()) std::this_thread::sleep_for(50ms);
        }
        EXPECT_EQ("\"" + mail + "\"", "\"mailto:" + address.substr(1));
        EXPECT_EQ(probe.js("main", "return document.getElementById('help-popover').hidden;"), "true");

        for (const std::string theme : {"light", "dark"}) {
            const std::string set = "localStorage.setItem('zelm-theme', '" + theme +
                                    "'); document.documentElement.dataset.theme = '" + theme + "'; return 1;";
            probe.js("help", set);
            probe.js("main", set + "");
            probe.js("main", "document.querySelector('.sidebar-link[data-target-tab=\"transforms\"]').click(); return 1;");
            std::this_thread::sleep_for(900ms);
            EXPECT_TRUE(probe.save_png("help", (shots / ("help-" + theme + "-linux.png")).string()));
            EXPECT_TRUE(probe.save_png("main", (shots / ("cleanup-" + theme + "-linux.png")).string()));
        }
        EXPECT_EQ(probe.js("main", "return document.getElementById('filler-input').disabled;"), "false");
    };
    EXPECT_EQ(test_support::run_with_driver(*desktop, drive), 0);
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
}  // namespace zelmapp
