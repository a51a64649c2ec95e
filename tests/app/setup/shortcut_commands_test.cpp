// set_shortcut, set_open_window_shortcut and get_open_window_shortcut_active
// as a page meets them, through the dispatcher.
#include <set>

#include <gtest/gtest.h>

#include "platform/sim/files.h"
#include "shortcut_support.h"

namespace zelmapp::shortcut_testing {
namespace {

using diag::Level;
using platform::Reply;
using platform::sim::FileOp;
using pill::ShortcutStatus;
using nlohmann::json;

// A save shows up as one rename over settings.json, so counting those renames counts the saves.
// Tests compare with a count taken after start, which leaves out whatever startup wrote.
std::size_t settings_saves(ShortcutApp& a) { return a.t.sim.files().count(FileOp::RenameOver, "settings.json"); }

Reply set_shortcut(ShortcutApp& a, const std::string& combo) { return a.send("set_shortcut", {{"combo", combo}}); }

// Uses EXPECT because the fatal ASSERT macros cannot be used in a function that returns a value. A
// plain string comes back without its JSON quotes, and an object comes back as raw JSON.
std::string rejection(const Reply& reply) {
    EXPECT_EQ(reply.kind, Reply::Kind::Rejection) << reply.json;
    auto value = json::parse(reply.json);
    return value.is_string() ? value.get<std::string>() : reply.json;
}

// Follows one accepted change through each place it must reach: the system, the configured and the
// registered chord, the settings file, the pill and the log.
TEST(SetShortcut, RegistersTheNewChordSavesItAndTellsThePill) {
    ShortcutApp a;
    a.start("CmdOrCtrl+Shift+U");
    const auto saves = settings_saves(a);
    Reply reply = set_shortcut(a, "Alt+F5");
    ASSERT_EQ(reply.kind, Reply::Kind::Success) << reply.json;
    EXPECT_EQ(reply.json, "null");
    // Comparing the whole set also proves that the old chord was released.
    EXPECT_EQ(a.fw().registered_shortcuts(), std::set{chord("Alt+F5")});
    EXPECT_EQ(a.configured(), "Alt+F5");
    EXPECT_EQ(a.registered(), "Alt+F5");
    EXPECT_EQ(settings_saves(a), saves + 1);
    EXPECT_EQ(a.saved_settings()["shortcut"], "Alt+F5");
    EXPECT_EQ(a.seams.last_status(), ShortcutStatus::available({"Alt", "F5"}));
    EXPECT_TRUE(a.log.has(Level::Info, "global shortcut changed: 'CmdOrCtrl+Shift+U' → 'Alt+F5'"));

    // No modifier is needed when the system takes the key.
    EXPECT_EQ(set_shortcut(a, "F9").json, "null");
    EXPECT_EQ(a.fw().registered_shortcuts(), std::set{chord("F9")});
}

// The shortcut to doing nothing depends on identical text. Another spelling of the same keys still
// counts as a change, because the saved text has to become what the user entered.
TEST(SetShortcut, TheSameTextChangesNothingButAnotherSpellingGoesThrough) {
    ShortcutApp a;
    a.start("CmdOrCtrl+Shift+U");
    // Baselines for saves, system calls and log lines; the unchanged chord may not move any of the
    // three.
    const auto saves = settings_saves(a);
    const auto calls = a.fw().shortcut_calls();
    const auto lines = a.log.lines().size();
    EXPECT_EQ(set_shortcut(a, "CmdOrCtrl+Shift+U").json, "null");
    EXPECT_EQ(a.fw().shortcut_calls(), calls);
    EXPECT_EQ(settings_saves(a), saves);
    EXPECT_EQ(a.log.lines().size(), lines);

    EXPECT_EQ(set_shortcut(a, "shift+cmdorctrl+u").json, "null");
    EXPECT_EQ(a.fw().shortcut_calls(), calls + 2);  // released, then registered again
    EXPECT_EQ(a.fw().registered_shortcuts(), std::set{chord("Ctrl+Shift+U")});
    EXPECT_EQ(a.saved_settings()["shortcut"], "shift+cmdorctrl+u");
}

TEST(SetShortcut, RefusesWhatItCannotUseAndChangesNothing) {
    ShortcutApp a;
    a.start("CmdOrCtrl+Shift+U", "Ctrl+Alt+O");
    // Neither a text that does not parse nor a chord already taken by the other shortcut may reach
    // the system, so this count has to stay the same. Releasing the old chord first would put a
    // working shortcut at risk for nothing.
    const auto calls = a.fw().shortcut_calls();
    EXPECT_EQ(rejection(set_shortcut(a, "")), "invalid shortcut '': no keys were given");
    EXPECT_EQ(rejection(set_shortcut(a, "Ctrl+Meta")), "invalid shortcut 'Ctrl+Meta': 'Meta' is not a key name");
    // The conflict is found by comparing parsed chords, so case, order and blanks do not hide it,
    // while the message quotes the text as it was entered.
    EXPECT_EQ(rejection(set_shortcut(a, "alt + ctrl + o")),
              "'alt + ctrl + o' is already the shortcut that opens the ZelmApp window. Pick a different combination, "
              "or clear that one first.");
    EXPECT_EQ(a.fw().shortcut_calls(), calls);
    EXPECT_EQ(a.configured(), "CmdOrCtrl+Shift+U");
}

// The four ways a refused new chord can leave the old one.
TEST(SetShortcut, ARefusedChordKeepsTheOldOneAndSaysWhatIsLeft) {
    // The two flags decide what is registered before the change and what can be restored after it;
    // message and pill are what the user is then told.
    struct Case {
        const char* name;
        std::string saved;
        bool refuse_fallback;
        bool old_taken_meanwhile;
        std::string message;
        ShortcutStatus pill;
    };
    const Case cases[] = {
        {"restored", "Alt+F5", false, false,
         "could not register 'Ctrl+Alt+K': another program holds it. The previous shortcut 'Alt+F5' is still active.",
         ShortcutStatus::available({"Alt", "F5"})},
        {"not restored", "Alt+F5", false, true,
         "could not register 'Ctrl+Alt+K': another program holds it. The previous shortcut 'Alt+F5' also could not be "
         "restored (another program holds it), so the app now has no global shortcut.",
         ShortcutStatus::unavailable()},
        {"none before", "", true, false,
         "could not register 'Ctrl+Alt+K': another program holds it. No previous shortcut is configured, so the app "
         "now has no global shortcut.",
         ShortcutStatus::unavailable()},
        {"old not valid", "Meta+U", true, false,
         "could not register 'Ctrl+Alt+K': another program holds it. The previous shortcut 'Meta+U' is not valid and "
         "could not be restored, so the app now has no global shortcut.",
         ShortcutStatus::unavailable()},
    };
    for (const auto& c : cases) {
        ShortcutApp a;
        // Has to come before start: a saved chord that is empty or invalid makes startup try the
        // fallback, and refusing that too leaves nothing registered.
        if (c.refuse_fallback) a.fw().refuse_shortcut(chord("CmdOrCtrl+Shift+U"));
        a.start(c.saved);
        // Has to come after start: the old chord is registered normally at first, and only the
        // attempt to restore it fails.
        if (c.old_taken_meanwhile) a.fw().refuse_shortcut(chord(c.saved));
        a.fw().refuse_shortcut(chord("Ctrl+Alt+K"));
        const auto saves = settings_saves(a);
        EXPECT_EQ(rejection(set_shortcut(a, "Ctrl+Alt+K")), c.message) << c.name;
        EXPECT_EQ(a.seams.last_status(), c.pill) << c.name;
        EXPECT_TRUE(a.log.has(Level::Warn, "set_shortcut: " + c.message)) << c.name;
        // The configuration keeps the saved chord even where nothing is registered any more, and
        // no save takes place. A failed change must not overwrite what the user chose earlier.
        EXPECT_EQ(a.configured(), c.saved) << c.name;
        EXPECT_EQ(settings_saves(a), saves) << c.name;
        EXPECT_EQ(json::parse(a.send("get_settings").json)["shortcut"], c.saved) << c.name;
        // What the pill shows has to agree with the system: one chord registered if it says
        // available, none otherwise.
        EXPECT_EQ(a.fw().registered_shortcuts().size(), c.pill.registered ? 1u : 0u) << c.name;
    }
}

// A failed release is no reason to refuse the new chord: it is logged as a warning, and the change
// is still registered and saved.
TEST(SetShortcut, AnOldChordThatWillNotLetGoIsLoggedAndTheChangeGoesOn) {
    ShortcutApp a;
    a.start("CmdOrCtrl+Shift+U");
    a.fw().refuse_unregister(chord("CmdOrCtrl+Shift+U"));
    EXPECT_EQ(set_shortcut(a, "Alt+F5").json, "null");
    EXPECT_TRUE(a.log.has(Level::Warn, "set_shortcut: unregister of old 'CmdOrCtrl+Shift+U' failed: the system did not "
                                       "release it"));
    EXPECT_EQ(a.configured(), "Alt+F5");
}

// While the fallback stands in, the saved chord is what the page sees and
// what a change is compared with; the fallback is what is released and restored.
TEST(SetShortcut, WhileTheFallbackStandsIn) {
    ShortcutApp a;
    // Refusing the saved chord before start is what brings in the fallback, CmdOrCtrl+Shift+U,
    // while Alt+F5 stays the configured one.
    a.fw().refuse_shortcut(chord("Alt+F5"));
    a.start("Alt+F5");
    const auto calls = a.fw().shortcut_calls();
    // The request equals the saved text, so it succeeds without a call to the system, even though
    // that chord is not the one in force.
    EXPECT_EQ(set_shortcut(a, "Alt+F5").json, "null");
    EXPECT_EQ(a.fw().shortcut_calls(), calls);

    // Here the chord in force is released and then restored, so the message names the fallback and
    // not the saved Alt+F5, which stays in the file.
    a.fw().refuse_shortcut(chord("Ctrl+Alt+K"));
    EXPECT_EQ(rejection(set_shortcut(a, "Ctrl+Alt+K")),
              "could not register 'Ctrl+Alt+K': another program holds it. The previous shortcut 'CmdOrCtrl+Shift+U' "
              "is still active.");
    EXPECT_EQ(a.fw().registered_shortcuts(), std::set{chord("CmdOrCtrl+Shift+U")});
    EXPECT_EQ(a.saved_settings()["shortcut"], "Alt+F5");

    EXPECT_EQ(set_shortcut(a, "Ctrl+Alt+J").json, "null");
    EXPECT_EQ(a.fw().registered_shortcuts(), std::set{chord("Ctrl+Alt+J")});
    EXPECT_EQ(a.configured(), "Ctrl+Alt+J");
    EXPECT_EQ(a.registered(), "Ctrl+Alt+J");
}

// The parameter is JSON rather than a string so that a test can send null, which asks for the
// shortcut to be unbound.
Reply set_show_window(ShortcutApp& a, const json& combo) { return a.send("set_open_window_shortcut", {{"combo", combo}}); }

// Asks through the command a page would use, so it reports whether the chord is really bound and
// not just whether one is configured.
bool active(ShortcutApp& a) { return a.send("get_open_window_shortcut_active").json == "true"; }

// Walks one app through the whole cycle of unbound, bound, rebound and unbound. The dictation
// chord has to survive every step, which is why it appears in the expected sets.
TEST(SetOpenWindowShortcut, BindsAndUnbinds) {
    ShortcutApp a;
    a.start("CmdOrCtrl+Shift+U");
    const auto saves = settings_saves(a);
    EXPECT_EQ(set_show_window(a, nullptr).json, "null");  // nothing to unbind: nothing saved
    EXPECT_EQ(settings_saves(a), saves);
    EXPECT_FALSE(active(a));

    EXPECT_EQ(set_show_window(a, "Ctrl+Alt+O").json, "null");
    EXPECT_TRUE(active(a));
    EXPECT_EQ(a.saved_settings()["open_window_shortcut"], "Ctrl+Alt+O");
    EXPECT_TRUE(a.log.has(Level::Info, "settings: show-window shortcut is now bound"));
    ASSERT_TRUE(a.fw().press_shortcut(chord("Ctrl+Alt+O")));
    // The handler's work is queued by the key press, so the queue has to be drained before the
    // visit can be counted.
    a.fw().pump_until_idle();
    EXPECT_EQ(a.seams.home_visits, 1);

    // Rebinding releases the old chord.
    EXPECT_EQ(set_show_window(a, "Ctrl+Alt+P").json, "null");
    // The extra parentheses are needed: without them the preprocessor would take the comma inside
    // the braces as the start of another macro argument.
    EXPECT_EQ(a.fw().registered_shortcuts(), (std::set{chord("Ctrl+Shift+U"), chord("Ctrl+Alt+P")}));

    EXPECT_EQ(set_show_window(a, "  ").json, "null");  // white space only unbinds
    EXPECT_EQ(a.fw().registered_shortcuts(), std::set{chord("Ctrl+Shift+U")});
    // Blank text is stored as null, the same as no shortcut, and not as the spaces that were sent.
    EXPECT_TRUE(a.saved_settings()["open_window_shortcut"].is_null());
    EXPECT_TRUE(a.log.has(Level::Info, "settings: show-window shortcut is now unbound"));
    EXPECT_FALSE(active(a));
}

// In all three cases the old chord stays bound, and the reply says so in its "bound" field. The
// third differs from the dictation shortcut, where a chord that cannot be released does not stop
// the change.
TEST(SetOpenWindowShortcut, RefusalsSayWhatStaysBound) {
    struct Case {
        const char* name;
        json combo;
        bool stuck;
        // The plain json type sorts its keys, which would put "bound" before "message"; the
        // ordered type keeps them as written, so the text comparison below also checks their
        // order.
        nlohmann::ordered_json error;  // in the order the page receives the fields
    };
    const Case cases[] = {
        {"not a chord", "Ctrl+Win+O", false,
         {{"message", "That is not a key combination ZelmApp can register."}, {"bound", "Ctrl+Alt+O"}}},
        {"the dictation chord", "shift+ctrl+u", false,
         {{"message", "That is already your dictation shortcut. Pick a different combination."}, {"bound", "Ctrl+Alt+O"}}},
        {"old will not let go", "Ctrl+Alt+P", true,
         {{"message",
           "ZelmApp could not release the current shortcut, so it is still active and nothing was changed. Restarting "
           "ZelmApp will clear it."},
          {"bound", "Ctrl+Alt+O"}}},
    };
    for (const auto& c : cases) {
        ShortcutApp a;
        a.start("CmdOrCtrl+Shift+U", "Ctrl+Alt+O");
        // Set after start, so the old chord is bound first and only its release fails.
        if (c.stuck) a.fw().refuse_unregister(chord("Ctrl+Alt+O"));
        const auto saves = settings_saves(a);
        Reply reply = set_show_window(a, c.combo);
        ASSERT_EQ(reply.kind, Reply::Kind::Rejection) << c.name;
        EXPECT_EQ(reply.json, c.error.dump()) << c.name;
        EXPECT_EQ(settings_saves(a), saves) << c.name;
        EXPECT_TRUE(active(a)) << c.name;
        EXPECT_TRUE(a.log.has(Level::Warn, "set_open_window_shortcut: rejected (nothing bound: false)")) << c.name;
    }
}

// The old chord is released before the new one is tried and, unlike the dictation shortcut, is not
// restored when the new one is refused. The saved setting therefore has to become null, to agree
// with what is bound.
TEST(SetOpenWindowShortcut, AChordTheSystemRefusesLeavesNothingBound) {
    ShortcutApp a;
    a.start("CmdOrCtrl+Shift+U", "Ctrl+Alt+O");
    a.fw().refuse_shortcut(chord("Ctrl+Alt+P"));
    Reply reply = set_show_window(a, "Ctrl+Alt+P");
    ASSERT_EQ(reply.kind, Reply::Kind::Rejection);
    // Both sides are parsed here, so the order of the fields plays no part in this comparison.
    EXPECT_EQ(json::parse(reply.json),
              json({{"message",
                     "Something else is already using that combination, so no show-window shortcut is set. The tray "
                     "icon still opens ZelmApp."},
                    {"bound", nullptr}}));
    EXPECT_TRUE(a.saved_settings()["open_window_shortcut"].is_null());
    EXPECT_EQ(a.fw().registered_shortcuts(), std::set{chord("Ctrl+Shift+U")});
    EXPECT_TRUE(a.log.has(Level::Warn, "set_open_window_shortcut: rejected (nothing bound: true)"));

    // Refused again with nothing bound: nothing to write.
    const auto saves = settings_saves(a);
    ASSERT_EQ(set_show_window(a, "Ctrl+Alt+P").kind, Reply::Kind::Rejection);
    // The first refusal already stored null, so a second one changes nothing and must not write
    // the file again.
    EXPECT_EQ(settings_saves(a), saves);
}

// A chord can be configured and yet not active, when the system refused it at startup. Sending the
// same chord again returns success without another attempt, so the reply alone does not tell the
// page that it works; the active query does.
TEST(SetOpenWindowShortcut, TheConfiguredChordAgainIsNotRetried) {
    ShortcutApp a;
    a.fw().refuse_shortcut(chord("Ctrl+Alt+O"));
    a.start("CmdOrCtrl+Shift+U", "Ctrl+Alt+O");
    EXPECT_FALSE(active(a));
    const auto calls = a.fw().shortcut_calls();
    EXPECT_EQ(set_show_window(a, "Ctrl+Alt+O").json, "null");
    EXPECT_EQ(a.fw().shortcut_calls(), calls);
    EXPECT_FALSE(active(a));
}

// The fallback standing in for the saved dictation chord is the dictation
// shortcut too: binding it would leave the show-window chord dead.
TEST(SetOpenWindowShortcut, TheFallbackInForceCountsAsTheDictationChord) {
    // Two chords are blocked at once: the fallback, which is registered, and the saved Alt+F5,
    // which is not but remains the configured dictation chord.
    ShortcutApp a;
    a.fw().refuse_shortcut(chord("Alt+F5"));
    a.start("Alt+F5");
    EXPECT_EQ(json::parse(set_show_window(a, "CmdOrCtrl+Shift+U").json)["message"],
              "That is already your dictation shortcut. Pick a different combination.");
    EXPECT_EQ(json::parse(set_show_window(a, "Alt+F5").json)["message"],
              "That is already your dictation shortcut. Pick a different combination.");
}

}  // namespace
}  // namespace zelmapp::shortcut_testing
