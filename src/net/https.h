// The HTTPS client the downloads use: one GET on a fresh libcurl handle per
// call, https only, certificates verified, no redirect followed (the caller
// reads the Location and applies its own policy), no compression asked for.
// The body streams to the caller in pieces of at most 64 KiB; the caller may
// stop after the head or at any piece.
//
// Any thread; `get` blocks until the exchange ends, at most the total limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace zelmapp::net {

inline constexpr std::size_t PIECE_BYTES = 65536;

// How a request failed, as the client tells it apart.
enum class FailureKind : uint8_t {
    HostNotFound,  // the name did not resolve
    ConnectFailed, // no connection could be made
    Interrupted,   // the connection broke
    TimedOut,      // a limit expired; `limit` says which
    Certificate,   // the server's certificate was not accepted
    BadUrl,        // the URL cannot be used
    Redirect,      // the client itself met a redirect problem
    Protocol,      // the answer broke the protocol
    Other,
    Stalled,       // connected, but the host stopped sending (the stall limit)
};

struct Failure {
    FailureKind kind = FailureKind::Other;
    // For TimedOut: "connect", "response head", "whole exchange" or "caller".
    std::string limit;
    // For Interrupted: the I/O error's kind, e.g. "ConnectionReset".
    std::string io_kind;
    // Whether the answer's head had arrived when it failed.
    bool after_head = false;
    // Whether a connection (its TLS handshake included) had been made: a host
    // that answered and then went quiet, not one that was never reached.
    bool connected = false;
};

// Once connected, every span of the stall limit must bring at least this
// many bytes (head or body); a host that sends less has stopped sending, as
// far as a download is concerned, whether it is silent or drips a byte now
// and then.
inline constexpr uint64_t STALL_FLOOR_BYTES = 1024;

// The stall limit of the exchanges that do not set their own: 30 s.
std::chrono::milliseconds stall_limit();

// The limits of one exchange; each is also capped by `total`.
struct Limits {
    std::chrono::milliseconds total{0};
    std::chrono::milliseconds connect{15000};
    std::chrono::milliseconds head{30000};
    std::chrono::milliseconds stall = stall_limit();
};

// The limits a request gets with `left` before its deadline: the whole
// exchange at most `left`, connecting at most 15 s, the head at most 30 s,
// and the stall limit.
Limits limits_for(std::chrono::milliseconds left);

struct Head {
    long status = 0;
    // Headers whose value is visible ASCII (or tab) only, names as sent;
    // others are dropped.
    std::vector<std::pair<std::string, std::string>> headers;

    // The first header of that name (ASCII case ignored), trimmed.
    std::optional<std::string> header(std::string_view name) const;
    // A decimal Content-Length (a leading "+" allowed); anything else is none.
    std::optional<uint64_t> content_length() const;
};

enum class Next : uint8_t { Body, Stop };

struct Exchange {
    // Called once the head has arrived; Stop ends the exchange there.
    std::function<Next(const Head&)> on_head;
    // Called per piece of the body (at most PIECE_BYTES); Stop ends it.
    std::function<Next(std::span<const char>)> on_body;
    // Called at least every 100 ms while the exchange runs, whatever the
    // host does (and more often while bytes flow). False ends the exchange
    // as TimedOut with the limit "caller", so a caller can keep its own
    // deadlines on its own clock, or stop at a user's cancel within that time.
    std::function<bool()> keep_going;
};

// How an exchange that did not fail ended.
struct Ended {
    bool stopped = false;  // a callback answered Stop
};

std::expected<Ended, Failure> get(std::string_view url, const Limits& limits, Exchange& exchange);

// Resolves a redirect's Location against the URL it came from, by the URL
// parser the client itself uses; the error's code is "url", its message a sentence.
Result<std::string> resolve_location(std::string_view current, std::string_view location);

// Test builds only: where the test server runs. Host names keep their
// port 443 in every URL; `connect_to` maps "HOST:443" to the loopback server
// ("HOST:443:127.0.0.1:PORT", as libcurl reads it) and `ca_file` replaces the
// system's certificate authorities.
struct TestRouting {
    std::vector<std::string> connect_to;
    std::string ca_file;
};
// Defined only in test and benchmark builds, so nothing else can link it.
void set_test_routing(std::optional<TestRouting> routing);
// Test builds only: the stall limit every later exchange gets; none puts
// back the 30 s.
void set_test_stall_limit(std::optional<std::chrono::milliseconds> limit);

}  // namespace zelmapp::net
