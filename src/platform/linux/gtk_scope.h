// While GTK, WebKit or the indicator library is called: the accessibility
// lock, and GTK's default context as the thread's own, so whatever they
// attach (sources, D-Bus replies) lands on the context the loop pumps.
#pragma once

#include <glib.h>

#include <mutex>

#include "platform/linux/focus_probe.h"

namespace zelmapp::platform::lnx {

// The loop that dispatches GTK's context (the framework's), or none.
void set_gtk_loop(GMainContext* loop);
void clear_gtk_loop(GMainContext* loop);
// Called off that loop's thread after using GTK: wakes the loop when Xlib's
// queue holds events (see ~GtkScope).
void wake_gtk_loop_if_x_queued();
// GTK's default context as a source of the framework's loop, attached to it.
GSource* attach_gtk_pump(GMainContext* loop_context);
// Whether the framework's loop turns GTK's whole context already (a pump is
// attached), and with it GDK's X events.
bool gtk_context_pumped();

class GtkScope {
public:
    GtkScope() : lock_(lock_for_main_thread()) {
        // The loop's thread holds GTK's context once it pumps it, and there the
        // context is made the thread's own, over the framework's. Another thread
        // cannot take it then, and needs not: with no context of its own, GTK's
        // is its default already.
        GMainContext* gtk = g_main_context_default();
        if (g_main_context_acquire(gtk)) {
            g_main_context_push_thread_default(gtk);
            g_main_context_release(gtk);
            pushed_ = true;
        }
    }
    ~GtkScope() {
        // An answer that asks the X server reads whatever has come in on
        // GDK's connection into Xlib's queue. Asked from another thread, that
        // can fall between the loop's last look at the queue and its sleep:
        // the loop would sleep on a socket with nothing left to read, and a
        // shortcut's press would wait for whatever woke it next.
        wake_gtk_loop_if_x_queued();
        if (pushed_) g_main_context_pop_thread_default(g_main_context_default());
    }
    GtkScope(const GtkScope&) = delete;
    GtkScope& operator=(const GtkScope&) = delete;

private:
    std::unique_lock<std::recursive_timed_mutex> lock_;
    bool pushed_ = false;
};

}  // namespace zelmapp::platform::lnx
