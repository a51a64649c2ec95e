// A web process extension loaded by pages_scale_linux alone, never by the
// program: on the bench's "bench-collect" message it runs a full, synchronous
// collection of the page's script heap, lets the allocators hand the pages it
// freed back to the system, and answers with the script heap's figures after
// it. Reading the web process's memory after that tells what the page keeps
// from the garbage it has not yet collected, which a reading as taken mixes.
//
// The collection runs from the message's own dispatch, outside any script, so
// no script frame holds objects alive on the stack. "bench-release" first
// drops what the engine drops under memory pressure (its caches of fonts,
// text widths, styles, decoded images...), then collects the same way: what
// the page keeps is what is left after that, and the step between the two
// readings is the engine's caches.
#include <malloc.h>

#include <chrono>

#include <JavaScriptCore/JavaScript.h>
#include <webkit2/webkit-web-extension.h>

// Exported by this system's JavaScriptCore library without a public header.
extern "C" {
void JSSynchronousGarbageCollectForDebugging(JSContextRef);
JSObjectRef JSGetMemoryUsageStatistics(JSContextRef);
void pas_scavenger_run_synchronously_now(void);
}

// Exported by the same library: the process's memory pressure handler, which
// the engine gives what it drops under pressure.
namespace WTF {
enum class Critical : bool { No, Yes };
enum class Synchronous : bool { No, Yes };
class MemoryPressureHandler {
public:
    static MemoryPressureHandler& singleton();
    void releaseMemory(Critical, Synchronous);
};
}  // namespace WTF

namespace {

double number_of(JSContextRef ctx, JSObjectRef object, const char* name) {
    JSStringRef key = JSStringCreateWithUTF8CString(name);
    JSValueRef value = JSObjectGetProperty(ctx, object, key, nullptr);
    JSStringRelease(key);
    return value != nullptr && JSValueIsNumber(ctx, value) ? JSValueToNumber(ctx, value, nullptr) : -1;
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    const char* name = webkit_user_message_get_name(message);
    if (g_strcmp0(name, "bench-release") == 0)
        WTF::MemoryPressureHandler::singleton().releaseMemory(WTF::Critical::Yes, WTF::Synchronous::Yes);
    else if (g_strcmp0(name, "bench-collect") != 0)
        return FALSE;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSGlobalContextRef ctx = webkit_frame_get_javascript_global_context(webkit_web_page_get_main_frame(page));
    G_GNUC_END_IGNORE_DEPRECATIONS
    const auto start = std::chrono::steady_clock::now();
    // Twice: objects whose finalisers drop the last hold on others (a node's
    // wrapper and the node's own children) are freed by the second pass.
    JSSynchronousGarbageCollectForDebugging(ctx);
    JSSynchronousGarbageCollectForDebugging(ctx);
    const auto collected = std::chrono::steady_clock::now();
    pas_scavenger_run_synchronously_now();
    malloc_trim(0);
    const auto returned = std::chrono::steady_clock::now();
    JSObjectRef stats = JSGetMemoryUsageStatistics(ctx);
    const auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    // The C library's allocator: what it has handed out and not had back, and what it holds free.
    // Only the engine's own allocations when it runs on the C library's (Malloc=1 in its
    // environment); otherwise the libraries' beside it.
    const struct mallinfo2 c = mallinfo2();
    GVariant* answer = g_variant_new("(ddddddd)", number_of(ctx, stats, "heapSize"), number_of(ctx, stats, "extraMemorySize"),
                                     number_of(ctx, stats, "objectCount"), ms(start, collected), ms(collected, returned),
                                     static_cast<double>(c.uordblks + c.hblkhd), static_cast<double>(c.fordblks));
    webkit_user_message_send_reply(message, webkit_user_message_new("bench-collected", answer));
    return TRUE;
}

void on_page(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page), nullptr);
}
