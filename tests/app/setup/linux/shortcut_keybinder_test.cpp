// Global shortcuts on a real X server: a private Xvfb, keybinder's grabs,
// presses synthesised with XTest, and a grab held by another X client.
#if ZELMAPP_HAVE_LINUX_BACKEND

#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dictation/links.h"
#include "platform/linux/clock.h"
#include "platform/linux/framework.h"
#include "platform/linux/global_shortcuts.h"
#include "app/setup/shortcut_support.h"
#include "x_server.h"

// Last: Xlib's macros (Status, Success, None ...) would clash with the project's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <X11/keysym.h>

extern char** environ;

namespace zelmapp::shortcut_testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A private X server for one test, on a display number it picks itself.
class PrivateX : public ::testing::Test {
protected:
    void SetUp() override {
        server_.emplace("640x480x24");
        ASSERT_TRUE(server_->running()) << server_->error();
        setenv("DISPLAY", server_->name().c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
    }

    void TearDown() override { server_.reset(); }

    std::optional<test_support::PrivateXServer> server_;
};

// Another X client: grabs keys and synthesises presses on its own connection.
class OtherClient {
public:
    OtherClient() : display_(XOpenDisplay(nullptr)) {}
    ~OtherClient() {
        if (display_) XCloseDisplay(display_);
    }
    bool connected() const { return display_ != nullptr; }

    void grab(KeySym key, unsigned modifiers) {
        XGrabKey(display_, XKeysymToKeycode(display_, key), modifiers, DefaultRootWindow(display_), True,
                 GrabModeAsync, GrabModeAsync);
        XSync(display_, False);
    }

    // Presses the keys in order and releases them in reverse.
    void press(const std::vector<KeySym>& keys) {
        for (KeySym k : keys) XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, k), True, CurrentTime);
        for (auto it = keys.rbegin(); it != keys.rend(); ++it)
            XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, *it), False, CurrentTime);
        XSync(display_, False);
    }

    // Presses the keys in order, keeps them down for `how_long`, and releases them in reverse.
    void hold(const std::vector<KeySym>& keys, std::chrono::milliseconds how_long) {
        for (KeySym k : keys) XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, k), True, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(how_long);
        for (auto it = keys.rbegin(); it != keys.rend(); ++it)
            XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, *it), False, CurrentTime);
        XSync(display_, False);
    }

private:
    Display* display_;
};

// The core over the real framework, the rest simulated.
struct XApp {
    settings::testing::TempDir root;
    platform::sim::SimPlatform sim{root.path()};
    platform::lnx::LinuxFramework fw;
    platform::lnx::LinuxClock clock;
    platform::Platform platform{sim.desktop(), sim.keyboard(), sim.clipboard(), sim.focus(), sim.audio(),
                                fw,            sim.system(),   sim.threads(),   sim.clock(), sim.files()};
    Registry registry;
    App app{platform, registry};
    Seams seams;
    int triggers = 0;

    XApp() {
        lib::register_state(registry, updater::Feed::production());
        // The session machine's first step on a press tells the pill.
        seams.attach(app);
        app.get<DictationLinks>().pill_apply = [this](App&, const pill::PillEvent& e) {
            if (e.kind != pill::PillEvent::Kind::ShortcutPressed) return;
            ++triggers;
            fw.quit(0);
        };
    }

    // Runs the loop with `on_ready`; gives up after ten seconds with code 1.
    int run(std::function<void()> on_ready) {
        std::mutex mu;
        std::condition_variable_any cv;
        bool done = false;
        std::thread watchdog([&] {
            std::unique_lock lock(mu);
            if (!clock.wait_until(lock, cv, clock.now() + 10s, [&] { return done; })) fw.quit(1);
        });
        const int code = fw.run_loop(std::move(on_ready));
        {
            std::lock_guard lock(mu);
            done = true;
        }
        cv.notify_all();
        watchdog.join();
        return code;
    }
};

TEST(KeybinderAccelerators, NameTheKeysymsOfTheShortcut) {
    EXPECT_EQ(platform::lnx::accelerator_for(chord("CmdOrCtrl+Shift+U")), "<Control><Shift>u");
    EXPECT_EQ(platform::lnx::accelerator_for(chord("Super+Alt+F5")), "<Alt><Super>F5");
    EXPECT_EQ(platform::lnx::accelerator_for(chord("Ctrl+Quote")), "<Control>apostrophe");
    EXPECT_EQ(platform::lnx::accelerator_for(chord("Alt+NumpadAdd")), "<Alt>KP_Add");
    EXPECT_EQ(platform::lnx::accelerator_for(chord("AudioVolumeUp")), "XF86AudioRaiseVolume");
}

TEST_F(PrivateX, KeybinderRegistersCtrlShiftUAndAPressReachesTheTrigger) {
    XApp x;
    OtherClient keyboard;
    ASSERT_TRUE(keyboard.connected());
    bool registered = false;
    const int code = x.run([&] {
        lib::register_startup_shortcuts(x.app);
        registered = x.seams.last_status() == pill::ShortcutStatus::available({"Ctrl", "Shift", "U"});
        // Caps Lock on as well: the lock-key variant of the grab takes it.
        keyboard.press({XK_Caps_Lock});
        keyboard.press({XK_Control_L, XK_Shift_L, XK_u});
    });
    EXPECT_TRUE(registered);
    EXPECT_EQ(code, 0) << "the press never reached the trigger";
    EXPECT_EQ(x.triggers, 1);
}

// What the program heard of Ctrl+Shift+U ("U") and of the end marker
// Ctrl+Shift+I ("I") while `play` used the keyboard from another client:
// one letter for each press handed on, in order. X delivers events in order,
// so once the marker has come every earlier press has been seen. `heard` runs
// on the loop after each press is noted, with the count so far; "" when the
// shortcuts could not be registered or the marker never came.
std::string presses_heard(OtherClient& hands, const std::function<void(OtherClient&)>& play,
                          const std::function<void(std::size_t)>& heard = nullptr) {
    platform::lnx::LinuxFramework fw;
    const platform::Shortcut dictation = chord("CmdOrCtrl+Shift+U"), marker = chord("CmdOrCtrl+Shift+I");
    std::string pressed;
    fw.set_shortcut_handler([&](const platform::Shortcut& s, bool down) {
        if (!down) return;
        pressed += s == dictation ? "U" : "I";
        if (s == marker) fw.quit(0);
        if (heard) heard(pressed.size());
    });
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::thread hand;
    bool registered = false;
    const int code = fw.run_loop([&] {
        registered = fw.register_shortcut(dictation) && fw.register_shortcut(marker);
        hand = std::thread([&] {
            play(hands);
            hands.press({XK_Control_L, XK_Shift_L, XK_i});
            std::unique_lock lock(mu);
            if (!cv.wait_for(lock, 60s, [&] { return done; })) fw.quit(1);
        });
    });
    {
        std::lock_guard lock(mu);
        done = true;
    }
    cv.notify_all();
    hand.join();
    return registered && code == 0 ? pressed : "";
}

// A chord held past the keyboard's repeat delay keeps arriving from the X
// server as presses; each one handed on would start, stop or queue a
// dictation. One hold is one press, and the next press after the key went up
// counts again.
TEST_F(PrivateX, AChordHeldPastTheKeyRepeatIsOnePress) {
    OtherClient hands;
    ASSERT_TRUE(hands.connected());
    Display* probe = XOpenDisplay(nullptr);
    ASSERT_NE(probe, nullptr);
    XKeyboardState keyboard{};
    XGetKeyboardControl(probe, &keyboard);
    XCloseDisplay(probe);
    ASSERT_EQ(keyboard.global_auto_repeat, AutoRepeatModeOn) << "the server repeats no held key";

    const std::string seen = presses_heard(hands, [](OtherClient& h) {
        h.hold({XK_Control_L, XK_Shift_L, XK_u}, 1500ms);
        h.press({XK_Control_L, XK_Shift_L, XK_u});
    });
    EXPECT_EQ(seen, "UUI") << "a hold, a tap and the marker";
}

// The release that ends a hold can go elsewhere: a grab of the program's own
// let go while the chord is down (a menu closing, say) ends the shortcut's
// grab with it, and the key then goes up in another window. The next press
// of the chord still counts.
TEST_F(PrivateX, AHoldWhoseReleaseWentElsewhereEndsWhenTheKeyIsUp) {
    OtherClient hands;
    ASSERT_TRUE(hands.connected());
    const auto let_go_of_the_keyboard = [](std::size_t count) {
        if (count != 1) return;
        Display* own = gdk_x11_display_get_xdisplay(gdk_display_get_default());
        XUngrabKeyboard(own, CurrentTime);
        XFlush(own);
    };
    const std::string seen = presses_heard(
        hands,
        [](OtherClient& h) {
            // Shorter than the repeat delay: no repeats, one press and its release.
            h.hold({XK_Control_L, XK_Shift_L, XK_u}, 300ms);
            std::this_thread::sleep_for(300ms);
            h.press({XK_Control_L, XK_Shift_L, XK_u});
            std::this_thread::sleep_for(300ms);
        },
        let_go_of_the_keyboard);
    EXPECT_EQ(seen, "UUI") << "a press whose release went elsewhere, a tap and the marker";
}

TEST_F(PrivateX, AChordAnotherClientHoldsFallsBackAndTheFileKeepsIt) {
    XApp x;
    OtherClient other;
    ASSERT_TRUE(other.connected());
    other.grab(XK_k, ControlMask | Mod1Mask);

    // The start-up load of a settings file naming the held chord.
    fs::create_directories(x.root.path() / std::string(APP_IDENTIFIER));
    const auto file = x.root.path() / std::string(APP_IDENTIFIER) / "settings.json";
    std::ofstream(file) << R"({"shortcut": "Ctrl+Alt+K", "settings_schema": 1})";
    auto loaded = settings::load_startup_settings(x.app);
    settings::testing::fill_state(x.app, loaded.settings);
    x.app.get<CurrentShortcut>().registered = loaded.settings.shortcut;

    std::string in_force;
    bool saved = false;
    Result<void> changed;  // Xlib takes the name Status for a macro
    const int code = x.run([&] {
        lib::register_startup_shortcuts(x.app);
        in_force = x.app.get<CurrentShortcut>().registered;
        // An unrelated setting changed through its own command saves every setting.
        auto replies = std::make_shared<testing_support::ReplyLog>();
        saved = lib::dispatch_command(
                    x.app, platform::CommandCall{"set_sounds_enabled", nlohmann::json{{"enabled", true}}, "main", replies->responder()}) &&
                replies->wait_for(1) && replies->replies().front().json == "null";
        // Asking for the held chord again releases the fallback and grabs it back.
        changed = lib::set_shortcut(x.app, "ctrl+alt+k");
        other.press({XK_Control_L, XK_Shift_L, XK_u});
    });
    EXPECT_EQ(in_force, "CmdOrCtrl+Shift+U");
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().message,
              "could not register 'ctrl+alt+k': another program holds that key combination. The previous "
              "shortcut 'CmdOrCtrl+Shift+U' is still active.");
    ASSERT_TRUE(saved);
    auto written = nlohmann::json::parse(TestApp::read_file(file));
    EXPECT_EQ(written["shortcut"], "Ctrl+Alt+K");
    EXPECT_EQ(written["sounds_enabled"], true);
    EXPECT_EQ(code, 0) << "the fallback's press never reached the trigger";
}

}  // namespace
}  // namespace zelmapp::shortcut_testing

#endif
