// Global shortcuts on the X11 desktop, through keybinder: each shortcut
// becomes a GTK accelerator ("<Control><Shift>u") that keybinder grabs on
// the root window, with the lock-key variants (Caps Lock, Num Lock) so a
// press counts whatever those locks are. A grab another X client already
// holds is refused by the server, and that refusal is the registration's
// failure. Presses only, one per hold: the repeats of a held chord are not
// reported, nor are releases.
//
// keybinder needs GTK, which this file initialises itself on first use
// (harmless when the framework has done so already). GTK's X events are
// dispatched on GLib's default main context; when the framework's loop runs
// a context of its own, a source on that loop hands them over.
//
// Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/shortcut.h"

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace zelmapp::platform::lnx {

// The GTK accelerator of `shortcut`: modifiers, then the key's keysym name.
std::string accelerator_for(const Shortcut& shortcut);

// Whether one of the registered shortcuts is held now: from its press until
// its key goes up. While it is, the press's grab sends every key event to this
// program, those it synthesises too. Any thread.
bool own_shortcut_held();

// Initialises GTK once a display can be opened; false while none can, and
// once GTK's display has been closed. Safe to call again, also after the
// framework initialised GTK.
bool ensure_gtk();

class GlobalShortcuts {
public:
    using Handler = std::function<void(const Shortcut&, bool pressed)>;

    // `loop_context`: the context the framework's loop runs.
    explicit GlobalShortcuts(GMainContext* loop_context);
    ~GlobalShortcuts();
    GlobalShortcuts(const GlobalShortcuts&) = delete;
    GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

    // Codes: "unavailable" (no open X display, or no key for it on this keyboard),
    // "shortcut_taken" (another X client holds the grab), "already_registered".
    Status register_shortcut(const Shortcut& shortcut);
    // Code "not_registered" for a shortcut this object did not register.
    Status unregister_shortcut(const Shortcut& shortcut);
    void set_handler(Handler handler);

    struct Binding;

private:
    Status ready();

    GMainContext* loop_context_;
    GSource* bridge_ = nullptr;
    bool keybinder_ready_ = false;
    bool watching_releases_ = false;
    Handler handler_;
    std::map<Shortcut, std::unique_ptr<Binding>> bindings_;
};

}  // namespace zelmapp::platform::lnx
