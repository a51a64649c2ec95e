// What the core lends the page host: each page asset from the compiled-in
// table under its per-response content-security policy, and the page
// permissions' say over the host's own operations and the link opener.
#pragma once

#include <string_view>

#include "platform/framework.h"

namespace zelmapp {
struct AppContext;
}

namespace zelmapp::lib {

// `path` is the request URL's path as received. 200 with the asset's content
// type (and, for a page, its Content-Security-Policy); 404 when even
// index.html is missing; 500 when an asset does not decode. Each fallback is
// logged at debug level, a failure as an error. Any thread.
platform::PageResponse serve_page(const AppContext& context, std::string_view path);

// What the page host borrows from the core before any window loads: the
// embedded pages served with their content-security policy, and the page
// permissions' answers for the host's own operations and the link opener.
// `context` must outlive the hooks.
platform::PageHostHooks page_host_hooks(const AppContext& context);

}  // namespace zelmapp::lib
