// The whole program on a private X server and a private PulseAudio server,
// with a generated model that speaks: dictations started and ended with the
// real shortcut, heard through the real microphone, arrive in the program's
// own windows: the tour's Try it box, the History search field and a
// ZelmPad note. The tour's success line shows only once the words are in its
// box. And keys held while a dictation is typed into another program lose
// nothing silently: the History row and the failure card say what was not
// typed. Pictures go to ZELMAPP_SHOTS_DIR (default /tmp/own-windows-shots).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "app/lib.h"
#include "delivery/state.h"
#include "shell/app.h"
#include "dictation/machine.h"
#include "entry_window.h"
#include "main_window_drive.h"
#include "pulse_server.h"
#include "run_program.h"
#include "test_support.h"
#include "xtest_keys.h"

namespace zelmapp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* WORDS = "zelm types these words";

bool wait_until(const std::function<bool()>& done, Clock::duration bound) {
    const auto deadline = Clock::now() + bound;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The dictation shortcut pressed and let go on the X server's keyboard, as
// the user's hands do, the keys held down for `hold`: the letter let go first,
// or with `letter_last` 400 ms after the modifiers.
bool press_shortcut(const std::string& display, std::chrono::milliseconds hold = 60ms, bool letter_last = false) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) return false;
    const KeyCode keys[] = {XKeysymToKeycode(dpy, XK_Control_L), XKeysymToKeycode(dpy, XK_Shift_L),
                            XKeysymToKeycode(dpy, XK_u)};
    for (KeyCode k : keys) XTestFakeKeyEvent(dpy, k, True, CurrentTime);
    XSync(dpy, False);
    std::this_thread::sleep_for(hold);
    if (letter_last) {
        XTestFakeKeyEvent(dpy, keys[0], False, CurrentTime);
        XTestFakeKeyEvent(dpy, keys[1], False, CurrentTime);
        XSync(dpy, False);
        std::this_thread::sleep_for(400ms);
        XTestFakeKeyEvent(dpy, keys[2], False, CurrentTime);
    } else {
        for (int i = 2; i >= 0; --i) XTestFakeKeyEvent(dpy, keys[i], False, CurrentTime);
    }
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return true;
}

// Whether some client holds a grab of the dictation shortcut on the root
// window: a second grab of the same keys fails with BadAccess. Said when a
// press started nothing, to tell a grab that was lost from a press that went
// astray.
std::string shortcut_grab(const std::string& display) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) return "the display could not be opened to look";
    static bool refused = false;
    refused = false;
    auto* previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
        if (e->error_code == BadAccess) refused = true;
        return 0;
    });
    const KeyCode u = XKeysymToKeycode(dpy, XK_u);
    const Window root = DefaultRootWindow(dpy);
    XGrabKey(dpy, u, ControlMask | ShiftMask, root, False, GrabModeAsync, GrabModeAsync);
    XSync(dpy, False);
    if (!refused) XUngrabKey(dpy, u, ControlMask | ShiftMask, root);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    const int keyboard = XGrabKeyboard(dpy, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (keyboard == GrabSuccess) XUngrabKeyboard(dpy, CurrentTime);
    XSync(dpy, False);
    XSetErrorHandler(previous);
    XCloseDisplay(dpy);
    char focus_text[32];
    std::snprintf(focus_text, sizeof focus_text, "0x%lx", focus);
    return std::string(refused ? "the shortcut's grab is held" : "nobody holds the shortcut's grab") +
           ", the keyboard " + (keyboard == AlreadyGrabbed ? "is grabbed by a client" : "is not grabbed") + ", focus " +
           focus_text;
}

// One dictation: the shortcut, the speech played into the microphone, the
// shortcut again (keep-listening is on, its keys held for `stop_hold`), and
// the program back at rest. Empty when it went through; else what went wrong.
std::string dictate(App& app, test_support::PrivatePulseServer& pulse, const fs::path& wav, const std::string& display,
                    std::chrono::milliseconds stop_hold = 60ms, bool letter_last = false) {
    if (!press_shortcut(display)) return "the shortcut could not be pressed";
    if (!wait_until([&] { return machine::current_state(app) == AppState::Listening; }, 20s))
        return "the shortcut started no dictation (" + shortcut_grab(display) + ")";
    if (!pulse.play(wav)) return "the speech could not be played";
    std::this_thread::sleep_for(2500ms);
    if (machine::current_state(app) == AppState::Listening && !press_shortcut(display, stop_hold, letter_last))
        return "the shortcut could not be pressed to end it";
    if (!wait_until([&] { return machine::current_state(app) == AppState::Idle; }, 240s)) return "the dictation never ended";
    return {};
}

[[maybe_unused]] const bool plays_entry = test_support::play_entry_window_if_asked();

// A private data folder whose settings choose a model that says `words` and
// hold the members of `over`; its root (the home and XDG folders) in `root`.
fs::path program_folder(const std::string& stem, const std::vector<std::string>& words, const std::string& over, fs::path& root) {
    const fs::path data = test_support::private_data_folder(stem);
    if (data.empty()) return {};
    root = data.parent_path().parent_path();
    test_support::use_private_runtime_folder(root / "run");
    fs::create_directories(data / "models");
    std::vector<std::string> make = {ZELMAPP_MAKE_TEST_MODEL, (data / "models" / "test-model.bin").string(), "speaking"};
    make.insert(make.end(), words.begin(), words.end());
    if (test_support::run_program(make) != 0) return {};
    auto settings = nlohmann::ordered_json::parse(over);
    settings["model"] = "test-model.bin";
    test_support::write_current_settings(data, settings.dump());
    return data;
}

fs::path speech_wav() {
    const char* source = std::getenv("ZELMAPP_SOURCE_DIR");
    return fs::path(source ? source : ".") / "tests/audio/fixtures/vad_mix_16k.wav";
}

// What a test drives of the running program.
struct Running {
    App& app;
    test_support::WebViewProbe& probe;
    platform::lnx::LinuxFramework& fw;
    const std::string& display;
    test_support::PrivatePulseServer& pulse;
};

// The whole program on a private X server and sound server, over a private
// data folder whose model says `words` and whose settings hold `over`:
// `body` runs once the main page is in and the model is loaded.
void run_program(const std::string& stem, const std::vector<std::string>& words, const std::string& over,
                 const std::function<void(Running&)>& body) {
    test_support::PrivateXServer x("1280x860x24");
    ASSERT_TRUE(x.running()) << x.error();
    test_support::use_private_display(x);
    test_support::PrivatePulseServer pulse;  // also points HOME and XDG_RUNTIME_DIR at its folder
    ASSERT_TRUE(pulse.running()) << pulse.error();
    fs::path root;
    const fs::path data = program_folder(stem, words, over, root);
    ASSERT_FALSE(data.empty());
    auto* desktop = new platform::lnx::LinuxPlatform();  // outlives the core's late threads
    test_support::WebViewProbe probe(desktop->framework());
    auto& fw = desktop->framework();
    lib::StartupTrace trace;
    auto drive = [&] {
        ASSERT_TRUE(test_support::wait_for_main_page(probe, fw));
        ASSERT_NE(trace.app, nullptr);
        App& app = *trace.app;
        ASSERT_TRUE(wait_until([&] { return machine::model_loaded(app); }, 120s)) << "the speaking model never loaded";
        Running running{app, probe, fw, x.name(), pulse};
        body(running);
    };
    EXPECT_EQ(test_support::run_with_driver(*desktop, drive, &trace), 0);
    // The clipboard's owner outlives the program's end, as it must for a
    // restored clipboard; it goes before the X server does.
    desktop->clipboard().shut_down();
    std::error_code ec;
    fs::remove_all(root, ec);
}

TEST(OwnWindowsProgram, DictationsIntoTheToursBoxTheHistorySearchAndANoteArrive) {
    const fs::path wav = speech_wav();
    const fs::path shots = test_support::shots_folder("/tmp/own-windows-shots");
    // A first run (the tour shows) with the speaking model chosen.
    run_program("zelm-own-windows", {"zelm", "types", "these", "words"}, R"({"onboarding_seen": false})", [&](Running& r) {
        App& app = r.app;
        auto& probe = r.probe;
        auto& fw = r.fw;
        auto& pulse = r.pulse;
        probe.on_main([&] {
            (void)fw.show_window("main");
            (void)fw.focus_window("main");
        });

        // The tour, on its Try it step, with the box focused.
        ASSERT_EQ(probe.wait_for("main", "return document.getElementById('onboarding').hidden;", "false", 20s), "false");
        for (int step = 0; step < 3; ++step)
            probe.js("main", "document.querySelector('.onboarding-step[data-step=\"" + std::to_string(step) +
                                 "\"] [data-tour=\"next\"]').click(); return 1;");
        ASSERT_EQ(probe.wait_for("main", "return document.querySelector('.onboarding-step[data-step=\"3\"]').hidden;", "false"),
                  "false");
        // What the box held the moment the success line came up.
        probe.js("main",
                 "const ok = document.getElementById('onboarding-success'), box = document.getElementById('onboarding-sandbox');"
                 "window.boxAtSuccess = null;"
                 "new MutationObserver(() => { if (!ok.hidden && window.boxAtSuccess === null) window.boxAtSuccess = box.value; })"
                 ".observe(ok, { attributes: true });"
                 "box.focus(); return 1;");
        ASSERT_EQ(probe.wait_for("main", "return document.activeElement.id;", "\"onboarding-sandbox\""), "\"onboarding-sandbox\"");
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(dictate(app, pulse, wav, r.display), "");
        const std::string box = probe.wait_for(
            "main", "return document.getElementById('onboarding-sandbox').value.includes('" + std::string(WORDS) + "');", "true",
            20s);
        const std::string success =
            probe.wait_for("main", "return document.getElementById('onboarding-success').hidden;", "false", 10s);
        const std::string at_success = probe.js("main", "return window.boxAtSuccess;");
        std::printf("tour: the box holds %s; the success line %s; the box held %s when it came\n",
                    probe.js("main", "return document.getElementById('onboarding-sandbox').value;").c_str(),
                    success == "false" ? "shows" : "never showed", at_success.c_str());
        EXPECT_EQ(box, "true");
        EXPECT_EQ(success, "false");
        EXPECT_NE(at_success.find(WORDS), std::string::npos) << "the success line came before the words";
        EXPECT_EQ(probe.js("main", "return document.getElementById('onboarding-try-hint').hidden;"), "true");
        EXPECT_TRUE(probe.save_png("main", (shots / "tour-try-it-linux.png").string()));
        probe.js("main", "document.querySelector('.onboarding-step[data-step=\"3\"] [data-tour=\"done\"]').click(); return 1;");
        ASSERT_EQ(probe.wait_for("main", "return document.getElementById('onboarding').hidden;", "true"), "true");

        // The History search field.
        probe.js("main", "document.querySelector('.sidebar-link[data-target-tab=\"history\"]').click(); return 1;");
        ASSERT_EQ(probe.wait_for("main", "return document.querySelectorAll('#history-list .history-item').length > 0;", "true"),
                  "true");
        probe.js("main", "document.getElementById('history-search').focus(); return 1;");
        ASSERT_EQ(probe.wait_for("main", "return document.activeElement.id;", "\"history-search\""), "\"history-search\"");
        std::this_thread::sleep_for(500ms);
        // The stop chord still held when the text is ready: while its keys
        // are down the shortcut's grab has the keyboard, and the window and
        // the page say they lost the focus until the keys go up.
        EXPECT_EQ(dictate(app, pulse, wav, r.display, 900ms), "");
        const std::string search = probe.wait_for(
            "main", "return document.getElementById('history-search').value.includes('" + std::string(WORDS) + "');", "true",
            20s);
        std::printf("history search: the field holds %s\n",
                    probe.js("main", "return document.getElementById('history-search').value;").c_str());
        EXPECT_EQ(search, "true");
        EXPECT_TRUE(probe.save_png("main", (shots / "history-search-linux.png").string()));

        // A ZelmPad note.
        probe.on_main([&] {
            (void)fw.show_window("notes");
            (void)fw.focus_window("notes");
        });
        ASSERT_TRUE(probe.wait_loaded("notes"));
        probe.js("notes",
                 "const body = document.getElementById('zelmpad-body');"
                 "if (document.getElementById('zelmpad-editor').hidden) document.getElementById('zelmpad-new').click();"
                 "return 1;");
        ASSERT_EQ(probe.wait_for("notes", "return document.getElementById('zelmpad-editor').hidden;", "false"), "false");
        probe.js("notes", "document.getElementById('zelmpad-body').focus(); return 1;");
        ASSERT_EQ(probe.wait_for("notes", "return document.activeElement.id;", "\"zelmpad-body\""), "\"zelmpad-body\"");
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(dictate(app, pulse, wav, r.display), "");
        const std::string note = probe.wait_for(
            "notes", "return document.getElementById('zelmpad-body').value.includes('" + std::string(WORDS) + "');", "true", 20s);
        std::printf("note: the body holds %s\n", probe.js("notes", "return document.getElementById('zelmpad-body').value;").c_str());
        EXPECT_EQ(note, "true");
        EXPECT_TRUE(probe.save_png("notes", (shots / "note-linux.png").string()));
    });
}

// The stop chord still held when the text is ready, as a short dictation and
// a fast model make it: while the shortcut's key is down its grab takes every
// key event, the program's own too, and then the modifiers make a paste
// another chord. The text waits for the keys to go up and arrives whole,
// pasted or typed, whichever key is let go last.
TEST(OwnWindowsProgram, TextReadyWhileTheStopChordIsHeldArrivesOnceItIsLetGo) {
    struct Case {
        const char* name;
        InjectMethod method;
        bool letter_last;
    };
    const Case cases[] = {
        {"pasted, the letter let go first", InjectMethod::Paste, false},
        {"pasted, the letter let go last", InjectMethod::Paste, true},
        {"typed, the letter let go last", InjectMethod::Type, true},
    };
    run_program("zelm-held-stop", {"zelm", "types", "these", "words"}, "{}", [&](Running& r) {
        App& app = r.app;
        auto& probe = r.probe;
        auto& fw = r.fw;
        auto& pulse = r.pulse;
        probe.on_main([&] { (void)fw.hide_window("main"); });
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            {
                auto& inject = app.get<InjectSettings>();
                std::lock_guard lock(inject.method_mu);
                inject.method = c.method;
            }
            test_support::EntryWindow entry;
            ASSERT_TRUE(entry.start()) << "the entry never got the focus";
            std::this_thread::sleep_for(300ms);
            EXPECT_EQ(dictate(app, pulse, speech_wav(), r.display, 1500ms, c.letter_last), "");
            const bool arrived = entry.wait_text(std::string(WORDS) + " ", 20s);
            std::printf("case: %s — the entry holds \"%s\"\n", c.name, entry.text().c_str());
            EXPECT_TRUE(arrived) << entry.text();
            probe.on_main([&] { (void)fw.hide_window("failure"); });
        }
    });
}

// The user holds Ctrl+Shift while a dictation of 40 characters is typed into
// another program: pressed once the 10th character is in its entry, let go
// once the 25th is (or after the time each case gives). Either the entry
// holds the whole text, or the History row and the failure card say how much
// went out, and the entry holds exactly that much.
TEST(OwnWindowsProgram, KeysHeldWhileADictationIsTypedAreToldNeverLostSilently) {
    // 39 characters and the trailing space.
    const std::vector<std::string> words = {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog"};
    struct Case {
        const char* name;
        std::chrono::milliseconds longest_hold;
    };
    const Case cases[] = {{"let go within a second", 1000ms}, {"held for three seconds", 3000ms}};
    run_program("zelm-held-keys", words, R"({"inject_mode": "type"})", [&](Running& r) {
        App& app = r.app;
        auto& probe = r.probe;
        auto& fw = r.fw;
        auto& pulse = r.pulse;
        int rows = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            test_support::EntryWindow entry;
            ASSERT_TRUE(entry.start()) << "the entry never got the focus";
            std::this_thread::sleep_for(300ms);

            Display* hands = XOpenDisplay(r.display.c_str());
            ASSERT_NE(hands, nullptr);
            const KeyCode ctrl = XKeysymToKeycode(hands, XK_Control_L), shift = XKeysymToKeycode(hands, XK_Shift_L);
            ASSERT_TRUE(press_shortcut(r.display));
            ASSERT_TRUE(wait_until([&] { return machine::current_state(app) == AppState::Listening; }, 20s));
            ASSERT_TRUE(pulse.play(speech_wav()));
            std::this_thread::sleep_for(2500ms);
            if (machine::current_state(app) == AppState::Listening) { ASSERT_TRUE(press_shortcut(r.display)); }
            // The transcription comes first, which a starved machine stretches to minutes; the
            // bound only tells a hang from that. The entry's reports can trail the program's return to rest,
            // by more than 5 s on a starved machine: the next bound only tells a lost text from a late one.
            (void)entry.wait([&] { return entry.text().size() >= 10 || machine::current_state(app) == AppState::Idle; },
                             240s);
            const bool reached = entry.wait([&] { return entry.text().size() >= 10; }, 60s);
            XTestFakeKeyEvent(hands, ctrl, True, CurrentTime);
            XTestFakeKeyEvent(hands, shift, True, CurrentTime);
            XSync(hands, False);
            const std::size_t at_press = entry.text().size();
            (void)entry.wait([&] { return entry.text().size() >= 25; }, c.longest_hold);
            XTestFakeKeyEvent(hands, shift, False, CurrentTime);
            XTestFakeKeyEvent(hands, ctrl, False, CurrentTime);
            XSync(hands, False);
            const std::size_t at_release = entry.text().size();
            XCloseDisplay(hands);
            EXPECT_TRUE(wait_until([&] { return machine::current_state(app) == AppState::Idle; }, 240s));
            // The entry's reports are read while it is waited on.
            (void)entry.wait([] { return false; }, 1500ms);
            const std::string got = entry.text();

            // The row as History shows it (the newest comes first), and the card, if one came up.
            ++rows;
            probe.on_main([&] { (void)fw.show_window("main"); });
            probe.js("main", "document.querySelector('.sidebar-link[data-target-tab=\"history\"]').click(); return 1;");
            (void)probe.wait_for("main", "return document.querySelectorAll('#history-list .history-item').length;",
                                 std::to_string(rows));
            const std::string row = probe.js("main",
                                             "const row = document.querySelector('#history-list .history-item');"
                                             "const tag = row.querySelector('.history-outcome-tag');"
                                             "return tag === null ? 'no outcome' : tag.textContent + ': ' + tag.title;");
            const bool card_shown = probe.on_main([&] { return fw.window_visible("failure").value_or(false); });
            const std::string card =
                card_shown ? probe.js("failure", "return document.getElementById('card').innerText;") : std::string("\"\"");
            std::printf("case: %s — keys pressed at character %zu, let go at %zu; the entry holds %zu characters: \"%s\"\n"
                        "  the row: %s\n  the card: %s\n",
                        c.name, at_press, at_release, got.size(), got.c_str(), row.c_str(), card.c_str());
            EXPECT_TRUE(reached);
            EXPECT_GE(got.size(), 10u);
            const std::string whole = "the quick brown fox jumps over lazy dog ";
            if (got == whole) {
                EXPECT_EQ(row, "\"no outcome\"") << "a delivery in full has no outcome to tell";
            } else {
                // What went out is the text's beginning, and both the row and the card say how much that was:
                // the characters typed with no key held. A keystroke sent as the keys came down may have
                // gone out too; it is not counted as typed, so Copy the text offers it again.
                EXPECT_EQ(whole.rfind(got, 0), 0u) << got;
                std::size_t typed = 0;
                const auto at = card.find("The first ");
                if (at != std::string::npos) typed = std::stoul(card.substr(at + 10));
                EXPECT_TRUE(card_shown) << "no failure card";
                EXPECT_TRUE(got.size() == typed || got.size() == typed + 1) << typed << " said typed, " << got.size() << " arrived";
                const std::string count = "stopped after " + std::to_string(typed) + " character";
                EXPECT_NE(row.find(count), std::string::npos) << "the row does not say how much was typed";
            }
            if (card_shown) {
                EXPECT_TRUE(probe.save_png("failure", (test_support::shots_folder("/tmp/own-windows-shots") /
                                                       (std::string("held-keys-card-") + std::to_string(rows) + "-linux.png"))
                                                          .string()));
                probe.on_main([&] { (void)fw.hide_window("failure"); });
            }
            probe.on_main([&] { (void)fw.hide_window("main"); });
        }
    });
}

}  // namespace
}  // namespace zelmapp
