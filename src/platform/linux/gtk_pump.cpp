// GTK's default context, dispatched from the framework's loop.
#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "platform/linux/focus_probe.h"
#include "platform/linux/gtk_scope.h"
#include "platform/linux/page_host_internal.h"

// Last: Xlib's macros (Status ...) would clash with the project's names.
#include <gdk/gdkx.h>

namespace zelmapp::platform::lnx {
namespace {

std::atomic<GMainContext*> gtk_loop{nullptr};

struct Pump {
    GSource source;
    GThread* owner;  // the thread that holds GTK's context, once it does
    std::vector<GPollFD> fds;
    std::vector<GPollFD> watched;  // the descriptors `tags` stand for, as GTK last asked
    std::vector<gpointer> tags;
    gint64 deadline;  // monotonic microseconds, -1 for none
};

bool same_descriptors(const GPollFD* a, gint n, const std::vector<GPollFD>& b) {
    if (static_cast<size_t>(n) != b.size()) return false;
    for (gint i = 0; i < n; ++i)
        if (a[i].fd != b[i].fd || a[i].events != b[i].events) return false;
    return true;
}

// GTK's descriptors are handed to the framework's loop only when they change:
// each one added wakes that loop, and adding them anew at every turn would
// keep it turning, a processor core busy while the program sits idle.
void watch_descriptors(Pump* p, gint n) {
    if (same_descriptors(p->fds.data(), n, p->watched)) return;
    auto* source = reinterpret_cast<GSource*>(p);
    for (gpointer tag : p->tags) g_source_remove_unix_fd(source, tag);
    p->tags.clear();
    p->watched.assign(p->fds.begin(), p->fds.begin() + n);
    for (const GPollFD& fd : p->watched)
        p->tags.push_back(g_source_add_unix_fd(source, fd.fd, static_cast<GIOCondition>(fd.events)));
}

gboolean pump_prepare(GSource* source, gint* timeout) {
    auto* p = reinterpret_cast<Pump*>(source);
    GMainContext* inner = g_main_context_default();
    auto lock = lock_for_main_thread();
    // GTK's context stays held by the loop's thread from here on: GLib wakes
    // a context's poll for a source attached from another thread (GDBus hands
    // its replies over so) only while some thread holds the context, and the
    // loop would otherwise sleep through the tray's traffic.
    if (!p->owner) {
        if (!g_main_context_acquire(inner)) {
            *timeout = 10;
            p->deadline = -1;
            return FALSE;
        }
        p->owner = g_thread_self();
    }
    gint priority = 0;
    const gboolean ready = g_main_context_prepare(inner, &priority);
    gint inner_timeout = -1;
    if (p->fds.size() < 16) p->fds.resize(16);
    gint n = g_main_context_query(inner, priority, &inner_timeout, p->fds.data(), static_cast<gint>(p->fds.size()));
    if (n > static_cast<gint>(p->fds.size())) {
        p->fds.resize(n);
        n = g_main_context_query(inner, priority, &inner_timeout, p->fds.data(), n);
    }
    watch_descriptors(p, n);
    p->deadline = inner_timeout < 0 ? -1 : g_source_get_time(source) + gint64(inner_timeout) * 1000;
    *timeout = ready ? 0 : inner_timeout;
    return ready;
}

gboolean pump_check(GSource* source) {
    auto* p = reinterpret_cast<Pump*>(source);
    for (gpointer tag : p->tags)
        if (g_source_query_unix_fd(source, tag) != 0) return TRUE;
    return p->deadline >= 0 && g_source_get_time(source) >= p->deadline;
}

gboolean pump_dispatch(GSource*, GSourceFunc, gpointer) {
    GtkScope scope;
    // Bounded, so a flood of events cannot starve the framework's own tasks.
    for (int i = 0; i < 64 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    return G_SOURCE_CONTINUE;
}

void pump_finalize(GSource* source) {
    auto* p = reinterpret_cast<Pump*>(source);
    if (p->owner == g_thread_self()) g_main_context_release(g_main_context_default());
    std::destroy_at(&p->fds);
    std::destroy_at(&p->watched);
    std::destroy_at(&p->tags);
}

GSourceFuncs PUMP_FUNCS = {pump_prepare, pump_check, pump_dispatch, pump_finalize, nullptr, nullptr};

}  // namespace

void set_gtk_loop(GMainContext* loop) { gtk_loop.store(loop); }

void clear_gtk_loop(GMainContext* loop) { gtk_loop.compare_exchange_strong(loop, nullptr); }

void wake_gtk_loop_if_x_queued() {
    GMainContext* loop = gtk_loop.load();
    // The loop's own thread looks at the queue again before it sleeps.
    if (!loop || g_main_context_is_owner(loop)) return;
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    // Only what is queued already: no reading, no round trip.
    if (XEventsQueued(gdk_x11_display_get_xdisplay(display), QueuedAlready) > 0) g_main_context_wakeup(loop);
}

GSource* attach_gtk_pump(GMainContext* loop_context) {
    GSource* pump = g_source_new(&PUMP_FUNCS, sizeof(Pump));
    auto* p = reinterpret_cast<Pump*>(pump);
    std::construct_at(&p->fds);
    std::construct_at(&p->watched);
    std::construct_at(&p->tags);
    p->deadline = -1;
    p->owner = nullptr;
    // GLib takes a source's descriptors off the poll while it dispatches it
    // and puts them back after, and each one put back wakes the loop: at
    // every turn that GTK had work, the loop would turn once more for
    // nothing. Nothing is protected by blocking it: turning GTK's context
    // from within one of its own dispatches is allowed, as a dialog's nested
    // loop does.
    g_source_set_can_recurse(pump, TRUE);
    g_source_attach(pump, loop_context);
    return pump;
}

}  // namespace zelmapp::platform::lnx
