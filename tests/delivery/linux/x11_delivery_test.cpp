// Text delivery on a real X server: a private Xvfb, a GTK entry in a program
// of its own, keys through XTest, and the clipboard between X clients.
#if ZELMAPP_HAVE_LINUX_BACKEND

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/utf16.h"
#include "base/utf8.h"
#include "delivery/clipboard.h"
#include "delivery/clipboard_state.h"
#include "delivery/failure.h"
#include "delivery/inject.h"
#include "delivery/inject_internal.h"
#include "dictation/inject_session.h"
#include "dictation/links.h"
#include "dictation/state.h"
#include "transforms/injection_gate.h"
#include "transforms/powermode.h"
#include "delivery/support.h"
#include "platform/linux/clipboard.h"
#include "platform/linux/clock.h"
#include "platform/linux/desktop.h"
#include "platform/linux/keyboard.h"
#include "platform/posix_threads.h"
#include "entry_window.h"
#include "run_program.h"
#include "x_server.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

// Last: Xlib's macros (Status, Success, None ...) would clash with the project's names.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "x_selection.h"


namespace zelmapp::delivery_testing {
namespace {

using Clock = std::chrono::steady_clock;
using test_support::Converted;
using test_support::convert;
using test_support::wait_event;
using namespace std::string_literals;

[[maybe_unused]] const bool plays_entry = test_support::play_entry_window_if_asked();

// ---- X clients of the test ----

// Tells the reader of `r` where its answer is (None: refused).
void notify(Display* dpy, const XSelectionRequestEvent& r, Atom property) {
    XEvent n{};
    n.xselection.type = SelectionNotify;
    n.xselection.requestor = r.requestor;
    n.xselection.selection = r.selection;
    n.xselection.target = r.target;
    n.xselection.property = property;
    n.xselection.time = r.time;
    XSendEvent(dpy, r.requestor, False, NoEventMask, &n);
    XFlush(dpy);
}

std::vector<std::string> names_of(Display* dpy, const std::vector<unsigned long>& atoms) {
    std::vector<std::string> out;
    for (auto a : atoms) {
        char* n = XGetAtomName(dpy, static_cast<Atom>(a));
        out.emplace_back(n ? n : "");
        if (n) XFree(n);
    }
    return out;
}

// Another program on the display, with a window of its own; it can own
// CLIPBOARD with a text (answering TARGETS and UTF8_STRING, or nothing at
// all when told to play a program that hangs) and read the clipboard.
class OtherClient {
public:
    OtherClient() {
        dpy_ = XOpenDisplay(nullptr);
        if (dpy_) win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    }
    ~OtherClient() {
        stop_ = true;
        if (server_.joinable()) server_.join();
        if (dpy_) XCloseDisplay(dpy_);
    }
    bool ok() const { return dpy_ != nullptr; }

    enum class Answers { Each, Never, FirstListLate };
    // `extra` names more targets that TARGETS lists (their conversions are refused).
    // FirstListLate plays a program that was stuck: the first TARGETS request
    // is answered only when the next one comes, just before that one.
    void own(std::string text, Answers answers = Answers::Each, std::vector<std::string> extra = {}) {
        text_ = std::move(text);
        answers_ = answers;
        for (const auto& name : extra) extra_.push_back(XInternAtom(dpy_, name.c_str(), False));
        take();
        server_ = std::thread([this] { serve(); });
    }
    // Takes the clipboard anew, as a program does on its next copy.
    void take() {
        std::lock_guard lock(mu_);
        XSetSelectionOwner(dpy_, XInternAtom(dpy_, "CLIPBOARD", False), win_, CurrentTime);
        XSync(dpy_, False);
    }
    bool owns() {
        std::lock_guard lock(mu_);
        return XGetSelectionOwner(dpy_, XInternAtom(dpy_, "CLIPBOARD", False)) == win_;
    }

private:
    void serve() {
        Atom targets = XInternAtom(dpy_, "TARGETS", False);
        std::optional<XSelectionRequestEvent> held;
        bool first_list = true;
        while (!stop_) {
            std::unique_lock lock(mu_);
            auto ev = wait_event(dpy_, std::chrono::milliseconds(20), [](const XEvent& e) { return e.type == SelectionRequest; });
            if (!ev || answers_ == Answers::Never) continue;
            const auto& r = ev->xselectionrequest;
            if (answers_ == Answers::FirstListLate && r.target == targets) {
                if (std::exchange(first_list, false)) {
                    held = r;
                    continue;
                }
                if (held) {
                    answer(*held);
                    held.reset();
                    // Long enough for the reader to have taken the late answer for this one.
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                }
            }
            answer(r);
        }
    }

    void answer(const XSelectionRequestEvent& r) {
        Atom targets = XInternAtom(dpy_, "TARGETS", False);
        Atom utf8 = XInternAtom(dpy_, "UTF8_STRING", False);
        Atom answer = r.property;
        if (r.target == targets) {
            std::vector<Atom> list = {targets, utf8};
            list.insert(list.end(), extra_.begin(), extra_.end());
            XChangeProperty(dpy_, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
        } else if (r.target == utf8) {
            XChangeProperty(dpy_, r.requestor, r.property, utf8, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text_.data()), static_cast<int>(text_.size()));
        } else {
            answer = None;
        }
        notify(dpy_, r, answer);
    }

    Display* dpy_ = nullptr;
    Window win_ = 0;
    std::string text_;
    std::vector<Atom> extra_;
    std::atomic<Answers> answers_{Answers::Each};
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::thread server_;
};

// A plain reader of the clipboard: its own connection and window.
class Reader {
public:
    Reader() : dpy_(XOpenDisplay(nullptr)) {
        if (dpy_) win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    }
    ~Reader() {
        if (dpy_) XCloseDisplay(dpy_);
    }
    std::optional<Converted> get(const char* target) { return convert(dpy_, win_, target); }
    std::optional<std::string> text() {
        auto got = get("UTF8_STRING");
        if (!got) return std::nullopt;
        return got->bytes;
    }
    std::vector<std::string> targets() {
        auto got = get("TARGETS");
        return got ? names_of(dpy_, got->items) : std::vector<std::string>{};
    }
    Window window() const { return win_; }

private:
    Display* dpy_;
    Window win_ = 0;
};

// ---- the display and the entry program ----

class XDelivery : public ::testing::Test {
protected:
    void SetUp() override {
        server_.emplace();
        ASSERT_TRUE(server_->running()) << server_->error();
        ::setenv("DISPLAY", server_->name().c_str(), 1);
    }

    void TearDown() override {
        entry_.reset();
        server_.reset();
        ::unsetenv("DISPLAY");
    }

    // Starts the entry program and waits until its entry has the focus.
    void start_entry() {
        entry_.emplace();
        ASSERT_TRUE(entry_->start()) << "the entry never got the focus";
    }
    bool wait_entry_text(const std::string& want) { return entry_->wait_text(want); }
    std::string entry_text() const { return entry_ ? entry_->text() : ""; }

    std::optional<test_support::PrivateXServer> server_;
    std::optional<test_support::EntryWindow> entry_;
};

// The key codes that hold no symbol now.
std::set<int> empty_codes() {
    Display* dpy = XOpenDisplay(nullptr);
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(dpy, &min, &max);
    KeySym* map = XGetKeyboardMapping(dpy, static_cast<KeyCode>(min), max - min + 1, &per);
    std::set<int> empty;
    for (int i = 0; i <= max - min; ++i) {
        bool none = true;
        for (int j = 0; j < per; ++j) none = none && map[i * per + j] == NoSymbol;
        if (none) empty.insert(min + i);
    }
    XFree(map);
    XCloseDisplay(dpy);
    return empty;
}

int empty_key_codes() { return static_cast<int>(empty_codes().size()); }


// The application with the real desktop for windows, keys and the
// clipboard, on the real clock; the rest is simulated.
struct LinuxApp {
    platform::sim::SimPlatform sim;
    platform::lnx::LinuxDesktop desktop;
    platform::lnx::LinuxKeyboard keyboard;
    platform::lnx::LinuxClipboard clipboard;
    platform::lnx::LinuxClock clock;
    platform::PosixThreads threads;
    platform::Platform platform{desktop, keyboard, clipboard, sim.focus(), sim.audio(), sim.framework(),
                                sim.system(), threads, clock, sim.files()};
    Registry registry;
    std::unique_ptr<App> app;

    LinuxApp() {
        lib::register_state(registry, updater::Feed::production());
        app = std::make_unique<App>(App{platform, registry});
        auto& h = app->get<DeliveryLinks>();
        h.file_error_row = [](App&, uint64_t, std::string) {};
        h.file_outcome = [](App&, worker::SessionReport) {};
        h.push_report = h.file_outcome;
        h.set_pending = [](App&, DeliveryNotice) {};
        // No report or notice thread may outlive the App.
        h.spawn_session_report = [](App&) {};
        h.announce = [](App&) -> Result<void> { return {}; };
        h.touch_session = [](App&, uint64_t) { return DeliveryHold([] {}); };
        app->get<SessionId>().value = 7;
    }
    ~LinuxApp() {
        auto& m = app->get<ClipboardMachinery>();
        m.shutdown();
        m.owner_window.reset();
        app.reset();
    }
};

// One of the program's own windows on the X server: a GTK window of this very
// process with a focused entry, as the notes window is. Setup hands the
// window's handle (the toplevel's X window, as the page host answers it) to
// the injection gate; with it there, a dictation captured in that window is
// typed into it; without it, the window is one of ours that takes no text.
TEST_F(XDelivery, ADictationIntoTheProgramsOwnNotesWindowIsTypedThere) {
    ::setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    for (bool identified : {true, false}) {
        SCOPED_TRACE(identified ? "the notes window identified" : "no handle recorded");
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWidget* entry = gtk_entry_new();
        gtk_container_add(GTK_CONTAINER(window), entry);
        gtk_window_set_default_size(GTK_WINDOW(window), 400, 60);
        bool focused = false;
        g_signal_connect(entry, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer flag) -> gboolean {
                             *static_cast<bool*>(flag) = true;
                             return FALSE;
                         }),
                         &focused);
        gtk_widget_show_all(window);
        gdk_window_focus(gtk_widget_get_window(window), GDK_CURRENT_TIME);
        gtk_widget_grab_focus(entry);
        auto pump_until = [](auto done, Clock::duration bound) {
            const auto deadline = Clock::now() + bound;
            while (!done() && Clock::now() < deadline) {
                while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
                std::this_thread::sleep_for(5ms);
            }
            return done();
        };
        ASSERT_TRUE(pump_until([&] { return focused; }, 10s)) << "our window never got the focus";
        const auto xid = static_cast<platform::WindowId>(gdk_x11_window_get_xid(gtk_widget_get_window(window)));

        LinuxApp t;
        auto& gate = lib::injection_gate();
        gate.notes = identified ? xid : 0;
        ASSERT_TRUE(pump_until([&] { return t.desktop.foreground_window() == xid; }, 5s));
        SessionCapture capture;
        capture.session_id = 7;
        capture.aim = Aim::Observed;
        capture.delivery = InjectMethod::Type;
        capture.trailing_space = false;
        capture.flags = aim_flag(Aim::Observed) | FLAG_TYPED;
        capture.foreground = powermode::classify_window(*t.app, xid);
        capture.target = capture.foreground.kind;
        capture.root = xid;
        capture.process_id = static_cast<uint32_t>(::getpid());
        {
            auto& current = t.app->get<CaptureApp>();
            std::lock_guard lock(current.mu);
            current.capture = capture;
        }
        t.app->get<DictationLinks>().report = [](std::string) {};
        EXPECT_EQ(capture.target.tag, powermode::TargetKindTag::OurWindow);

        std::atomic<bool> done{false};
        worker::DeliveryOutcome out;
        std::thread deliver([&] {
            out = worker::inject_for_session(*t.app, 7, "into my note", inject::break_kind_of(0),
                                             inject::break_kind_of(0), "row-1");
            done = true;
        });
        pump_until([&] { return done.load(); }, 20s);
        deliver.join();
        const std::string want = identified ? "into my note" : "";
        pump_until([&] { return gtk_entry_get_text(GTK_ENTRY(entry)) == want; }, 5s);
        const std::string got = gtk_entry_get_text(GTK_ENTRY(entry));
        std::printf("%s: outcome %s, the note holds \"%s\"\n", identified ? "identified" : "not identified",
                    out.kind == worker::DeliveryOutcome::Kind::Delivered ? "typed" : "not typed", got.c_str());
        if (identified) {
            EXPECT_EQ(out.kind, worker::DeliveryOutcome::Kind::Delivered);
        } else {
            EXPECT_EQ(out.kind, worker::DeliveryOutcome::Kind::NotTyped);
            EXPECT_EQ(out.check.kind, worker::TargetCheckKind::OurWindowHasFocus);
        }
        EXPECT_EQ(got, want);
        gate.notes = 0;
        gtk_widget_destroy(window);
        pump_until([] { return false; }, 100ms);
    }
}

// The user holds Ctrl+Shift while a 40-character text is typed: pressed once
// the 10th character is in the entry, let go once the 25th is (or after the
// time each case gives). Whatever happens, nothing is lost silently: either
// the whole text arrives, or the outcome says how many characters went out,
// the entry holds exactly those, and the card offers the rest.
TEST_F(XDelivery, KeysHeldWhileTypingNeverLoseCharactersSilently) {
    const std::string text = "the quick brown fox jumps over a lazy do";  // 40 characters
    ASSERT_EQ(text.size(), 40u);
    struct Case {
        const char* name;
        std::chrono::milliseconds longest_hold;
    };
    const Case cases[] = {{"let go within a second", 1000ms}, {"held for three seconds", 3000ms}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_entry();
        LinuxApp t;
        Display* hands = XOpenDisplay(nullptr);
        ASSERT_NE(hands, nullptr);
        const KeyCode ctrl = XKeysymToKeycode(hands, XK_Control_L), shift = XKeysymToKeycode(hands, XK_Shift_L);
        std::atomic<bool> done{false};
        inject::SendOutcome outcome;
        std::thread typist([&] {
            outcome = inject::type_text(*t.app, text, [] { return true; }, false);
            done = true;
        });
        const bool pressed = entry_->wait([&] { return entry_->text().size() >= 10 || done.load(); }, 20s);
        XTestFakeKeyEvent(hands, ctrl, True, CurrentTime);
        XTestFakeKeyEvent(hands, shift, True, CurrentTime);
        XSync(hands, False);
        const std::size_t at_press = entry_->text().size();
        (void)entry_->wait([&] { return entry_->text().size() >= 25 || done.load(); }, c.longest_hold);
        XTestFakeKeyEvent(hands, shift, False, CurrentTime);
        XTestFakeKeyEvent(hands, ctrl, False, CurrentTime);
        XSync(hands, False);
        while (!done) (void)entry_->wait([] { return false; }, 50ms);
        typist.join();
        // What went out may still be on its way to the entry.
        const std::size_t went_out = outcome == inject::SendOutcome{} ? text.size() : outcome.typed;
        (void)entry_->wait([&] { return entry_->text().size() >= went_out; }, 10s);
        XCloseDisplay(hands);

        const std::string got = entry_->text();
        std::printf("case: %s — keys pressed at character %zu; outcome %s, %zu typed; the entry holds %zu of %zu: \"%s\"\n",
                    c.name, at_press, outcome == inject::SendOutcome{} ? "delivered" : "stopped (keys held)",
                    outcome == inject::SendOutcome{} ? text.size() : outcome.typed, got.size(), text.size(), got.c_str());
        EXPECT_TRUE(pressed);
        if (outcome == inject::SendOutcome{}) {
            EXPECT_EQ(got, text);
        } else {
            ASSERT_EQ(outcome.kind, inject::SendOutcome::Kind::KeysHeld);
            // The character sent as the keys came down may have reached the
            // entry before them or become a shortcut: the typist cannot tell,
            // so it counts it as not typed and the card offers it again
            // rather than lose it. The entry holds the count, or that one more.
            EXPECT_TRUE(got == text.substr(0, outcome.typed) || got == text.substr(0, outcome.typed + 1))
                << outcome.typed << " typed";
            worker::DeliveryFailure failure(worker::DeliveryFailure::KeysHeld);
            failure.typed_chars = outcome.typed;
            const auto card = worker::recovery_card(failure);
            ASSERT_TRUE(card);
            EXPECT_EQ(card->typed_chars, outcome.typed);
            EXPECT_NE(card->detail.value_or("").find(fmt::format("The first {} characters went out", outcome.typed)),
                      std::string::npos);
            EXPECT_NE(worker::failure_sentence(failure).value_or("").find("the rest wasn't typed"), std::string::npos);
        }
        EXPECT_FALSE(t.keyboard.held_keys().any());
        entry_.reset();
    }
}

TEST_F(XDelivery, AccentedAndAstralCharactersAreTypedIntoAGtkEntry) {
    start_entry();
    int empty_before = empty_key_codes();
    {
        LinuxApp t;
        // Asked to probe the focused control: on X there is no such service, so keystrokes it is.
        auto outcome = inject::type_text(*t.app, "héllo 😀", [] { return true; }, true);
        EXPECT_EQ(outcome, inject::SendOutcome{});
        EXPECT_TRUE(wait_entry_text("héllo 😀")) << "the entry holds \"" << entry_text() << "\"";
        EXPECT_FALSE(t.keyboard.held_keys().any());
        // The spare codes borrowed for é and 😀 go back to empty once typing rests.
        auto deadline = Clock::now() + std::chrono::seconds(20);
        while (empty_key_codes() != empty_before && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(empty_key_codes(), empty_before);
    }
}

// The kernel names of this process's threads.
std::multiset<std::string> thread_names() {
    std::multiset<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name)) names.insert(name);
    }
    return names;
}

// The thread that gives borrowed codes back must not carry the name of the
// dictation thread that typed first (it would look like that dictation's
// worker left behind), and it ends once the codes are back, so a run holds
// it only while a character needs a borrowed code.
TEST_F(XDelivery, TheCodeRestorerIsNamedForItselfAndEndsOnceTheCodesAreBack) {
    start_entry();
    LinuxApp t;
    const auto empty_before = empty_codes();
    ASSERT_EQ(inject::type_text(*t.app, "a", [] { return true; }, true), inject::SendOutcome{});
    EXPECT_EQ(thread_names().count("zelmapp-keys"), 0u) << "a key on the map borrows no code";
    inject::SendOutcome outcome;
    auto typist = t.threads.spawn("zelmapp-stt", 0, [&] { outcome = inject::type_text(*t.app, "é", [] { return true; }, true); });
    ASSERT_TRUE(typist.has_value());
    (*typist)->join();
    // Read at once: the codes go back a second after the last key. A joined
    // thread can still be listed for a moment (the kernel wakes the joiner
    // before it removes the task), so its name gets a short while to go.
    auto names = thread_names();
    for (int i = 0; i < 50 && names.count("zelmapp-stt") != 0; ++i) {
        std::this_thread::sleep_for(2ms);
        names = thread_names();
    }
    EXPECT_EQ(outcome, inject::SendOutcome{});
    EXPECT_EQ(names.count("zelmapp-keys"), 1u);
    EXPECT_EQ(names.count("zelmapp-stt"), 0u);
    EXPECT_TRUE(wait_entry_text("aé")) << "the entry holds \"" << entry_text() << "\"";
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = empty_codes() == empty_before && thread_names().count("zelmapp-keys") == 0;
        if (!gone) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(gone) << "the borrowed code is back and its restorer ended";
    // A later character borrows again, with a restorer of its own.
    ASSERT_EQ(inject::type_text(*t.app, "ß", [] { return true; }, true), inject::SendOutcome{});
    EXPECT_TRUE(wait_entry_text("aéß")) << "the entry holds \"" << entry_text() << "\"";
    gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = empty_codes() == empty_before && thread_names().count("zelmapp-keys") == 0;
        if (!gone) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(gone);
}

KeySym first_keysym(int code) {
    Display* dpy = XOpenDisplay(nullptr);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(dpy, static_cast<KeyCode>(code), 1, &per);
    KeySym sym = map && per > 0 ? map[0] : NoSymbol;
    if (map) XFree(map);
    XCloseDisplay(dpy);
    return sym;
}

// A keymap loaded while a code is borrowed (another layout) gives that code
// to a real key: the keyboard leaves it as loaded and borrows elsewhere.
TEST_F(XDelivery, ACodeTheKeymapGaveToARealKeyIsLeftAlone) {
    start_entry();
    const auto empty_before = empty_codes();
    LinuxApp t;
    ASSERT_EQ(inject::type_text(*t.app, "é", [] { return true; }, true), inject::SendOutcome{});
    ASSERT_TRUE(wait_entry_text("é")) << "the entry holds \"" << entry_text() << "\"";
    std::vector<int> borrowed;
    for (int code : empty_before)
        if (!empty_codes().contains(code)) borrowed.push_back(code);
    ASSERT_EQ(borrowed.size(), 1u);
    const int code = borrowed[0];
    {
        Display* dpy = XOpenDisplay(nullptr);
        KeySym real[2] = {XK_q, XK_Q};
        XChangeKeyboardMapping(dpy, code, 2, real, 1);
        XSync(dpy, False);
        XCloseDisplay(dpy);
    }
    // Past the moment the borrowed codes are given back.
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    EXPECT_EQ(first_keysym(code), static_cast<KeySym>(XK_q));
    ASSERT_EQ(inject::type_text(*t.app, "ü", [] { return true; }, true), inject::SendOutcome{});
    EXPECT_TRUE(wait_entry_text("éü")) << "the entry holds \"" << entry_text() << "\"";
    EXPECT_EQ(first_keysym(code), static_cast<KeySym>(XK_q));
}

bool caps_locked() {
    Display* dpy = XOpenDisplay(nullptr);
    XkbStateRec state{};
    XkbGetState(dpy, XkbUseCoreKbd, &state);
    XCloseDisplay(dpy);
    return state.locked_mods & LockMask;
}

TEST_F(XDelivery, CapsLockDoesNotTurnTheCaseOfTypedTextAroundAndStaysOn) {
    start_entry();
    {
        Display* dpy = XOpenDisplay(nullptr);
        XkbLockModifiers(dpy, XkbUseCoreKbd, LockMask, LockMask);
        XCloseDisplay(dpy);
    }
    ASSERT_TRUE(caps_locked());
    {
        LinuxApp t;
        auto outcome = inject::type_text(*t.app, "Hello World, é", [] { return true; }, true);
        EXPECT_EQ(outcome, inject::SendOutcome{});
        EXPECT_TRUE(wait_entry_text("Hello World, é")) << "the entry holds \"" << entry_text() << "\"";
    }
    EXPECT_TRUE(caps_locked()) << "the user's Caps Lock was left off";
}

// With a second layout active (here Russian), the text still arrives as
// written, and the paste chord is the first layout's Ctrl+V, not a "v".
TEST_F(XDelivery, TypingAndPastingWorkWhileASecondLayoutIsActive) {
    ASSERT_EQ(test_support::run_program({"setxkbmap", "-layout", "us,ru"}), 0) << "setxkbmap (x11-xkb-utils) is missing";
    {
        Display* dpy = XOpenDisplay(nullptr);
        XkbLockGroup(dpy, XkbUseCoreKbd, 1);
        XSync(dpy, False);
        XkbStateRec state{};
        XkbGetState(dpy, XkbUseCoreKbd, &state);
        XCloseDisplay(dpy);
        ASSERT_EQ(state.group, 1) << "the second layout did not become active";
    }
    start_entry();
    LinuxApp t;
    EXPECT_EQ(inject::type_text(*t.app, "Hello ", [] { return true; }, true), inject::SendOutcome{});
    ASSERT_TRUE(wait_entry_text("Hello ")) << "the entry holds \"" << entry_text() << "\"";
    inject::PasteContext ctx;
    ctx.session_id = 7;
    ctx.row_id = "row-1";
    EXPECT_EQ(inject::paste_text(*t.app, "world", [] { return true; }, ctx), inject::SendOutcome{});
    EXPECT_TRUE(wait_entry_text("Hello world")) << "the entry holds \"" << entry_text() << "\"";
    EXPECT_FALSE(t.keyboard.held_keys().any());
    auto& m = t.app->get<ClipboardMachinery>();
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (m.restores_running.load() > 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

TEST_F(XDelivery, APasteArrivesIsReadByTheTargetAndTheOtherProgramsTextComesBack) {
    OtherClient other;
    ASSERT_TRUE(other.ok());
    other.own("mine");
    start_entry();
    LogRecorder log;
    {
        LinuxApp t;
        inject::PasteContext ctx;
        ctx.session_id = 7;
        ctx.row_id = "row-1";
        auto outcome = inject::paste_text(*t.app, "héllo 😀", [] { return true; }, ctx);
        EXPECT_EQ(outcome, inject::SendOutcome{});
        EXPECT_TRUE(wait_entry_text("héllo 😀")) << "the entry holds \"" << entry_text() << "\"";
        // The restore runs on a thread of its own once the target has read.
        auto& m = t.app->get<ClipboardMachinery>();
        Reader reader;
        auto deadline = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < deadline &&
               (m.restores_running.load() > 0 || !log.contains("counted as delivered") || reader.text() != "mine"))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(log.contains("by a reader counted as the target — counted as delivered"));
        EXPECT_FALSE(other.owns());
        EXPECT_EQ(reader.text(), std::optional<std::string>("mine"));
    }
}

TEST_F(XDelivery, TargetsCarryTheHintAndDelayedTextIsRenderedForTheReader) {
    platform::lnx::LinuxClipboard cb;
    auto owner = cb.create_owner_window();
    ASSERT_TRUE(owner);
    std::vector<platform::OwnerMessage> asked;
    std::atomic<bool> decline{true};
    std::thread owner_thread([&] {
        for (;;) {
            auto m = (*owner)->next_message();
            if (m.kind == platform::OwnerMessage::Kind::Quit) return;
            if (m.kind != platform::OwnerMessage::Kind::RenderFormat) continue;
            asked.push_back(m);
            if (!decline) {
                ASSERT_TRUE(cb.set_data(platform::CF_UNICODETEXT, utf16::to_le_bytes(u"dictated\0"s)));
            }
        }
    });
    ASSERT_TRUE(cb.open_with_owner((*owner)->window()));
    ASSERT_TRUE(cb.empty());
    for (auto name : clipboard::PRIVACY_FORMATS) {
        auto id = cb.register_format(name);
        ASSERT_TRUE(id);
        ASSERT_TRUE(cb.set_data(*id, {0, 0, 0, 0}));
    }
    ASSERT_TRUE(cb.set_delayed(platform::CF_UNICODETEXT));
    cb.close();

    Reader reader;
    auto targets = reader.targets();
    EXPECT_NE(std::ranges::find(targets, "x-kde-passwordManagerHint"), targets.end());
    EXPECT_NE(std::ranges::find(targets, "UTF8_STRING"), targets.end());
    auto hint = reader.get("x-kde-passwordManagerHint");
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->bytes, "secret");
    // Declined (as before the chord): the reader is refused and the text stays unrendered.
    EXPECT_EQ(reader.text(), std::nullopt);
    decline = false;
    EXPECT_EQ(reader.text(), std::optional<std::string>("dictated"));
    // Rendered once: a later reader is not asked about.
    EXPECT_EQ(reader.text(), std::optional<std::string>("dictated"));
    (*owner)->quit();
    owner_thread.join();
    ASSERT_EQ(asked.size(), 2u);
    for (const auto& m : asked) {
        EXPECT_EQ(m.reader_window, reader.window());
        EXPECT_EQ(m.reader_pid, static_cast<uint32_t>(::getpid()));
    }
}

TEST_F(XDelivery, ALargeTextGoesOutInPiecesAndAnotherOwnersTextIsReadWithItsFormats) {
    platform::lnx::LinuxClipboard cb;
    std::string large(1 << 20, 'x');
    large += "é end";
    ASSERT_TRUE(cb.open());
    ASSERT_TRUE(cb.set_text(large, false));
    cb.close();
    Reader reader;
    EXPECT_EQ(reader.text(), std::optional<std::string>(large));

    uint32_t before = cb.sequence_number();
    OtherClient other;
    ASSERT_TRUE(other.ok());
    other.own("theirs ✓");
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (cb.sequence_number() == before && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(cb.sequence_number(), before);
    ASSERT_TRUE(cb.open());
    auto text = cb.text();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, std::optional<std::string>("theirs ✓"));
    auto formats = cb.formats();
    ASSERT_TRUE(formats);
    EXPECT_EQ(*formats, std::vector<uint32_t>{platform::CF_UNICODETEXT});
    cb.close();
}

TEST_F(XDelivery, AnOwnerThatNeverAnswersHoldsTheClipboardLikeAHungProgram) {
    OtherClient other;
    ASSERT_TRUE(other.ok());
    other.own("stuck", OtherClient::Answers::Never);
    platform::lnx::LinuxClipboard cb;
    (void)cb.sequence_number();
    auto opened = cb.open();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, "busy");
    // Known hung: the next attempt fails at once rather than waiting again.
    auto start = Clock::now();
    EXPECT_FALSE(cb.open());
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
}

TEST_F(XDelivery, ALateAnswerToAListingThatWasGivenUpIsNotTakenForTheNextOne) {
    OtherClient other;
    ASSERT_TRUE(other.ok());
    other.own("copied", OtherClient::Answers::FirstListLate, {"image/png"});
    platform::lnx::LinuxClipboard cb;
    uint32_t before = cb.sequence_number();
    ASSERT_FALSE(cb.open());  // the owner is stuck: its listing times out

    // It recovers and copies again; its answer to the old listing arrives
    // while the new one is waited for.
    other.take();
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (cb.sequence_number() == before && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto opened = cb.open();
    ASSERT_TRUE(opened) << opened.error().code;
    auto formats = cb.formats();
    cb.close();
    ASSERT_TRUE(formats);
    std::vector<uint32_t> got = *formats;
    std::ranges::sort(got);
    EXPECT_EQ(got, (std::vector<uint32_t>{8, platform::CF_UNICODETEXT}));
}

TEST_F(XDelivery, AnotherOwnersTargetsTellWhatASaveWouldLose) {
    struct Case {
        std::vector<std::string> extra;
        std::vector<uint32_t> want;  // beside text; 0 stands for "a registered id"
    };
    const Case cases[] = {
        {{}, {}},
        {{"image/png"}, {8}},
        {{"text/uri-list"}, {15}},
        {{"x-special/gnome-copied-files", "image/jpeg"}, {8, 15}},
        {{"text/html", "TIMESTAMP", "MULTIPLE"}, {0}},
    };
    for (const auto& c : cases) {
        OtherClient other;
        ASSERT_TRUE(other.ok());
        other.own("copied", OtherClient::Answers::Each, c.extra);
        platform::lnx::LinuxClipboard cb;
        auto opened = cb.open();
        ASSERT_TRUE(opened) << opened.error().code;
        auto formats = cb.formats();
        cb.close();
        ASSERT_TRUE(formats);
        std::vector<uint32_t> want = c.want;
        want.push_back(platform::CF_UNICODETEXT);
        std::vector<uint32_t> got = *formats;
        for (auto& id : got) id = id >= 0xC000 ? 0 : id;
        std::ranges::sort(got);
        std::ranges::sort(want);
        EXPECT_EQ(got, want) << (c.extra.empty() ? "text alone" : c.extra[0]);
    }
}

// A window manager's share of EWMH: it says it is there, and makes the
// window a _NET_ACTIVE_WINDOW message names the active one.
class FakeWindowManager {
public:
    FakeWindowManager() : dpy_(XOpenDisplay(nullptr)) {
        Window root = DefaultRootWindow(dpy_);
        check_ = XCreateSimpleWindow(dpy_, root, 0, 0, 1, 1, 0, 0, 0);
        Atom supporting = XInternAtom(dpy_, "_NET_SUPPORTING_WM_CHECK", False);
        for (Window w : {root, check_})
            XChangeProperty(dpy_, w, supporting, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&check_), 1);
        XSelectInput(dpy_, root, SubstructureNotifyMask);
        XSync(dpy_, False);
        thread_ = std::thread([this] {
            Atom active = XInternAtom(dpy_, "_NET_ACTIVE_WINDOW", False);
            while (!stop_) {
                auto ev = wait_event(dpy_, std::chrono::milliseconds(20), [&](const XEvent& e) {
                    return e.type == ClientMessage && e.xclient.message_type == active;
                });
                if (!ev) continue;
                Window w = ev->xclient.window;
                source_ = ev->xclient.data.l[0];
                XChangeProperty(dpy_, DefaultRootWindow(dpy_), active, XA_WINDOW, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(&w), 1);
                XFlush(dpy_);
            }
        });
    }
    ~FakeWindowManager() {
        stop_ = true;
        thread_.join();
        XCloseDisplay(dpy_);
    }
    long source() const { return source_; }

private:
    Display* dpy_;
    Window check_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<long> source_{0};
    std::thread thread_;
};

TEST_F(XDelivery, WindowsAnswerThroughEwmhAndComeForwardOnRequest) {
    FakeWindowManager wm;
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    Window root = DefaultRootWindow(dpy);
    Window notes = XCreateSimpleWindow(dpy, root, 0, 0, 100, 100, 0, 0, 0);
    Window hidden = XCreateSimpleWindow(dpy, root, 0, 0, 100, 100, 0, 0, 0);
    Window unmapped = XCreateSimpleWindow(dpy, root, 0, 0, 100, 100, 0, 0, 0);
    Window gone = XCreateSimpleWindow(dpy, root, 0, 0, 100, 100, 0, 0, 0);
    char name[] = "notes", cls[] = "Notes";
    XClassHint hint{name, cls};
    XSetClassHint(dpy, notes, &hint);
    XMapWindow(dpy, notes);
    Atom hidden_state = XInternAtom(dpy, "_NET_WM_STATE_HIDDEN", False);
    XChangeProperty(dpy, hidden, XInternAtom(dpy, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&hidden_state), 1);
    XDestroyWindow(dpy, gone);
    XSync(dpy, False);

    platform::lnx::LinuxDesktop desktop;
    EXPECT_EQ(desktop.foreground_window(), 0u);
    ASSERT_TRUE(desktop.bring_to_front(notes));
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (desktop.foreground_window() != notes && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(desktop.foreground_window(), notes);
    EXPECT_EQ(wm.source(), 2);
    EXPECT_EQ(desktop.root_ancestor(notes), notes);

    EXPECT_EQ(desktop.process_id(notes), static_cast<uint32_t>(::getpid()));
    EXPECT_EQ(desktop.class_name(notes), std::string("Notes"));
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self);
    ASSERT_GT(n, 0);
    EXPECT_EQ(desktop.image_path(static_cast<uint32_t>(::getpid())), std::string(self, static_cast<std::size_t>(n)));

    struct Row {
        Window window;
        bool exists, visible, minimised;
    };
    for (const Row& row : {Row{notes, true, true, false}, Row{hidden, true, true, true}, Row{unmapped, true, false, false},
                           Row{gone, false, false, false}}) {
        EXPECT_EQ(desktop.window_exists(row.window), row.exists) << row.window;
        EXPECT_EQ(desktop.window_visible(row.window), row.visible) << row.window;
        EXPECT_EQ(desktop.window_minimised(row.window), row.minimised) << row.window;
    }
    auto pid = desktop.process_id(gone);
    ASSERT_FALSE(pid);
    EXPECT_EQ(pid.error().code, platform::DESKTOP_INVALID_WINDOW);
    EXPECT_FALSE(desktop.bring_to_front(gone));
    XCloseDisplay(dpy);
}

// A clipboard manager: owns CLIPBOARD_MANAGER and, asked to SAVE_TARGETS,
// takes the clipboard's text before it answers: with one conversion, or as
// desktop managers do, with TARGETS and then one MULTIPLE for several targets.
class FakeClipboardManager {
public:
    explicit FakeClipboardManager(bool multiple) : dpy_(XOpenDisplay(nullptr)), multiple_(multiple) {
        win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(dpy_, XInternAtom(dpy_, "CLIPBOARD_MANAGER", False), win_, CurrentTime);
        XSync(dpy_, False);
        thread_ = std::thread([this] {
            Atom save = XInternAtom(dpy_, "SAVE_TARGETS", False);
            while (!stop_) {
                auto ev = wait_event(dpy_, std::chrono::milliseconds(20), [](const XEvent& e) { return e.type == SelectionRequest; });
                if (!ev || ev->xselectionrequest.target != save) continue;
                XSelectionRequestEvent r = ev->xselectionrequest;
                auto got = multiple_ ? take_with_multiple() : take_text();
                {
                    std::lock_guard lock(mu_);
                    saved_ = got;
                }
                XChangeProperty(dpy_, r.requestor, r.property, XInternAtom(dpy_, "NULL", False), 32, PropModeReplace, nullptr, 0);
                notify(dpy_, r, r.property);
            }
        });
    }
    ~FakeClipboardManager() {
        stop_ = true;
        thread_.join();
        XCloseDisplay(dpy_);
    }
    std::optional<std::string> saved() {
        std::lock_guard lock(mu_);
        return saved_;
    }
    // Of the MULTIPLE: the targets whose answer was refused.
    std::vector<std::string> refused() {
        std::lock_guard lock(mu_);
        return refused_;
    }

private:
    std::optional<std::string> take_text() {
        auto got = convert(dpy_, win_, "UTF8_STRING");
        return got ? std::optional<std::string>(got->bytes) : std::nullopt;
    }
    std::optional<std::string> take_with_multiple() {
        auto listed = convert(dpy_, win_, "TARGETS");
        if (!listed) return std::nullopt;
        const char* names[] = {"UTF8_STRING", "TARGETS", "image/png", "MULTIPLE"};
        std::vector<Atom> pairs;
        for (int i = 0; i < 4; ++i) {
            pairs.push_back(XInternAtom(dpy_, names[i], False));
            pairs.push_back(XInternAtom(dpy_, ("TEST_PART_" + std::to_string(i)).c_str(), False));
        }
        Atom request = XInternAtom(dpy_, "TEST_MULTIPLE", False);
        XChangeProperty(dpy_, win_, request, XInternAtom(dpy_, "ATOM_PAIR", False), 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
        XConvertSelection(dpy_, XInternAtom(dpy_, "CLIPBOARD", False), XInternAtom(dpy_, "MULTIPLE", False), request,
                          win_, CurrentTime);
        XFlush(dpy_);
        auto note = wait_event(dpy_, std::chrono::seconds(10),
                               [&](const XEvent& e) { return e.type == SelectionNotify && e.xselection.requestor == win_; });
        if (!note || note->xselection.property != request) return std::nullopt;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(dpy_, win_, request, 0, 64, True, AnyPropertyType, &type, &format, &count, &after, &data);
        std::vector<unsigned long> answered(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
        if (data) XFree(data);
        std::optional<std::string> text;
        for (std::size_t i = 0; i + 1 < answered.size(); i += 2) {
            if (answered[i + 1] == None) {
                std::lock_guard lock(mu_);
                refused_.push_back(names[i / 2]);
                continue;
            }
            if (i != 0) continue;
            unsigned char* bytes = nullptr;
            XGetWindowProperty(dpy_, win_, static_cast<Atom>(answered[1]), 0, 1 << 16, True, AnyPropertyType, &type, &format,
                               &count, &after, &bytes);
            if (bytes) text = std::string(reinterpret_cast<char*>(bytes), count);
            if (bytes) XFree(bytes);
        }
        return text;
    }

    Display* dpy_;
    bool multiple_;
    Window win_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::optional<std::string> saved_;
    std::vector<std::string> refused_;
    std::thread thread_;
};

TEST_F(XDelivery, TextOwnedAtExitIsHandedToTheClipboardManager) {
    for (bool multiple : {false, true}) {
        FakeClipboardManager manager(multiple);
        {
            platform::lnx::LinuxClipboard cb;
            ASSERT_TRUE(cb.open());
            ASSERT_TRUE(cb.set_text("keep me", false));
            cb.close();
        }
        EXPECT_EQ(manager.saved(), std::optional<std::string>("keep me")) << (multiple ? "with MULTIPLE" : "directly");
        if (multiple) {
            EXPECT_EQ(manager.refused(), (std::vector<std::string>{"image/png", "MULTIPLE"}));
        }
    }
}

// A Chinese sentence can hold more distinct characters than the keymap has
// spare codes: the codes are lent again, oldest first, and every character
// still arrives as itself.
TEST_F(XDelivery, MoreDistinctCharactersThanSpareCodesAreAllTyped) {
    start_entry();
    const int spare = empty_key_codes();
    std::string text;
    for (int i = 0; i < spare + 40; ++i) utf8::append(text, U'\u4e00' + i);
    LinuxApp t;
    EXPECT_EQ(inject::type_text(*t.app, text, [] { return true; }, true), inject::SendOutcome{});
    EXPECT_TRUE(wait_entry_text(text)) << "the entry holds \"" << entry_text() << "\"";
}

}  // namespace
}  // namespace zelmapp::delivery_testing

#endif
