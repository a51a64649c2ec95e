/*
 * Serves the embedded page assets and builds the hooks through which the page host reaches them.
 * page_host_hooks wraps serve_page and the permission checks in callbacks that share one
 * AppContext, and each check turns the host's own flag into a ContentKind before asking the
 * permissions.
 */
#include "app/page_host.h"

#include "context/identity.h"
#include "context/page_assets.h"
#include "context/page_permissions.h"
#include "shell/diag.h"

namespace zelmapp::lib {
namespace {

constexpr std::string_view LOG = "zelmapp_lib::pages";

}  // namespace

platform::PageResponse serve_page(const AppContext& context, std::string_view path) {
    platform::PageResponse response;
    auto served = serve_asset(context.assets, context.content_security_policy, path);
    if (!served) {
        ZLOG_ERROR(LOG, "page host: no asset could answer a request ({})", served.error().code);
        // Only the code "not_found" becomes 404; any other failure is a 500. The body stays empty
        // in both cases, and the cause goes to the log alone.
        response.status = served.error().code == "not_found" ? 404 : 500;
        response.headers.emplace_back("Content-Type", "text/plain");
        return response;
    }
    for (const auto& tried : served->fallbacks) ZLOG_DEBUG(LOG, "page host: no asset {}; trying the next", tried);
    response.status = 200;
    response.headers.emplace_back("Content-Type", served->content_type);
    // The policy header is added only when the asset came with one. Policy and body are moved out,
    // so served must not be read for them afterwards.
    if (served->content_security_policy)
        response.headers.emplace_back("Content-Security-Policy", std::move(*served->content_security_policy));
    response.body = std::move(served->body);
    return response;
}

platform::PageHostHooks page_host_hooks(const AppContext& context) {
    // The callbacks copy this pointer, not the context, and run long after this function has
    // returned.
    const AppContext* ctx = &context;
    platform::PageHostHooks hooks;
    hooks.serve = [ctx](std::string_view path) { return serve_page(*ctx, path); };
    hooks.check_operation = [ctx](const std::string& label, const std::string& operation, bool own) -> Status {
        auto allowed = check_operation(ctx->permissions, operation,
                                       PageCaller{label, own ? ContentKind::OwnPages : ContentKind::Other});
        if (!allowed) return std::unexpected(allowed.error());
        return {};
    };
    hooks.check_link = [ctx](const std::string& label, const std::string& url, bool own) -> Status {
        // The host opens the link itself once the lists agree.
        return open_link(ctx->permissions, PageCaller{label, own ? ContentKind::OwnPages : ContentKind::Other}, url,
                         std::nullopt, [](std::string_view) -> Status { return {}; });
    };
    hooks.warn = [](const std::string& line) { ZLOG_WARN(LOG, "{}", line); };
    return hooks;
}

}  // namespace zelmapp::lib
