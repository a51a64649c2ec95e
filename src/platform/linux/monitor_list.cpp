/*
 * Answers which monitors exist from a kept list, and uses one counter to tell when that list is
 * stale. The constructor hooks the display, the screen, each monitor and, on X11, the root window,
 * and their handlers raise the counter without reading anything. list() compares the counter with
 * the value its kept list was read at and goes back to GDK only when they differ.
 */
#include "platform/linux/monitor_list.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "platform/linux/gtk_scope.h"
#include "platform/linux/page_host.h"

namespace zelmapp::platform::lnx {

MonitorList::MonitorList(GdkDisplay* display)
    : display_(GDK_DISPLAY(g_object_ref(display))), screen_(GDK_SCREEN(g_object_ref(gdk_display_get_default_screen(display)))) {
    GtkScope scope;
    g_signal_connect(display_, "monitor-added", G_CALLBACK(on_added), this);
    g_signal_connect_swapped(display_, "monitor-removed", G_CALLBACK(on_changed), this);
    g_signal_connect_swapped(screen_, "monitors-changed", G_CALLBACK(on_changed), this);
    g_signal_connect_swapped(screen_, "size-changed", G_CALLBACK(on_changed), this);
    for (int i = 0, n = gdk_display_get_n_monitors(display_); i < n; ++i)
        if (GdkMonitor* m = gdk_display_get_monitor(display_, i)) follow(m);
    root_ = gdk_screen_get_root_window(screen_);
    if (root_ && GDK_IS_X11_DISPLAY(display_)) {
        g_object_ref(root_);
        // The root's property changes reach GDK's connection whatever GDK
        // selected for itself: its mask is kept and this one bit added.
        Display* x = GDK_DISPLAY_XDISPLAY(display_);
        const ::Window root = GDK_WINDOW_XID(root_);
        XWindowAttributes attrs;
        if (XGetWindowAttributes(x, root, &attrs) && (attrs.your_event_mask & PropertyChangeMask) == 0)
            XSelectInput(x, root, attrs.your_event_mask | PropertyChangeMask);
        gdk_window_add_filter(root_, on_root_event, this);
    } else {
        // Null marks that no filter and no reference were taken, so the destructor skips both.
        root_ = nullptr;
    }
}

MonitorList::~MonitorList() {
    GtkScope scope;
    if (root_) {
        gdk_window_remove_filter(root_, on_root_event, this);
        g_object_unref(root_);
    }
    // Nothing leaves followed_ earlier, so it may name monitors already removed; the reference
    // keeps them valid for the disconnect.
    for (GdkMonitor* m : followed_) {
        g_signal_handlers_disconnect_by_data(m, this);
        g_object_unref(m);
    }
    g_signal_handlers_disconnect_by_data(screen_, this);
    g_signal_handlers_disconnect_by_data(display_, this);
    g_object_unref(screen_);
    g_object_unref(display_);
}

void MonitorList::follow(GdkMonitor* monitor) {
    // Any of its properties: the geometry, the scale, the work area.
    g_signal_connect_swapped(monitor, "notify", G_CALLBACK(on_changed), this);
    followed_.push_back(GDK_MONITOR(g_object_ref(monitor)));
}

void MonitorList::on_added(GdkDisplay*, GdkMonitor* monitor, gpointer self) {
    auto* list = static_cast<MonitorList*>(self);
    // Without this, later changes to a monitor plugged in after construction would not raise the
    // counter through its own "notify".
    list->follow(monitor);
    changed(list);
}

GdkFilterReturn MonitorList::on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer self) {
    if (static_cast<XEvent*>(xevent)->type == PropertyNotify) changed(static_cast<MonitorList*>(self));
    return GDK_FILTER_CONTINUE;
}

std::vector<MonitorInfo> MonitorList::list() {
    // Taken before the read: if it is 4 here and a change makes it 5 meanwhile, the result is
    // returned but not kept.
    const uint64_t at = changes_.load();
    {
        std::lock_guard lock(mu_);
        if (kept_ && kept_at_ == at) return *kept_;
    }
    std::vector<MonitorInfo> out;
    {
        // mu_ is free here, so a thread that holds GTK's lock can wait for mu_ without a deadlock.
        GtkScope scope;
        for (int i = 0, n = gdk_display_get_n_monitors(display_); i < n; ++i)
            if (GdkMonitor* m = gdk_display_get_monitor(display_, i)) out.push_back(describe_monitor(m));
    }
    reads_.fetch_add(1);
    // A change heard while reading leaves the list unkept: the next question reads again.
    std::lock_guard lock(mu_);
    if (changes_.load() == at) {
        kept_ = out;
        kept_at_ = at;
    }
    return out;
}

}  // namespace zelmapp::platform::lnx
