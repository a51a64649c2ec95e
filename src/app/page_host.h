// What the core answers the page host for one page-asset request: the asset
// from the compiled-in table under its per-response content-security policy.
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

}  // namespace zelmapp::lib
