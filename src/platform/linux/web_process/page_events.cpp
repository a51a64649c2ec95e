// The program's web process extension, loaded by WebKit into every web
// process of the page host's context: it hands the events the host sends as
// PAGE_EVENTS_MESSAGE to the page's bridge (page_bridge.h), one call of its
// deliver function per payload, in order, as the host's own script would.
#include <webkit2/webkit-web-extension.h>

#include <cstring>

#include "platform/linux/page_events.h"

namespace {

using zelmapp::platform::lnx::PAGE_EVENTS_MESSAGE;
using zelmapp::platform::lnx::PAGE_EVENTS_READY;

void deliver(WebKitWebPage* page, const char* event, const char* payloads_json) {
    // The top frame, where the bridge runs; WebKit marks the call deprecated
    // with nothing in its place for a page's own process.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
    G_GNUC_END_IGNORE_DEPRECATIONS
    JSCContext* context = frame ? webkit_frame_get_js_context(frame) : nullptr;
    if (!context) return;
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

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    const char* name = webkit_user_message_get_name(message);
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
