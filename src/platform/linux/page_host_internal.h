// What the page host's files share: a window of the host, and the parts of
// the host's work kept in files of their own beside page_host.cpp: GTK's
// dispatch (gtk_pump.cpp), the pages' scheme (page_scheme.cpp), the making of
// a window and its view (page_window.cpp), a drag the page asks for
// (window_drag.cpp) and a see-through window's shape (window_shape.cpp).
#pragma once

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/page_host.h"
#include "platform/linux/window_outline.h"

namespace zelmapp::platform::lnx {

struct PageHost::Window {
    PageHost::Impl* host = nullptr;
    std::string label;
    WindowSpec shape;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    // Events the page has listeners for; emptied as a new document loads.
    std::map<std::string, int, std::less<>> listening;
    // Whether its web process's extension takes its events (page_events.h).
    bool events_by_message = false;
    // What another thread needs to send the page readings
    // (PageHost::emit_readings): the events it listens for, as `listening`
    // has them, and the host's end of the stream its extension takes them
    // on (-1 for none).
    struct Readings {
        std::mutex mu;
        std::set<std::string, std::less<>> listening;
        int stream = -1;
    };
    std::shared_ptr<Readings> readings = std::make_shared<Readings>();
    PhysicalPoint last_position{INT32_MIN, INT32_MIN};
    // The window's X id and scale as the main thread last saw them (0 until
    // it is realized): what other threads need to ask X about it without
    // waiting for GTK (see PageHost::outer_position).
    std::atomic<uint64_t> xid{0};
    std::atomic<int> scale{0};
    PhysicalSize last_size{};
    // Set when we ask for a restore; the window manager does it after the
    // call returns, so until it reports the window's state again the window
    // counts as on its way back rather than minimised.
    bool restore_asked = false;
    // Where the first button last went down in the view: a window drag the
    // page asks for starts there, and the view is handed its release there.
    struct Press {
        double x = 0, y = 0;            // in the view's own window
        double x_root = 0, y_root = 0;  // on the screen, in logical pixels
        bool known = false;
    } press;
    // After a window drag the page asked for: the check of where the pointer
    // is (see watch_drag_end), and whether the drag has let the button go.
    GSource* drag_watch = nullptr;
    bool drag_released = false;
    double told_x = -1, told_y = -1;  // where the view was last told the pointer is

    // A see-through window is cut to what its page draws (see
    // schedule_reshape). `drawn` is the cut last made, `outline` the one its
    // page told last (see set_outline), `reshape_due` the picture to come,
    // `picture` the one being taken, and `reshape_again` whether the view
    // drew again while it was.
    cairo_region_t* drawn = nullptr;
    std::optional<std::vector<OutlineBox>> outline;
    GSource* reshape_due = nullptr;
    GCancellable* picture = nullptr;
    bool reshape_again = false;

    ~Window() {
        stop_drag_watch();
        stop_reshape();
        if (picture) {
            g_cancellable_cancel(picture);
            g_object_unref(picture);
        }
        if (drawn) cairo_region_destroy(drawn);
    }
    void stop_drag_watch() {
        if (!drag_watch) return;
        g_source_destroy(drag_watch);
        g_source_unref(drag_watch);
        drag_watch = nullptr;
    }
    // Every handler that names this window.
    void disconnect() {
        g_signal_handlers_disconnect_by_data(window, this);
        g_signal_handlers_disconnect_by_data(view, this);
        g_signal_handlers_disconnect_by_data(content, this);
    }
    void stop_reshape() {
        if (!reshape_due) return;
        g_source_destroy(reshape_due);
        g_source_unref(reshape_due);
        reshape_due = nullptr;
    }
};

using PageWindow = PageHost::Window;

// The framework loop's context, which the host's timers attach to.
GMainContext* loop_of(const PageWindow& w);

// Whether `uri` is one of our pages: our scheme and host, no port, no user.
bool own_uri(const char* uri);
// Answers a request of our scheme from the hooks' file server.
void answer_scheme_request(WebKitURISchemeRequest* request, const PageHostHooks& hooks);

// `text` as a script's string literal.
std::string js_string(const std::string& text);
void pin_size(GtkWindow* window, int width, int height);
GtkWidget* new_top_level(const WindowSpec& shape);
WebKitUserContentManager* new_content_manager(const std::string& label);
WebKitWebView* new_view(WebKitWebContext* web, WebKitUserContentManager* content, bool transparent);
void load_page(WebKitWebView* view, std::string page);
void follow_frame_sync(GtkWidget* window);

// A window drag the page asked for, from where its press went down.
void start_dragging(PageWindow& w);
gboolean on_view_crossing(GtkWidget*, GdkEventCrossing* event, gpointer data);
gboolean on_view_motion(GtkWidget*, GdkEventMotion* event, gpointer data);

// A see-through window's cut to what its page draws.
void schedule_reshape(PageWindow& w);
// Once the window is realized (page_window.cpp).
void redraw_whole_on_expose(GtkWidget* window);
void cut_to_outline(PageWindow& w);
gboolean on_view_drawn(GtkWidget*, cairo_t*, gpointer data);

}  // namespace zelmapp::platform::lnx
