// A global shortcut as the platform registers it: a set of modifiers and one
// key. The core turns chord texts into these (shell/chord.h); backends turn
// them into their own key descriptions.
#pragma once

#include <compare>
#include <cstdint>
#include <string_view>

namespace zelmapp::platform {

// Modifier bits of a Shortcut.
namespace modifier {
inline constexpr uint8_t ALT = 1;
inline constexpr uint8_t CONTROL = 2;
inline constexpr uint8_t SHIFT = 4;
inline constexpr uint8_t SUPER = 8;  // the Windows key
}  // namespace modifier

// Every key a shortcut can name, by the physical key's UI Events `code`.
#define ZELMAPP_SHORTCUT_KEYS(X)                                                                          \
    X(KeyA) X(KeyB) X(KeyC) X(KeyD) X(KeyE) X(KeyF) X(KeyG) X(KeyH) X(KeyI) X(KeyJ) X(KeyK) X(KeyL)       \
    X(KeyM) X(KeyN) X(KeyO) X(KeyP) X(KeyQ) X(KeyR) X(KeyS) X(KeyT) X(KeyU) X(KeyV) X(KeyW) X(KeyX)       \
    X(KeyY) X(KeyZ)                                                                                       \
    X(Digit0) X(Digit1) X(Digit2) X(Digit3) X(Digit4) X(Digit5) X(Digit6) X(Digit7) X(Digit8) X(Digit9)   \
    X(F1) X(F2) X(F3) X(F4) X(F5) X(F6) X(F7) X(F8) X(F9) X(F10) X(F11) X(F12) X(F13) X(F14) X(F15)       \
    X(F16) X(F17) X(F18) X(F19) X(F20) X(F21) X(F22) X(F23) X(F24)                                        \
    X(Backquote) X(Minus) X(Equal) X(BracketLeft) X(BracketRight) X(Backslash) X(Semicolon) X(Quote)      \
    X(Comma) X(Period) X(Slash)                                                                           \
    X(Space) X(Enter) X(Tab) X(Backspace) X(Escape) X(Delete) X(Insert) X(Home) X(End) X(PageUp)          \
    X(PageDown) X(CapsLock) X(ScrollLock) X(NumLock) X(PrintScreen) X(Pause)                              \
    X(ArrowUp) X(ArrowDown) X(ArrowLeft) X(ArrowRight)                                                    \
    X(Numpad0) X(Numpad1) X(Numpad2) X(Numpad3) X(Numpad4) X(Numpad5) X(Numpad6) X(Numpad7) X(Numpad8)   \
    X(Numpad9) X(NumpadAdd) X(NumpadSubtract) X(NumpadMultiply) X(NumpadDivide) X(NumpadDecimal)          \
    X(NumpadEnter) X(NumpadEqual)                                                                         \
    X(AudioVolumeUp) X(AudioVolumeDown) X(AudioVolumeMute) X(MediaPlayPause) X(MediaStop)                 \
    X(MediaTrackNext) X(MediaTrackPrevious)

enum class Key : uint16_t {
#define ZELMAPP_KEY_ENUM(name) name,
    ZELMAPP_SHORTCUT_KEYS(ZELMAPP_KEY_ENUM)
#undef ZELMAPP_KEY_ENUM
};

inline constexpr std::string_view KEY_CODES[] = {
#define ZELMAPP_KEY_CODE(name) #name,
    ZELMAPP_SHORTCUT_KEYS(ZELMAPP_KEY_CODE)
#undef ZELMAPP_KEY_CODE
};

inline constexpr std::size_t KEY_COUNT = sizeof(KEY_CODES) / sizeof(KEY_CODES[0]);

// The key's `code` name: "KeyU", "F5", "ArrowUp".
constexpr std::string_view key_code(Key key) {
    const auto i = static_cast<std::size_t>(key);
    return i < KEY_COUNT ? KEY_CODES[i] : std::string_view{};
}

struct Shortcut {
    uint8_t modifiers = 0;  // modifier:: bits
    Key key = Key::KeyA;

    bool operator==(const Shortcut&) const = default;
    auto operator<=>(const Shortcut&) const = default;
};

}  // namespace zelmapp::platform
