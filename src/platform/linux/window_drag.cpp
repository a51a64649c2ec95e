// A window drag the page asks for, and the pointer the view is told of as
// the drag lets it go.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <utility>

#include "platform/linux/gtk_scope.h"
#include "platform/linux/page_host_internal.h"

namespace zelmapp::platform::lnx {
namespace {

// The drag takes the pointer, and the button's release goes to the drag,
// not to the view: the page would go on holding the press, its element
// pressed and hovered wherever the pointer went, until the next click.
// So the press ends in the view where it began, as the drag takes over.
void end_press_in_view(PageWindow& w, GdkDevice* pointer) {
    GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(w.view));
    if (!target) return;
    GdkEvent* release = gdk_event_new(GDK_BUTTON_RELEASE);
    release->button.window = GDK_WINDOW(g_object_ref(target));
    release->button.send_event = TRUE;
    release->button.time = GDK_CURRENT_TIME;
    release->button.x = w.press.x;
    release->button.y = w.press.y;
    release->button.x_root = w.press.x_root;
    release->button.y_root = w.press.y_root;
    release->button.state = GDK_BUTTON1_MASK;
    release->button.button = 1;
    gdk_event_set_device(release, pointer);
    gtk_widget_event(GTK_WIDGET(w.view), release);
    gdk_event_free(release);
    w.press.known = false;
}

// A motion or leave for the view at (x, y) in its own window.
void tell_view_pointer(GdkWindow* target, GdkDevice* pointer, double x, double y,
                       GdkModifierType held, bool over) {
    gint root_x = 0, root_y = 0;
    gdk_window_get_origin(target, &root_x, &root_y);
    GdkEvent* event = gdk_event_new(over ? GDK_MOTION_NOTIFY : GDK_LEAVE_NOTIFY);
    // The fields the two kinds share.
    auto place = [&](auto& e) {
        e.window = GDK_WINDOW(g_object_ref(target));
        e.send_event = TRUE;
        e.time = GDK_CURRENT_TIME;
        e.x = x;
        e.y = y;
        e.x_root = root_x + x;
        e.y_root = root_y + y;
        e.state = held;
    };
    if (over) {
        place(event->motion);
    } else {
        place(event->crossing);
        event->crossing.mode = GDK_CROSSING_NORMAL;
        event->crossing.detail = GDK_NOTIFY_ANCESTOR;
    }
    gdk_event_set_device(event, pointer);
    // Through the toolkit's own dispatch, as the desktop's events come: the
    // tooltip the view put up while the pointer rested on it goes with the
    // leave, which the view alone would not take down.
    gtk_main_do_event(event);
    gdk_event_free(event);
}

gboolean on_drag_watch(gpointer data) {
    auto* w = static_cast<PageWindow*>(data);
    GtkScope scope;
    GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(w->view));
    if (!target) {
        g_source_unref(std::exchange(w->drag_watch, nullptr));
        return G_SOURCE_REMOVE;
    }
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(w->window)));
    gdouble x = 0, y = 0;
    GdkModifierType held{};
    gdk_window_get_device_position_double(target, pointer, &x, &y, &held);
    if ((held & GDK_BUTTON1_MASK) != 0) return G_SOURCE_CONTINUE;
    const bool over = x >= 0 && y >= 0 && x < gdk_window_get_width(target) && y < gdk_window_get_height(target);
    if (over && w->drag_released && x == w->told_x && y == w->told_y) return G_SOURCE_CONTINUE;
    w->drag_released = true;
    w->told_x = x;
    w->told_y = y;
    tell_view_pointer(target, pointer, x, y, held, over);
    if (over) return G_SOURCE_CONTINUE;
    g_source_unref(std::exchange(w->drag_watch, nullptr));
    return G_SOURCE_REMOVE;
}

// The drag takes the pointer with a grab, and the view's leave then comes
// as a grab's, which the view passes over: the page keeps the hover it had.
// Nor does the view hear of the pointer when the drag lets it go, not even
// when the pointer then leaves it, so a resting pill would stay unfolded
// after the pointer has gone. So from the drag's start the pointer is
// looked at every 30 ms: once the button is up, the view is told where the
// pointer is, by a motion whenever it moved over the view, and by a leave
// once it is not, which ends the watch. A crossing or motion the view
// hears for itself after the release ends the watch too: the desktop
// tells it again.
void watch_drag_end(PageWindow& w) {
    w.stop_drag_watch();
    w.drag_released = false;
    w.drag_watch = g_timeout_source_new(30);
    g_source_set_callback(w.drag_watch, &on_drag_watch, &w, nullptr);
    g_source_attach(w.drag_watch, loop_of(w));
}

}  // namespace

// The page asks once its press has crossed the bridge, which a busy
// machine can make late. A press already let go asks for no drag;
// otherwise the drag starts from the press, so the window catches up
// with the pointer's way since and the user's grip on it holds.
void start_dragging(PageWindow& w) {
    GdkDisplay* display = gtk_widget_get_display(w.window);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    gint x = 0, y = 0;
    GdkModifierType held{};
    gdk_window_get_device_position(gdk_screen_get_root_window(gtk_widget_get_screen(w.window)), pointer, &x, &y, &held);
    if ((held & GDK_BUTTON1_MASK) == 0) return;
    if (w.press.known) {
        x = static_cast<gint>(std::lround(w.press.x_root));
        y = static_cast<gint>(std::lround(w.press.y_root));
        end_press_in_view(w, pointer);
    }
    gtk_window_begin_move_drag(GTK_WINDOW(w.window), 1, x, y, GDK_CURRENT_TIME);
    watch_drag_end(w);
}

gboolean on_view_crossing(GtkWidget*, GdkEventCrossing* event, gpointer data) {
    auto* w = static_cast<PageWindow*>(data);
    if (w->drag_watch && w->drag_released && !event->send_event && event->mode == GDK_CROSSING_NORMAL)
        w->stop_drag_watch();
    return FALSE;
}

gboolean on_view_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
    auto* w = static_cast<PageWindow*>(data);
    if (w->drag_watch && w->drag_released && !event->send_event) w->stop_drag_watch();
    return FALSE;
}

}  // namespace zelmapp::platform::lnx
