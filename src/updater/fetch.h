// One GET of the updater over the HTTPS client: redirects only by the
// updater's redirect policy, every time limit on the program's Clock (checked
// from the transfer's progress callback, so a simulated clock drives a real
// server too), the body handed on in pieces.
#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>

#include "net/https.h"
#include "platform/clock.h"
#include "updater/feed.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::updater {

struct FetchHooks {
    // The final answer's head (not a redirect's); Stop ends the exchange.
    std::function<net::Next(const net::Head&)> on_head;
    std::function<net::Next(std::span<const char>)> on_body;
    // False ends the exchange as a time-out, in addition to the deadline.
    std::function<bool()> keep_going;
};

struct FetchEnd {
    long status = 0;
    bool stopped = false;  // a hook answered Stop
};

// Fails with the kind of error; a passed deadline is HttpTimeout.
std::expected<FetchEnd, ServiceError> fetch(App& app, const Feed& feed, const std::string& url,
                                            platform::MonoTime deadline, FetchHooks hooks);

}  // namespace zelmapp::updater
