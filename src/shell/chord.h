// Chord texts: the text form of a global shortcut ("CmdOrCtrl+Shift+U") as
// settings store it and pages send it, the parser that turns one into a
// platform::Shortcut, and the key names the pill shows for one.
//
// The parser's rules: tokens joined by "+", white space around a token
// ignored, letter case ignored; modifiers first, then exactly one key.
// Modifier words: Alt, Option; Ctrl, Control and the four CmdOrCtrl
// spellings (Cmd or Command, Or, Ctrl or Control), all the Control key;
// Shift; Super, Cmd, Command (the Windows key). Meta and Win are not
// modifiers. Keys: A-Z or KeyA-KeyZ, 0-9 or Digit0-Digit9, F1-F24, the
// punctuation keys by character or by name (Backquote, Minus, ...), Space,
// Enter, Tab, Backspace, Escape, Delete, Insert, Home, End, PageUp,
// PageDown, CapsLock, ScrollLock, NumLock, PrintScreen, Pause or
// PauseBreak, the arrows (Up or ArrowUp ...), the keypad (Num0 or Numpad0
// ..., NumAdd or NumpadAdd ...), and the media and volume keys.
#pragma once

#include <expected>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/shortcut.h"

namespace zelmapp::lib {

// The chord registered when the saved one cannot be; the settings default.
inline constexpr std::string_view FALLBACK_CHORD = "CmdOrCtrl+Shift+U";

// The shortcut `text` names, or why it names none: code "invalid_shortcut",
// and a short lower-case phrase ("'Meta' is not a key name") for the user's
// sentences.
Result<platform::Shortcut> parse_chord(std::string_view text);

// Whether two chord texts both parse and name the same shortcut.
bool same_shortcut(std::string_view a, std::string_view b);

// The pill's name for one trimmed, non-empty piece of a chord text: the
// modifier words as "Win", "Alt", "Ctrl", "Shift", anything else as written.
std::string key_label(std::string_view piece);

// `piece` without the white space around it.
std::string_view trim_piece(std::string_view piece);

// The pill's key names of `text`, one per non-empty piece between "+" signs.
inline auto chord_tokens(std::string_view text) {
    return text | std::views::split('+') |
           std::views::transform([](auto&& piece) { return trim_piece(std::string_view(piece.begin(), piece.end())); }) |
           std::views::filter([](std::string_view piece) { return !piece.empty(); }) |
           std::views::transform([](std::string_view piece) { return key_label(piece); });
}

// chord_tokens, collected.
std::vector<std::string> split_chord(std::string_view text);

}  // namespace zelmapp::lib
