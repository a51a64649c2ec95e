// The whole program on the Linux desktop, on a private X server: the main
// window's Prompts page reorders a prompt dragged by its grip with the X
// server's own pointer (XTest), through WebKitGTK's pointer events with
// capture, and the core stores the new order in settings.json. Pictures of the
// page in light and dark go to ZELMAPP_SHOTS_DIR (default
// /tmp/prompts-shots-linux).
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "main_window_drive.h"
#include "test_support.h"

// Last: Xlib's macros (Status, Success, None) would break the project's headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace zelmapp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(PromptsPagesLinux, DragByTheGripReordersAndTheOrderIsStored) {
    test_support::PrivateXServer x("1280x860x24");
    ASSERT_TRUE(x.running()) << x.error();
    test_support::use_private_display(x);

    const fs::path data = test_support::private_data_folder("zelm-prompts");
    ASSERT_FALSE(data.empty());
    const fs::path root = data.parent_path().parent_path();
    test_support::write_current_settings(data);
    const fs::path shots = test_support::shots_folder("/tmp/prompts-shots-linux");

    static auto* desktop = new platform::lnx::LinuxPlatform();  // outlives the core's late threads
    test_support::WebViewProbe probe(desktop->framework());
    auto& fw = desktop->framework();

    auto drive = [&] {
        ASSERT_TRUE(test_support::wait_for_main_page(probe, fw));
        probe.on_main([&] { (void)fw.show_window("main"); });
        probe.js("main", "document.querySelector('.sidebar-link[data-target-tab=\"ai\"]').click(); return 1;");
        ASSERT_EQ(probe.wait_for("main", "return document.querySelectorAll('#prompts-list .prompt-row').length;", "4"), "4");
        std::this_thread::sleep_for(700ms);  // the page's entrance

        // Where the page's pixels are on the X screen.
        struct Origin {
            int x = 0, y = 0;
        };
        const Origin origin = probe.on_main([&] {
            auto* view = GTK_WIDGET(fw.web_view("main"));
            GtkWidget* top = gtk_widget_get_toplevel(view);
            int wx = 0, wy = 0, ox = 0, oy = 0;
            gtk_widget_translate_coordinates(view, top, 0, 0, &wx, &wy);
            gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
            return Origin{ox + wx, oy + wy};
        });
        const auto rect = nlohmann::json::parse(probe.js("main", R"(
            const rows = [...document.querySelectorAll('#prompts-list .prompt-row')];
            const grip = rows[3].querySelector('.prompt-grip').getBoundingClientRect();
            const first = rows[0].getBoundingClientRect();
            return {gx: grip.left + grip.width / 2, gy: grip.top + grip.height / 2, top: first.top};
        )"));
        ASSERT_TRUE(rect.is_object()) << rect.dump();
        const int gx = origin.x + static_cast<int>(rect["gx"].get<double>());
        const int gy = origin.y + static_cast<int>(rect["gy"].get<double>());
        const int to = origin.y + static_cast<int>(rect["top"].get<double>()) + 4;

        Display* dpy = XOpenDisplay(x.name().c_str());
        ASSERT_NE(dpy, nullptr);
        XTestFakeMotionEvent(dpy, -1, gx, gy, CurrentTime);
        XFlush(dpy);
        std::this_thread::sleep_for(150ms);
        XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
        XFlush(dpy);
        for (int i = 1; i <= 10; ++i) {
            std::this_thread::sleep_for(40ms);
            XTestFakeMotionEvent(dpy, -1, gx, gy + (to - gy) * i / 10, CurrentTime);
            XFlush(dpy);
        }
        std::this_thread::sleep_for(150ms);
        XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
        XFlush(dpy);
        XCloseDisplay(dpy);

        EXPECT_EQ(probe.wait_for("main", "return document.getElementById('prompts-status').textContent;", "\"Draft an email moved.\""),
                  "\"Draft an email moved.\"");
        const std::string shown = probe.js("main", "return [...document.querySelectorAll('#prompts-list .prompt-row')].map((li) => li.dataset.id);");
        EXPECT_EQ(shown, R"(["builtin:email","builtin:summarize","builtin:action-items","builtin:clean-up"])");
        const auto file = nlohmann::json::parse(test_support::read_file(data / "settings.json"), nullptr, false);
        ASSERT_TRUE(file.is_object());
        EXPECT_EQ(file.value("prompt_order", nlohmann::json()).dump(), shown);

        EXPECT_TRUE(test_support::save_theme_shots(probe, shots, "prompts"));
    };
    EXPECT_EQ(test_support::run_with_driver(*desktop, drive), 0);
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
}  // namespace zelmapp
