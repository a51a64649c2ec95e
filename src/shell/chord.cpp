/*
 * Turns the text of a keyboard shortcut into a platform::Shortcut and into the names shown for it.
 * parse_chord cuts the text at each "+", folds every token to upper case and looks it up first as
 * a modifier, then as a key, in two tables built once on first use. It stops at the first problem
 * with a message meant for people, quoting the token as it was typed. split_chord is the lenient
 * counterpart for display: it goes through chord_tokens and key_label, checks nothing and cannot
 * reject a text.
 */
#include "shell/chord.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include <fmt/format.h>

namespace zelmapp::lib {
namespace {

using platform::Key;
namespace modifier = platform::modifier;

// Folds ASCII letters only, without asking the locale, so the bytes of a multi-byte UTF-8
// character pass through unchanged.
std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Expects a token that is already upper-cased, since the words below are stored that way. The
// transparent std::less<> lets a string_view be looked up without building a string.
std::optional<uint8_t> modifier_word(std::string_view token) {
    static const std::map<std::string, uint8_t, std::less<>> WORDS = {
        {"ALT", modifier::ALT},
        {"OPTION", modifier::ALT},
        {"CTRL", modifier::CONTROL},
        {"CONTROL", modifier::CONTROL},
        {"CMDORCTRL", modifier::CONTROL},
        {"CMDORCONTROL", modifier::CONTROL},
        {"COMMANDORCTRL", modifier::CONTROL},
        {"COMMANDORCONTROL", modifier::CONTROL},
        {"SHIFT", modifier::SHIFT},
        {"CMD", modifier::SUPER},
        {"COMMAND", modifier::SUPER},
        {"SUPER", modifier::SUPER},
    };
    if (auto it = WORDS.find(token); it != WORDS.end()) return it->second;
    return std::nullopt;
}

// Every key by its own code name, upper-cased, and the short forms.
std::map<std::string, Key, std::less<>> build_key_names() {
    std::map<std::string, Key, std::less<>> names;
    // The index is cast straight to Key, so KEY_CODES must list its names in the order of the
    // enum.
    for (std::size_t i = 0; i < platform::KEY_COUNT; ++i) names.emplace(upper(platform::KEY_CODES[i]), Key(i));
    // Counts on KeyA to KeyZ being consecutive enumerators: i = 20 pairs "U" with KeyA + 20. The
    // digit and keypad loops below need the same of their ranges.
    for (int i = 0; i < 26; ++i) names.emplace(std::string(1, char('A' + i)), Key(int(Key::KeyA) + i));
    for (int i = 0; i < 10; ++i) {
        names.emplace(std::string(1, char('0' + i)), Key(int(Key::Digit0) + i));
        names.emplace(fmt::format("NUM{}", i), Key(int(Key::Numpad0) + i));
    }
    const std::pair<const char*, Key> SHORT[] = {
        {"`", Key::Backquote},
        {"-", Key::Minus},
        {"=", Key::Equal},
        {"[", Key::BracketLeft},
        {"]", Key::BracketRight},
        {"\\", Key::Backslash},
        {";", Key::Semicolon},
        {"'", Key::Quote},
        {",", Key::Comma},
        {".", Key::Period},
        {"/", Key::Slash},
        {"PAUSEBREAK", Key::Pause},
        {"UP", Key::ArrowUp},
        {"DOWN", Key::ArrowDown},
        {"LEFT", Key::ArrowLeft},
        {"RIGHT", Key::ArrowRight},
        {"NUMADD", Key::NumpadAdd},
        {"NUMSUBTRACT", Key::NumpadSubtract},
        {"NUMMULTIPLY", Key::NumpadMultiply},
        {"NUMDIVIDE", Key::NumpadDivide},
        {"NUMDECIMAL", Key::NumpadDecimal},
        {"NUMENTER", Key::NumpadEnter},
        {"NUMEQUAL", Key::NumpadEqual},
        {"VOLUMEUP", Key::AudioVolumeUp},
        {"VOLUMEDOWN", Key::AudioVolumeDown},
        {"VOLUMEMUTE", Key::AudioVolumeMute},
    };
    // emplace leaves an existing entry alone, so a short form can add a name but not redirect one
    // entered above.
    for (const auto& [name, key] : SHORT) names.emplace(name, key);
    return names;
}

std::optional<Key> key_name(std::string_view token) {
    static const auto NAMES = build_key_names();
    if (auto it = NAMES.find(token); it != NAMES.end()) return it->second;
    return std::nullopt;
}

}  // namespace

std::string_view trim_piece(std::string_view s) {
    constexpr std::string_view SPACE = " \t\r\n\f\v";
    const auto first = s.find_first_not_of(SPACE);
    // Blank input must leave here, because substr would throw if it were given npos as its start.
    if (first == std::string_view::npos) return {};
    // The last position always exists once a first one was found. For " Up " they are 1 and 2,
    // which gives a length of 2.
    return s.substr(first, s.find_last_not_of(SPACE) - first + 1);
}

Result<platform::Shortcut> parse_chord(std::string_view text) {
    // Blank text is tested up front so that it gets its own message; the loop would blame a '+'
    // that is not there.
    if (trim_piece(text).empty()) return fail("invalid_shortcut", std::string("no keys were given"));
    platform::Shortcut shortcut;
    std::optional<std::string_view> key_token;
    std::size_t start = 0;
    while (true) {
        const auto plus = text.find('+', start);
        // Without a further '+', npos serves as the length and takes the rest. "CmdOrCtrl+Shift+U"
        // has its signs at 9 and 15, so the tokens start at 0, 10 and 16.
        const std::string_view token = trim_piece(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
        // Catches a leading, trailing or doubled '+'. For "Ctrl+" the second round starts at the
        // end of the text, where substr is still valid and gives an empty piece.
        if (token.empty()) return fail("invalid_shortcut", std::string("a '+' has no key name beside it"));
        const std::string folded = upper(token);
        if (auto mod = modifier_word(folded)) {
            if (key_token)
                return fail("invalid_shortcut", fmt::format("'{}' comes after the key '{}'; modifiers go first", token, *key_token));
            // Flags are combined with OR, so naming a modifier twice, as in "Ctrl+Control+A", is
            // accepted and changes nothing.
            shortcut.modifiers |= *mod;
        } else if (auto key = key_name(folded)) {
            if (key_token)
                return fail("invalid_shortcut", fmt::format("'{}' is a second key after '{}'; a shortcut has one key", token, *key_token));
            // Keeps the key as typed, not folded, for the messages above; that it is set also
            // marks the point after which no further token is allowed.
            key_token = token;
            shortcut.key = *key;
        } else {
            return fail("invalid_shortcut", fmt::format("'{}' is not a key name", token));
        }
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    if (!key_token) return fail("invalid_shortcut", std::string("there is no key after the modifiers"));
    return shortcut;
}

// A text that does not parse equals nothing, not even an identical text.
bool same_shortcut(std::string_view a, std::string_view b) {
    auto left = parse_chord(a);
    auto right = parse_chord(b);
    return left && right && *left == *right;
}

std::string key_label(std::string_view piece) {
    const std::string folded = lower(piece);
    if (folded == "cmd" || folded == "command" || folded == "super" || folded == "meta") return "Win";
    if (folded == "alt" || folded == "option") return "Alt";
    if (folded == "ctrl" || folded == "control" || folded == "cmdorctrl" || folded == "commandorcontrol") return "Ctrl";
    if (folded == "shift") return "Shift";
    return std::string(piece);
}

// Empty pieces are skipped here, not refused: "Ctrl++A" gives "Ctrl" and "A", while parse_chord
// turns it down.
std::vector<std::string> split_chord(std::string_view text) {
    std::vector<std::string> names;
    for (auto name : chord_tokens(text)) names.push_back(std::move(name));
    return names;
}

}  // namespace zelmapp::lib
