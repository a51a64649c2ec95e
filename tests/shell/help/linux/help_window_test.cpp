// The whole program on a private X server: a click in the main window's help
// popover shows, focuses and scrolls the help window, whose "Get in touch"
// heading is then read back just under its title bar, and the window has
// the focus; "Copy the address" puts the address on the X clipboard; "Email
// support" reaches the mail program the desktop names for
// mailto links (a test's own, in a private XDG data folder). Pictures of the
// help window and of the Cleanup page in light and dark go to
// ZELMAPP_SHOTS_DIR (default /tmp/cleanup-help-shots-linux). And "Save
// diagnostic file…" saves through GTK's own Save As, driven by the keyboard.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <optional>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "main_window_drive.h"
// Last: Xlib's macros clash with the project's names.
#include "x_selection.h"
#include "x_windows.h"
#include "xtest_keys.h"
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>


namespace zelmapp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(HelpWindowLinux, PopoverOpensTheGuideAndEmailReachesTheMailProgram) {
    test_support::PrivateXServer x("1280x860x24");
    ASSERT_TRUE(x.running()) << x.error();
    test_support::use_private_display(x);

    const fs::path data = test_support::private_data_folder("zelm-help");
    ASSERT_FALSE(data.empty());
    const fs::path root = data.parent_path().parent_path();
    test_support::write_current_settings(data, R"({"transforms": {"dictionary": [{"from": "zelm", "to": "Zelm"}]}})");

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

        // "Copy the address": the address reaches the X clipboard, where any
        // other program on the display reads it, and the entry says "Copied"
        // for a moment (watched as it happens: a loaded machine can take
        // longer than the moment between two looks).
        probe.js("main",
                 "const hint = document.getElementById('help-copy-email-hint'); window.zelmCopied = false;"
                 "new MutationObserver(() => { if (hint.textContent === 'Copied') window.zelmCopied = true; })"
                 "  .observe(hint, {childList: true, characterData: true, subtree: true});"
                 "document.getElementById('help-trigger').click();"
                 "document.getElementById('help-copy-email').click(); return 1;");
        EXPECT_EQ(probe.wait_for("main", "return window.zelmCopied;", "true", 20s), "true");
        {
            Display* reader = XOpenDisplay(nullptr);
            ASSERT_NE(reader, nullptr);
            const Window win = XCreateSimpleWindow(reader, DefaultRootWindow(reader), 0, 0, 1, 1, 0, 0, 0);
            std::string copied;
            for (int i = 0; i < 100 && "\"" + copied + "\"" != address; ++i) {
                if (auto got = test_support::convert(reader, win, "UTF8_STRING")) copied = got->bytes;
                if ("\"" + copied + "\"" != address) std::this_thread::sleep_for(100ms);
            }
            XDestroyWindow(reader, win);
            XCloseDisplay(reader);
            EXPECT_EQ("\"" + copied + "\"", address) << "the X clipboard does not hold the address";
        }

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
    // The copy started the selection's own X connection: close it before the
    // private X server goes.
    desktop->clipboard().shut_down();
    std::error_code ec;
    fs::remove_all(root, ec);
}

// "Save diagnostic file…" on the About page opens GTK's Save As; a path typed
// there as a user types it receives an exact copy of the log as it stood.
TEST(HelpWindowLinux, SaveDiagnosticFileCopiesTheLogWhereTheChooserSays) {
    test_support::PrivateXServer x("1280x860x24");
    ASSERT_TRUE(x.running()) << x.error();
    test_support::use_private_display_with_own_dialogs(x);
    const fs::path data = test_support::private_data_folder("zelm-diag-save");
    ASSERT_FALSE(data.empty());
    const fs::path root = data.parent_path().parent_path();
    test_support::write_current_settings(data);
    const fs::path target = root / "saved" / "for-support.log";
    fs::create_directories(target.parent_path());

    static auto* desktop = new platform::lnx::LinuxPlatform();  // outlives the core's late threads
    test_support::WebViewProbe probe(desktop->framework());
    auto& fw = desktop->framework();

    auto drive = [&] {
        for (int i = 0; i < 600 && probe.on_main([&] { return fw.web_view("main") != nullptr; }) == false; ++i)
            std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(probe.wait_loaded("main"));
        probe.js("main",
                 "document.querySelector('.sidebar-link[data-target-tab=\"about\"]').click();"
                 "document.getElementById('report-save').click(); return 1;");

        Display* dpy = XOpenDisplay(x.name().c_str());
        ASSERT_NE(dpy, nullptr);
        std::optional<::Window> dialog;
        for (int i = 0; i < 600 && !dialog; ++i) {
            for (const auto& [window, role] : test_support::viewable_windows(dpy))
                if (role == "GtkFileChooserDialog") dialog = window;
            if (!dialog) std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(dialog) << "no Save As dialog appeared";
        // No window manager here: give the dialog the keyboard as one would.
        // Its name field has the focus, holding the suggested name selected;
        // Ctrl+A selects it all again in case the field was clicked meanwhile.
        // The chooser opens in the program's working folder, the test's
        // "saved" folder, so a bare name is typed: the field completes folder
        // names as they are typed, which a loaded machine can splice into a
        // typed path.
        auto key = [&](KeySym sym, bool with_ctrl) {
            const KeyCode ctrl = XKeysymToKeycode(dpy, XK_Control_L), code = XKeysymToKeycode(dpy, sym);
            XSetInputFocus(dpy, *dialog, RevertToPointerRoot, CurrentTime);
            if (with_ctrl) XTestFakeKeyEvent(dpy, ctrl, True, CurrentTime);
            XTestFakeKeyEvent(dpy, code, True, CurrentTime);
            XTestFakeKeyEvent(dpy, code, False, CurrentTime);
            if (with_ctrl) XTestFakeKeyEvent(dpy, ctrl, False, CurrentTime);
            XSync(dpy, False);
        };
        key(XK_a, true);
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(test_support::type_text(x.name(), target.filename().string()));
        std::this_thread::sleep_for(500ms);
        key(XK_Return, false);

        bool saved = false;
        for (int i = 0; i < 600 && !saved; ++i) {
            saved = fs::exists(target);
            if (!saved) std::this_thread::sleep_for(50ms);
        }
        if (!saved) key(XK_Escape, false);  // so the program's main loop is free to end the test
        ASSERT_TRUE(saved) << "the chooser did not save at " << target;
        for (int i = 0; i < 200 && test_support::viewable(dpy, *dialog); ++i) std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(test_support::viewable(dpy, *dialog)) << "the chooser stayed on screen";
        XCloseDisplay(dpy);
        const std::string shown = probe.wait_for(
            "main", "const r = document.getElementById('report-result'); return !r.hidden && r.textContent.length > 0;",
            "true", 20s);
        EXPECT_EQ(shown, "true") << "no result line after the save";

        // The log goes on growing after the copy: the copy is the log as it
        // stood, so it is the start of the log now, byte for byte.
        const std::string copy = test_support::read_file(target);
        const std::string log = test_support::read_file(data / "zelmapp-diagnostic.log");
        ASSERT_FALSE(copy.empty()) << "nothing saved at " << target;
        EXPECT_LE(copy.size(), log.size());
        EXPECT_EQ(log.compare(0, copy.size(), copy), 0) << "the saved file is not the log's own bytes";
        EXPECT_NE(copy.find("ZelmApp"), std::string::npos);
        // The sentence never names where the file went.
        EXPECT_EQ(probe.js("main", "return document.getElementById('report-result').textContent.includes('for-support');"),
                  "false");
    };
    const fs::path cwd = fs::current_path();
    fs::current_path(target.parent_path());
    EXPECT_EQ(test_support::run_with_driver(*desktop, drive), 0);
    fs::current_path(cwd);
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
}  // namespace zelmapp
