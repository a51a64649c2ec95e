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
std::atomic<int> pumps{0};

// One turn of GTK's context rides on one turn of the framework's loop: its
// prepare and query in the loop's prepare, its check on what the loop's own
// poll found, its dispatch in the loop's dispatch. Turning the context anew
// from the dispatch would prepare and check each of its sources (every web
// view keeps a score of timers there) twice more, and ask Xlib's queue and
// the socket under it again, at every wake; while the pill's meter draws,
// the loop wakes some thirty times a second.
struct Pump {
    GSource source;
    GThread* owner;  // the thread that holds GTK's context, once it does
    std::vector<GPollFD> fds;
    gint n_fds;                    // of `fds`, as the last query filled them
    gint priority;                 // the last prepare's, which the check must match
    bool checked;                  // GTK's context was checked since its last prepare
    bool ready;                    // and that check found a source to dispatch
    std::vector<GPollFD> watched;  // the descriptors `tags` stand for, as GTK last asked
    std::vector<gpointer> tags;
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
    p->checked = false;
    p->ready = false;
    p->n_fds = 0;
    // GTK's context stays held by the loop's thread from here on: GLib wakes
    // a context's poll for a source attached from another thread (GDBus hands
    // its replies over so) only while some thread holds the context, and the
    // loop would otherwise sleep through the tray's traffic.
    if (!p->owner) {
        if (!g_main_context_acquire(inner)) {
            *timeout = 10;
            return FALSE;
        }
        p->owner = g_thread_self();
    }
    p->priority = 0;
    const gboolean ready = g_main_context_prepare(inner, &p->priority);
    gint inner_timeout = -1;
    if (p->fds.size() < 16) p->fds.resize(16);
    gint n = g_main_context_query(inner, p->priority, &inner_timeout, p->fds.data(), static_cast<gint>(p->fds.size()));
    if (n > static_cast<gint>(p->fds.size())) {
        p->fds.resize(n);
        n = g_main_context_query(inner, p->priority, &inner_timeout, p->fds.data(), n);
    }
    p->n_fds = n;
    watch_descriptors(p, n);
    *timeout = ready ? 0 : inner_timeout;
    return ready;
}

// GTK's context checked against what the loop's poll saw of its descriptors.
// Its timers are checked against the clock there too.
bool check_gtk_context(Pump* p) {
    auto* source = reinterpret_cast<GSource*>(p);
    for (size_t i = 0; i < p->tags.size(); ++i)
        p->fds[i].revents = static_cast<gushort>(g_source_query_unix_fd(source, p->tags[i]));
    auto lock = lock_for_main_thread();
    p->checked = true;
    p->ready = g_main_context_check(g_main_context_default(), p->priority, p->fds.data(), p->n_fds);
    return p->ready;
}

gboolean pump_check(GSource* source) {
    auto* p = reinterpret_cast<Pump*>(source);
    if (!p->owner) return FALSE;
    return check_gtk_context(p);
}

gboolean pump_dispatch(GSource* source, GSourceFunc, gpointer) {
    auto* p = reinterpret_cast<Pump*>(source);
    GtkScope scope;
    // A prepare that found a source ready skips the loop's check; GTK's
    // context still needs its own to know what to dispatch.
    if (!p->checked) check_gtk_context(p);
    // Marked first: a dispatch that runs the loop within itself prepares
    // anew, and this turn's check is spent either way.
    p->checked = false;
    if (p->ready) g_main_context_dispatch(g_main_context_default());
    return G_SOURCE_CONTINUE;
}

void pump_finalize(GSource* source) {
    auto* p = reinterpret_cast<Pump*>(source);
    pumps.fetch_sub(1);
    if (p->owner == g_thread_self()) g_main_context_release(g_main_context_default());
    std::destroy_at(&p->fds);
    std::destroy_at(&p->watched);
    std::destroy_at(&p->tags);
}

GSourceFuncs PUMP_FUNCS = {pump_prepare, pump_check, pump_dispatch, pump_finalize, nullptr, nullptr};

}  // namespace

bool gtk_context_pumped() { return pumps.load() > 0; }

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
    p->n_fds = 0;
    p->priority = 0;
    p->checked = false;
    p->ready = false;
    p->owner = nullptr;
    // GLib takes a source's descriptors off the poll while it dispatches it
    // and puts them back after, and each one put back wakes the loop: at
    // every turn that GTK had work, the loop would turn once more for
    // nothing. Nothing is protected by blocking it: turning GTK's context
    // from within one of its own dispatches is allowed, as a dialog's nested
    // loop does.
    g_source_set_can_recurse(pump, TRUE);
    g_source_attach(pump, loop_context);
    pumps.fetch_add(1);
    return pump;
}

}  // namespace zelmapp::platform::lnx
