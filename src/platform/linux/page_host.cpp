#include "platform/linux/page_host.h"
#include "platform/linux/page_host_internal.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "base/guarded.h"
#include "base/install_layout.h"
#include "platform/linux/cue_player.h"
#include "platform/linux/focus_probe.h"
#include "platform/linux/gtk_scope.h"
#include "platform/linux/page_events.h"
#include "platform/linux/window_outline.h"
#include "platform/linux/x11.h"

#include <gdk/gdkx.h>
// Xlib names a type Status; ours is the one meant below.
#undef Status
#undef Success

namespace zelmapp::platform::lnx {
namespace {

std::unexpected<Error> no_window(const std::string& label) {
    return fail("no_window", "There is no window labelled " + label + ".");
}

// ---- requests from pages ----

// What a request that does not read as one of the bridge's is refused with.
constexpr const char* MALFORMED = "malformed request";
constexpr std::string_view OPEN_URL_OPERATION = "opener:open_url";

// How often WebKit weighs a web process's memory, in seconds.
constexpr double MEMORY_POLL_SECONDS = 300;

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

// A cue the page may ask the host to play: a WAVE file of its own sounds folder.
bool cue_path(const std::string& path) {
    constexpr std::string_view FOLDER = "sounds/", SUFFIX = ".wav";
    if (path.size() <= FOLDER.size() + SUFFIX.size() || !path.starts_with(FOLDER) || !path.ends_with(SUFFIX)) return false;
    if (path.find("..") != std::string::npos) return false;
    for (char c : path)
        if (!g_ascii_isalnum(c) && c != '/' && c != '.' && c != '-' && c != '_') return false;
    return true;
}

}  // namespace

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
    // Each window's readings, by label, for the threads that send them.
    std::mutex readers_mu;
    std::map<std::string, std::shared_ptr<Window::Readings>, std::less<>> readers;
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
            close_stream(*w);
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

    CommandHandler command_handler() { return Guarded(*this).read(&Impl::command); }
    WindowEventHandler event_handler() { return Guarded(*this).read(&Impl::window_events); }
    PageHostHooks page_hooks() { return Guarded(*this).read(&Impl::hooks); }

    // Main thread: into one window, when its page listens.
    void deliver(Window& w, const std::string& event, const std::string& payload_json) {
        deliver_each(w, event, std::span(&payload_json, 1));
    }

    // The events of a burst reach the page as one script: one message to its
    // web process, and one turn of its page for all of them.
    void deliver_each(Window& w, const std::string& event, std::span<const std::string> payloads_json) {
        if (payloads_json.empty() || !w.listening.contains(event)) return;
        if (w.events_by_message) return send_events(w, event, payloads_json);
        const std::string call = "h.deliver(" + js_string(event) + ",";
        std::string script = "(function(h){if(!h)return;";
        for (const std::string& payload : payloads_json) script += call + payload + ");";
        script += "})(window.__ZELMAPP_HOST__);";
        GtkScope scope;
        webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }

    // Through the web process extension: a message that wants no answer,
    // and no script to compile.
    static void send_events(Window& w, const std::string& event, std::span<const std::string> payloads_json) {
        std::string list = "[";
        for (const std::string& payload : payloads_json) {
            if (list.size() > 1) list += ',';
            list += payload;
        }
        list += ']';
        GtkScope scope;
        WebKitUserMessage* message =
            webkit_user_message_new(PAGE_EVENTS_MESSAGE, g_variant_new("(ss)", event.c_str(), list.c_str()));
        webkit_web_view_send_message_to_page(w.view, message, nullptr, nullptr, nullptr);
    }

    // The page's web process can take events as messages once its extension
    // says so, and readings on a stream of their own; a process that ends
    // takes its extension with it.
    static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
        if (g_strcmp0(webkit_user_message_get_name(message), PAGE_EVENTS_READY) != 0) return FALSE;
        auto* w = static_cast<Window*>(data);
        w->events_by_message = true;
        open_stream(*w);
        return TRUE;
    }

    static void on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
        auto* w = static_cast<Window*>(data);
        w->events_by_message = false;
        close_stream(*w);
    }

    // A datagram socket whose one end goes to the page's extension
    // (page_events.h); a stream the window had before is closed.
    static void open_stream(Window& w) {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) return close_stream(w);
        GUnixFDList* theirs = g_unix_fd_list_new_from_array(&ends[1], 1);  // takes the descriptor
        {
            std::lock_guard lock(w.readings->mu);
            if (w.readings->stream >= 0) close(w.readings->stream);
            w.readings->stream = ends[0];
        }
        GtkScope scope;
        webkit_web_view_send_message_to_page(w.view, webkit_user_message_new_with_fd_list(PAGE_EVENTS_STREAM, nullptr, theirs),
                                             nullptr, nullptr, nullptr);
        g_object_unref(theirs);
    }

    static void close_stream(Window& w) {
        std::lock_guard lock(w.readings->mu);
        if (w.readings->stream >= 0) close(w.readings->stream);
        w.readings->stream = -1;
    }

    // Main thread, after `listening` changed.
    static void mirror_listening(Window& w) {
        std::lock_guard lock(w.readings->mu);
        w.readings->listening.clear();
        for (const auto& [event, count] : w.listening) w.readings->listening.insert(event);
    }

    bool window_event(Window& w, const WindowEvent& event) {
        auto handler = event_handler();
        return handler ? handler(w.label, event) : false;
    }

    // GTK's context is dispatched from the framework's loop once anything
    // of GTK's needs it: a window, or the tray's D-Bus traffic.
    void ensure_pump() {
        if (pump) return;
        pump = attach_gtk_pump(loop_context);
    }

    void ensure_web_context() {
        if (web) return;
        // WebKit weighs each web process's memory by reading its whole
        // /proc/self/smaps on the page's own thread, every 30 s by default.
        // A page that has drawn a long History holds thousands of mappings,
        // and that read makes one frame of a scroll some 30 ms late every
        // half minute. Weighed every five minutes, pressure is still noticed.
        WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
        webkit_memory_pressure_settings_set_poll_interval(memory, MEMORY_POLL_SECONDS);
        web = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
        webkit_memory_pressure_settings_free(memory);
        webkit_web_context_register_uri_scheme(web, PAGE_SCHEME, on_scheme_request, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
        webkit_security_manager_register_uri_scheme_as_secure(security, PAGE_SCHEME);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, PAGE_SCHEME);
        // Without the extension's folder the events travel as scripts.
        const auto extensions = install_layout::library_dir("web-extensions", ZELMAPP_WEB_EXTENSION_DIR);
        webkit_web_context_set_web_extensions_directory(web, extensions.c_str());
        ensure_pump();
    }

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
        answer_scheme_request(request, static_cast<Impl*>(data)->page_hooks());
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
        if (event != WEBKIT_LOAD_COMMITTED) return;
        auto* w = static_cast<Window*>(data);
        w->listening.clear();
        mirror_listening(*w);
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
        {
            std::lock_guard lock(self->readers_mu);
            self->readers.erase(label);
        }
        close_stream(*owned);
        owned->disconnect();
        g_object_unref(owned->content);
    }

    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
        auto* w = static_cast<Window*>(data);
        if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0) w->restore_asked = false;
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
            mirror_listening(w);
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
        {
            std::lock_guard lock(readers_mu);
            readers[shape.label] = raw->readings;
        }
        windows.emplace(shape.label, std::move(w));

        // The sound server's connection and the cues' stream take a while to
        // set up, on a busy machine more than a second: they are made now, so
        // that the page's first cue is not late.
        auto hooks = page_hooks();
        if (hooks.check_operation && hooks.check_operation(shape.label, PLAY_CUE_OPERATION, true))
            cue_player().prepare();

        gtk_widget_realize(raw->window);
        redraw_whole_on_expose(raw->window);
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
        g_signal_connect(w.view, "user-message-received", G_CALLBACK(on_user_message), raw);
        g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_web_process_gone), raw);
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

GMainContext* loop_of(const PageWindow& w) { return w.host->loop_context; }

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

Status PageHost::emit_readings(const std::string& event, std::span<const nlohmann::ordered_json> payloads) {
    Impl* d = impl_.get();
    if (payloads.empty()) return {};
    std::vector<std::string> texts;
    texts.reserve(payloads.size());
    std::string datagram = event;
    datagram += '\0';
    datagram += '[';
    for (const auto& payload : payloads) {
        texts.push_back(payload.dump());
        if (texts.size() > 1) datagram += ',';
        datagram += texts.back();
    }
    datagram += ']';
    // The windows that listen but take no stream get them through the main thread.
    std::vector<std::string> by_main;
    {
        std::lock_guard lock(d->readers_mu);
        for (const auto& [label, readings] : d->readers) {
            std::lock_guard window_lock(readings->mu);
            if (!readings->listening.contains(event)) continue;
            if (readings->stream >= 0 && datagram.size() <= PAGE_EVENTS_STREAM_MAX) {
                const ssize_t sent = send(readings->stream, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                // A page too far behind to take them misses these readings.
                if (sent >= 0 || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            }
            by_main.push_back(label);
        }
    }
    if (by_main.empty()) return {};
    auto send = [d, event, texts = std::move(texts), by_main = std::move(by_main)] {
        for (const std::string& label : by_main)
            if (Window* w = d->find(label)) d->deliver_each(*w, event, texts);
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
