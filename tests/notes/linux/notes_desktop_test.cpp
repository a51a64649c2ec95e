// The notes pad on the Linux desktop, each on a private X server without a
// window manager: the folder picker opens as GTK's folder chooser and Escape
// cancels it, and opening the notes window brings back a window that was
// minimised.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main_window_drive.h"

// Last: Xlib defines macros (Status, Success) that the project's headers use as names.
#include "x_windows.h"
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace zelmapp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_support::viewable;
using test_support::viewable_windows;

TEST(NotesLinux, TheFolderPickerOpensAndEscapeCancelsIt) {
    test_support::PrivateXServer x("1280x860x24");
    ASSERT_TRUE(x.running()) << x.error();
    test_support::use_private_display_with_own_dialogs(x);
    // GTK's chooser reads, and may write, the user's bookmarks and recent files.
    const fs::path data = test_support::private_data_folder("zelm-notes-picker");
    ASSERT_FALSE(data.empty());
    platform::lnx::LinuxFramework fw;
    std::thread loop([&] { fw.run_loop(nullptr); });
    auto answer = std::async(std::launch::async, [&] { return fw.pick_folder(); });

    Display* dpy = XOpenDisplay(x.name().c_str());
    ASSERT_NE(dpy, nullptr);
    std::optional<::Window> dialog;
    for (int i = 0; i < 600 && !dialog; ++i) {
        for (const auto& [window, role] : viewable_windows(dpy))
            if (role == "GtkFileChooserDialog") dialog = window;
        if (!dialog) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(dialog) << "no file chooser appeared";
    EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout) << "the picker answered before anyone chose";

    // Escape, as the user presses it, until the chooser answers.
    const KeyCode escape = XKeysymToKeycode(dpy, XK_Escape);
    for (int i = 0; i < 40 && answer.wait_for(0s) != std::future_status::ready; ++i) {
        XSetInputFocus(dpy, *dialog, RevertToPointerRoot, CurrentTime);
        XTestFakeKeyEvent(dpy, escape, True, CurrentTime);
        XTestFakeKeyEvent(dpy, escape, False, CurrentTime);
        XSync(dpy, False);
        answer.wait_for(500ms);
    }
    ASSERT_EQ(answer.wait_for(5s), std::future_status::ready) << "Escape did not close the chooser";
    auto chosen = answer.get();
    ASSERT_TRUE(chosen) << chosen.error().code;
    EXPECT_EQ(chosen->kind, platform::Framework::FolderChoice::Kind::Cancelled);
    EXPECT_TRUE(chosen->path.empty());
    for (int i = 0; i < 100 && viewable(dpy, *dialog); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(viewable(dpy, *dialog)) << "the chooser stayed on screen";
    XCloseDisplay(dpy);
    fw.quit(0);
    loop.join();
}

TEST(NotesLinux, OpeningTheNotesWindowRestoresItWhenMinimised) {
    test_support::PrivateXServer x("1280x860x24");
    ASSERT_TRUE(x.running()) << x.error();
    test_support::use_private_display_with_own_dialogs(x);
    const fs::path data = test_support::private_data_folder("zelm-notes-restore");
    ASSERT_FALSE(data.empty());
    const fs::path root = data.parent_path().parent_path();
    fs::create_directories(data / "notes");
    test_support::write_current_settings(data);
    std::ofstream(data / "notes" / "Plan.md") << "one line\n";

    static auto* desktop = new platform::lnx::LinuxPlatform();  // outlives the core's late threads
    test_support::WebViewProbe probe(desktop->framework());
    auto& fw = desktop->framework();

    auto drive = [&] {
        ASSERT_TRUE(test_support::wait_for_main_page(probe, fw));
        for (int i = 0; i < 600 && probe.on_main([&] { return fw.web_view("notes"); }) == nullptr; ++i)
            std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(probe.wait_loaded("notes"));
        probe.on_main([&] { (void)fw.show_window("notes"); });
        const auto xid = static_cast<::Window>(probe.on_main([&] { return fw.native_handle("notes"); }));
        ASSERT_NE(xid, 0u);
        Display* dpy = XOpenDisplay(x.name().c_str());
        ASSERT_NE(dpy, nullptr);
        for (int i = 0; i < 200 && !viewable(dpy, xid); ++i) std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(viewable(dpy, xid));

        // Minimised as a window manager does it: the window is unmapped by someone else.
        XUnmapWindow(dpy, xid);
        XSync(dpy, False);
        bool minimised = false;
        for (int i = 0; i < 200 && !minimised; ++i) {
            auto state = probe.on_main([&] { return fw.window_minimized("notes"); });
            minimised = state && *state;
            if (!minimised) std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(minimised) << "the window never counted as minimised";

        // The main window's page asks for the notes window, as its notes tab does.
        EXPECT_EQ(probe.js("main", "return await window.__ZELMAPP__.invoke('open_notes_window', {});"), "null");
        for (int i = 0; i < 200 && !viewable(dpy, xid); ++i) std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(viewable(dpy, xid)) << "the notes window stayed minimised";
        auto state = probe.on_main([&] { return fw.window_minimized("notes"); });
        ASSERT_TRUE(state);
        EXPECT_FALSE(*state);
        EXPECT_EQ(probe.wait_for("notes", "return document.querySelectorAll('.zelmpad-item').length;", "1"), "1");
        XCloseDisplay(dpy);
    };
    EXPECT_EQ(test_support::run_with_driver(*desktop, drive), 0);
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
}  // namespace zelmapp
