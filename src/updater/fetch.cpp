/*
 * Follows one GET through its redirect chain, one exchange per pass of a loop, until an answer
 * outside 300 to 399 arrives or a step fails. The exchange's callbacks write to locals of the
 * current pass, and the code after net::get reads them to choose between returning and following.
 * Client failures are folded into ServiceError by one switch, while redirect faults get their
 * kinds in the loop.
 */
#include "updater/fetch.h"

#include <optional>

#include "shell/app.h"

namespace zelmapp::updater {
namespace {

// Interrupted and Protocol depend on whether the head had arrived: a connection lost before it
// counts as not connecting, one lost after it as a broken body.
ServiceError kind_of(const net::Failure& f) {
    using K = net::FailureKind;
    switch (f.kind) {
        // A host that was reached and then went quiet is not an offline one.
        case K::TimedOut: return f.connected ? ServiceError::HttpStalled : ServiceError::HttpTimeout;
        case K::Stalled: return ServiceError::HttpStalled;
        case K::Certificate: return ServiceError::HttpCertificate;
        case K::HostNotFound:
        case K::ConnectFailed: return ServiceError::HttpConnect;
        case K::Interrupted: return f.after_head ? ServiceError::HttpBody : ServiceError::HttpConnect;
        case K::Redirect: return ServiceError::HttpRedirect;
        case K::Protocol: return f.after_head ? ServiceError::HttpBody : ServiceError::HttpOther;
        case K::BadUrl:
        case K::Other: break;
    }
    return ServiceError::HttpOther;
}

}  // namespace

std::expected<FetchEnd, ServiceError> fetch(App& app, const Feed& feed, const std::string& first_url,
                                            platform::MonoTime deadline, FetchHooks hooks) {
    auto& clock = app.platform.clock;
    auto parsed = parse_url(first_url);
    if (!parsed) return std::unexpected(ServiceError::HttpOther);
    std::string current = parsed->url;
    // The count includes the URL being asked, so redirect_policy sees 1 at the first redirect and
    // 5 at a fifth, one past its limit of four.
    for (std::size_t requested = 1;; ++requested) {
        const auto now = clock.now();
        // One deadline covers the whole chain; a redirect does not renew it. Past this test the
        // time left is above zero.
        if (now >= deadline) return std::unexpected(ServiceError::HttpTimeout);
        std::optional<net::Head> redirect;
        long status = 0;
        net::Exchange exchange;
        exchange.on_head = [&](const net::Head& head) {
            // Stopping here keeps a redirect's head and body away from the caller's hooks.
            if (head.status >= 300 && head.status <= 399) {
                redirect = head;
                return net::Next::Stop;
            }
            status = head.status;
            return hooks.on_head ? hooks.on_head(head) : net::Next::Body;
        };
        exchange.on_body = [&](std::span<const char> piece) {
            return hooks.on_body ? hooks.on_body(piece) : net::Next::Body;
        };
        exchange.keep_going = [&] { return clock.now() < deadline && (!hooks.keep_going || hooks.keep_going()); };
        // The client's own limits are a backstop on the system clock; the
        // deadline that counts is checked on the program's clock above.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        net::Limits limits = net::limits_for(left + std::chrono::seconds(5));
        auto ended = net::get(current, limits, exchange);
        if (!ended) return std::unexpected(kind_of(ended.error()));
        // Tested before the stop flag is used, because a redirect also ends its exchange with Stop
        // and must not look like a hook's stop.
        if (!redirect) return FetchEnd{status, ended->stopped};
        auto location = redirect->header("location");
        if (!location || location->empty()) return std::unexpected(ServiceError::HttpRedirect);
        // Location may be relative, so it is resolved against the URL that sent it, not the first
        // one.
        auto resolved = net::resolve_location(current, *location);
        if (!resolved) return std::unexpected(ServiceError::HttpRedirect);
        auto target = parse_url(*resolved);
        if (!target) return std::unexpected(ServiceError::HttpRedirect);
        if (auto policy = redirect_policy(requested, *target, feed); !policy)
            return std::unexpected(policy.error().code == TOO_MANY_REDIRECTS ? ServiceError::HttpTooManyRedirects
                                                                             : ServiceError::HttpRedirect);
        current = target->url;
    }
}

}  // namespace zelmapp::updater
