#include "platform/linux/global_shortcuts.h"

#include "platform/linux/focus_probe.h"
#include "platform/linux/gtk_scope.h"

#include <X11/XKBlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <keybinder.h>
// Xlib names a type Status; ours is the one meant below.
#undef Status

#include <algorithm>
#include <atomic>
#include <clocale>
#include <mutex>
#include <vector>

namespace zelmapp::platform::lnx {
namespace {

// How often a held chord's keys are looked at, to end a hold whose release
// went elsewhere: well under the time between two presses a person makes.
constexpr guint HOLD_CHECK_MS = 50;

// The holds going on now, over every binding (read by the keyboard, which
// must not send keys into the grab of one).
std::atomic<int> holds_now{0};

// The X keysym name of each key, in the order of ZELMAPP_SHORTCUT_KEYS.
constexpr const char* KEYSYMS[] = {
    "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m",
    "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
    "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24",
    "grave", "minus", "equal", "bracketleft", "bracketright", "backslash", "semicolon", "apostrophe",
    "comma", "period", "slash",
    "space", "Return", "Tab", "BackSpace", "Escape", "Delete", "Insert", "Home", "End", "Page_Up",
    "Page_Down", "Caps_Lock", "Scroll_Lock", "Num_Lock", "Print", "Pause",
    "Up", "Down", "Left", "Right",
    "KP_0", "KP_1", "KP_2", "KP_3", "KP_4", "KP_5", "KP_6", "KP_7", "KP_8",
    "KP_9", "KP_Add", "KP_Subtract", "KP_Multiply", "KP_Divide", "KP_Decimal",
    "KP_Enter", "KP_Equal",
    "XF86AudioRaiseVolume", "XF86AudioLowerVolume", "XF86AudioMute", "XF86AudioPlay", "XF86AudioStop",
    "XF86AudioNext", "XF86AudioPrev",
};
static_assert(sizeof(KEYSYMS) / sizeof(KEYSYMS[0]) == KEY_COUNT, "one keysym per key");

Display* x_display() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    return gdk_x11_display_get_xdisplay(display);
}

// A source on the framework's loop that runs GTK's default context whenever
// the X connection has input, so grabbed key presses reach keybinder.
struct Bridge {
    GSource source;
    gpointer fd_tag;
};

// Xlib is not set up for threads here, so every use of GDK's connection,
// these looks at its queue included, is under the lock the other threads
// take for GTK.
// Once the page host pumps GTK's context, GDK's own event source in it
// takes the presses, and the bridge stands aside, its descriptor off the
// poll too (GLib dispatches a source whose descriptor is ready whatever its
// check says): both turning the context would prepare and check every one
// of its sources twice at each wake, and look at Xlib's queue more times still.
gboolean bridge_prepare(GSource* source, gint* timeout) {
    *timeout = -1;
    auto* bridge = reinterpret_cast<Bridge*>(source);
    if (gtk_context_pumped()) {
        if (bridge->fd_tag) g_source_remove_unix_fd(source, bridge->fd_tag);
        bridge->fd_tag = nullptr;
        return FALSE;
    }
    auto lock = lock_for_main_thread();
    Display* d = x_display();
    if (!d) return FALSE;
    if (!bridge->fd_tag) bridge->fd_tag = g_source_add_unix_fd(source, ConnectionNumber(d), G_IO_IN);
    return XPending(d) > 0;
}

gboolean bridge_check(GSource* source) {
    auto* bridge = reinterpret_cast<Bridge*>(source);
    if (!bridge->fd_tag || gtk_context_pumped()) return FALSE;
    if (g_source_query_unix_fd(source, bridge->fd_tag) & G_IO_IN) return TRUE;
    auto lock = lock_for_main_thread();
    Display* d = x_display();
    return d && XPending(d) > 0;
}

gboolean bridge_dispatch(GSource*, GSourceFunc, gpointer) {
    // Bounded, so a flood of events cannot starve the framework's own tasks.
    // The accessibility library's events are dispatched here too.
    auto lock = lock_for_main_thread();
    for (int i = 0; i < 64 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    return G_SOURCE_CONTINUE;
}

GSourceFuncs BRIDGE_FUNCS = {bridge_prepare, bridge_check, bridge_dispatch, nullptr, nullptr, nullptr};

std::unexpected<Error> no_display() { return fail("unavailable", "this desktop has no X display for global shortcuts"); }

}  // namespace

std::string accelerator_for(const Shortcut& shortcut) {
    std::string out;
    if (shortcut.modifiers & modifier::CONTROL) out += "<Control>";
    if (shortcut.modifiers & modifier::SHIFT) out += "<Shift>";
    if (shortcut.modifiers & modifier::ALT) out += "<Alt>";
    if (shortcut.modifiers & modifier::SUPER) out += "<Super>";
    const auto i = static_cast<std::size_t>(shortcut.key);
    if (i < KEY_COUNT) out += KEYSYMS[i];
    return out;
}

bool ensure_gtk() {
    static std::mutex mu;
    static bool initialised = false;
    std::lock_guard lock(mu);
    // GTK starts once per process, but its display can be closed after that;
    // only an open X display counts as ready.
    if (initialised) return x_display() != nullptr;
    // GTK switches the process to the user's locale as it starts; the
    // program keeps the one it had (it formats and parses numbers itself).
    // Put back afterwards rather than switched off beforehand, which GTK
    // refuses with a warning once anyone has initialised it.
    const char* current = std::setlocale(LC_ALL, nullptr);
    const std::string before = current ? current : "C";
    const bool opened = gtk_init_check(nullptr, nullptr);
    std::setlocale(LC_ALL, before.c_str());
    initialised = opened;
    return opened && x_display() != nullptr;
}

struct GlobalShortcuts::Binding {
    GlobalShortcuts* owner;
    Shortcut shortcut;
    std::string accelerator;
    std::vector<int> key_codes;  // every key that types the shortcut's key
    // From a press handed on until its key is let go (none otherwise). A
    // chord held past the keyboard's repeat delay keeps arriving as presses,
    // and each would start or stop a dictation: only the first of a hold
    // counts. While the hold lasts this looks at the keyboard now and then,
    // for a release that went to another window (see watch_hold).
    GSource* hold_check = nullptr;

    Binding(GlobalShortcuts* o, Shortcut s, std::string a) : owner(o), shortcut(std::move(s)), accelerator(std::move(a)) {}
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;
    ~Binding() { end_hold(); }

    static void on_press(const char*, void* data) {
        auto* self = static_cast<Binding*>(data);
        if (self->hold_check != nullptr) return;
        self->watch_hold();
        if (self->owner->handler_) self->owner->handler_(self->shortcut, true);
    }

    void end_hold() {
        if (hold_check == nullptr) return;
        g_source_destroy(hold_check);
        g_source_unref(hold_check);
        hold_check = nullptr;
        holds_now.fetch_sub(1);
    }

    // The release normally ends the hold (on_x_event), but the grab that
    // brings it can end before the key goes up: a grab of the program's own
    // let go meanwhile (a menu closing) takes the shortcut's with it, and the
    // release then goes to whichever window has the focus. The next press of
    // the chord would be taken for a repeat of this hold and dropped. So the
    // keyboard is looked at too while the hold lasts.
    void watch_hold() {
        holds_now.fetch_add(1);
        hold_check = g_timeout_source_new(HOLD_CHECK_MS);
        g_source_set_callback(hold_check, &Binding::check_hold, this, nullptr);
        g_source_attach(hold_check, owner->loop_context_ ? owner->loop_context_ : g_main_context_default());
    }

    static gboolean check_hold(gpointer data) {
        auto* self = static_cast<Binding*>(data);
        if (self->key_down()) return G_SOURCE_CONTINUE;
        // Our reference goes here; the loop's goes with the removal.
        g_source_unref(self->hold_check);
        self->hold_check = nullptr;
        holds_now.fetch_sub(1);
        return G_SOURCE_REMOVE;
    }

    bool key_down() const {
        auto lock = lock_for_main_thread();
        Display* d = x_display();
        if (d == nullptr) return false;
        char keys[32] = {};
        XQueryKeymap(d, keys);
        return std::any_of(key_codes.begin(), key_codes.end(), [&](int code) {
            return code >= 0 && code < 256 && (keys[code / 8] & (1 << (code % 8))) != 0;
        });
    }

    // The key's release ends the hold. The grab that reported the press holds
    // the keyboard for this connection until that key goes up, so the release
    // comes here too, after every repeat of the hold (the repeats come as
    // presses alone: detectable auto-repeat is asked for).
    static GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
        const auto* event = static_cast<const XEvent*>(xevent);
        if (event->type != KeyRelease) return GDK_FILTER_CONTINUE;
        auto* owner = static_cast<GlobalShortcuts*>(data);
        for (auto& [shortcut, binding] : owner->bindings_)
            for (int code : binding->key_codes)
                if (code == static_cast<int>(event->xkey.keycode)) binding->end_hold();
        return GDK_FILTER_CONTINUE;
    }
};

bool own_shortcut_held() { return holds_now.load() > 0; }

GlobalShortcuts::GlobalShortcuts(GMainContext* loop_context) : loop_context_(loop_context) {}

GlobalShortcuts::~GlobalShortcuts() {
    // Ungrabbing flushes GDK's connection and traps its errors: the other
    // threads that use that connection may still be running at the end.
    auto lock = lock_for_main_thread();
    for (auto& [shortcut, binding] : bindings_) keybinder_unbind(binding->accelerator.c_str(), Binding::on_press);
    bindings_.clear();
    if (watching_releases_) gdk_window_remove_filter(nullptr, Binding::on_x_event, this);
    if (bridge_) {
        g_source_destroy(bridge_);
        g_source_unref(bridge_);
    }
}

Status GlobalShortcuts::ready() {
    // Asked on every registration: a grab that fails for want of a display
    // must not be taken for one another program holds.
    if (!ensure_gtk()) return no_display();
    if (keybinder_ready_) return {};
    keybinder_init();
    // Match presses by key code and modifiers, exactly as the grab was made.
    keybinder_set_use_cooked_accelerators(FALSE);
    // A key held down then repeats as presses alone, never as a release and a
    // press, so the release that ends a hold is the real one.
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(x_display(), True, &detectable);
    // Every window's events: a grab of our own made while the chord is held
    // (a menu's) takes the release to its window instead of the root.
    gdk_window_add_filter(nullptr, Binding::on_x_event, this);
    watching_releases_ = true;
    if (loop_context_ && loop_context_ != g_main_context_default()) {
        bridge_ = g_source_new(&BRIDGE_FUNCS, sizeof(Bridge));
        auto* bridge = reinterpret_cast<Bridge*>(bridge_);
        bridge->fd_tag = g_source_add_unix_fd(bridge_, ConnectionNumber(x_display()), G_IO_IN);
        g_source_attach(bridge_, loop_context_);
    }
    keybinder_ready_ = true;
    return {};
}

Status GlobalShortcuts::register_shortcut(const Shortcut& shortcut) {
    auto lock = lock_for_main_thread();
    if (auto ok = ready(); !ok) return ok;
    if (bindings_.contains(shortcut)) return fail("already_registered", "it is already registered");
    auto binding = std::make_unique<Binding>(this, shortcut, accelerator_for(shortcut));
    guint keyval = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(binding->accelerator.c_str(), &keyval, &mods);
    GdkKeymapKey* keys = nullptr;
    gint n_keys = 0;
    const bool on_keyboard =
        keyval != 0 && gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()),
                                                         keyval, &keys, &n_keys) &&
        n_keys > 0;
    for (gint i = 0; i < n_keys; ++i) binding->key_codes.push_back(static_cast<int>(keys[i].keycode));
    g_free(keys);
    if (!on_keyboard) return fail("unavailable", "this keyboard has no such key");
    if (!keybinder_bind(binding->accelerator.c_str(), Binding::on_press, binding.get()))
        return fail("shortcut_taken", "another program holds that key combination");
    bindings_.emplace(shortcut, std::move(binding));
    return {};
}

Status GlobalShortcuts::unregister_shortcut(const Shortcut& shortcut) {
    auto it = bindings_.find(shortcut);
    if (it == bindings_.end()) return fail("not_registered", "it is not registered");
    auto lock = lock_for_main_thread();
    keybinder_unbind(it->second->accelerator.c_str(), Binding::on_press);
    bindings_.erase(it);
    return {};
}

void GlobalShortcuts::set_handler(Handler handler) { handler_ = std::move(handler); }

}  // namespace zelmapp::platform::lnx
