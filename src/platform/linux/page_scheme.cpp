// The pages' scheme: only our own pages, served from the core's file server
// with the headers it names.
#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <string>

#include "platform/linux/page_host_internal.h"

namespace zelmapp::platform::lnx {

bool own_uri(const char* uri) {
    if (!uri) return false;
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
    if (!parsed) return false;
    const char* scheme = g_uri_get_scheme(parsed);
    const char* host = g_uri_get_host(parsed);
    const bool ours = scheme && host && g_ascii_strcasecmp(scheme, PAGE_SCHEME) == 0 && std::string(host) == PAGE_HOST &&
                      g_uri_get_port(parsed) == -1 && g_uri_get_userinfo(parsed) == nullptr;
    // The scheme and host point into the parsed URI, so it is let go only after the comparison.
    g_uri_unref(parsed);
    return ours;
}

void answer_scheme_request(WebKitURISchemeRequest* request, const PageHostHooks& hooks) {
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
    PageResponse answer;
    if (hooks.serve) answer = hooks.serve(path);
    else answer = PageResponse{404, {{"Content-Type", "text/plain"}}, "no pages"};

    // WebKit may read the stream after this function returns, so the body moves to the heap, where
    // the GBytes uses it without a copy and deletes it with its last reference.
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
        // Appending keeps repeated names as separate headers, and the content type goes in here as
        // well as on the response.
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    // The response takes ownership of the headers, so they are not freed below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(gbytes);
}

}  // namespace zelmapp::platform::lnx
