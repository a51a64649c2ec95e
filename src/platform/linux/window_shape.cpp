// A see-through window's shape, cut to what its page draws.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <utility>
#include <vector>

#include "platform/linux/gtk_scope.h"
#include "platform/linux/page_host_internal.h"

#include <gdk/gdkx.h>
#include <X11/extensions/shape.h>

namespace zelmapp::platform::lnx {
namespace {

// A see-through window is cut to the pixels its page draws at least half
// opaque. Without a compositor, X draws its clear pixels black: the pill's
// large window would stand as a black box over the desktop. With one, the
// clear pixels are not to be trusted either: the view, drawing without
// composited layers, keeps its own copy of the page and lays each
// repainted part over it, so a part the page has made clear keeps what
// was drawn there before (a narrower face beside the remains of the wider
// one). A page that tells the outline it draws (the pill's) has its window
// cut to that outline each time it changes, and to nothing else: its
// meter and its rim move inside it and cost no cut. Any other see-through
// window is cut as a picture of the view taken shortly after the view
// draws shows it (at most one picture every 100 ms, and one at a time);
// a picture is drawn afresh, with nothing of what the view drew before.
constexpr guint RESHAPE_DELAY_MS = 100;

// The cut is made on the X window itself: told to GDK, it would also clip
// GDK's own drawing of the view, which then leaves the window clear.
void cut_to(PageWindow& w, const cairo_region_t* region, int scale = 1) {
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
    Display* dpy = GDK_WINDOW_XDISPLAY(gdk);
    const ::Window xid = GDK_WINDOW_XID(gdk);
    if (!region) {
        XShapeCombineMask(dpy, xid, ShapeBounding, 0, 0, None, ShapeSet);
        return;
    }
    std::vector<XRectangle> rects(static_cast<size_t>(cairo_region_num_rectangles(region)));
    for (size_t i = 0; i < rects.size(); ++i) {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(region, static_cast<int>(i), &r);
        rects[i] = {static_cast<short>(r.x * scale), static_cast<short>(r.y * scale),
                    static_cast<unsigned short>(r.width * scale), static_cast<unsigned short>(r.height * scale)};
    }
    XShapeCombineRectangles(dpy, xid, ShapeBounding, 0, 0, rects.data(), static_cast<int>(rects.size()), ShapeSet,
                            YXBanded);
}

// Cuts the window to `drawn` (taken over), in pixels of `scale` device
// pixels each, unless that is the cut it has.
void recut(PageWindow& w, cairo_region_t* drawn, int scale) {
    if (!w.drawn || !cairo_region_equal(drawn, w.drawn)) {
        cut_to(w, drawn, scale);
        std::swap(drawn, w.drawn);
    }
    if (drawn) cairo_region_destroy(drawn);
}

void on_picture(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {  // the window has gone
        g_error_free(error);
        return;
    }
    auto* w = static_cast<PageWindow*>(data);
    g_clear_object(&w->picture);
    if (error) g_error_free(error);
    GtkScope scope;
    // An outline the page told while the picture was taken wins over it.
    if (surface && !w->outline) {
        GdkWindow* gdk = gtk_widget_get_window(w->window);
        recut(*w, gdk_cairo_region_create_from_surface(surface), gdk ? gdk_window_get_scale_factor(gdk) : 1);
    }
    if (surface) cairo_surface_destroy(surface);
    if (std::exchange(w->reshape_again, false)) schedule_reshape(*w);
}

gboolean on_reshape(gpointer data) {
    auto* w = static_cast<PageWindow*>(data);
    g_source_unref(std::exchange(w->reshape_due, nullptr));
    GtkScope scope;
    w->reshape_again = false;
    w->picture = g_cancellable_new();
    webkit_web_view_get_snapshot(w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND,
                                 w->picture, &on_picture, w);
    return G_SOURCE_REMOVE;
}

}  // namespace

void schedule_reshape(PageWindow& w) {
    if (w.outline) return cut_to_outline(w);
    if (w.picture) {
        w.reshape_again = true;
        return;
    }
    if (w.reshape_due) return;
    w.reshape_due = g_timeout_source_new(RESHAPE_DELAY_MS);
    g_source_set_callback(w.reshape_due, &on_reshape, &w, nullptr);
    g_source_attach(w.reshape_due, loop_of(w));
}

// The page's outline, in the window's device pixels.
void cut_to_outline(PageWindow& w) {
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    if (!gdk || !w.outline) return;
    const int scale = gdk_window_get_scale_factor(gdk);
    recut(w, outline_region(*w.outline, gdk_window_get_width(gdk) * scale, gdk_window_get_height(gdk) * scale), 1);
}

gboolean on_view_drawn(GtkWidget*, cairo_t*, gpointer data) {
    auto* w = static_cast<PageWindow*>(data);
    if (!w->outline) schedule_reshape(*w);
    return FALSE;
}

}  // namespace zelmapp::platform::lnx
