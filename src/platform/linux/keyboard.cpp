#include "platform/linux/keyboard.h"

#include "platform/linux/global_shortcuts.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "base/utf8.h"
#include "platform/linux/x11.h"

// Xlib names its status type with a macro; the platform's own Status is meant below.
#undef Status

namespace zelmapp::platform::lnx {
namespace {

using namespace std::chrono_literals;

// How long remapped spare codes keep their keysyms after the last key.
constexpr auto RESTORE_AFTER_IDLE = 1s;
// How long a spare code keeps the character it was last pressed for before
// it is lent to another: as long as it keeps it after the last key. A program
// reads the keymap's change as soon as it reads its events, but looks a key
// up only when it handles it: a code lent again while its last press still
// waits in a busy program's queue would reach it as the new character.
constexpr auto RELEND_AFTER = RESTORE_AFTER_IDLE;
// The thread that puts them back: it runs while a code is borrowed and ends
// once every code is back, so a run that never types such a character, or
// has put them all back, holds no thread for it.
constexpr const char* RESTORER_THREAD = "zelmapp-keys";

std::unexpected<Error> no_display() {
    return fail("unavailable", "Typing into other programs needs an X display, and none could be opened.");
}

KeySym keysym_for(char32_t cp) {
    switch (cp) {
        case U'\n':
        case U'\r': return XK_Return;
        case U'\t': return XK_Tab;
        case U'\b': return XK_BackSpace;
        default: break;
    }
    if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<KeySym>(cp);
    return static_cast<KeySym>(0x01000000 | cp);
}

// The keysym of a key name as the core spells it ("Ctrl", "V", "Enter").
std::optional<KeySym> keysym_named(const std::string& key) {
    static const std::map<std::string, KeySym> named = {
        {"Ctrl", XK_Control_L},   {"Control", XK_Control_L}, {"Shift", XK_Shift_L},   {"Alt", XK_Alt_L},
        {"Win", XK_Super_L},      {"Super", XK_Super_L},     {"Enter", XK_Return},    {"Return", XK_Return},
        {"Tab", XK_Tab},          {"Esc", XK_Escape},        {"Escape", XK_Escape},   {"Space", XK_space},
        {"Backspace", XK_BackSpace}, {"Delete", XK_Delete},  {"Insert", XK_Insert},   {"Home", XK_Home},
        {"End", XK_End},          {"Left", XK_Left},         {"Right", XK_Right},     {"Up", XK_Up},
        {"Down", XK_Down},
    };
    if (auto it = named.find(key); it != named.end()) return it->second;
    auto cps = utf8::to_u32(key);
    if (cps.size() != 1) return std::nullopt;
    char32_t cp = cps[0];
    if (cp >= U'A' && cp <= U'Z') cp = cp - U'A' + U'a';
    return keysym_for(cp);
}

}  // namespace

struct LinuxKeyboard::Impl {
    std::mutex mu;
    std::condition_variable cv;
    Display* dpy = nullptr;
    bool opened = false;  // an open was tried
    bool xtest = false;
    int min_code = 8, max_code = 255;
    // Spare codes (empty on the map when first seen) and what each holds now.
    std::vector<KeyCode> spares;
    std::map<KeyCode, KeySym> remapped;
    // Each code's last press: its place in the order of presses, and when.
    struct Use {
        uint64_t order = 0;
        std::chrono::steady_clock::time_point at{};
    };
    std::map<KeyCode, Use> last_used;
    uint64_t uses = 0;
    std::chrono::steady_clock::time_point last_key{};
    std::set<KeyCode> pressed;  // keys this keyboard holds down now
    bool stopping = false;
    bool restoring = false;  // the restorer runs and will look at `remapped` again
    std::thread restorer;

    ~Impl() {
        {
            std::lock_guard lock(mu);
            stopping = true;
        }
        cv.notify_all();
        if (restorer.joinable()) restorer.join();
        if (!dpy) return;
        for (KeyCode code : pressed) XTestFakeKeyEvent(dpy, code, False, CurrentTime);
        restore_locked();
        XSync(dpy, False);
        x11::close_display(dpy);
    }

    Status ensure_locked() {
        if (!opened) {
            opened = true;
            dpy = x11::open_display();
            if (dpy) {
                int event_base = 0, error_base = 0, major = 0, minor = 0;
                xtest = XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor);
                XDisplayKeycodes(dpy, &min_code, &max_code);
                find_spares_locked();
            }
        }
        if (!dpy) return no_display();
        if (!xtest) return fail("unavailable", "The X server has no XTest extension, so keys cannot be sent.");
        return {};
    }

    void find_spares_locked() {
        int per = 0;
        int count = max_code - min_code + 1;
        KeySym* map = XGetKeyboardMapping(dpy, static_cast<KeyCode>(min_code), count, &per);
        if (!map) return;
        // From the top: the low codes are the ones real keyboards use.
        for (int i = count - 1; i >= 0; --i) {
            bool empty = true;
            for (int j = 0; j < per; ++j) empty = empty && map[i * per + j] == NoSymbol;
            if (empty) spares.push_back(static_cast<KeyCode>(min_code + i));
        }
        XFree(map);
    }

    // Whether `code` still holds `sym` (NoSymbol: whether it is still empty).
    // A keymap loaded since (another layout) may have given the code to a
    // real key, which must be left alone.
    bool still_holds_locked(KeyCode code, KeySym sym) {
        int per = 0;
        KeySym* map = XGetKeyboardMapping(dpy, code, 1, &per);
        if (!map) return false;
        bool holds = per > 0 && map[0] == sym;
        for (int j = 1; j < per && sym == NoSymbol; ++j) holds = holds && map[j] == NoSymbol;
        XFree(map);
        return holds;
    }

    // Puts every remapped spare code back to empty, unless the keymap gave it away meanwhile.
    void restore_locked() {
        if (remapped.empty()) return;
        KeySym none[2] = {NoSymbol, NoSymbol};
        for (const auto& [code, sym] : remapped) {
            if (still_holds_locked(code, sym)) XChangeKeyboardMapping(dpy, code, 2, none, 1);
            else std::erase(spares, code);
        }
        remapped.clear();
        XFlush(dpy);
    }

    // Starts the restorer for a code just borrowed, unless it runs already.
    void start_restorer_locked() {
        if (restoring || stopping) return;
        // One that has ended has let go of the lock for good: joining it here is quick.
        if (restorer.joinable()) restorer.join();
        restoring = true;
        try {
            restorer = std::thread([this] { run_restorer(); });
        } catch (const std::system_error&) {
            // Without it the codes go back when the keyboard goes.
            restoring = false;
            return;
        }
        // Named for itself, before this call returns: it would otherwise
        // carry the name of the dictation thread that typed first.
        pthread_setname_np(restorer.native_handle(), RESTORER_THREAD);
    }

    void run_restorer() {
        std::unique_lock lock(mu);
        while (!stopping) {
            if (remapped.empty()) break;
            // Key releases notify: nothing to time while a key is down.
            if (!pressed.empty()) {
                cv.wait(lock);
                continue;
            }
            auto due = last_key + RESTORE_AFTER_IDLE;
            if (std::chrono::steady_clock::now() >= due) {
                restore_locked();
                continue;
            }
            cv.wait_until(lock, due);
        }
        restoring = false;
    }

    // Where `sym` is on the map now: the code and whether Shift is needed.
    std::optional<std::pair<KeyCode, bool>> find_locked(KeySym sym) {
        for (const auto& [code, held] : remapped) {
            if (held == sym) return std::pair{code, false};
        }
        // A layout other than the first group moves every key: only the spare codes are sure then.
        XkbStateRec state{};
        if (XkbGetState(dpy, XkbUseCoreKbd, &state) == Success && state.group != 0) return std::nullopt;
        KeyCode code = XKeysymToKeycode(dpy, sym);
        if (!code || std::ranges::find(spares, code) != spares.end()) return std::nullopt;
        for (int level = 0; level < 2; ++level) {
            if (XkbKeycodeToKeysym(dpy, code, 0, level) == sym) return std::pair{code, level == 1};
        }
        return std::nullopt;
    }

    // A spare code holding `sym`: the one already mapped to it, else the least recently used.
    Result<KeyCode> spare_for_locked(KeySym sym) {
        for (;;) {
            if (spares.empty()) return fail("input", "No spare key code is free to type this character.");
            KeyCode chosen = spares.front();
            uint64_t oldest = UINT64_MAX;
            for (KeyCode code : spares) {
                auto it = last_used.find(code);
                uint64_t used = it == last_used.end() ? 0 : it->second.order;
                if (used < oldest) {
                    oldest = used;
                    chosen = code;
                }
            }
            // A code is spare while it is empty, or holds what this keyboard put there.
            auto mine = remapped.find(chosen);
            if (!still_holds_locked(chosen, mine == remapped.end() ? NoSymbol : mine->second)) {
                std::erase(spares, chosen);
                if (mine != remapped.end()) remapped.erase(mine);
                continue;
            }
            if (mine != remapped.end() && mine->second != sym) {
                if (auto used = last_used.find(chosen); used != last_used.end())
                    std::this_thread::sleep_until(used->second.at + RELEND_AFTER);
            }
            KeySym both[2] = {sym, sym};
            XChangeKeyboardMapping(dpy, chosen, 2, both, 1);
            remapped[chosen] = sym;
            start_restorer_locked();
            return chosen;
        }
    }

    Result<std::pair<KeyCode, bool>> key_for_locked(KeySym sym) {
        if (auto found = find_locked(sym)) return *found;
        auto spare = spare_for_locked(sym);
        if (!spare) return std::unexpected(spare.error());
        return std::pair{*spare, false};
    }

    Status press_locked(KeyCode code, bool down) {
        if (!XTestFakeKeyEvent(dpy, code, down ? True : False, CurrentTime))
            return fail("input", "The X server did not take the key event.");
        if (down) pressed.insert(code);
        else pressed.erase(code);
        last_key = std::chrono::steady_clock::now();
        last_used[code] = Use{++uses, last_key};
        return {};
    }

    // A named key (a modifier, or a letter of a shortcut) is the key of the
    // first layout whatever layout is active: programs match their shortcuts
    // on it, and a modifier on a borrowed code would set no modifier at all.
    Result<KeyCode> named_key_locked(KeySym sym) {
        KeyCode code = XKeysymToKeycode(dpy, sym);
        if (code && std::ranges::find(spares, code) == spares.end()) return code;
        auto key = key_for_locked(sym);
        if (!key) return std::unexpected(key.error());
        return key->first;
    }

    Status press_named(const std::string& key, bool down) {
        auto sym = keysym_named(key);
        if (!sym) return fail("input", "That key has no name this keyboard knows.");
        std::lock_guard lock(mu);
        if (auto ok = ensure_locked(); !ok) return ok;
        auto code = named_key_locked(*sym);
        if (!code) return std::unexpected(code.error());
        auto pressed = press_locked(*code, down);
        XFlush(dpy);
        cv.notify_all();
        return pressed;
    }

    Status tap_locked(KeySym sym) {
        auto key = key_for_locked(sym);
        if (!key) return std::unexpected(key.error());
        auto [code, shift] = *key;
        KeyCode shift_code = shift ? XKeysymToKeycode(dpy, XK_Shift_L) : 0;
        if (shift && shift_code) {
            if (auto s = press_locked(shift_code, true); !s) return s;
        }
        Status result = press_locked(code, true);
        if (result) result = press_locked(code, false);
        if (shift && shift_code) (void)press_locked(shift_code, false);
        XFlush(dpy);
        return result;
    }
};

LinuxKeyboard::LinuxKeyboard() : impl_(std::make_unique<Impl>()) {}
LinuxKeyboard::~LinuxKeyboard() = default;

Status LinuxKeyboard::ready() {
    std::lock_guard lock(impl_->mu);
    return impl_->ensure_locked();
}

Status LinuxKeyboard::type_text(const std::string& text) {
    std::lock_guard lock(impl_->mu);
    if (auto ok = impl_->ensure_locked(); !ok) return ok;
    Display* dpy = impl_->dpy;
    // Caps Lock would turn the case of every letter around: it is off while
    // the text is typed, and on again after.
    XkbStateRec state{};
    const bool caps_locked = XkbGetState(dpy, XkbUseCoreKbd, &state) == Success && (state.locked_mods & LockMask);
    if (caps_locked) XkbLockModifiers(dpy, XkbUseCoreKbd, LockMask, 0);
    auto cps = utf8::to_u32(text);
    Status typed;
    for (std::size_t i = 0; i < cps.size() && typed; ++i) {
        // CR LF is one line break.
        if (cps[i] == U'\r' && i + 1 < cps.size() && cps[i + 1] == U'\n') continue;
        typed = impl_->tap_locked(keysym_for(cps[i]));
    }
    if (caps_locked) {
        XkbLockModifiers(dpy, XkbUseCoreKbd, LockMask, LockMask);
        XFlush(dpy);
    }
    impl_->cv.notify_all();
    return typed;
}

Status LinuxKeyboard::key_down(const std::string& key) { return impl_->press_named(key, true); }
Status LinuxKeyboard::key_up(const std::string& key) { return impl_->press_named(key, false); }

Status LinuxKeyboard::send_chord(const std::vector<std::string>& keys) {
    std::size_t down = 0;
    Status result;
    for (; down < keys.size(); ++down) {
        result = key_down(keys[down]);
        if (!result) break;
    }
    while (down > 0) {
        auto up = key_up(keys[--down]);
        if (result && !up) result = up;
    }
    return result;
}

HeldKeys LinuxKeyboard::held_keys() const {
    std::lock_guard lock(impl_->mu);
    if (!impl_->ensure_locked()) return {};
    Display* dpy = impl_->dpy;
    char keys[32] = {};
    XQueryKeymap(dpy, keys);
    auto down = [&](std::initializer_list<KeySym> syms) {
        for (KeySym sym : syms) {
            KeyCode code = XKeysymToKeycode(dpy, sym);
            if (code && (keys[code / 8] & (1 << (code % 8)))) return true;
        }
        return false;
    };
    HeldKeys held;
    held.ctrl = down({XK_Control_L, XK_Control_R});
    held.shift = down({XK_Shift_L, XK_Shift_R});
    held.alt = down({XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_Meta_R});
    held.win = down({XK_Super_L, XK_Super_R});
    // The pointer's modifier state also covers keys latched or locked by other means.
    Window root = None, child = None;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rx, &ry, &wx, &wy, &mask)) {
        held.ctrl = held.ctrl || (mask & ControlMask);
        held.shift = held.shift || (mask & ShiftMask);
        held.alt = held.alt || (mask & Mod1Mask);
        held.win = held.win || (mask & Mod4Mask);
    }
    held.shortcut = own_shortcut_held();
    return held;
}

}  // namespace zelmapp::platform::lnx
