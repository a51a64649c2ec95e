/*
 * Runs one GET over libcurl and reports how it ended. get sets up an easy handle and a Transfer,
 * and perform drives the handle while on_header, on_body and on_progress write what they see into
 * that Transfer. must_end is asked both from the loop and from libcurl's progress callback, and
 * leaves its reason in the Transfer's flags. When the transfer is over, get tells a stop by the
 * caller from a failure, and failure_of turns the curl code and the flags into a Failure.
 */
#include "net/https.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include <curl/curl.h>

namespace zelmapp::net {
namespace {

using std::chrono::milliseconds;
using Steady = std::chrono::steady_clock;

constexpr milliseconds DEFAULT_STALL{30000};
// How long the transfer loop waits for the sockets before it looks at the
// caller's flag and the limits again.
constexpr int WATCH_EVERY_MS = 100;

std::atomic<int64_t> stall_ms{DEFAULT_STALL.count()};

#ifdef ZELMAPP_NET_TEST_ROUTING
std::mutex routing_mu;
std::optional<TestRouting> routing;
#endif

// curl_global_init runs once per process whichever of get and resolve_location comes first;
// call_once makes other threads wait until it is done.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Header lines arrive with their CRLF, which goes here too; a line of nothing else becomes empty,
// which is how on_header finds the end of a head.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool visible_ascii(std::string_view value) {
    return std::all_of(value.begin(), value.end(),
                       [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

// What the callbacks share during one exchange.
struct Transfer {
    Exchange* exchange = nullptr;
    CURL* handle = nullptr;
    Head head;
    bool head_seen = false;
    bool stopped = false;
    bool head_timed_out = false;
    bool caller_timed_out = false;
    bool stalled = false;
    Steady::time_point started;
    milliseconds head_limit{0};
    milliseconds stall_limit{0};
    // Bytes of the answer so far, head and body, and the stall mark: when the
    // last STALL_FLOOR_BYTES arrived (counted from the connection).
    uint64_t bytes = 0;
    bool connected = false;
    Steady::time_point mark_time;
    uint64_t mark_bytes = 0;
};

// The caller's flag and the limits this client keeps itself; true when one
// of them ends the exchange (the reason is in the transfer's flags).
bool must_end(Transfer& t) {
    // The caller is asked first, so "caller" is the reason even when a limit has run out at the
    // same moment.
    if (t.exchange->keep_going && !t.exchange->keep_going()) {
        t.caller_timed_out = true;
        return true;
    }
    const auto now = Steady::now();
    // Counted from the start of the exchange, so resolving, connecting and the TLS handshake use
    // up the head limit too.
    if (!t.head_seen && now - t.started >= t.head_limit) {
        t.head_timed_out = true;
        return true;
    }
    // The stall clock does not run until the handshake has finished; libcurl reports an
    // app-connect time of zero up to then.
    if (!t.connected) {
        curl_off_t connected = 0;
        curl_easy_getinfo(t.handle, CURLINFO_APPCONNECT_TIME_T, &connected);
        if (connected == 0) return false;
        t.connected = true;
        t.mark_time = now;
        t.mark_bytes = t.bytes;
        return false;
    }
    // Enough bytes move the mark to now. With a 30 s limit, 1024 bytes within the span start a new
    // span, while 1000 bytes in 30 s end the exchange as stalled.
    if (t.bytes - t.mark_bytes >= STALL_FLOOR_BYTES) {
        t.mark_time = now;
        t.mark_bytes = t.bytes;
    } else if (now - t.mark_time >= t.stall_limit) {
        t.stalled = true;
        return true;
    }
    return false;
}

// Receives one header line per call. Returning 0 for a line makes libcurl end the transfer with
// CURLE_WRITE_ERROR, which get reads as a stop because stopped is set.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    t.bytes += n;
    std::string_view line(data, n);
    if (t.head_seen) return n;  // trailers
    if (line.starts_with("HTTP/")) {
        // A new status line discards what an interim answer before it had collected, so the
        // headers of a 103 do not mix with the final ones.
        t.head = Head{};
        return n;
    }
    if (trim(line).empty()) {
        long status = 0;
        curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 100 && status < 200) return n;  // an interim answer; the real head follows
        t.head.status = status;
        t.head_seen = true;
        if (t.exchange->on_head && t.exchange->on_head(t.head) == Next::Stop) {
            t.stopped = true;
            return 0;
        }
        return n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    std::string_view name = trim(line.substr(0, colon));
    std::string_view value = trim(line.substr(colon + 1));
    if (!visible_ascii(value)) return n;
    t.head.headers.emplace_back(std::string(name), std::string(value));
    return n;
}

// An exchange without on_body reads the body to its end and drops it.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    t.bytes += n;
    if (t.exchange->on_body && t.exchange->on_body(std::span<const char>(data, n)) == Next::Stop) {
        t.stopped = true;
        return 0;
    }
    return n;
}

// libcurl calls this from within curl_multi_perform, so the limits are also looked at before the
// loop gets to its own check. A nonzero answer becomes CURLE_ABORTED_BY_CALLBACK, the same code
// perform uses.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return must_end(*static_cast<Transfer*>(user)) ? 1 : 0;
}

std::string io_kind(CURLcode code) {
    switch (code) {
        case CURLE_RECV_ERROR: return "ConnectionReset";
        case CURLE_SEND_ERROR: return "BrokenPipe";
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING: return "UnexpectedEof";
        default: return "Other";
    }
}

// Maps the curl code to one kind; for an abort by callback the flags set by must_end decide. It
// has to run while the easy handle is alive, since it asks the handle for the handshake time.
Failure failure_of(CURLcode code, const Transfer& t, const Limits& limits) {
    Failure f;
    f.after_head = t.head_seen;
    curl_off_t connected = 0;
    curl_easy_getinfo(t.handle, CURLINFO_APPCONNECT_TIME_T, &connected);
    f.connected = t.connected || connected > 0;
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST: f.kind = FailureKind::HostNotFound; break;
        case CURLE_COULDNT_CONNECT: f.kind = FailureKind::ConnectFailed; break;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2_STREAM:
            f.kind = FailureKind::Interrupted;
            f.io_kind = io_kind(code);
            break;
        case CURLE_OPERATION_TIMEDOUT: {
            f.kind = FailureKind::TimedOut;
            auto elapsed = std::chrono::duration_cast<milliseconds>(Steady::now() - t.started);
            // An exchange with a 60 s total that times out after 15 s without a handshake reports
            // "connect"; with the handshake done, or the total used up, it reports "whole
            // exchange".
            f.limit = (connected == 0 && elapsed < limits.total) ? "connect" : "whole exchange";
            break;
        }
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CACERT_BADFILE: f.kind = FailureKind::Certificate; break;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL: f.kind = FailureKind::BadUrl; break;
        case CURLE_TOO_MANY_REDIRECTS: f.kind = FailureKind::Redirect; break;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_HTTP2: f.kind = FailureKind::Protocol; break;
        case CURLE_ABORTED_BY_CALLBACK:
            if (t.caller_timed_out) {
                f.kind = FailureKind::TimedOut;
                f.limit = "caller";
                break;
            }
            if (t.head_timed_out) {
                f.kind = FailureKind::TimedOut;
                f.limit = "response head";
                break;
            }
            if (t.stalled) {
                f.kind = FailureKind::Stalled;
                break;
            }
            [[fallthrough]];
        default: f.kind = FailureKind::Other; break;
    }
    return f;
}

// Owns the handle and the CONNECT_TO list. libcurl does not copy that list, so it is freed after
// the handle that points to it.
struct Easy {
    CURL* h = curl_easy_init();
    curl_slist* connect_to = nullptr;
    ~Easy() {
        if (h) curl_easy_cleanup(h);
        if (connect_to) curl_slist_free_all(connect_to);
    }
};

// Runs the transfer on a multi handle of its own, so that the caller's flag
// and the limits are looked at every WATCH_EVERY_MS however quiet the host
// is, rather than only when libcurl calls back.
CURLcode perform(Transfer& t) {
    CURLM* multi = curl_multi_init();
    if (!multi) return CURLE_OUT_OF_MEMORY;
    if (curl_multi_add_handle(multi, t.handle) != CURLM_OK) {
        curl_multi_cleanup(multi);
        return CURLE_FAILED_INIT;
    }
    CURLcode code = CURLE_OK;
    for (;;) {
        int running = 0;
        // A failure of the multi handle itself is told as a broken connection, which failure_of
        // turns into Interrupted.
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            code = CURLE_RECV_ERROR;
            break;
        }
        // Checked before must_end, so a transfer that has just finished keeps its own result
        // though a limit ran out in the same round. CURLE_GOT_NOTHING stands if no DONE message
        // for this handle turns up.
        if (running == 0) {
            int left = 0;
            code = CURLE_GOT_NOTHING;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left))
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == t.handle) code = msg->data.result;
            break;
        }
        if (must_end(t)) {
            code = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        curl_multi_poll(multi, nullptr, 0, WATCH_EVERY_MS, nullptr);
    }
    curl_multi_remove_handle(multi, t.handle);
    curl_multi_cleanup(multi);
    return code;
}

}  // namespace

milliseconds stall_limit() { return milliseconds(stall_ms.load()); }

// With 20 s left the total and the head get 20 s and connecting keeps its 15 s; with 10 s left all
// three get 10 s.
Limits limits_for(milliseconds left) {
    Limits l;
    l.total = left;
    l.connect = std::min(l.connect, left);
    l.head = std::min(l.head, left);
    return l;
}

std::optional<std::string> Head::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (ascii_iequal(n, name)) return v;
    return std::nullopt;
}

std::optional<uint64_t> Head::content_length() const {
    auto value = header("content-length");
    if (!value) return std::nullopt;
    std::string_view digits = *value;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || digits.size() > 20) return std::nullopt;
    uint64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        uint64_t d = uint64_t(c - '0');
        // Tests whether n * 10 + d fits without computing it. For 18446744073709551615 the last
        // step has n = 1844674407370955161 and d = 5, which equals the bound and passes; a last
        // digit of 6 lowers the bound by one, so the answer is none.
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

std::expected<Ended, Failure> get(std::string_view url, const Limits& limits, Exchange& exchange) {
    global_init();
    Easy easy;
    Transfer t;
    t.exchange = &exchange;
    t.handle = easy.h;
    t.head_limit = limits.head;
    t.stall_limit = limits.stall;
    if (!easy.h) return std::unexpected(Failure{FailureKind::Other, {}, {}, false});
    std::string target(url);
    // c_str() would end at the NUL, and libcurl would then fetch a shorter URL than the one the
    // caller passed.
    if (target.find('\0') != std::string::npos) return std::unexpected(Failure{FailureKind::BadUrl, {}, {}, false});

    CURL* h = easy.h;
    curl_easy_setopt(h, CURLOPT_URL, target.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, long(PIECE_BYTES));
    curl_easy_setopt(h, CURLOPT_USERAGENT, "ZelmApp");
    // At least 1 ms, since libcurl takes 0 as no limit for the whole transfer and as its own
    // default for connecting.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(std::max<int64_t>(1, limits.total.count())));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(std::max<int64_t>(1, limits.connect.count())));
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    // libcurl does not call the progress function while NOPROGRESS is on.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
#ifdef ZELMAPP_NET_TEST_ROUTING
    {
        std::lock_guard lock(routing_mu);
        if (routing) {
            for (const auto& entry : routing->connect_to) easy.connect_to = curl_slist_append(easy.connect_to, entry.c_str());
            curl_easy_setopt(h, CURLOPT_CONNECT_TO, easy.connect_to);
            if (!routing->ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, routing->ca_file.c_str());
        } else if (std::getenv("ZELMAPP_TESTS_LOOPBACK_ONLY") != nullptr) {
            // The test suite sets this: a request that no test routed to its own
            // server (the program's update check at launch, say) goes nowhere.
            return std::unexpected(Failure{FailureKind::HostNotFound, {}, {}, false});
        }
    }
#endif

    t.started = Steady::now();
    CURLcode code = perform(t);
    if (code == CURLE_OK) {
        if (!t.head_seen) return std::unexpected(Failure{FailureKind::Protocol, {}, {}, false});
        return Ended{false};
    }
    // Both are needed: a write error without a Stop from the caller is a failure.
    if (t.stopped && code == CURLE_WRITE_ERROR) return Ended{true};
    return std::unexpected(failure_of(code, t, limits));
}

Result<std::string> resolve_location(std::string_view current, std::string_view location) {
    global_init();
    // Setting a URL on a handle that already holds one resolves a relative reference against it: a
    // current path of /x/y and a Location of z give /x/z.
    CURLU* u = curl_url();
    if (!u) return fail("url", "the URL parser is not available");
    std::string base(current), next(location);
    // Stands as the answer unless all the steps below succeed.
    Result<std::string> out = fail("url", "the redirect's Location does not resolve to a URL");
    if (base.find('\0') == std::string::npos && next.find('\0') == std::string::npos &&
        curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, next.c_str(), 0) == CURLUE_OK) {
        char* text = nullptr;
        if (curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK && text) {
            out = std::string(text);
            curl_free(text);
        }
    }
    curl_url_cleanup(u);
    return out;
}

#ifdef ZELMAPP_NET_TEST_ROUTING
void set_test_routing(std::optional<TestRouting> r) {
    std::lock_guard lock(routing_mu);
    routing = std::move(r);
}

void set_test_stall_limit(std::optional<milliseconds> limit) { stall_ms.store(limit.value_or(DEFAULT_STALL).count()); }
#endif

}  // namespace zelmapp::net
