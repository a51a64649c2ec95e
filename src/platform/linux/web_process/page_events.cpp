// The program's web process extension, loaded by WebKit into every web
// process of the page host's context: it hands the events the host sends as
// PAGE_EVENTS_MESSAGE to the page's bridge (page_bridge.h), one call of its
// deliver function per payload, in order, as the host's own script would.
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/page_events.h"

namespace {

using zelmapp::platform::lnx::PAGE_EVENTS_MESSAGE;
using zelmapp::platform::lnx::PAGE_EVENTS_READY;
using zelmapp::platform::lnx::PAGE_EVENTS_STREAM;
using zelmapp::platform::lnx::PAGE_EVENTS_STREAM_MAX;

constexpr const char* CONTEXT_KEY = "zelmapp-page-events-context";

void deliver(WebKitWebPage* page, const char* event, const char* payloads_json) {
    // The top frame, where the bridge runs; WebKit marks the call deprecated
    // with nothing in its place for a page's own process.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
    G_GNUC_END_IGNORE_DEPRECATIONS
    JSCContext* context = frame ? webkit_frame_get_js_context(frame) : nullptr;
    if (!context) return;
    // The page keeps the context of its document: the last hold of a
    // context, let go, tells the page's garbage collector that a whole
    // document may have gone, and it then collects in full far sooner; at
    // every delivery of readings, that is several times a second. A new
    // document's context replaces the old one's.
    if (g_object_get_data(G_OBJECT(page), CONTEXT_KEY) != context)
        g_object_set_data_full(G_OBJECT(page), CONTEXT_KEY, g_object_ref(context), g_object_unref);
    // A page before the bridge has run (or not one of ours) has no host: its
    // events are dropped, as the host's script drops them.
    JSCValue* host = jsc_context_get_value(context, "__ZELMAPP_HOST__");
    if (jsc_value_is_object(host)) {
        JSCValue* payloads = jsc_value_new_from_json(context, payloads_json);
        JSCValue* name = jsc_value_new_string(context, event);
        if (payloads && jsc_value_is_array(payloads)) {
            JSCValue* length = jsc_value_object_get_property(payloads, "length");
            const int32_t n = jsc_value_to_int32(length);
            g_object_unref(length);
            for (int32_t i = 0; i < n; ++i) {
                JSCValue* payload = jsc_value_object_get_property_at_index(payloads, static_cast<guint>(i));
                JSCValue* done = jsc_value_object_invoke_method(host, "deliver", JSC_TYPE_VALUE, name, JSC_TYPE_VALUE,
                                                                payload, G_TYPE_NONE);
                if (done) g_object_unref(done);
                g_object_unref(payload);
            }
        }
        g_object_unref(name);
        if (payloads) g_object_unref(payloads);
    }
    g_object_unref(host);
    jsc_context_clear_exception(context);
    g_object_unref(context);
}

// The host's stream of readings to one page (page_events.h), watched on the
// page's own loop.
struct Stream {
    WebKitWebPage* page;
    int fd;
    guint watch = 0;
    std::vector<char> datagram = std::vector<char>(PAGE_EVENTS_STREAM_MAX);
};
constexpr const char* STREAM_KEY = "zelmapp-page-events-stream";

void end_stream(gpointer data) {
    auto* stream = static_cast<Stream*>(data);
    if (stream->watch) g_source_remove(stream->watch);
    close(stream->fd);
    delete stream;
}

gboolean on_readings(gint fd, GIOCondition, gpointer data) {
    auto* stream = static_cast<Stream*>(data);
    for (;;) {
        const ssize_t n = recv(fd, stream->datagram.data(), stream->datagram.size(), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
        if (n <= 0) break;  // the host closed its end, or the socket failed
        const char* begin = stream->datagram.data();
        const char* name_end = static_cast<const char*>(std::memchr(begin, '\0', static_cast<size_t>(n)));
        if (!name_end) continue;
        const std::string event(begin, name_end), payloads(name_end + 1, begin + n);
        deliver(stream->page, event.c_str(), payloads.c_str());
    }
    // Done with: the page lets go of it (and of the descriptor) now.
    stream->watch = 0;
    g_object_set_data(G_OBJECT(stream->page), STREAM_KEY, nullptr);
    return G_SOURCE_REMOVE;
}

void take_stream(WebKitWebPage* page, WebKitUserMessage* message) {
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    if (!fds || g_unix_fd_list_get_length(fds) != 1) return;
    const int fd = g_unix_fd_list_get(fds, 0, nullptr);
    if (fd < 0) return;
    auto* stream = new Stream{page, fd};
    stream->watch = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readings, stream);
    // A stream the page had before is ended with its replacement.
    g_object_set_data_full(G_OBJECT(page), STREAM_KEY, stream, end_stream);
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    const char* name = webkit_user_message_get_name(message);
    if (name && std::strcmp(name, PAGE_EVENTS_STREAM) == 0) {
        take_stream(page, message);
        return TRUE;
    }
    if (!name || std::strcmp(name, PAGE_EVENTS_MESSAGE) != 0) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)"))) {
        const char* event = nullptr;
        const char* payloads = nullptr;
        g_variant_get(parameters, "(&s&s)", &event, &payloads);
        deliver(page, event, payloads);
    }
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(PAGE_EVENTS_READY, nullptr), nullptr, nullptr,
                                         nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
