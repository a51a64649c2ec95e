#include "platform/linux/page_host.h"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "platform/linux/cue_player.h"
#include "platform/linux/focus_probe.h"
#include "platform/linux/gtk_scope.h"
#include "platform/linux/page_bridge.h"
#include "platform/linux/window_outline.h"
#include "platform/linux/x11.h"

#include <gdk/gdkx.h>
#include <X11/extensions/shape.h>
// Xlib names a type Status; ours is the one meant below.
#undef Status
#undef Success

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

namespace {

std::unexpected<Error> no_window(const std::string& label) {
    return fail("no_window", "There is no window labelled " + label + ".");
}

// ---- GTK's default context, dispatched from the framework's loop ----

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

// ---- requests from pages ----

bool own_uri(const char* uri) {
    if (!uri) return false;
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
    if (!parsed) return false;
    const char* scheme = g_uri_get_scheme(parsed);
    const char* host = g_uri_get_host(parsed);
    const bool ours = scheme && host && g_ascii_strcasecmp(scheme, PAGE_SCHEME) == 0 && std::string(host) == PAGE_HOST &&
                      g_uri_get_port(parsed) == -1 && g_uri_get_userinfo(parsed) == nullptr;
    g_uri_unref(parsed);
    return ours;
}

// What a request that does not read as one of the bridge's is refused with.
constexpr const char* MALFORMED = "malformed request";
constexpr std::string_view OPEN_URL_OPERATION = "opener:open_url";

// The text a page's request promise resolves with.
std::string answer_ok(const std::string& value_json) { return R"({"ok":true,"value":)" + value_json + "}"; }
std::string answer_error(const std::string& error_json) { return R"({"ok":false,"error":)" + error_json + "}"; }
std::string answer_refused(const std::string& text) { return answer_error(nlohmann::json(text).dump()); }

std::string answer_for(const Reply& reply) {
    switch (reply.kind) {
        case Reply::Kind::Success: return answer_ok(reply.json.empty() ? "null" : reply.json);
        case Reply::Kind::Rejection: return answer_error(reply.json.empty() ? "null" : reply.json);
        case Reply::Kind::Bytes: {
            gchar* text = g_base64_encode(reply.bytes.data(), reply.bytes.size());
            std::string out = std::string(R"({"ok":true,"bytes":")") + text + "\"}";
            g_free(text);
            return out;
        }
    }
    return answer_refused("unknown reply");
}

// One request of a page awaiting its answer; answered at most once, on the main thread.
struct Pending {
    WebKitScriptMessageReply* reply;
    JSCContext* js;
    bool done = false;
    std::thread::id owner = std::this_thread::get_id();

    Pending(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}
    ~Pending() {
        // Let go off the main thread only when the loop is gone (a task it
        // dropped); WebKit is not ours to touch from here.
        if (std::this_thread::get_id() != owner) return;
        if (!done) settle(answer_refused("the page host went away"));
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
    }
    void settle(const std::string& answer) {
        if (done) return;
        done = true;
        JSCValue* value = jsc_value_new_string(js, answer.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    }
};

std::string js_string(const std::string& text) { return nlohmann::json(text).dump(); }

// A cue the page may ask the host to play: a WAVE file of its own sounds folder.
bool cue_path(const std::string& path) {
    constexpr std::string_view FOLDER = "sounds/", SUFFIX = ".wav";
    if (path.size() <= FOLDER.size() + SUFFIX.size() || !path.starts_with(FOLDER) || !path.ends_with(SUFFIX)) return false;
    if (path.find("..") != std::string::npos) return false;
    for (char c : path)
        if (!g_ascii_isalnum(c) && c != '/' && c != '.' && c != '-' && c != '_') return false;
    return true;
}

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

}  // namespace

struct PageHost::Window {
    PageHost::Impl* host = nullptr;
    std::string label;
    WindowSpec shape;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    // Events the page has listeners for; emptied as a new document loads.
    std::map<std::string, int, std::less<>> listening;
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

struct PageHost::Impl {
    GMainContext* loop_context;
    Post post;
    OnMain on_main;
    mutable std::mutex mu;  // the handlers and hooks
    CommandHandler command;
    WindowEventHandler window_events;
    PageHostHooks hooks;

    WebKitWebContext* web = nullptr;
    GSource* pump = nullptr;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
    // Made with the first window whose page may play cues.
    std::unique_ptr<CuePlayer> cues;
    // The screen whose window manager the windows' frame sync follows.
    GdkScreen* managed_screen = nullptr;
    // A connection of the host's own, not GTK's, for questions other threads
    // ask about the windows; opened with the first of them.
    std::mutex x_mu;
    Display* x_dpy = nullptr;
    bool x_opened = false;

    ~Impl() {
        cues.reset();
        x11::close_display(x_dpy);
        GtkScope scope;
        if (managed_screen) g_signal_handlers_disconnect_by_data(managed_screen, this);
        for (auto& [label, w] : windows) {
            w->disconnect();
            gtk_widget_destroy(w->window);
            g_object_unref(w->content);
        }
        windows.clear();
        if (web) g_object_unref(web);
        if (pump) {
            g_source_destroy(pump);
            g_source_unref(pump);
        }
    }

    CuePlayer& cue_player() {
        if (!cues)
            cues = std::make_unique<CuePlayer>([this](const std::string& line) {
                if (auto warn = page_hooks().warn) warn(line);
            });
        return *cues;
    }

    // A window manager that appears (or goes) later changes what every
    // window's frame sync should be.
    void follow_window_manager(GtkWidget* window) {
        follow_frame_sync(window);
        if (managed_screen) return;
        managed_screen = gtk_widget_get_screen(window);
        if (!GDK_IS_X11_SCREEN(managed_screen)) return;
        g_signal_connect(managed_screen, "window-manager-changed", G_CALLBACK(+[](GdkScreen*, gpointer data) {
                             for (auto& [label, w] : static_cast<Impl*>(data)->windows) follow_frame_sync(w->window);
                         }),
                         this);
    }

    Window* find(std::string_view label) const {
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second.get();
    }

    CommandHandler command_handler() {
        std::lock_guard lock(mu);
        return command;
    }
    WindowEventHandler event_handler() {
        std::lock_guard lock(mu);
        return window_events;
    }
    PageHostHooks page_hooks() {
        std::lock_guard lock(mu);
        return hooks;
    }

    // Main thread: into one window, when its page listens.
    void deliver(Window& w, const std::string& event, const std::string& payload_json) {
        deliver_each(w, event, std::span(&payload_json, 1));
    }

    // The events of a burst reach the page as one script: one message to its
    // web process, and one turn of its page for all of them.
    void deliver_each(Window& w, const std::string& event, std::span<const std::string> payloads_json) {
        if (payloads_json.empty() || !w.listening.contains(event)) return;
        const std::string call = "h.deliver(" + js_string(event) + ",";
        std::string script = "(function(h){if(!h)return;";
        for (const std::string& payload : payloads_json) script += call + payload + ");";
        script += "})(window.__ZELMAPP_HOST__);";
        GtkScope scope;
        webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }

    bool window_event(Window& w, const WindowEvent& event) {
        auto handler = event_handler();
        return handler ? handler(w.label, event) : false;
    }

    // GTK's context is dispatched from the framework's loop once anything
    // of GTK's needs it: a window, or the tray's D-Bus traffic.
    void ensure_pump() {
        if (pump) return;
        pump = g_source_new(&PUMP_FUNCS, sizeof(Pump));
        auto* p = reinterpret_cast<Pump*>(pump);
        std::construct_at(&p->fds);
        std::construct_at(&p->watched);
        std::construct_at(&p->tags);
        p->deadline = -1;
        p->owner = nullptr;
        g_source_attach(pump, loop_context);
    }

    void ensure_web_context() {
        if (web) return;
        web = webkit_web_context_new();
        webkit_web_context_register_uri_scheme(web, PAGE_SCHEME, on_scheme_request, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
        webkit_security_manager_register_uri_scheme_as_secure(security, PAGE_SCHEME);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, PAGE_SCHEME);
        ensure_pump();
    }

    // ---- the scheme ----
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        if (!own_uri(uri)) {
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not one of our pages");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
        std::string path = parsed && g_uri_get_path(parsed) && *g_uri_get_path(parsed) ? g_uri_get_path(parsed) : "/";
        if (parsed) g_uri_unref(parsed);
        auto hooks = self->page_hooks();
        PageResponse answer;
        if (hooks.serve) answer = hooks.serve(path);
        else answer = PageResponse{404, {{"Content-Type", "text/plain"}}, "no pages"};

        auto* bytes = new std::string(std::move(answer.body));
        GBytes* gbytes = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                                    [](gpointer b) { delete static_cast<std::string*>(b); }, bytes);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gbytes)));
        webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : answer.headers) {
            if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
                webkit_uri_scheme_response_set_content_type(response, value.c_str());
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        }
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(gbytes);
    }

    // ---- navigation ----
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            WebKitURIRequest* request = webkit_navigation_action_get_request(action);
            const char* uri = webkit_uri_request_get_uri(request);
            // about:blank is where a view starts; nothing else leaves our scheme.
            if (!own_uri(uri) && !(uri && std::string(uri) == "about:blank")) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
        }
        return FALSE;
    }

    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event == WEBKIT_LOAD_COMMITTED) static_cast<Window*>(data)->listening.clear();
    }

    // ---- window happenings ----
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* w = static_cast<Window*>(data);
        Impl* self = w->host;
        self->deliver(*w, "zelmapp://window-close-requested", "null");
        const bool keep = self->window_event(*w, WindowEvent{WindowEvent::Kind::CloseRequested, false});
        return keep ? TRUE : FALSE;
    }

    static void on_destroy(GtkWidget*, gpointer data) {
        auto* w = static_cast<Window*>(data);
        Impl* self = w->host;
        std::string label = w->label;
        auto it = self->windows.find(label);
        if (it == self->windows.end() || it->second.get() != w) return;
        auto owned = std::move(it->second);
        self->windows.erase(it);
        owned->disconnect();
        g_object_unref(owned->content);
    }

    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
        auto* w = static_cast<Window*>(data);
        if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0) w->restore_asked = false;
        return FALSE;
    }

    // The drag takes the pointer, and the button's release goes to the drag,
    // not to the view: the page would go on holding the press, its element
    // pressed and hovered wherever the pointer went, until the next click.
    // So the press ends in the view where it began, as the drag takes over.
    static void end_press_in_view(Window& w, GdkDevice* pointer) {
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
    void watch_drag_end(Window& w) {
        w.stop_drag_watch();
        w.drag_released = false;
        w.drag_watch = g_timeout_source_new(30);
        g_source_set_callback(w.drag_watch, &Impl::on_drag_watch, &w, nullptr);
        g_source_attach(w.drag_watch, loop_context);
    }

    // A motion or leave for the view at (x, y) in its own window.
    static void tell_view_pointer(GdkWindow* target, GdkDevice* pointer, double x, double y,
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

    static gboolean on_drag_watch(gpointer data) {
        auto* w = static_cast<Window*>(data);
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

    static gboolean on_view_crossing(GtkWidget*, GdkEventCrossing* event, gpointer data) {
        auto* w = static_cast<Window*>(data);
        if (w->drag_watch && w->drag_released && !event->send_event && event->mode == GDK_CROSSING_NORMAL)
            w->stop_drag_watch();
        return FALSE;
    }

    static gboolean on_view_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
        auto* w = static_cast<Window*>(data);
        if (w->drag_watch && w->drag_released && !event->send_event) w->stop_drag_watch();
        return FALSE;
    }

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
    static constexpr guint RESHAPE_DELAY_MS = 100;

    void schedule_reshape(Window& w) {
        if (w.outline) return cut_to_outline(w);
        if (w.picture) {
            w.reshape_again = true;
            return;
        }
        if (w.reshape_due) return;
        w.reshape_due = g_timeout_source_new(RESHAPE_DELAY_MS);
        g_source_set_callback(w.reshape_due, &Impl::on_reshape, &w, nullptr);
        g_source_attach(w.reshape_due, loop_context);
    }

    static gboolean on_reshape(gpointer data) {
        auto* w = static_cast<Window*>(data);
        g_source_unref(std::exchange(w->reshape_due, nullptr));
        GtkScope scope;
        w->reshape_again = false;
        w->picture = g_cancellable_new();
        webkit_web_view_get_snapshot(w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND,
                                     w->picture, &Impl::on_picture, w);
        return G_SOURCE_REMOVE;
    }

    static void on_picture(GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {  // the window has gone
            g_error_free(error);
            return;
        }
        auto* w = static_cast<Window*>(data);
        g_clear_object(&w->picture);
        if (error) g_error_free(error);
        GtkScope scope;
        // An outline the page told while the picture was taken wins over it.
        if (surface && !w->outline) {
            GdkWindow* gdk = gtk_widget_get_window(w->window);
            recut(*w, gdk_cairo_region_create_from_surface(surface), gdk ? gdk_window_get_scale_factor(gdk) : 1);
        }
        if (surface) cairo_surface_destroy(surface);
        if (std::exchange(w->reshape_again, false)) w->host->schedule_reshape(*w);
    }

    // The page's outline, in the window's device pixels.
    static void cut_to_outline(Window& w) {
        GdkWindow* gdk = gtk_widget_get_window(w.window);
        if (!gdk || !w.outline) return;
        const int scale = gdk_window_get_scale_factor(gdk);
        recut(w, outline_region(*w.outline, gdk_window_get_width(gdk) * scale, gdk_window_get_height(gdk) * scale), 1);
    }

    // Cuts the window to `drawn` (taken over), in pixels of `scale` device
    // pixels each, unless that is the cut it has.
    static void recut(Window& w, cairo_region_t* drawn, int scale) {
        if (!w.drawn || !cairo_region_equal(drawn, w.drawn)) {
            cut_to(w, drawn, scale);
            std::swap(drawn, w.drawn);
        }
        if (drawn) cairo_region_destroy(drawn);
    }

    // The cut is made on the X window itself: told to GDK, it would also clip
    // GDK's own drawing of the view, which then leaves the window clear.
    static void cut_to(Window& w, const cairo_region_t* region, int scale = 1) {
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

    static gboolean on_view_drawn(GtkWidget*, cairo_t*, gpointer data) {
        auto* w = static_cast<Window*>(data);
        if (!w->outline) w->host->schedule_reshape(*w);
        return FALSE;
    }

    // The page tells the outline it draws; from then on its window is cut to
    // that alone.
    void set_outline(Window& w, const nlohmann::json& args, Pending& pending) {
        auto boxes = parse_outline(args);
        if (!boxes) return pending.settle(answer_refused(boxes.error().message));
        GtkScope scope;
        w.outline = std::move(*boxes);
        w.stop_reshape();
        w.reshape_again = false;
        if (w.shape.transparent) cut_to_outline(w);
        pending.settle(answer_ok("null"));
    }

    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
        auto* w = static_cast<Window*>(data);
        if (event->type == GDK_BUTTON_PRESS && event->button == 1)
            w->press = {event->x, event->y, event->x_root, event->y_root, true};
        return FALSE;
    }

    static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
        auto* w = static_cast<Window*>(data);
        w->host->window_event(*w, WindowEvent{WindowEvent::Kind::Focus, event->in != 0});
        return FALSE;
    }

    // On the main thread, whenever the window's X id or scale may be new.
    static void remember_native(Window& w) {
        GdkWindow* gdk = gtk_widget_get_window(w.window);
        if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
        w.xid.store(static_cast<uint64_t>(gdk_x11_window_get_xid(gdk)));
        w.scale.store(std::max(1, gtk_widget_get_scale_factor(w.window)));
    }

    // Where the window's frame stands, asked of X on the host's own
    // connection, as GDK answers it on the main thread: the top-level window
    // that holds it (the manager's frame, or itself), in whole application
    // pixels. None when the window is not known to X yet, or is gone.
    std::optional<PhysicalPoint> outer_position_from_x(const Window& w) {
        const ::Window xid = static_cast<::Window>(w.xid.load());
        const int scale = w.scale.load();
        if (xid == 0 || scale < 1) return std::nullopt;
        std::lock_guard lock(x_mu);
        if (!x_opened) {
            x_opened = true;
            x_dpy = x11::open_display();
        }
        if (!x_dpy) return std::nullopt;
        const uint64_t errors = x11::error_count(x_dpy);
        const ::Window frame = x11::top_level(x_dpy, xid);
        ::Window root = 0;
        int x = 0, y = 0;
        unsigned int width = 0, height = 0, border = 0, depth = 0;
        if (!frame || !XGetGeometry(x_dpy, frame, &root, &x, &y, &width, &height, &border, &depth) ||
            x11::error_count(x_dpy) != errors)
            return std::nullopt;
        return PhysicalPoint{x / scale * scale, y / scale * scale};
    }

    static gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
        auto* w = static_cast<Window*>(data);
        GdkWindow* gdk = gtk_widget_get_window(widget);
        if (!gdk) return FALSE;
        remember_native(*w);
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk, &frame);
        const int scale = std::max(1, gtk_widget_get_scale_factor(widget));
        PhysicalPoint position{frame.x * scale, frame.y * scale};
        PhysicalSize size{static_cast<uint32_t>(frame.width * scale), static_cast<uint32_t>(frame.height * scale)};
        if (size != w->last_size) {
            w->last_size = size;
            w->host->deliver(*w, "zelmapp://window-resized",
                             nlohmann::json{{"width", size.width}, {"height", size.height}}.dump());
            w->host->window_event(*w, WindowEvent{WindowEvent::Kind::Resized, false});
        }
        if (position != w->last_position) {
            w->last_position = position;
            w->host->deliver(*w, "zelmapp://window-moved", nlohmann::json{{"x", position.x}, {"y", position.y}}.dump());
        }
        return FALSE;
    }

    // ---- requests of the bridge ----
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data) {
        auto* w = static_cast<Window*>(data);
        auto pending = std::make_shared<Pending>(reply, jsc_value_get_context(value));
        w->host->handle(*w, value, pending);
        return TRUE;
    }

    void handle(Window& w, JSCValue* value, const std::shared_ptr<Pending>& pending) {
        const bool own = own_uri(webkit_web_view_get_uri(w.view));
        if (!jsc_value_is_string(value)) return pending->settle(answer_refused(MALFORMED));
        gchar* text = jsc_value_to_string(value);
        nlohmann::json message = nlohmann::json::parse(text ? text : "", nullptr, false);
        g_free(text);
        if (!message.is_object() || !message.contains("kind") || !message["kind"].is_string())
            return pending->settle(answer_refused(MALFORMED));
        const std::string kind = message["kind"];
        if (kind == "invoke") return invoke(w, message, own, pending);
        if (kind == "listen" || kind == "unlisten") {
            if (!own) return pending->settle(answer_refused("This content may not listen to the program."));
            if (!message.contains("event") || !message["event"].is_string())
                return pending->settle(answer_refused(MALFORMED));
            const std::string event = message["event"];
            if (kind == "listen") ++w.listening[event];
            else w.listening.erase(event);
            return pending->settle(answer_ok("null"));
        }
        if (kind == "op") return operation(w, message, own, pending);
        pending->settle(answer_refused(MALFORMED));
    }

    void invoke(Window& w, const nlohmann::json& message, bool own, const std::shared_ptr<Pending>& pending) {
        if (!message.contains("cmd") || !message["cmd"].is_string())
            return pending->settle(answer_refused(MALFORMED));
        const std::string name = message["cmd"];
        // Nothing but our own pages reaches a program command.
        if (!own) return pending->settle(answer_refused("Command " + name + " not found"));
        CommandCall call;
        call.name = name;
        call.payload = message.contains("args") ? message["args"] : nlohmann::json::object();
        call.window = w.label;
        auto post_fn = post;
        call.reply = Responder([post_fn, pending](Reply reply) {
            // Always through the loop, so an answer given while the call is
            // declined never overtakes the host's own rejection.
            auto answer = std::make_shared<std::string>(answer_for(reply));
            (void)post_fn([pending, answer] { pending->settle(*answer); });
        });
        auto handler = command_handler();
        const bool known = handler && handler(std::move(call));
        if (!known) pending->settle(answer_refused("Command " + name + " not found"));
    }

    void operation(Window& w, const nlohmann::json& message, bool own, const std::shared_ptr<Pending>& pending) {
        if (!message.contains("op") || !message["op"].is_string()) return pending->settle(answer_refused(MALFORMED));
        const std::string op = message["op"];
        const nlohmann::json args = message.contains("args") ? message["args"] : nlohmann::json::object();
        auto hooks = page_hooks();
        if (op == OPEN_URL_OPERATION) return open_url(w, args, own, hooks, *pending);
        Status allowed = hooks.check_operation ? hooks.check_operation(w.label, op, own)
                                               : Status(fail("refused", "This page may not call " + op + "."));
        if (!allowed) return pending->settle(answer_refused(allowed.error().message));
        if (op == PLAY_CUE_OPERATION) return play_cue(args, hooks, *pending);
        if (op == "window:set_outline") return set_outline(w, args, *pending);
        window_operation(w, op, *pending);
    }

    // A link opens in the desktop's browser when the hooks allow it.
    static void open_url(const Window& w, const nlohmann::json& args, bool own, const PageHostHooks& hooks,
                         Pending& pending) {
        if (!args.is_object() || !args.contains("url") || !args["url"].is_string())
            return pending.settle(answer_refused(MALFORMED));
        const std::string url = args["url"];
        Status allowed =
            hooks.check_link ? hooks.check_link(w.label, url, own) : Status(fail("refused", "No link may be opened."));
        if (!allowed) return pending.settle(answer_refused(allowed.error().message));
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
            std::string why = error && error->message ? error->message : "the link could not be opened";
            if (error) g_error_free(error);
            return pending.settle(answer_refused(why));
        }
        pending.settle(answer_ok("null"));
    }

    // What a page may do to or ask of its own window, once the hooks allowed it.
    void window_operation(Window& w, const std::string& op, Pending& pending) {
        GtkScope scope;
        GtkWindow* win = GTK_WINDOW(w.window);
        if (op == "window:minimize") {
            gtk_window_iconify(win);
        } else if (op == "window:toggle_maximize") {
            if (gtk_window_is_maximized(win)) gtk_window_unmaximize(win);
            else gtk_window_maximize(win);
        } else if (op == "window:is_maximized") {
            return pending.settle(answer_ok(gtk_window_is_maximized(win) ? "true" : "false"));
        } else if (op == "window:close") {
            // The window may be gone once this returns.
            request_close(w);
        } else if (op == "window:start_dragging") {
            start_dragging(w);
        } else if (op == "window:outer_position") {
            auto p = outer_position(w);
            return pending.settle(answer_ok(nlohmann::json{{"x", p.x}, {"y", p.y}}.dump()));
        } else if (op == "window:scale_factor") {
            return pending.settle(answer_ok(std::to_string(std::max(1, gtk_widget_get_scale_factor(w.window)))));
        } else if (op == "window:current_monitor") {
            auto m = monitor_of(w);
            if (!m) return pending.settle(answer_ok("null"));
            return pending.settle(answer_ok(nlohmann::json{{"position", {{"x", m->position.x}, {"y", m->position.y}}},
                                                           {"size", {{"width", m->size.width}, {"height", m->size.height}}}}
                                                .dump()));
        } else {
            return pending.settle(answer_refused("This page may not call " + op + "."));
        }
        pending.settle(answer_ok("null"));
    }

    // Leaves through the same door as the window manager's close.
    static void request_close(Window& w) {
        GdkEvent* event = gdk_event_new(GDK_DELETE);
        event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(w.window)));
        event->any.send_event = TRUE;
        gtk_main_do_event(event);
        gdk_event_free(event);
    }

    // The page asks once its press has crossed the bridge, which a busy
    // machine can make late. A press already let go asks for no drag;
    // otherwise the drag starts from the press, so the window catches up
    // with the pointer's way since and the user's grip on it holds.
    void start_dragging(Window& w) {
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

    // Hands the cue file to the player and answers at once: the page learns
    // of a file it may not play, not of the sound server's troubles (those
    // go to the log).
    void play_cue(const nlohmann::json& args, const PageHostHooks& hooks, Pending& pending) {
        if (!args.is_object() || !args.contains("path") || !args["path"].is_string())
            return pending.settle(answer_refused(MALFORMED));
        const std::string path = args["path"];
        const auto no_cue = [&] { pending.settle(answer_refused("There is no sound cue " + path + ".")); };
        if (!cue_path(path) || !hooks.serve) return no_cue();
        PageResponse file = hooks.serve("/" + path);
        if (file.status != 200) return no_cue();
        auto sound = read_cue_wav(file.body);
        if (!sound) return pending.settle(answer_refused(sound.error().message));
        cue_player().play(std::move(*sound));
        pending.settle(answer_ok("null"));
    }

    PhysicalPoint outer_position(const Window& w) const {
        GdkWindow* gdk = gtk_widget_get_window(w.window);
        if (!gdk) return {};
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk, &frame);
        const int scale = std::max(1, gtk_widget_get_scale_factor(w.window));
        return {frame.x * scale, frame.y * scale};
    }

    std::optional<MonitorInfo> monitor_of(const Window& w) const {
        GdkWindow* gdk = gtk_widget_get_window(w.window);
        if (!gdk) return std::nullopt;
        GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(w.window), gdk);
        if (!monitor) return std::nullopt;
        return describe_monitor(monitor);
    }

    Status build(const WindowSpec& shape) {
        if (find(shape.label)) return fail("exists", "A window labelled " + shape.label + " exists already.");
        GtkScope scope;
        ensure_web_context();
        auto w = std::make_unique<Window>();
        w->host = this;
        w->label = shape.label;
        w->shape = shape;
        w->window = new_top_level(shape);
        w->content = new_content_manager(shape.label);
        w->view = new_view(web, w->content, shape.transparent);
        gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
        Window* raw = w.get();
        connect_window(*raw);
        windows.emplace(shape.label, std::move(w));

        // The sound server's connection and the cues' stream take a while to
        // set up, on a busy machine more than a second: they are made now, so
        // that the page's first cue is not late.
        auto hooks = page_hooks();
        if (hooks.check_operation && hooks.check_operation(shape.label, PLAY_CUE_OPERATION, true))
            cue_player().prepare();

        gtk_widget_realize(raw->window);
        remember_native(*raw);
        g_signal_connect(raw->window, "notify::scale-factor", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                             remember_native(*static_cast<Window*>(data));
                         }),
                         raw);
        follow_window_manager(raw->window);
        load_page(raw->view, shape.page);
        gtk_widget_show(GTK_WIDGET(raw->view));
        if (shape.visible) gtk_widget_show(raw->window);
        return {};
    }

    // Every handler of the page's messages and of the view's and the
    // window's happenings, each given the window.
    static void connect_window(Window& w) {
        Window* raw = &w;
        g_signal_connect(w.content, "script-message-with-reply-received::zelmapp", G_CALLBACK(on_message), raw);
        g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
        g_signal_connect(w.view, "create", G_CALLBACK(on_create), raw);
        g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), raw);
        g_signal_connect(w.view, "button-press-event", G_CALLBACK(on_button_press), raw);
        g_signal_connect(w.view, "enter-notify-event", G_CALLBACK(on_view_crossing), raw);
        g_signal_connect(w.view, "leave-notify-event", G_CALLBACK(on_view_crossing), raw);
        g_signal_connect(w.view, "motion-notify-event", G_CALLBACK(on_view_motion), raw);
        g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), raw);
        g_signal_connect(w.window, "destroy", G_CALLBACK(on_destroy), raw);
        g_signal_connect(w.window, "focus-in-event", G_CALLBACK(on_focus), raw);
        g_signal_connect(w.window, "window-state-event", G_CALLBACK(on_window_state), raw);
        g_signal_connect(w.window, "focus-out-event", G_CALLBACK(on_focus), raw);
        g_signal_connect(w.window, "configure-event", G_CALLBACK(on_configure), raw);
        if (w.shape.transparent) {
            g_signal_connect_after(w.view, "draw", G_CALLBACK(on_view_drawn), raw);
        }
    }
};

PageHost::PageHost(GMainContext* loop_context, Post post, OnMain on_main) : impl_(std::make_unique<Impl>()) {
    impl_->loop_context = loop_context;
    impl_->post = std::move(post);
    impl_->on_main = std::move(on_main);
}

PageHost::~PageHost() = default;

void PageHost::set_command_handler(CommandHandler handler) {
    std::lock_guard lock(impl_->mu);
    impl_->command = std::move(handler);
}

void PageHost::set_window_event_handler(WindowEventHandler handler) {
    std::lock_guard lock(impl_->mu);
    impl_->window_events = std::move(handler);
}

void PageHost::set_hooks(PageHostHooks hooks) {
    std::lock_guard lock(impl_->mu);
    impl_->hooks = std::move(hooks);
}

void PageHost::warn(const std::string& line) {
    if (auto warn = impl_->page_hooks().warn) warn(line);
}

Status PageHost::emit(const std::string& event, const nlohmann::ordered_json& payload) {
    Impl* d = impl_.get();
    auto send = [d, event, text = payload.dump()] {
        for (auto& [label, w] : d->windows) d->deliver(*w, event, text);
    };
    if (d->on_main()) {
        send();
        return {};
    }
    return d->post(std::move(send));
}

Status PageHost::emit_each(const std::string& event, std::span<const nlohmann::ordered_json> payloads) {
    Impl* d = impl_.get();
    std::vector<std::string> texts;
    texts.reserve(payloads.size());
    for (const auto& payload : payloads) texts.push_back(payload.dump());
    auto send = [d, event, texts = std::move(texts)] {
        for (auto& [label, w] : d->windows) d->deliver_each(*w, event, texts);
    };
    if (d->on_main()) {
        send();
        return {};
    }
    return d->post(std::move(send));
}

Status PageHost::emit_to(const std::string& label, const std::string& event, const nlohmann::ordered_json& payload) {
    Impl* d = impl_.get();
    auto send = [d, label, event, text = payload.dump()] {
        if (Window* w = d->find(label)) d->deliver(*w, event, text);
    };
    if (d->on_main()) {
        send();
        return {};
    }
    return d->post(std::move(send));
}

Status PageHost::build_window(const WindowSpec& shape) { return impl_->build(shape); }

void PageHost::dispatch_gtk() { impl_->ensure_pump(); }

bool PageHost::has_window(const std::string& label) const { return impl_->find(label) != nullptr; }

Status PageHost::show_window(const std::string& label) {
    Window* w = impl_->find(label);
    if (!w) return no_window(label);
    GtkScope scope;
    gtk_widget_show(w->window);
    return {};
}

Status PageHost::hide_window(const std::string& label) {
    Window* w = impl_->find(label);
    if (!w) return no_window(label);
    GtkScope scope;
    gtk_widget_hide(w->window);
    return {};
}

Status PageHost::focus_window(const std::string& label) {
    Window* w = impl_->find(label);
    if (!w) return no_window(label);
    if (!w->shape.focusable) return {};
    GtkScope scope;
    gtk_window_present(GTK_WINDOW(w->window));
    return {};
}

Status PageHost::unminimize_window(const std::string& label) {
    Window* w = impl_->find(label);
    if (!w) return no_window(label);
    GtkScope scope;
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0) w->restore_asked = true;
    gtk_window_deiconify(GTK_WINDOW(w->window));
    return {};
}

Status PageHost::run_script(const std::string& label, const std::string& script) {
    Window* w = impl_->find(label);
    if (!w) return no_window(label);
    if (!w->view) return fail("no_page", "the window has no page");
    GtkScope scope;
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return {};
}

Result<bool> PageHost::window_visible(const std::string& label) const {
    Window* w = impl_->find(label);
    if (!w) return no_window(label);
    return gtk_widget_get_visible(w->window) != 0;
}

uint64_t PageHost::native_handle(const std::string& label) const {
    Window* w = impl_->find(label);
    if (!w) return 0;
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return 0;
    return static_cast<uint64_t>(gdk_x11_window_get_xid(gdk));
}

Result<bool> PageHost::window_minimized(const std::string& label) const {
    Window* w = impl_->find(label);
    if (!w) return no_window(label);
    if (w->restore_asked) return false;
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<bool> PageHost::window_maximized(const std::string& label) const {
    Window* w = impl_->find(label);
    if (!w) return no_window(label);
    GtkScope scope;  // the pill's keepers read these off the main thread
    return gtk_window_is_maximized(GTK_WINDOW(w->window)) != 0;
}

// The pill's keepers ask this off the main thread, and one of them must
// answer as the pointer comes: whether a press on the pill reaches it. GTK's
// answer waits for the main thread's turn with GTK, which a busy page can
// hold for seconds, so other threads ask X themselves.
Result<PhysicalPoint> PageHost::outer_position(const std::string& label) const {
    Window* w = impl_->find(label);
    if (!w) return no_window(label);
    if (!impl_->on_main())
        if (auto p = impl_->outer_position_from_x(*w)) return *p;
    GtkScope scope;
    return impl_->outer_position(*w);
}

Result<PhysicalSize> PageHost::outer_size(const std::string& label) const {
    Window* w = impl_->find(label);
    if (!w) return no_window(label);
    GtkScope scope;  // the pill's keepers read these off the main thread
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    const int scale = std::max(1, gtk_widget_get_scale_factor(w->window));
    if (!gdk) {
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
        return PhysicalSize{static_cast<uint32_t>(width * scale), static_cast<uint32_t>(height * scale)};
    }
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    return PhysicalSize{static_cast<uint32_t>(frame.width * scale), static_cast<uint32_t>(frame.height * scale)};
}

Status PageHost::set_outer_position(const std::string& label, PhysicalPoint position) {
    Window* w = impl_->find(label);
    if (!w) return no_window(label);
    GtkScope scope;
    const int scale = std::max(1, gtk_widget_get_scale_factor(w->window));
    gtk_window_move(GTK_WINDOW(w->window), position.x / scale, position.y / scale);
    // Another thread reads the position on a connection of its own (see
    // outer_position): the move is made before this returns, so a caller
    // that moves and then asks learns where it moved to.
    if (!impl_->on_main()) gdk_display_sync(gtk_widget_get_display(w->window));
    return {};
}

Status PageHost::set_outer_size(const std::string& label, PhysicalSize size) {
    Window* w = impl_->find(label);
    if (!w) return no_window(label);
    GtkScope scope;
    const int scale = std::max(1, gtk_widget_get_scale_factor(w->window));
    const int width = std::max<int>(1, size.width / scale), height = std::max<int>(1, size.height / scale);
    if (!w->shape.resizable) pin_size(GTK_WINDOW(w->window), width, height);
    gtk_window_resize(GTK_WINDOW(w->window), width, height);
    return {};
}

Result<double> PageHost::scale_factor(const std::string& label) const {
    Window* w = impl_->find(label);
    if (!w) return no_window(label);
    // As for the position: the main thread keeps it, and says when it changes.
    if (const int kept = w->scale.load(); kept > 0 && !impl_->on_main()) return static_cast<double>(kept);
    GtkScope scope;
    return static_cast<double>(std::max(1, gtk_widget_get_scale_factor(w->window)));
}

Result<std::optional<MonitorInfo>> PageHost::current_monitor(const std::string& label) const {
    Window* w = impl_->find(label);
    if (!w) return no_window(label);
    GtkScope scope;  // the pill's keepers read these off the main thread
    return impl_->monitor_of(*w);
}

Status PageHost::keep_above(const std::string& label) {
    Impl* d = impl_.get();
    auto run = [d, label]() -> Status {
        Window* w = d->find(label);
        if (!w) return no_window(label);
        GtkScope scope;
        gtk_window_set_keep_above(GTK_WINDOW(w->window), TRUE);
        return {};
    };
    if (d->on_main()) return run();
    return d->post([run] { (void)run(); });
}

Status PageHost::raise_window(const std::string& label) {
    Impl* d = impl_.get();
    auto run = [d, label]() -> Status {
        Window* w = d->find(label);
        if (!w) return no_window(label);
        GtkScope scope;
        if (GdkWindow* gdk = gtk_widget_get_window(w->window)) gdk_window_raise(gdk);
        return {};
    };
    if (d->on_main()) return run();
    return d->post([run] { (void)run(); });
}

void* PageHost::web_view(const std::string& label) const {
    Window* w = impl_->find(label);
    return w ? w->view : nullptr;
}

}  // namespace zelmapp::platform::lnx
