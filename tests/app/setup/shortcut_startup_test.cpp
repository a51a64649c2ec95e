// The start-up registration of the two shortcuts, and where presses go.
#include <set>

#include <gtest/gtest.h>

#include "settings/open_window_shortcut.h"
#include "shortcut_support.h"

namespace zelmapp::shortcut_testing {
namespace {

using diag::Level;
using pill::ShortcutStatus;

// The keys as the pill receives them, one label each: the fallback is written CmdOrCtrl+Shift+U in
// settings and logs, but its first label here is plain Ctrl.
const std::vector<std::string> CTRL_SHIFT_U = {"Ctrl", "Shift", "U"};

TEST(StartupShortcuts, RegistersTheSavedChords) {
    ShortcutApp a;
    a.start("Alt+F5", "CmdOrCtrl+Shift+Z");
    // The set holds parsed chords, so CmdOrCtrl+Shift+Z from the file equals Ctrl+Shift+Z here.
    // The state objects and the log keep the text as it was saved.
    EXPECT_EQ(a.fw().registered_shortcuts(), (std::set{chord("Alt+F5"), chord("Ctrl+Shift+Z")}));
    EXPECT_EQ(a.registered(), "Alt+F5");
    // Comparing the whole vector also proves that the show-window chord sends no status to the
    // pill.
    EXPECT_EQ(a.seams.statuses, std::vector{ShortcutStatus::available({"Alt", "F5"})});
    EXPECT_TRUE(a.log.has(Level::Info, "registered global shortcut: Alt+F5"));
    EXPECT_TRUE(a.log.has(Level::Info, "registered the show-window shortcut: CmdOrCtrl+Shift+Z"));
    EXPECT_EQ(a.app().get<OpenWindowShortcut>().registered, "CmdOrCtrl+Shift+Z");
    EXPECT_TRUE(settings::get_open_window_shortcut_active(a.app()));
}

// A saved chord the system refuses: the fallback stands in for this run, and
// a later save of any setting still writes the user's chord.
TEST(StartupShortcuts, RefusedSavedChordFallsBackAndTheFileKeepsIt) {
    ShortcutApp a;
    // Refusals have to be in place before start, which registers the chords at once.
    a.fw().refuse_shortcut(chord("Alt+F5"));
    a.start("Alt+F5");
    EXPECT_TRUE(a.log.has(Level::Warn, "could not register saved shortcut 'Alt+F5' — falling back to 'CmdOrCtrl+Shift+U'"));
    EXPECT_TRUE(a.log.has(Level::Info, "registered global shortcut: CmdOrCtrl+Shift+U (fallback)"));
    EXPECT_EQ(a.fw().registered_shortcuts(), std::set{chord("CmdOrCtrl+Shift+U")});
    // The two texts part here: configured is the user's choice and the one to save, registered is
    // the chord that stands in for this run.
    EXPECT_EQ(a.configured(), "Alt+F5");
    EXPECT_EQ(a.registered(), "CmdOrCtrl+Shift+U");
    EXPECT_EQ(a.seams.last_status(), ShortcutStatus::available(CTRL_SHIFT_U));

    // An unrelated change saves every setting.
    EXPECT_EQ(a.send("set_sounds_enabled", {{"enabled", true}}).json, "null");
    // A save that wrote the registered text would put CmdOrCtrl+Shift+U here and lose the user's
    // choice.
    EXPECT_EQ(a.saved_settings()["shortcut"], "Alt+F5");
    EXPECT_EQ(a.saved_settings()["sounds_enabled"], true);
    EXPECT_EQ(nlohmann::json::parse(a.send("get_settings").json)["shortcut"], "Alt+F5");

    // The fallback's presses drive dictation.
    ASSERT_TRUE(a.fw().press_shortcut(chord("Ctrl+Shift+U")));
    a.fw().pump_until_idle();
    EXPECT_EQ(a.triggers(), 1);
}

TEST(StartupShortcuts, UnparsableSavedChordFallsBackAndStaysInTheFile) {
    ShortcutApp a;
    // No refusal is set up: the text itself gives no chord, and this failure takes the same
    // fallback path as a refusal. It cannot go through chord(), which expects its text to parse.
    a.start("Meta+U");
    EXPECT_TRUE(a.log.has(Level::Warn, "could not register saved shortcut 'Meta+U' — falling back to 'CmdOrCtrl+Shift+U'"));
    EXPECT_EQ(a.seams.last_status(), ShortcutStatus::available(CTRL_SHIFT_U));
    EXPECT_EQ(a.saved_settings()["shortcut"], "Meta+U");
    EXPECT_EQ(a.send("set_sounds_enabled", {{"enabled", true}}).json, "null");
    EXPECT_EQ(a.saved_settings()["shortcut"], "Meta+U");
}

TEST(StartupShortcuts, RefusedFallbackAsSavedChordIsNotTriedTwice) {
    ShortcutApp a;
    a.fw().refuse_shortcut(chord("CmdOrCtrl+Shift+U"));
    a.start("CmdOrCtrl+Shift+U");
    // Saved chord and fallback are the same, so a second attempt would only be refused again. No
    // show-window chord is passed, so that adds no call to the count.
    EXPECT_EQ(a.fw().shortcut_calls(), 1u);
    EXPECT_EQ(a.seams.statuses, std::vector{ShortcutStatus::unavailable()});
    EXPECT_TRUE(a.log.has(Level::Warn,
                          "global shortcut unavailable this session: could not register either the saved shortcut "
                          "'CmdOrCtrl+Shift+U' or the default 'CmdOrCtrl+Shift+U' — global trigger is unavailable "
                          "this session"));
    // Nothing is registered, yet the text stays as load set it. A filled registered text is
    // therefore no proof that the system holds the chord.
    EXPECT_EQ(a.registered(), "CmdOrCtrl+Shift+U");
}

TEST(StartupShortcuts, BothRefusedLeavesNoShortcutAndTheSavedChord) {
    ShortcutApp a;
    a.fw().refuse_shortcut(chord("Alt+F5"));
    a.fw().refuse_shortcut(chord("CmdOrCtrl+Shift+U"));
    a.start("Alt+F5");
    EXPECT_TRUE(a.fw().registered_shortcuts().empty());
    EXPECT_EQ(a.seams.last_status(), ShortcutStatus::unavailable());
    EXPECT_TRUE(a.log.contains("could not register either the saved shortcut 'Alt+F5' or the default"));
    EXPECT_EQ(a.configured(), "Alt+F5");
    // The saved text remains, not the fallback's, because the fallback did not register either.
    EXPECT_EQ(a.registered(), "Alt+F5");
}

TEST(StartupShortcuts, ShowWindowChordThatCannotBeUsedIsOffButKept) {
    struct Case {
        const char* name;
        std::string saved;
        bool refuse;
        std::string warning;
    };
    // The rows fail at three different points: parsing the text, the system's refusal, and a clash
    // with the dictation chord. The last one relies on dictation being registered first.
    const Case cases[] = {
        {"invalid", "Ctrl+Win+O", false,
         "saved show-window shortcut is not valid (invalid shortcut 'Ctrl+Win+O': 'Win' is not a key name); ignoring it"},
        {"refused", "Ctrl+Alt+O", true,
         "could not register the optional show-window shortcut 'Ctrl+Alt+O' (another program holds it) — the tray "
         "icon still opens ZelmApp"},
        // The same keys as the dictation chord: the second registration is refused.
        {"same as dictation", "ctrl+shift+u", false,
         "could not register the optional show-window shortcut 'ctrl+shift+u' (it is already registered) — the tray "
         "icon still opens ZelmApp"},
    };
    for (const auto& c : cases) {
        ShortcutApp a;
        // Only the refused row is turned into a chord here; the invalid text would fail the
        // expectation inside chord().
        if (c.refuse) a.fw().refuse_shortcut(chord(c.saved));
        // The old value makes the nullopt check below meaningful: start-up has to clear it, not
        // merely leave it unset.
        a.app().get<OpenWindowShortcut>().registered = "stale";
        a.start("CmdOrCtrl+Shift+U", c.saved);
        EXPECT_TRUE(a.log.has(Level::Warn, c.warning)) << c.name;
        EXPECT_EQ(a.app().get<OpenWindowShortcut>().registered, std::nullopt) << c.name;
        EXPECT_FALSE(settings::get_open_window_shortcut_active(a.app())) << c.name;
        EXPECT_EQ(nlohmann::json::parse(a.send("get_settings").json)["open_window_shortcut"], c.saved) << c.name;
    }
}

TEST(ShortcutPresses, RouteByTheRegisteredChords) {
    ShortcutApp a;
    a.start("Alt+F5", "Ctrl+Alt+O");
    auto& fw = a.fw();
    ASSERT_TRUE(fw.press_shortcut(chord("Alt+F5"), false));  // a release does nothing
    fw.pump_until_idle();
    EXPECT_EQ(a.triggers(), 0);

    ASSERT_TRUE(fw.press_shortcut(chord("Alt+F5")));
    ASSERT_TRUE(fw.press_shortcut(chord("Alt+F5")));  // a second press goes to the machine too
    ASSERT_TRUE(fw.press_shortcut(chord("Ctrl+Alt+O")));
    fw.pump_until_idle();
    // Only the two presses of Alt+F5 count; the release before them and the show-window press add
    // nothing.
    EXPECT_EQ(a.triggers(), 2);
    EXPECT_EQ(a.seams.home_visits, 1);
    EXPECT_FALSE(a.log.contains("matched neither"));

    // A shortcut registered outside our chords still starts dictation, with a warning.
    ASSERT_TRUE(fw.register_shortcut(chord("F9")));
    // F9 was registered with the framework directly, so neither stored text names it and the press
    // has to take the unmatched path.
    ASSERT_TRUE(fw.press_shortcut(chord("F9")));
    fw.pump_until_idle();
    // The count runs over the whole log: two earlier presses and this one.
    EXPECT_EQ(a.triggers(), 3);
    EXPECT_TRUE(a.log.has(Level::Warn,
                          "global shortcut: a press matched neither registered chord — treating it as dictation"));
}

// When both texts name the same keys the dictation chord wins.
TEST(ShortcutPresses, DictationIsTestedFirst) {
    ShortcutApp a;
    a.start("Alt+F5");
    // Set by hand, because start-up would refuse a second registration of the same keys. The
    // lower-case spelling still parses to the same chord, so both texts match the press.
    a.app().get<OpenWindowShortcut>().registered = "alt+f5";
    // Calling the handler directly skips the framework's queue, so the results can be checked
    // without pumping.
    lib::on_global_shortcut(a.app(), chord("Alt+F5"), true);
    EXPECT_EQ(a.triggers(), 1);
    EXPECT_EQ(a.seams.home_visits, 0);
}

// Order and case of the names do not matter, and cmdorctrl counts as Ctrl. An absent text, one
// that does not give the same chord, and one with Shift left out are plain mismatches, not errors.
TEST(ShortcutMatches, NeedsAChordThatParsesToTheSameKeys) {
    const auto fired = chord("Ctrl+Shift+U");
    EXPECT_TRUE(lib::shortcut_matches(fired, "shift+cmdorctrl+u"));
    EXPECT_FALSE(lib::shortcut_matches(fired, std::nullopt));
    EXPECT_FALSE(lib::shortcut_matches(fired, "Ctrl+Shift+Meta"));
    EXPECT_FALSE(lib::shortcut_matches(fired, "Ctrl+U"));
}

}  // namespace
}  // namespace zelmapp::shortcut_testing
