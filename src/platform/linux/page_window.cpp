// The making of a page's window: the top-level as its table entry describes
// it, the view that draws the page, and the bridge's script in it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/linux/page_bridge.h"
#include "platform/linux/page_host_internal.h"

#include <gdk/gdkx.h>

namespace zelmapp::platform::lnx {

MonitorInfo describe_monitor(GdkMonitor* monitor) {
    GdkRectangle area{}, work{};
    gdk_monitor_get_geometry(monitor, &area);
    gdk_monitor_get_workarea(monitor, &work);
    // GDK gives application pixels; the scale turns them into physical ones.
    int scale = gdk_monitor_get_scale_factor(monitor);
    if (scale < 1) scale = 1;
    MonitorInfo m;
    m.position = {area.x * scale, area.y * scale};
    m.size = {static_cast<uint32_t>(area.width * scale), static_cast<uint32_t>(area.height * scale)};
    m.work_position = {work.x * scale, work.y * scale};
    m.work_size = {static_cast<uint32_t>(work.width * scale), static_cast<uint32_t>(work.height * scale)};
    m.scale = scale;
    return m;
}

std::string js_string(const std::string& text) { return nlohmann::json(text).dump(); }

// GDK asks the X server at every frame a window draws whether a window
// manager that syncs frames is there, and on a screen without one it keeps
// no answer: a round trip per frame, ~30 a second while the pill's meter
// moves. With no window manager there is nothing to sync with, so a window
// skips the question until one appears (follow_window_manager).
void follow_frame_sync(GtkWidget* window) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
    const char* manager = gdk_x11_screen_get_window_manager_name(gdk_window_get_screen(gdk));
    gdk_x11_window_set_frame_sync_enabled(gdk, !manager || std::string_view(manager) != "unknown");
}

namespace {

GdkFilterReturn on_window_x_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    if (static_cast<XEvent*>(xevent)->type == Expose)
        if (GtkWidget* view = gtk_bin_get_child(GTK_BIN(data))) gtk_widget_queue_draw(view);
    return GDK_FILTER_CONTINUE;
}

}  // namespace

// Drawn without composited layers, a view paints from its own copy of the
// page. When the X server asks for part of the window again (a window above
// ours went away or was cut smaller, as the pill is each time its outline
// changes) just as the page's process sends a change, the view can take the
// change into its copy while it draws only the part asked for, and then
// never asks for the rest to be drawn: the status row's new state, at the
// start of a dictation, stayed off the screen until something drew over that
// spot again. So a part asked for again redraws the whole view, in the same
// frame: from the copy it has, that is one blit of the window.
void redraw_whole_on_expose(GtkWidget* window) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
    gdk_window_add_filter(gdk, &on_window_x_event, window);
}

// GTK sizes a window the user cannot resize to its content's request, and a
// web view asks for what it last drew: such a window would grow with a longer
// page but never shrink again. A fixed-size window is therefore resizable as
// far as GTK knows, and pinned by its hints to exactly the size it is given.
void pin_size(GtkWindow* window, int width, int height) {
    GdkGeometry hints{};
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

namespace {

// The work area, in application pixels, of the monitor a centred window
// opens on: the one under the pointer, as GTK centres it, else the primary.
std::optional<GdkRectangle> opening_work_area(GtkWidget* window) {
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkMonitor* monitor = nullptr;
    if (GdkSeat* seat = gdk_display_get_default_seat(display))
        if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
            int x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            monitor = gdk_display_get_monitor_at_point(display, x, y);
        }
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    GdkRectangle work{};
    gdk_monitor_get_workarea(monitor, &work);
    if (work.width < 1 || work.height < 1) return std::nullopt;
    return work;
}

// The table's sizes are application pixels, which a large scale makes
// larger than a small screen: a window the user can resize opens within the
// work area, its minimum too, so that its frame and its own title buttons
// stay on the screen.
void size_window(GtkWidget* window, const WindowSpec& shape) {
    GtkWindow* win = GTK_WINDOW(window);
    int width = static_cast<int>(std::lround(shape.width)), height = static_cast<int>(std::lround(shape.height));
    int min_width = static_cast<int>(std::lround(shape.min_width.value_or(0)));
    int min_height = static_cast<int>(std::lround(shape.min_height.value_or(0)));
    if (shape.resizable) {
        if (auto work = opening_work_area(window)) {
            width = std::min(width, work->width);
            height = std::min(height, work->height);
            min_width = std::min(min_width, work->width);
            min_height = std::min(min_height, work->height);
        }
    }
    gtk_window_set_default_size(win, width, height);
    if (!shape.resizable) {
        pin_size(win, width, height);
    } else if (shape.min_width || shape.min_height) {
        GdkGeometry hints{};
        hints.min_width = min_width;
        hints.min_height = min_height;
        gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
}

}  // namespace

// The top-level window as its table entry describes it, still empty.
GtkWidget* new_top_level(const WindowSpec& shape) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(window);
    gtk_window_set_title(win, shape.title.c_str());
    size_window(window, shape);
    if (shape.centred) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(win, shape.decorations);
    gtk_window_set_deletable(win, shape.closable);
    gtk_window_set_keep_above(win, shape.always_on_top);
    gtk_window_set_skip_taskbar_hint(win, shape.skip_taskbar);
    gtk_window_set_skip_pager_hint(win, shape.skip_taskbar);
    gtk_window_set_focus_on_map(win, shape.focus_on_create && shape.focusable);
    gtk_window_set_accept_focus(win, shape.focusable);
    if (shape.transparent) {
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
            gtk_widget_set_visual(window, rgba);
        gtk_widget_set_app_paintable(window, TRUE);
    }
    if (shape.maximized) gtk_window_maximize(win);
    return window;
}

// The bridge's script, given the window's label, runs in our own pages only,
// before anything of theirs.
WebKitUserContentManager* new_content_manager(const std::string& label) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "zelmapp", nullptr);
    std::string source = std::string(PAGE_BRIDGE_SCRIPT) + "(" + js_string(label) + ");";
    const std::string own_pattern = std::string(PAGE_SCHEME) + "://" + PAGE_HOST + "/*";
    const gchar* allow[] = {own_pattern.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    return content;
}

// The view that draws a window's page, on the host's web context.
WebKitWebView* new_view(WebKitWebContext* web, WebKitUserContentManager* content, bool transparent) {
    // Our pages play sound only when the user asks (a saved recording) or
    // the program does (a cue). A press's play comes after the clip's bytes
    // have crossed the bridge, and the view's autoplay rule, made for web
    // sites, could take such a late play for autoplay and refuse it.
    WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content,
                                              "website-policies", policies, nullptr));
    g_object_unref(policies);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // Our pages are documents with a few small motions. Drawn through
    // composited layers, as most screens without a GPU must do in
    // software, every frame of any motion (the status dot's pulse, the
    // pill's meter) composites the whole view again, blurred surfaces and
    // all; drawn without them, a frame repaints only the part that moved.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    return view;
}

// A page of the table, named with or without its leading slash, from our scheme.
void load_page(WebKitWebView* view, std::string page) {
    while (!page.empty() && page.front() == '/') page.erase(page.begin());
    const std::string uri = std::string(PAGE_SCHEME) + "://" + PAGE_HOST + "/" + page;
    webkit_web_view_load_uri(view, uri.c_str());
}

}  // namespace zelmapp::platform::lnx
