// Chord texts: what parses to which shortcut, what is refused and why, and
// the key names the pill shows.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/chord.h"

namespace zelmapp::lib {
namespace {

using platform::Key;
using platform::Shortcut;
namespace m = platform::modifier;

// Modifier names ignore case, and blanks around the parts are dropped. CmdOrCtrl and its longer
// spellings mean CONTROL, while plain Cmd and Command mean SUPER. Modifiers are combined as bits,
// so "Option+Alt+Space" yields a single ALT, and a key alone, such as F9, is a chord with
// modifiers 0.
TEST(ChordParser, AcceptsEveryDocumentedSpelling) {
    struct Case {
        std::string text;
        Shortcut shortcut;
    };
    // Many keys have more than one spelling: a backquote or its name, "7" or "Digit7", "Num3" or
    // "Numpad3". The number row and the numeric pad remain different keys.
    const Case cases[] = {
        {"CmdOrCtrl+Shift+U", {m::CONTROL | m::SHIFT, Key::KeyU}},
        {"Shift+CmdOrCtrl+U", {m::CONTROL | m::SHIFT, Key::KeyU}},
        {" ctrl + shift + u ", {m::CONTROL | m::SHIFT, Key::KeyU}},
        {"CONTROL+SHIFT+KeyU", {m::CONTROL | m::SHIFT, Key::KeyU}},
        {"CmdOrControl+K", {m::CONTROL, Key::KeyK}},
        {"CommandOrCtrl+K", {m::CONTROL, Key::KeyK}},
        {"CommandOrControl+K", {m::CONTROL, Key::KeyK}},
        {"Option+Alt+Space", {m::ALT, Key::Space}},
        {"Super+Alt+F5", {m::SUPER | m::ALT, Key::F5}},
        {"Cmd+F24", {m::SUPER, Key::F24}},
        {"Command+Digit7", {m::SUPER, Key::Digit7}},
        {"Ctrl+7", {m::CONTROL, Key::Digit7}},
        {"F9", {0, Key::F9}},
        {"Ctrl+`", {m::CONTROL, Key::Backquote}},
        {"Ctrl+Backquote", {m::CONTROL, Key::Backquote}},
        {"Ctrl+-", {m::CONTROL, Key::Minus}},
        {"Ctrl+=", {m::CONTROL, Key::Equal}},
        {"Ctrl+[", {m::CONTROL, Key::BracketLeft}},
        {"Ctrl+BracketRight", {m::CONTROL, Key::BracketRight}},
        {"Ctrl+\\", {m::CONTROL, Key::Backslash}},
        {"Ctrl+;", {m::CONTROL, Key::Semicolon}},
        {"Ctrl+'", {m::CONTROL, Key::Quote}},
        {"Ctrl+Comma", {m::CONTROL, Key::Comma}},
        {"Ctrl+.", {m::CONTROL, Key::Period}},
        {"Ctrl+/", {m::CONTROL, Key::Slash}},
        {"Alt+Enter", {m::ALT, Key::Enter}},
        {"Alt+PauseBreak", {m::ALT, Key::Pause}},
        {"Alt+PrintScreen", {m::ALT, Key::PrintScreen}},
        {"Alt+Up", {m::ALT, Key::ArrowUp}},
        {"Alt+ArrowLeft", {m::ALT, Key::ArrowLeft}},
        {"Alt+Num3", {m::ALT, Key::Numpad3}},
        {"Alt+Numpad3", {m::ALT, Key::Numpad3}},
        {"Alt+NumAdd", {m::ALT, Key::NumpadAdd}},
        {"Alt+NumpadEnter", {m::ALT, Key::NumpadEnter}},
        {"AudioVolumeUp", {0, Key::AudioVolumeUp}},
        {"MediaPlayPause", {0, Key::MediaPlayPause}},
    };
    for (const auto& c : cases) {
        auto parsed = parse_chord(c.text);
        // The error is read only when the assertion fails, which is the only case in which there
        // is one.
        ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().message;
        EXPECT_EQ(*parsed, c.shortcut) << c.text;
    }
}

// Every chord the settings page's recorder can write parses.
TEST(ChordParser, ParsesEveryRecorderChord) {
    // Builds 26 letters, 10 digits, 24 function keys and 14 named keys, 74 chords in all. A key
    // added to the recorder has to be added here too, or it goes untested.
    std::vector<std::string> keys;
    for (char c = 'A'; c <= 'Z'; ++c) keys.emplace_back(1, c);
    for (char c = '0'; c <= '9'; ++c) keys.emplace_back(1, c);
    for (int f = 1; f <= 24; ++f) keys.push_back("F" + std::to_string(f));
    for (const char* k : {"Space", "Enter", "Tab", "Backquote", "Minus", "Equal", "BracketLeft", "BracketRight",
                          "Semicolon", "Quote", "Comma", "Period", "Slash", "Backslash"})
        keys.emplace_back(k);
    for (const auto& key : keys) {
        const std::string text = "Ctrl+Shift+Alt+Super+" + key;
        auto parsed = parse_chord(text);
        ASSERT_TRUE(parsed.has_value()) << text;
        // Only the modifiers are compared: with all four given at once, none may be lost. Which
        // key a name stands for is checked in the table above.
        EXPECT_EQ(parsed->modifiers, m::CONTROL | m::SHIFT | m::ALT | m::SUPER) << text;
    }
}

// The reasons are compared word for word, because set_shortcut passes them on to the page behind
// its own "invalid shortcut" prefix.
TEST(ChordParser, RefusesWithAReasonNamingTheToken) {
    struct Case {
        std::string text;
        std::string reason;
    };
    // Text with nothing in it is told apart from a chord with an empty part: "Ctrl++U" splits into
    // "Ctrl", "" and "U", so the middle part is at fault. Order matters as well: once a key has
    // been read, neither a modifier nor a second key may follow.
    const Case cases[] = {
        {"", "no keys were given"},
        {"   ", "no keys were given"},
        {"Ctrl++U", "a '+' has no key name beside it"},
        {"Ctrl+", "a '+' has no key name beside it"},
        {"Ctrl+Shift", "there is no key after the modifiers"},
        {"Meta+U", "'Meta' is not a key name"},
        {"Win+U", "'Win' is not a key name"},
        {"Ctrl+Hyper", "'Hyper' is not a key name"},
        {"U+Ctrl", "'Ctrl' comes after the key 'U'; modifiers go first"},
        {"Ctrl+A+B", "'B' is a second key after 'A'; a shortcut has one key"},
        {"Ctrl+U+", "a '+' has no key name beside it"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_chord(c.text);
        ASSERT_FALSE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed.error().message, c.reason) << c.text;
    }
}

// The comparison is between parsed shortcuts, not texts. A text that does not parse therefore
// equals nothing, not even itself, as the last line shows.
TEST(ChordParser, SameShortcutIgnoresCaseOrderAndSpacing) {
    EXPECT_TRUE(same_shortcut("CmdOrCtrl+Shift+U", "shift + ctrl + u"));
    EXPECT_FALSE(same_shortcut("Ctrl+KeyU+", "Ctrl+U"));  // the first does not parse
    EXPECT_FALSE(same_shortcut("Ctrl+Shift+U", "Ctrl+Alt+U"));
    EXPECT_FALSE(same_shortcut("Meta+U", "Meta+U"));  // neither parses
}

// This split is for display and does not validate: "Meta" becomes "Win" here although the parser
// refuses it. Known modifier names get one fixed label, other parts keep their spelling ("space"
// stays in lower case), and empty parts vanish, so "Ctrl++" gives just "Ctrl".
TEST(SplitChord, GivesThePillsKeyNames) {
    struct Case {
        std::string text;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"CmdOrCtrl+Shift+U", {"Ctrl", "Shift", "U"}},
        {"Super+Alt+F5", {"Win", "Alt", "F5"}},
        {"ctrl + shift + space", {"Ctrl", "Shift", "space"}},
        {"Ctrl++", {"Ctrl"}},
        {"CmdOrControl+K", {"CmdOrControl", "K"}},
        {"Meta+Option+command+CONTROL+x", {"Win", "Alt", "Win", "Ctrl", "x"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_chord(c.text), c.names) << c.text;
}

}  // namespace
}  // namespace zelmapp::lib
