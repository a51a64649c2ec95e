#include "loopback_bridge.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>

#include <fmt/format.h>

#include "context/csp.h"

namespace zelmapp::loopback {
namespace {

// The cookie holds the token after the first visit, so later requests need not carry it in their
// query.
constexpr std::string_view COOKIE_NAME = "zelmapp_loopback";
// Paths below this prefix are bridge operations; other paths are asked of the framework's page
// server.
constexpr std::string_view PREFIX = "/__loopback/";
// A poll with nothing to report is answered with an empty list after this time, and the page may
// ask again.
constexpr auto POLL_WAIT = std::chrono::seconds(20);
// A command still unanswered after this time is given to the page as a rejection.
constexpr auto COMMAND_WAIT = std::chrono::seconds(120);
// How long a connection may sit between requests before the host ends it;
// longer than the browser keeps an idle connection, so the browser ends it first.
constexpr auto IDLE_WAIT = std::chrono::seconds(600);
// The windows a page may speak for.
constexpr std::string_view WINDOWS[] = {"main", "help", "notes", "overlay", "failure"};
// Checked before a window named by a request, or by a page's file name, is bound to a session. A
// new window with pages of its own has to be added to WINDOWS or its name is not accepted.
bool known_window(std::string_view label) { return std::ranges::find(WINDOWS, label) != std::end(WINDOWS); }

// Header names, and the few header values compared without regard to case, go through here. The
// cast to unsigned char matters: std::tolower is undefined for negative char values.
std::string lower(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Differences are gathered over the full length instead of returning at the first one, so the time
// taken does not tell how many leading characters matched. Texts of different length are unequal
// at once.
bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// The value of `key` in a query ("a=1&b=2"), percent-decoded; empty when absent.
std::string query_value(std::string_view query, std::string_view key) {
    // The first part whose key matches wins, and a part without "=" does not count as a match. The
    // key is compared as it stands in the query; the value alone is decoded.
    while (!query.empty()) {
        auto amp = query.find('&');
        auto part = query.substr(0, amp);
        auto eq = part.find('=');
        if (part.substr(0, eq) == key && eq != std::string_view::npos) {
            std::string out;
            auto raw = part.substr(eq + 1);
            for (size_t i = 0; i < raw.size(); ++i) {
                // A percent sign counts as an escape only with two hex digits behind it, otherwise
                // it stays as it is. So "a%3Ab+c" gives "a:b c", and "5%" stays "5%".
                if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit((unsigned char)raw[i + 1]) &&
                    std::isxdigit((unsigned char)raw[i + 2])) {
                    out += char(std::stoi(std::string(raw.substr(i + 1, 2)), nullptr, 16));
                    i += 2;
                } else if (raw[i] == '+') {
                    out += ' ';
                } else {
                    out += raw[i];
                }
            }
            return out;
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return {};
}

// Finds a cookie in a header such as "a=1; b=2", dropping the spaces after each semicolon. The
// value comes back undecoded, which suits the token, as it is made of hex digits; a missing cookie
// gives an empty text.
std::string cookie_value(std::string_view cookies, std::string_view name) {
    while (!cookies.empty()) {
        auto semi = cookies.find(';');
        auto part = cookies.substr(0, semi);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        auto eq = part.find('=');
        if (eq != std::string_view::npos && part.substr(0, eq) == name) return std::string(part.substr(eq + 1));
        if (semi == std::string_view::npos) break;
        cookies.remove_prefix(semi + 1);
    }
    return {};
}

// The 101 of a WebSocket handshake is not listed, because serve_connection writes that status line
// itself.
const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 303: return "See Other";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        default: return "Error";
    }
}

// send may take just a part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL turns a
// write to a closed connection into an error return, where SIGPIPE would by default end the
// process.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(size_t(n));
    }
    return true;
}

// The answer to a WebSocket handshake's key.
std::string socket_accept(std::string_view key) {
    // The fixed text is the one the WebSocket protocol appends to the client's key before hashing;
    // a browser refuses the connection if the result differs.
    std::string text = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    // Base64 of the 20 digest bytes takes 28 characters, and EVP_EncodeBlock adds a terminating
    // zero, hence 29 bytes. The returned length leaves the zero out.
    unsigned char out[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
    int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
    return std::string(reinterpret_cast<char*>(out), size_t(n));
}

// One unmasked WebSocket frame, as a server sends it, appended to `out`.
void append_frame(std::string& out, unsigned opcode, std::string_view payload) {
    // The high bit marks the frame as the last of its message: messages sent from here are never
    // split.
    out += char(0x80 | opcode);
    // The length has three forms: up to 125 in one byte, up to 65535 as 126 and two bytes, above
    // that as 127 and eight bytes, high byte first. A payload of 300 bytes is announced as 126, 1,
    // 44, since 1 * 256 + 44 = 300.
    if (payload.size() < 126) {
        out += char(payload.size());
    } else if (payload.size() < 65536) {
        out += char(126);
        out += char(payload.size() >> 8);
        out += char(payload.size() & 0xff);
    } else {
        out += char(127);
        for (int shift = 56; shift >= 0; shift -= 8) out += char((uint64_t(payload.size()) >> shift) & 0xff);
    }
    out += payload;
}

// The policy's source for exactly `script`: "'sha256-<base64>'".
std::string script_hash(std::string_view script) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest);
    // The 32 digest bytes become 44 characters of Base64, plus the terminating zero that
    // EVP_EncodeBlock writes.
    unsigned char out[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    int n = EVP_EncodeBlock(out, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<char*>(out), size_t(n)) + "'";
}

// Parsing runs with exceptions switched off, so text that is not JSON yields null here instead of
// throwing.
nlohmann::json json_or_null(const std::string& text) {
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    return parsed.is_discarded() ? nlohmann::json() : parsed;
}

}  // namespace

LoopbackBridge::LoopbackBridge(platform::sim::SimFramework& framework, const PagePermissions& permissions,
                               std::string bridge_script)
    : framework_(framework), permissions_(permissions), bridge_script_(std::move(bridge_script)) {
    // 24 random bytes become a token of 48 hex digits, made once for the life of the bridge. Hex
    // needs no escaping in a query or a cookie.
    unsigned char raw[24];
    randombytes_buf(raw, sizeof raw);
    for (unsigned char b : raw) token_ += fmt::format("{:02x}", b);
}

// An earlier call of stop is fine, as the second one returns at its first check.
LoopbackBridge::~LoopbackBridge() { stop(); }

// Returns false with no thread started if the socket cannot be made, bound or listened on.
bool LoopbackBridge::start() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Bound to the loopback address, so other machines cannot connect.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname reads the choice back below.
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0) {
        ::close(listen_fd_);
        listen_fd_ = -1;
        return false;
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    // Set before the accept thread starts, since the workers compare the Host header with it
    // without taking mu_.
    port_ = ntohs(addr.sin_port);
    // The listener is in place before the first connection can be accepted, so a page that
    // registers for an event does not miss one for lack of it.
    framework_.set_event_listener([this](const platform::sim::EmittedEvent& event) { on_event(event); });
    acceptor_ = std::thread([this] { accept_loop(); });
    return true;
}

// Shuts down in a fixed order: set the flag, wake the polls, detach from the framework, end the
// accept thread, then the connections. Once the accept thread is joined, no worker can be added
// behind the final join.
void LoopbackBridge::stop() {
    {
        // The flag changes under mu_ because poll_events tests it under that lock; otherwise a
        // poll could check it, miss the notification and sleep out its whole wait.
        std::lock_guard lock(mu_);
        if (stopping_) return;
        stopping_ = true;
    }
    events_cv_.notify_all();
    framework_.set_event_listener({});
    // shutdown makes the blocked accept4 return, and the accept loop then sees stopping_. The
    // descriptor is closed after the join, so its number cannot be reused while that thread still
    // passes it to accept4.
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    {
        // Connections waiting for their next request wake with nothing to read.
        std::lock_guard lock(mu_);
        // Shut down but not closed: each worker closes its own descriptor. A worker that has not
        // yet entered its descriptor here finds stopping_ set and leaves by itself.
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    std::vector<std::thread> workers;
    {
        // The threads are moved out so the joins below run without mu_; a worker takes that lock
        // to remove its descriptor and could not finish if it were held here.
        std::lock_guard lock(mu_);
        workers.swap(workers_);
    }
    for (auto& w : workers) w.join();
}

// Needs a successful start, because the port is not known before. The token in the query is for
// the first visit; answer then moves it into a cookie.
std::string LoopbackBridge::start_url() const { return fmt::format("http://127.0.0.1:{}/?token={}", port_, token_); }

// A copy in the order the commands were handed on. A command still running is already in it, with
// an empty reply_kind.
std::vector<PageCall> LoopbackBridge::calls() const {
    std::lock_guard lock(mu_);
    return calls_;
}

std::vector<std::string> LoopbackBridge::opened_links() const {
    std::lock_guard lock(mu_);
    return opened_links_;
}

// Requests turned away with 403, each as method and path; the query is left out, so a token
// offered there does not end up in the list.
std::vector<std::string> LoopbackBridge::refused_requests() const {
    std::lock_guard lock(mu_);
    return refused_;
}

void LoopbackBridge::accept_loop() {
    for (;;) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept ends the loop only while stopping; after other failures it tries again.
        if (fd < 0) {
            std::lock_guard lock(mu_);
            if (stopping_) return;
            continue;
        }
        // Held while the worker is added, so stop either sees the new thread in workers_ or has
        // set stopping_ before this check.
        std::lock_guard lock(mu_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        workers_.emplace_back([this, fd] { serve_connection(fd); });
    }
}

// Requests one after another on one connection, as long as the browser
// keeps it open: each answer is one write, and the connection stays for the
// next request unless the request asked for its end or could not be read.
void LoopbackBridge::serve_connection(int fd) {
    {
        std::lock_guard lock(mu_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        // From here on stop can wake this connection; the check above and the insertion share one
        // lock, so no connection slips between them.
        open_fds_.insert(fd);
    }
    // Each answer goes out at once: with Nagle's algorithm an answer written
    // while the last one waits for the browser's delayed acknowledgement
    // would wait 40 ms for it.
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // After this much silence recv fails, which the loops below treat like a connection the
    // browser has ended.
    timeval timeout{std::chrono::duration_cast<std::chrono::seconds>(IDLE_WAIT).count(), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // Bytes received but not yet used. It outlives a single request, because one recv may bring
    // the end of one request together with the start of the next.
    std::string data;
    char buf[16384];
    for (bool keep = true; keep;) {
        size_t head_end = data.find("\r\n\r\n");
        while (head_end == std::string::npos) {
            // Gives up on a head that has passed 1 MiB without its closing blank line; the
            // connection then ends without an answer.
            if (data.size() > (1u << 20)) break;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            data.append(buf, size_t(n));
            head_end = data.find("\r\n\r\n");
        }
        if (head_end == std::string::npos) break;
        Request request;
        std::string_view head(data.data(), head_end);
        auto line_end = head.find("\r\n");
        std::string_view line = head.substr(0, line_end);
        // The method ends at the first space and the version starts after the last. In "GET /a
        // HTTP/1.1" these are at 3 and 6, which leaves "/a" as the target; with no space, or a
        // single one, the request is bad and gets 400.
        auto sp1 = line.find(' '), sp2 = line.rfind(' ');
        bool bad = sp1 == std::string_view::npos || sp2 == sp1;
        std::string version;
        if (!bad) {
            request.method = std::string(line.substr(0, sp1));
            request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
            version = std::string(line.substr(sp2 + 1));
            auto q = request.target.find('?');
            // The path loses its query here and a fragment below. It is not percent-decoded.
            request.path = request.target.substr(0, q);
            if (q != std::string::npos) request.query = request.target.substr(q + 1);
            auto hash = request.path.find('#');
            if (hash != std::string::npos) request.path.resize(hash);
        }
        std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
        while (!rest.empty()) {
            auto end = rest.find("\r\n");
            auto h = rest.substr(0, end);
            auto colon = h.find(':');
            if (colon != std::string_view::npos) {
                auto value = h.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
                // Names are stored in lower case, so the lookups below use lower-case names. If a
                // header is repeated, the last one counts.
                request.headers[lower(std::string(h.substr(0, colon)))] = std::string(value);
            }
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 2);
        }
        // Without a Content-Length the body is taken as empty, and what follows the head is read
        // as the next request.
        size_t length = 0;
        if (auto it = request.headers.find("content-length"); it != request.headers.end())
            length = size_t(std::strtoull(it->second.c_str(), nullptr, 10));
        // head and the views cut from it point into data and must not be used after this; what is
        // needed later has been copied into request.
        data.erase(0, head_end + 4);
        while (data.size() < length) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            data.append(buf, size_t(n));
        }
        // The connection ended before the promised body was complete, so there is nothing to
        // answer.
        if (data.size() < length) break;
        request.body = data.substr(0, length);
        data.erase(0, length);

        auto connection = request.headers.find("connection");
        // Only HTTP/1.1 connections are kept, and a bad request also ends its connection, since
        // the place where the next one starts cannot be relied on.
        keep = !bad && version == "HTTP/1.1" &&
               (connection == request.headers.end() || lower(connection->second) != "close");
        Response response;
        auto upgrade = request.headers.find("upgrade");
        // An upgrade has to pass the same token check as other requests. If the session is unknown
        // or the key is missing, it falls through and is answered as an ordinary request.
        if (!bad && upgrade != request.headers.end() && lower(upgrade->second) == "websocket" &&
            request.path == std::string(PREFIX) + "socket" && request.method == "GET" && authorised(request)) {
            const std::string session = query_value(request.query, "session");
            auto key = request.headers.find("sec-websocket-key");
            bool known;
            {
                std::lock_guard lock(mu_);
                known = sessions_.contains(session);
            }
            if (known && key != request.headers.end()) {
                if (!send_all(fd, fmt::format("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                              "Connection: Upgrade\r\nSec-WebSocket-Accept: {}\r\n\r\n",
                                              socket_accept(key->second))))
                    break;
                // Bytes that arrived behind the handshake already belong to the first frames, so
                // they are handed over. serve_socket returns when the socket is finished, and the
                // connection ends with it.
                serve_socket(fd, session, std::move(data));
                break;
            }
        }
        if (bad) {
            response.status = 400;
        } else if (!authorised(request)) {
            response.status = 403;
            std::lock_guard lock(mu_);
            refused_.push_back(request.method + " " + request.path);
        } else {
            response = answer(request);
        }
        std::string out = fmt::format("HTTP/1.1 {} {}\r\n", response.status, reason(response.status));
        // Answers that name no content type, such as the plain error texts, are marked as plain
        // text.
        bool typed = false;
        for (const auto& [name, value] : response.headers) {
            out += name + ": " + value + "\r\n";
            typed |= lower(name) == "content-type";
        }
        if (!typed) out += "Content-Type: text/plain\r\n";
        out += fmt::format("Content-Length: {}\r\nCache-Control: no-store\r\nConnection: {}\r\n\r\n",
                           response.body.size(), keep ? "keep-alive" : "close");
        // One write for head and body: two small writes meet Nagle's algorithm and
        // the browser's delayed acknowledgement, which costs each answer 40 ms.
        if (request.method != "HEAD") out += response.body;
        if (!send_all(fd, out)) break;
    }
    {
        std::lock_guard lock(mu_);
        // Removed before the descriptor is closed: the system may give the same number to a new
        // connection, which stop must still find in the set.
        open_fds_.erase(fd);
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

// Asks for two things: a Host header naming exactly this address and port, so "localhost" does not
// pass, and the token from the cookie or the query. A missing cookie or token reads as an empty
// text, which cannot equal the 48-character token.
bool LoopbackBridge::authorised(const Request& request) const {
    auto host = request.headers.find("host");
    if (host == request.headers.end() || host->second != fmt::format("127.0.0.1:{}", port_)) return false;
    auto cookie = request.headers.find("cookie");
    if (cookie != request.headers.end() && same_secret(cookie_value(cookie->second, COOKIE_NAME), token_)) return true;
    return same_secret(query_value(request.query, "token"), token_);
}

LoopbackBridge::Response LoopbackBridge::answer(const Request& request) {
    // The token came in the query: keep it in a cookie and show the page without it.
    if (!request.query.empty() && !query_value(request.query, "token").empty() && request.method == "GET") {
        Response r;
        r.status = 303;
        const std::string window = query_value(request.query, "window");
        // Of the query, just the window is carried over: "/?token=...&window=help" leads to
        // "/?window=help". The browser then asks again with the cookie.
        const std::string location = window.empty() ? request.path : request.path + "?window=" + window;
        r.headers = {{"Location", location},
                     {"Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", COOKIE_NAME, token_)}};
        return r;
    }
    // Pages and their files are only read, so other methods get 405.
    if (!request.path.starts_with(PREFIX)) {
        if (request.method != "GET" && request.method != "HEAD") return Response{405, {}, {}};
        return serve_asset(request);
    }
    std::string what = request.path.substr(PREFIX.size());
    std::string session = query_value(request.query, "session");
    {
        std::lock_guard lock(mu_);
        // Checked once here for the operations below, which rely on the session being there.
        if (!sessions_.contains(session)) return Response{404, {}, "no such session"};
    }
    // Polling for events is the one operation that may come as something other than a POST.
    if (request.method != "POST" && what != "events") return Response{405, {}, {}};
    if (what == "invoke") return invoke(request, session);
    if (what == "listen") return listen(request, session);
    if (what == "events") return poll_events(session);
    if (what == "window") return window_op(request, session);
    return Response{404, {}, {}};
}

LoopbackBridge::Response LoopbackBridge::serve_asset(const Request& request) {
    std::string window = query_value(request.query, "window");
    // A wrong name is refused instead of being replaced by "main", so a mistyped window shows up
    // at once.
    if (!window.empty() && !known_window(window)) return Response{404, {}, "no such window"};
    // Without a named window, a window's own page speaks for that window.
    if (window.empty() && request.path.ends_with(".html") && request.path != "/index.html") {
        // Drops the leading slash and ".html", six characters in all: "/help.html" has 10, so 4
        // are kept, giving "help". A name that is no known window falls back to "main" below.
        const std::string stem = request.path.substr(1, request.path.size() - 6);
        if (known_window(stem)) window = stem;
    }
    auto served = framework_.serve_page(request.path);
    if (!served) return Response{404, {}, "the core installed no page server"};
    Response r{served->status, served->headers, std::move(served->body)};
    // The policy header is what tells a page from a style sheet, script or image; files without it
    // pass through unchanged and get no session.
    bool page = std::ranges::any_of(r.headers, [](const auto& h) { return lower(h.first) == "content-security-policy"; });
    if (page) {
        // The bridge is written into the page itself, first in its head, as the
        // program's own host injects it before the document starts: a script
        // fetched beside the page's styles would make the page wait for one
        // more request, and the command socket it opens would open that late.
        // The page's policy admits it by its hash, the one inline script allowed.
        if (window.empty()) window = "main";
        // Each page load gets a session of its own, so a reloaded page starts with no listeners
        // and no events left over from before.
        std::string id;
        {
            std::lock_guard lock(mu_);
            id = std::to_string(next_session_++);
            sessions_[id].window = window;
        }
        // Worked on as a copy, since bridge_script_ keeps its marks for the next page. The search
        // starts anew after each replacement, which ends because neither a session number nor a
        // window name contains a mark.
        std::string script = bridge_script_;
        for (const auto& [mark, value] : {std::pair<std::string, std::string>{"__LOOPBACK_SESSION__", id},
                                          std::pair<std::string, std::string>{"__LOOPBACK_WINDOW__", window}})
            for (auto at = script.find(mark); at != std::string::npos; at = script.find(mark))
                script.replace(at, mark.size(), value);
        // Taken after the marks are filled in: the hash must cover the exact text between the
        // script tags, and a single changed character would make the browser refuse the script.
        const std::string hash = script_hash(script);
        const std::string_view hashes[] = {hash};
        for (auto& [name, value] : r.headers)
            if (lower(name) == "content-security-policy") value = policy_for_response(value, {}, {}, hashes);
        const std::string tag = "<script>" + script + "</script>";
        // The script goes directly behind the opening head tag, which is six characters long. A
        // page without that exact tag gets it at the very start.
        auto head = r.body.find("<head>");
        if (head != std::string::npos)
            r.body.insert(head + 6, tag);
        else
            r.body.insert(0, tag);
    }
    return r;
}

// The window comes from the session and not from the request, so a page speaks for the window it
// was served for.
std::string LoopbackBridge::window_of(const std::string& session) const {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(session);
    return it == sessions_.end() ? std::string("main") : it->second.window;
}

// A command handed to the core and not yet answered. Splitting start from finish lets serve_socket
// start commands in order and wait for them on other threads.
struct LoopbackBridge::Started {
    std::optional<Response> refused;  // the request could not be handed on
    std::string window, name, args;
    std::optional<platform::sim::PendingReply> pending;
    // An index and not a pointer, because calls_ may move its entries when it grows while the
    // command runs.
    std::size_t call = 0;  // its place in calls_
};

LoopbackBridge::Started LoopbackBridge::start_invoke(const Request& request, const std::string& session) {
    Started started;
    started.window = window_of(session);
    started.name = query_value(request.query, "cmd");
    // A request without a body passes an empty object as its arguments, not null.
    std::variant<nlohmann::json, std::vector<uint8_t>> payload = nlohmann::json::object();
    auto type = request.headers.find("content-type");
    if (type != request.headers.end() && type->second.starts_with("application/octet-stream")) {
        payload = std::vector<uint8_t>(request.body.begin(), request.body.end());
    } else if (!request.body.empty()) {
        auto parsed = nlohmann::json::parse(request.body, nullptr, false);
        if (parsed.is_discarded()) {
            // Refused before it is listed, so a request with unreadable arguments does not appear
            // in calls_.
            started.refused = Response{400, {}, "the arguments are not JSON"};
            return started;
        }
        payload = std::move(parsed);
    }
    // Binary arguments are recorded as an empty text.
    started.args = std::holds_alternative<nlohmann::json>(payload) ? std::get<nlohmann::json>(payload).dump() : "";
    // Listed before the core runs it: what the command does (an event, a page asking again) can be
    // seen before its answer is back here, and a test that saw it must find the call listed.
    {
        std::lock_guard lock(mu_);
        started.call = calls_.size();
        calls_.push_back(PageCall{started.window, started.name, started.args, {}, {}});
    }
    // Called without mu_: an event sent out while the command runs ends in on_event, which needs
    // that lock.
    started.pending = framework_.invoke(started.name, std::move(payload), started.window);
    return started;
}

LoopbackBridge::Response LoopbackBridge::invoke(const Request& request, const std::string& session) {
    return finish_invoke(start_invoke(request, session));
}

LoopbackBridge::Response LoopbackBridge::finish_invoke(Started started) {
    // In this case pending is empty, so the wait below must not be reached.
    if (started.refused) return std::move(*started.refused);
    auto reply = started.pending->wait(std::chrono::duration_cast<std::chrono::milliseconds>(COMMAND_WAIT));
    if (!reply)
        reply = platform::Reply{platform::Reply::Kind::Rejection, nlohmann::json("the command ended without an answer").dump(), {}};
    PageCall call;
    Response r;
    // A rejection also goes out with status 200; the X-Loopback-Reply header tells the page
    // whether the command succeeded, was rejected or gave bytes. Other statuses mean that the
    // request itself failed.
    switch (reply->kind) {
        case platform::Reply::Kind::Success:
            call.reply_kind = "success";
            call.reply = reply->json;
            r = Response{200, {{"Content-Type", "application/json"}, {"X-Loopback-Reply", "success"}}, reply->json};
            break;
        case platform::Reply::Kind::Rejection:
            call.reply_kind = "rejection";
            call.reply = reply->json;
            r = Response{200, {{"Content-Type", "application/json"}, {"X-Loopback-Reply", "rejection"}}, reply->json};
            break;
        case platform::Reply::Kind::Bytes:
            // The record notes that bytes came back, but not the bytes themselves.
            call.reply_kind = "bytes";
            r = Response{200,
                         {{"Content-Type", "application/octet-stream"}, {"X-Loopback-Reply", "bytes"}},
                         std::string(reply->bytes.begin(), reply->bytes.end())};
            break;
    }
    // Taken after the wait, so a slow command does not hold up other connections.
    std::lock_guard lock(mu_);
    calls_[started.call].reply_kind = std::move(call.reply_kind);
    calls_[started.call].reply = std::move(call.reply);
    return r;
}

// The bridge's command socket. A text message is a list of requests
// {"id", "what": "invoke"|"listen"|"window", "name", "args"?, "bytes"?}, the
// arguments as JSON text; with "bytes" (only the list's last request) the
// arguments are the binary message that follows. The answers go back as text
// messages, each a list of answers {"id", "status", "kind"?, "value"?}, the
// value as the core sent it; the bytes of each answer of bytes follow its
// list as binary messages, in the list's order. The requests are read in
// order and the commands handed to the core in that order; each answer is
// waited for by a thread of the connection's own, so a slow command holds up
// no other. Answers that are ready together go out together: a browser spends
// a task on each message, and a page's start asks dozens of things at once.
void LoopbackBridge::serve_socket(int fd, const std::string& session, std::string data) {
    // Shared by the writer, the pongs and the closing frame. It is held for a whole send, so
    // frames from different threads cannot mix.
    std::mutex write_mu;  // one frame written at a time
    // The answers ready and not yet sent, and how many requests read are still unanswered.
    struct Ready {
        // One finished entry of the answer list, as JSON text.
        std::string answer;
        // Set for an answer of bytes alone; it follows the list as a binary message.
        std::optional<std::string> bytes;
    };
    std::mutex out_mu;
    std::condition_variable out_cv;
    std::deque<Ready> ready;
    // Raised by the reading loop and lowered in send_reply; at zero, the writer has nothing more
    // to wait for.
    size_t owed = 0;
    bool reading_done = false;
    auto send_reply = [&](uint64_t id, const Response& r) {
        // An answer without the reply header, such as that of listen, counts as a success below.
        std::string kind;
        for (const auto& [name, value] : r.headers)
            if (name == "X-Loopback-Reply") kind = value;
        std::string head = fmt::format(R"({{"id":{},"status":{})", id, r.status);
        Ready out;
        // A failed request carries its status and no value, for example {"id":7,"status":404}.
        if (r.status != 200) {
            out.answer = head + "}";
        } else if (kind == "bytes") {
            out.answer = head + R"(,"kind":"bytes"})";
            out.bytes = r.body;
        } else {
            // The value is sent as the text it came as (an empty one stays empty),
            // bytes that are no UTF-8 replaced as a browser decoding the text would.
            out.answer = head + fmt::format(R"(,"kind":"{}","value":{}}})", kind.empty() ? "success" : kind,
                                            nlohmann::json(r.body).dump(-1, ' ', false,
                                                                        nlohmann::json::error_handler_t::replace));
        }
        {
            std::lock_guard lock(out_mu);
            ready.push_back(std::move(out));
            // Lowered under the same lock that adds the answer, so the writer cannot see zero owed
            // while an answer is still on its way into ready.
            --owed;
        }
        out_cv.notify_all();
    };
    // Sends what is ready once nothing more is owed, or at most a millisecond
    // after the first of it was ready, so a slow command delays no other much.
    std::thread writer([&] {
        std::unique_lock lock(out_mu);
        for (;;) {
            out_cv.wait(lock, [&] { return !ready.empty() || reading_done; });
            // Reached with nothing ready only when reading_done is set. Answers that were ready
            // before that are sent first.
            if (ready.empty()) return;
            out_cv.wait_for(lock, std::chrono::milliseconds(1), [&] { return owed == 0; });
            std::deque<Ready> batch;
            batch.swap(ready);
            // Sending may block, so out_mu is released and further answers can gather for the next
            // batch meanwhile.
            lock.unlock();
            std::string list = "[";
            for (const auto& r : batch) list += (list.size() > 1 ? "," : "") + r.answer;
            list += "]";
            // The list and its binary messages are built into one buffer and sent under one lock,
            // so a pong cannot come between them.
            std::string out;
            append_frame(out, 1, list);
            for (const auto& r : batch)
                if (r.bytes) append_frame(out, 2, *r.bytes);
            {
                std::lock_guard write(write_mu);
                (void)send_all(fd, out);
            }
            lock.lock();
        }
    });

    // The waiting threads: one more is started whenever a job finds none idle.
    std::mutex jobs_mu;
    std::condition_variable jobs_cv;
    std::deque<std::function<void()>> jobs;
    std::vector<std::thread> waiters;
    // Threads counted as waiting for a job, including one that has been notified but has not woken
    // yet.
    size_t idle = 0;
    bool done = false;
    auto waiter = [&] {
        std::unique_lock lock(jobs_mu);
        for (;;) {
            ++idle;
            jobs_cv.wait(lock, [&] { return done || !jobs.empty(); });
            --idle;
            // Woken with an empty queue means done is set. While jobs remain the thread goes on,
            // even after done.
            if (jobs.empty()) return;
            auto job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            // Run without the lock, since a job may wait a long time for its command.
            job();
            lock.lock();
        }
    };
    // Called by the reading thread alone, so waiters needs no lock of its own when it is joined at
    // the end.
    auto run = [&](std::function<void()> job) {
        std::lock_guard lock(jobs_mu);
        jobs.push_back(std::move(job));
        // Compared with the whole queue, not with zero, because an idle thread may already be
        // meant for an earlier job. With one idle thread and two queued jobs, 1 < 2 starts a
        // second thread, so neither job waits behind the other.
        if (idle < jobs.size()) waiters.emplace_back(waiter);
        jobs_cv.notify_one();
    };

    char buf[16384];
    // One whole message (its fragments joined), or none when the connection ended.
    auto next_message = [&](unsigned& opcode) -> std::optional<std::string> {
        std::string message;
        opcode = 0;
        for (;;) {
            // Reads until data holds at least n bytes from the start of the frame. False means
            // that the connection ended, failed or stayed silent too long.
            auto need = [&](size_t n) {
                while (data.size() < n) {
                    ssize_t got = ::recv(fd, buf, sizeof buf, 0);
                    if (got <= 0) return false;
                    data.append(buf, size_t(got));
                }
                return true;
            };
            if (!need(2)) return std::nullopt;
            const auto b0 = uint8_t(data[0]), b1 = uint8_t(data[1]);
            size_t at = 2;
            // The low seven bits are the length itself up to 125; 126 and 127 say that it follows
            // in two or eight bytes. The bytes 1 and 44 after 126 give 1 * 256 + 44 = 300.
            uint64_t length = b1 & 0x7f;
            if (length == 126) {
                if (!need(4)) return std::nullopt;
                length = (uint64_t(uint8_t(data[2])) << 8) | uint8_t(data[3]);
                at = 4;
            } else if (length == 127) {
                if (!need(10)) return std::nullopt;
                length = 0;
                for (int i = 0; i < 8; ++i) length = (length << 8) | uint8_t(data[2 + i]);
                at = 10;
            }
            const bool masked = (b1 & 0x80) != 0;
            // The limit of 64 MiB applies to each frame and is checked before the payload is read.
            // Breaking either rule ends the socket.
            if (!masked || length > (64u << 20)) return std::nullopt;  // a browser masks every frame
            if (!need(at + 4 + length)) return std::nullopt;
            // Points into data, so the payload must be unmasked before the erase below. The four
            // mask bytes repeat over the payload.
            const char* mask = data.data() + at;
            std::string payload = data.substr(at + 4, length);
            for (size_t i = 0; i < payload.size(); ++i) payload[i] ^= mask[i % 4];
            data.erase(0, at + 4 + length);
            const unsigned op = b0 & 0x0f;
            if (op == 8) return std::nullopt;  // closing
            // A ping may come between the fragments of a message. It is answered at once with its
            // own payload, and the text gathered so far stays in message.
            if (op == 9) {
                std::string pong;
                append_frame(pong, 10, payload);
                std::lock_guard lock(write_mu);
                (void)send_all(fd, pong);
                continue;
            }
            if (op == 10) continue;
            // A continuation frame has opcode 0 and keeps the type given by the first fragment.
            if (op != 0) opcode = op;
            message += payload;
            if (b0 & 0x80) return message;
        }
    };

    for (;;) {
        unsigned opcode = 0;
        auto message = next_message(opcode);
        if (!message) break;
        if (opcode != 1) continue;  // bytes come only behind their request
        auto list = nlohmann::json::parse(*message, nullptr, false);
        if (!list.is_array()) continue;
        bool ended = false;
        for (auto& head : list) {
            // Looking up a missing key in a non-const JSON object adds it as null, so an entry
            // without one of the three fails its type check instead of throwing. Such an entry is
            // passed over without an answer.
            if (!head.is_object() || !head["id"].is_number_unsigned() || !head["what"].is_string() ||
                !head["name"].is_string())
                continue;
            const uint64_t id = head["id"].get<uint64_t>();
            const std::string what = head["what"].get<std::string>();
            const std::string name = head["name"].get<std::string>();
            // Built to look like the HTTP form of the same request, so that start_invoke, listen
            // and window_op serve both ways.
            Request request;
            request.method = "POST";
            if (head.value("bytes", false)) {
                // Read at this point because the binary message comes directly behind the list
                // that announces it.
                auto bytes = next_message(opcode);
                if (!bytes) {
                    ended = true;
                    break;
                }
                request.body = std::move(*bytes);
                request.headers["content-type"] = "application/octet-stream";
            } else if (head.contains("args") && head["args"].is_string()) {
                request.body = head["args"].get<std::string>();
                request.headers["content-type"] = "application/json";
            }
            // The name of the query field that the function called below reads.
            const std::string key = what == "invoke" ? "cmd" : what == "listen" ? "event" : "op";
            // The query carries the name percent-encoded as a fetch would.
            std::string encoded;
            // query_value decodes the name again, so characters such as "&", "+" and "%" must be
            // escaped here to survive. "window:close" becomes "window%3Aclose".
            for (unsigned char c : name) {
                if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
                    encoded += char(c);
                else
                    encoded += fmt::format("%{:02X}", c);
            }
            request.query = "session=" + session + "&" + key + "=" + encoded;
            {
                std::lock_guard lock(out_mu);
                // Counted before the request is handed on: its answer may come at once from
                // another thread, and owed is unsigned, so lowering it first would wrap around.
                ++owed;
            }
            if (what == "invoke") {
                // The command is started on this thread, which keeps the order of the list; the
                // waiting alone moves to another. The shared pointer keeps the job copyable, as
                // std::function requires.
                auto started = std::make_shared<Started>(start_invoke(request, session));
                run([&, id, started] { send_reply(id, finish_invoke(std::move(*started))); });
            } else if (what == "listen") {
                // Done on the reading thread, so the listener is registered before the next
                // request is read: a command listed behind it may emit the event and the page will
                // get it.
                send_reply(id, listen(request, session));
            } else if (what == "window") {
                // Runs on a waiting thread, so two window operations of one list may overlap or
                // finish in either order.
                run([&, id, request = std::move(request)] { send_reply(id, window_op(request, session)); });
            } else {
                send_reply(id, Response{404, {}, {}});
            }
        }
        if (ended) break;
    }
    {
        std::lock_guard lock(jobs_mu);
        // Closing goes in steps: first the waiting threads finish and add their last answers, then
        // the writer is told that no more will come. Told earlier, it could find nothing ready and
        // leave while answers were still owed.
        done = true;
    }
    jobs_cv.notify_all();
    // Jobs still queued run before their threads end: each answer the core owes is waited for.
    for (auto& w : waiters) w.join();
    {
        std::lock_guard lock(out_mu);
        reading_done = true;
    }
    out_cv.notify_all();
    writer.join();
    std::string closing;
    append_frame(closing, 8, {});
    // The writer has ended by now, and the closing frame is the last thing sent on this
    // connection.
    std::lock_guard lock(write_mu);
    (void)send_all(fd, closing);
}

LoopbackBridge::Response LoopbackBridge::listen(const Request& request, const std::string& session) {
    std::string event = query_value(request.query, "event");
    std::lock_guard lock(mu_);
    auto& s = sessions_[session];
    // Membership alone counts in on_event: however often a page listens for an event, its session
    // is sent it once. Each call still gets a new listener number.
    s.events.insert(event);
    return Response{200, {{"Content-Type", "application/json"}}, std::to_string(s.next_listener++)};
}

LoopbackBridge::Response LoopbackBridge::poll_events(const std::string& session) {
    std::unique_lock lock(mu_);
    // Waiting releases mu_, so events can be queued meanwhile. It ends with the first queued
    // event, with stop, or after POLL_WAIT, when the answer is an empty list.
    events_cv_.wait_for(lock, POLL_WAIT, [&] { return stopping_ || !sessions_[session].queue.empty(); });
    nlohmann::json batch = nlohmann::json::array();
    auto& queue = sessions_[session].queue;
    for (auto& e : queue) batch.push_back(std::move(e));
    // Emptied under the same lock that copied it, so an event is neither lost nor handed out
    // twice.
    queue.clear();
    return Response{200, {{"Content-Type", "application/json"}}, batch.dump()};
}

// An event without a target goes to the sessions of all windows, one with a target to those of
// that window, and in both cases only where the page listens for it. Nothing is kept for later
// listeners: an event sent before listen was called is not delivered.
void LoopbackBridge::on_event(const platform::sim::EmittedEvent& event) {
    nlohmann::json payload = json_or_null(event.payload.dump());
    {
        std::lock_guard lock(mu_);
        for (auto& [id, session] : sessions_)
            if (session.events.contains(event.event) && (!event.target || *event.target == session.window))
                session.queue.push_back(nlohmann::json{{"event", event.event}, {"payload", payload}});
    }
    events_cv_.notify_all();
}

// The built-in page operations, as the real host offers them to the page's
// window: each checked against the window's grants first.
LoopbackBridge::Response LoopbackBridge::window_op(const Request& request, const std::string& session) {
    // Operation names carry their group, as in "window:close". A refusal is answered as a
    // rejection holding its reason as text, not as an HTTP error.
    std::string op = query_value(request.query, "op");
    nlohmann::json args = request.body.empty() ? nlohmann::json::object() : json_or_null(request.body);
    auto reject = [](std::string text) {
        return Response{200, {{"Content-Type", "application/json"}, {"X-Loopback-Reply", "rejection"}},
                        nlohmann::json(std::move(text)).dump()};
    };
    auto resolve = [](const nlohmann::json& value) {
        return Response{200, {{"Content-Type", "application/json"}, {"X-Loopback-Reply", "success"}}, value.dump()};
    };
    // The session's window is both the caller whose grants are checked and the target of the
    // operation, so a page cannot act on another window through this.
    const std::string label = window_of(session);
    const PageCaller caller{label, ContentKind::OwnPages};
    if (op == "opener:open_url") {
        std::string url = args.value("url", "");
        // Instead of opening a browser, the function handed to open_link notes the address, so
        // opened_links shows what passed the check. Links have this check of their own and do not
        // go through check_operation.
        auto opened = open_link(permissions_, caller, url, std::nullopt, [this](std::string_view u) -> Status {
            std::lock_guard lock(mu_);
            opened_links_.emplace_back(u);
            return {};
        });
        return opened ? resolve(nullptr) : reject(opened.error().message);
    }
    // Stands before the operations below, so an operation added there is covered by the grants as
    // well.
    if (auto allowed = check_operation(permissions_, op, caller); !allowed) return reject(allowed.error().message);
    if (op == "window:minimize") return (void)framework_.set_minimised(label, true), resolve(nullptr);
    if (op == "window:toggle_maximize") {
        // Reads the present state and asks for the opposite. A window whose state cannot be read
        // counts as not maximized, so it is then maximized.
        bool now = framework_.window_maximized(label).value_or(false);
        framework_.user_resize(label, !now);
        return resolve(nullptr);
    }
    if (op == "window:is_maximized") return resolve(framework_.window_maximized(label).value_or(false));
    if (op == "window:close") return framework_.user_close(label), resolve(nullptr);
    // Answers without moving anything in the simulated framework.
    if (op == "window:start_dragging") return resolve(nullptr);
    if (op == "window:outer_position") {
        auto p = framework_.outer_position(label).value_or(platform::PhysicalPoint{});
        return resolve({{"x", p.x}, {"y", p.y}});
    }
    if (op == "window:scale_factor") return resolve(framework_.scale_factor(label).value_or(1.0));
    if (op == "window:current_monitor") {
        auto m = framework_.current_monitor(label);
        // Two cases give null: the lookup itself failed, or it worked and found no monitor.
        if (!m || !*m) return resolve(nullptr);
        const auto& info = **m;
        return resolve({{"position", {{"x", info.position.x}, {"y", info.position.y}}},
                        {"size", {{"width", info.size.width}, {"height", info.size.height}}}});
    }
    // Reached by a name that the grants allow but that has no branch above.
    return reject("the operation is not offered");
}

}  // namespace zelmapp::loopback
