// The whole program on a private X server: a click in the main window's help
// popover shows, focuses and scrolls the help window, whose "Get in touch"
// heading is then read back just under its title bar. Pictures of the help
// window and of the Cleanup page in light and dark go to ZELMAPP_SHOTS_DIR
// (default /tmp/cleanup-help-shots-linux).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/lib.h"
#include "platform/linux/platform.h"
#include "web_view_probe.h"
#include "x_server.h"

namespace zelmapp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(HelpWindowLinux, PopoverOpensTheGuideAtItsSection) {
    test_support::PrivateXServer x("1280x860x24");
    if (!x.running()) GTEST_SKIP() << "Xvfb could not be started";
    ::setenv("DISPLAY", x.name().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);

    char data_template[] = "/tmp/zelm-help-XXXXXX";
    ASSERT_NE(::mkdtemp(data_template), nullptr);
    const fs::path root = data_template;
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("HOME", root.c_str(), 1);
    const fs::path data = root / "data" / "in.qerv.zelmapp";
    fs::create_directories(data);
    std::ofstream(data / "settings.json") << R"({"onboarding_seen": true, "transforms": {"dictionary": [{"from": "zelm", "to": "Zelm"}]}})";
    const char* shots_env = ::getenv("ZELMAPP_SHOTS_DIR");
    const fs::path shots = shots_env != nullptr ? fs::path(shots_env) : fs::path("/tmp/cleanup-help-shots-linux");
    fs::create_directories(shots);

    static auto* desktop = new platform::lnx::LinuxPlatform();  // outlives the core's late threads
    test_support::WebViewProbe probe(desktop->framework());
    auto& fw = desktop->framework();

    auto drive = [&] {
        for (int i = 0; i < 600 && probe.on_main([&] { return fw.web_view("main") != nullptr && fw.web_view("help") != nullptr; }) == false; ++i)
            std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(probe.wait_loaded("main"));
        ASSERT_TRUE(probe.wait_loaded("help"));
        EXPECT_EQ(probe.on_main([&] { return fw.window_visible("help").value_or(true); }), false) << "built hidden";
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
        const std::string place = probe.wait_for(
            "help",
            "const h = document.getElementById('help-support').getBoundingClientRect().top;"
            "const bar = document.querySelector('.titlebar').getBoundingClientRect().bottom;"
            "return h >= bar && h <= bar + 16;",
            "true", 10s);
        EXPECT_EQ(place, "true") << probe.js("help", "return [document.getElementById('help-support').getBoundingClientRect().top, window.scrollY];");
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
