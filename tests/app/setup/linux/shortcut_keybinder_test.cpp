// Global shortcuts on a real X server: a private Xvfb, keybinder's grabs,
// presses synthesised with XTest, and a grab held by another X client.
#if ZELMAPP_HAVE_LINUX_BACKEND

#include <gtest/gtest.h>

#include <gtk/gtk.h>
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
#include "platform/linux/gtk_scope.h"
#include "app/setup/shortcut_support.h"
#include "x_server.h"

// Last: Xlib's macros (Status, Success, None ...) would clash with the project's names.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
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

// The end lets go of the grabs on GDK's connection, which another thread may
// be using right then under the lock they share: it waits for that thread.
TEST_F(PrivateX, TheShortcutsEndOnlyOnceAnotherThreadIsDoneWithGdk) {
    auto shortcuts = std::make_unique<platform::lnx::GlobalShortcuts>(nullptr);
    ASSERT_TRUE(shortcuts->register_shortcut(chord("CmdOrCtrl+Shift+U")).has_value());
    std::mutex mu;
    std::condition_variable cv;
    bool holding = false;
    std::atomic<bool> ended{false};
    bool ended_while_held = true;
    std::thread other([&] {
        platform::lnx::GtkScope scope;
        {
            std::lock_guard lock(mu);
            holding = true;
        }
        cv.notify_all();
        std::this_thread::sleep_for(300ms);
        ended_while_held = ended.load();
    });
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return holding; }));
    }
    shortcuts.reset();
    ended = true;
    other.join();
    EXPECT_FALSE(ended_while_held) << "the grabs were let go while another thread was using GDK";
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
// on the loop after each press is noted, with the count so far, and `on_loop`
// on the loop once the shortcuts are registered; "" when the shortcuts could
// not be registered or the marker never came.
std::string presses_heard(OtherClient& hands, const std::function<void(OtherClient&)>& play,
                          const std::function<void(std::size_t)>& heard = nullptr,
                          const std::function<void(platform::lnx::LinuxFramework&)>& on_loop = nullptr) {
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
        if (on_loop) on_loop(fw);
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

// The loop's poll, held at the moment between the loop's last look at the X
// connection and its sleep, until the test lets it go on.
namespace held_poll {
std::mutex mu;
std::condition_variable cv;
enum class Step { Idle, Armed, LoopAboutToSleep, LetGo } step = Step::Idle;
GPollFunc real = nullptr;
gint poll(GPollFD* fds, guint n, gint timeout) {
    {
        std::unique_lock lock(mu);
        if (step == Step::Armed && timeout != 0) {
            // Only a loop with nothing to do is about to sleep (GLib wakes a
            // loop once more after a dispatch, as it gives a source its
            // descriptors back).
            if (const gint ready = real(fds, n, 0); ready != 0) return ready;
            step = Step::LoopAboutToSleep;
            cv.notify_all();
            cv.wait(lock, [] { return step == Step::LetGo; });
        }
    }
    return real(fds, n, timeout);
}
}  // namespace held_poll

// Other threads ask GTK things too (the pill's keepers, where a window is),
// and an answer that asks the X server reads whatever has come in on GDK's
// connection into Xlib's queue. When that happens after the loop last looked
// at the queue and before it sleeps, the loop sleeps on a socket with nothing
// left to read, and the press waits for some unrelated wake-up. It must not,
// whether the shortcuts' own bridge turns GTK's context or, once the pages
// have one, GTK's pump.
TEST_F(PrivateX, APressReadOffTheConnectionByAnotherThreadWakesTheLoop) {
    OtherClient hands;
    ASSERT_TRUE(hands.connected());
    for (const bool pumped : {false, true}) {
        SCOPED_TRACE(pumped ? "GTK's pump on the loop" : "the shortcuts' bridge alone");
        std::mutex mu;
        std::condition_variable cv;
        std::size_t count = 0;
        bool in_time = false;
        const auto heard = [&](std::size_t n) {
            std::lock_guard lock(mu);
            count = n;
            cv.notify_all();
        };
        bool held = false;
        platform::lnx::LinuxFramework* loop = nullptr;
        GSource* pump = nullptr;
        {
            std::lock_guard lock(held_poll::mu);
            held_poll::step = held_poll::Step::Idle;
        }
        const std::string seen = presses_heard(
            hands,
            [&](OtherClient& h) {
                // The loop's next sleep is held: a task sent to it makes it turn
                // once more and go to sleep again.
                {
                    std::lock_guard lock(held_poll::mu);
                    held_poll::step = held_poll::Step::Armed;
                }
                (void)loop->post_to_main([] {});
                {
                    std::unique_lock lock(held_poll::mu);
                    held = held_poll::cv.wait_for(
                        lock, 10s, [] { return held_poll::step == held_poll::Step::LoopAboutToSleep; });
                }
                h.press({XK_Control_L, XK_Shift_L, XK_u});
                {
                    // A round trip on GDK's connection, as a keeper's question makes one.
                    platform::lnx::GtkScope scope;
                    XSync(gdk_x11_display_get_xdisplay(gdk_display_get_default()), False);
                }
                {
                    std::lock_guard lock(held_poll::mu);
                    held_poll::step = held_poll::Step::LetGo;
                }
                held_poll::cv.notify_all();
                std::unique_lock lock(mu);
                in_time = cv.wait_for(lock, 3s, [&] { return count >= 1; });
            },
            heard,
            [&](platform::lnx::LinuxFramework& fw) {
                loop = &fw;
                GMainContext* context = g_main_context_get_thread_default();
                if (pumped) pump = platform::lnx::attach_gtk_pump(context);
                held_poll::real = g_main_context_get_poll_func(context);
                g_main_context_set_poll_func(context, held_poll::poll);
            });
        if (pump) {
            g_source_destroy(pump);
            g_source_unref(pump);
        }
        ASSERT_TRUE(held) << "the loop never went to sleep";
        EXPECT_TRUE(in_time) << "the press waited for the next press to wake the loop";
        EXPECT_EQ(seen, "UI");
    }
}

// Counts the times GTK's context is prepared: a source that never fires.
namespace prepares {
std::atomic<int> count{0};
gboolean prepare(GSource*, gint* timeout) {
    count.fetch_add(1);
    *timeout = -1;
    return FALSE;
}
gboolean check(GSource*) { return FALSE; }
gboolean dispatch(GSource*, GSourceFunc, gpointer) { return G_SOURCE_CONTINUE; }
GSourceFuncs FUNCS = {prepare, check, dispatch, nullptr, nullptr, nullptr};
}  // namespace prepares

// GTK's context holds every web view's timers, scores of them, and each turn
// of it prepares and checks them all and looks at Xlib's queue. With the
// pages' pump and the shortcuts' bridge both on the loop, a wake for GTK
// (a timer of its own, an X event) turns the context once, not once for
// the loop's look and again for each source that dispatches it: the pill's
// meter wakes the loop some thirty times a second while it listens.
TEST_F(PrivateX, GtksContextTurnsOncePerWakeWithThePumpAndTheShortcutsBoth) {
    XApp x;
    constexpr int TICKS = 40;
    // A timer of GTK's, and an X event after each of its ticks: a toplevel's
    // property changes come back as events on GDK's connection.
    struct Ticks {
        int count = 0;
        GtkWidget* window = nullptr;
        platform::lnx::LinuxFramework* fw = nullptr;
    } ticks;
    ticks.fw = &x.fw;
    int prepared_before = 0;
    GSource* pump = nullptr;
    GSource* counter = nullptr;
    guint timer = 0;
    bool registered = false;
    const int code = x.run([&] {
        registered =
            x.fw.register_shortcut(platform::Shortcut{platform::modifier::CONTROL | platform::modifier::SHIFT, platform::Key::KeyU})
                .has_value();
        pump = platform::lnx::attach_gtk_pump(g_main_context_get_thread_default());
        platform::lnx::GtkScope scope;
        ticks.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_widget_realize(ticks.window);
        counter = g_source_new(&prepares::FUNCS, sizeof(GSource));
        g_source_attach(counter, g_main_context_default());
        prepared_before = prepares::count.load();
        timer = g_timeout_add(
            25,
            +[](gpointer data) -> gboolean {
                auto* t = static_cast<Ticks*>(data);
                Display* d = gdk_x11_display_get_xdisplay(gtk_widget_get_display(t->window));
                const long value = ++t->count;
                XChangeProperty(d, gdk_x11_window_get_xid(gtk_widget_get_window(t->window)),
                                XInternAtom(d, "ZELMAPP_TEST_TICK", False), XA_CARDINAL, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&value), 1);
                XFlush(d);
                if (t->count < TICKS) return G_SOURCE_CONTINUE;
                t->fw->quit(0);
                return G_SOURCE_REMOVE;
            },
            &ticks);
    });
    const int prepared = prepares::count.load() - prepared_before;
    {
        platform::lnx::GtkScope scope;
        if (ticks.count < TICKS && timer) g_source_remove(timer);
        if (ticks.window) gtk_widget_destroy(ticks.window);
        if (counter) {
            g_source_destroy(counter);
            g_source_unref(counter);
        }
    }
    if (pump) {
        g_source_destroy(pump);
        g_source_unref(pump);
    }
    ASSERT_TRUE(registered);
    ASSERT_EQ(code, 0);
    ASSERT_EQ(ticks.count, TICKS);
    RecordProperty("prepares_per_tick", std::to_string(double(prepared) / TICKS));
    // A tick and its event are a turn each, at most; turning the context
    // again from inside the loop's dispatch made about three of every one.
    EXPECT_LE(prepared, 3 * TICKS) << prepared << " turns of GTK's context for " << TICKS << " ticks";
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
