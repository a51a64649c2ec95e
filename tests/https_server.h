// A loopback HTTPS server for the tests of the download clients, with a
// throwaway certificate authority made by the openssl tool. The client under
// test keeps its real URLs (port 443) and reaches this server through the
// HTTPS client's test routing; the server answers each request by a handler
// the test gives, each connection on a thread of its own (so a host that
// hangs on one client keeps no other waiting), each closed after its answer.
// A reply can also play a hostile or broken host: a huge body made as it is
// sent, a body dripped a few bytes at a time, or silence until the client goes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "net/https.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zelmapp::test_support {

// A shortened stall limit of the HTTPS client for the length of one test,
// so that a host that stops sending ends a transfer in test time.
struct StallLimit {
    explicit StallLimit(std::chrono::milliseconds limit) { net::set_test_stall_limit(limit); }
    ~StallLimit() { net::set_test_stall_limit(std::nullopt); }
    StallLimit(const StallLimit&) = delete;
    StallLimit& operator=(const StallLimit&) = delete;
};

// A certificate authority and one server certificate it signed, for the
// given host names, written into `dir`.
struct TestCa {
    std::filesystem::path ca_file, cert_file, key_file, ca_key_file;

    // Another server certificate from the same authority, for `hosts`: a
    // certificate the client trusts, made out to names it did not ask for.
    TestCa issue(const std::filesystem::path& dir, const std::string& name, const std::vector<std::string>& hosts) const {
        namespace fs = std::filesystem;
        TestCa leaf = *this;
        const fs::path base = dir / name;
        leaf.cert_file = base.string() + "-server.pem";
        leaf.key_file = base.string() + "-server.key";
        std::string san = "subjectAltName=";
        for (std::size_t i = 0; i < hosts.size(); ++i) san += (i ? ",DNS:" : "DNS:") + hosts[i];
        const fs::path ext = base.string() + "-ext.cnf";
        std::ofstream(ext) << san << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
        auto p = [](const fs::path& f) { return "'" + f.string() + "'"; };
        const std::string csr = base.string() + "-server.csr";
        std::string cmd = "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + p(leaf.key_file) +
                          " -out " + p(csr) + " -subj '/CN=" + hosts.front() + "' >/dev/null 2>&1 && openssl x509 -req -in " +
                          p(csr) + " -CA " + p(ca_file) + " -CAkey " + p(ca_key_file) + " -CAcreateserial -out " +
                          p(leaf.cert_file) + " -days 2 -extfile " + p(ext) + " >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) leaf.ca_file.clear();
        return leaf;
    }

    static TestCa make(const std::filesystem::path& dir, const std::string& name, const std::vector<std::string>& hosts) {
        namespace fs = std::filesystem;
        fs::create_directories(dir);
        TestCa ca;
        const fs::path base = dir / name;
        ca.ca_file = base.string() + "-ca.pem";
        ca.cert_file = base.string() + "-server.pem";
        ca.key_file = base.string() + "-server.key";
        std::string san = "subjectAltName=";
        for (std::size_t i = 0; i < hosts.size(); ++i) san += (i ? ",DNS:" : "DNS:") + hosts[i];
        const fs::path ext = base.string() + "-ext.cnf";
        std::ofstream(ext) << san << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
        const std::string q = "'";
        auto p = [&](const fs::path& f) { return q + f.string() + q; };
        const std::string ca_key = base.string() + "-ca.key", csr = base.string() + "-server.csr";
        ca.ca_key_file = ca_key;
        const std::string curve = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        std::string cmd = "openssl req -x509" + curve + " -keyout " + p(ca_key) + " -out " + p(ca.ca_file) +
                          " -days 2 -subj '/CN=" + name + " test authority'" +
                          " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign" +
                          " >/dev/null 2>&1 && openssl req" + curve + " -keyout " + p(ca.key_file) + " -out " + p(csr) +
                          " -subj '/CN=" + hosts.front() + "' >/dev/null 2>&1 && openssl x509 -req -in " + p(csr) +
                          " -CA " + p(ca.ca_file) + " -CAkey " + p(ca_key) + " -CAcreateserial -out " + p(ca.cert_file) +
                          " -days 2 -extfile " + p(ext) + " >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) ca.ca_file.clear();
        return ca;
    }
    bool ok() const { return !ca_file.empty(); }
};

struct HttpsRequest {
    std::string host;  // as the Host header names it, without the port
    std::string path;
};

struct HttpsReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // A large body shared between answers instead of `body`.
    std::shared_ptr<const std::string> shared_body;
    // Whether a Content-Length of the body is sent (else the body ends with the connection).
    bool content_length = true;
    // Called once half the body has been sent.
    std::function<void()> midway;
    // Each called once that many bytes of the body have been sent, in order
    // of the counts (the same count as `midway` runs after it).
    std::vector<std::pair<std::size_t, std::function<void()>>> after_bytes;

    // The hostile host. A body of this many zero bytes in place of `body`,
    // made as it is sent, so that a test can offer gigabytes it never holds.
    std::optional<uint64_t> zeros;
    // The body sent `drip_bytes` at a time with this pause between (0: at once).
    std::chrono::milliseconds drip_every{0};
    std::size_t drip_bytes = 1;
    // Once this many bytes of the body are out, nothing more is sent until the
    // client goes away; `silent_head` is silent before the head already.
    std::optional<uint64_t> silent_after;
    bool silent_head = false;
};

class HttpsServer {
public:
    using Handler = std::function<HttpsReply(const HttpsRequest&)>;

    HttpsServer(const TestCa& ca, Handler handler) : handler_(std::move(handler)) {
        // A client that stops reading early must not end the process.
        std::signal(SIGPIPE, SIG_IGN);
        ctx_ = SSL_CTX_new(TLS_server_method());
        if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, ca.cert_file.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_, ca.key_file.c_str(), SSL_FILETYPE_PEM) != 1)
            return;
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0) return;
        socklen_t len = sizeof addr;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~HttpsServer() {
        stop_.store(true);
        if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        for (auto& c : connections_) c.thread.join();
        if (listen_fd_ >= 0) ::close(listen_fd_);
        if (ctx_) SSL_CTX_free(ctx_);
    }
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    uint16_t port() const { return port_; }
    // "HOST:443:127.0.0.1:PORT" for the client's test routing.
    std::string route(const std::string& host) const { return host + ":443:127.0.0.1:" + std::to_string(port_); }

    std::vector<HttpsRequest> requests() const {
        std::lock_guard lock(mu_);
        return requests_;
    }
    void clear_requests() {
        std::lock_guard lock(mu_);
        requests_.clear();
    }

private:
    void serve() {
        while (!stop_.load()) {
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (stop_.load()) return;
                continue;
            }
            // Connections that ended are joined as new ones come.
            std::erase_if(connections_, [](Connection& c) {
                if (!c.done->load()) return false;
                c.thread.join();
                return true;
            });
            auto done = std::make_shared<std::atomic<bool>>(false);
            connections_.push_back({std::thread([this, fd, done] {
                                        handle(fd);
                                        ::close(fd);
                                        done->store(true);
                                    }),
                                    done});
        }
    }

    // Waits up to `ms` (or for good with -1); true when the client has gone
    // (it closed, reset or sent anything, which a waiting client only does
    // on its way out) or the server stops.
    bool client_gone(int fd, int ms) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (stop_.load()) return true;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) return true;
            if (ms >= 0 && std::chrono::steady_clock::now() >= until) return false;
        }
    }

    // Sends `n` bytes of the body from `at`: the held bytes, or zeros.
    static bool send_body(SSL* ssl, const std::string* held, uint64_t at, uint64_t n) {
        if (held) return write_all(ssl, held->data() + at, std::size_t(n));
        static const std::string zeros(1 << 20, '\0');
        while (n > 0) {
            const std::size_t k = std::size_t(std::min<uint64_t>(n, zeros.size()));
            if (!write_all(ssl, zeros.data(), k)) return false;
            n -= k;
        }
        return true;
    }

    static bool write_all(SSL* ssl, const char* data, std::size_t n) {
        while (n > 0) {
            int chunk = int(std::min<std::size_t>(n, 1 << 20));
            int w = SSL_write(ssl, data, chunk);
            if (w <= 0) return false;
            data += w;
            n -= std::size_t(w);
        }
        return true;
    }

    void handle(int fd) {
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) {
            SSL_free(ssl);
            ERR_clear_error();
            return;
        }
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            int r = SSL_read(ssl, buf, sizeof buf);
            if (r <= 0) break;
            request.append(buf, std::size_t(r));
        }
        HttpsRequest req;
        if (auto sp = request.find(' '); sp != std::string::npos) {
            auto end = request.find(' ', sp + 1);
            req.path = request.substr(sp + 1, end - sp - 1);
        }
        for (std::size_t at = request.find("\r\n"); at != std::string::npos;) {
            auto next = request.find("\r\n", at + 2);
            if (next == std::string::npos) break;
            std::string line = request.substr(at + 2, next - at - 2);
            if (line.size() > 5 && (line.starts_with("Host:") || line.starts_with("host:"))) {
                req.host = line.substr(5);
                while (!req.host.empty() && req.host.front() == ' ') req.host.erase(0, 1);
                if (auto colon = req.host.rfind(':'); colon != std::string::npos) req.host.resize(colon);
            }
            at = next;
        }
        {
            std::lock_guard lock(mu_);
            requests_.push_back(req);
        }
        HttpsReply reply = handler_(req);
        const std::string* held = reply.zeros ? nullptr : reply.shared_body ? reply.shared_body.get() : &reply.body;
        const uint64_t size = held ? held->size() : *reply.zeros;
        if (reply.silent_head) {
            client_gone(fd, -1);
            SSL_free(ssl);
            ERR_clear_error();
            return;
        }
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Test\r\n";
        for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
        if (reply.content_length) head += "Content-Length: " + std::to_string(size) + "\r\n";
        head += "Connection: close\r\n\r\n";
        bool ok = write_all(ssl, head.data(), head.size());
        std::vector<std::pair<uint64_t, std::function<void()>>> stops(reply.after_bytes.begin(), reply.after_bytes.end());
        if (reply.midway) stops.emplace_back(size / 2, reply.midway);
        if (reply.silent_after) stops.emplace_back(*reply.silent_after, [this, fd, &ok] {
            client_gone(fd, -1);
            ok = false;
        });
        std::stable_sort(stops.begin(), stops.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        uint64_t sent = 0;
        auto send_upto = [&](uint64_t upto) {
            while (ok && sent < upto && !stop_.load()) {
                const uint64_t n = reply.drip_every.count() > 0 ? std::min<uint64_t>(reply.drip_bytes, upto - sent) : upto - sent;
                ok = send_body(ssl, held, sent, n);
                sent += n;
                if (ok && reply.drip_every.count() > 0 && client_gone(fd, int(reply.drip_every.count()))) ok = false;
            }
        };
        for (const auto& [at, hook] : stops) {
            send_upto(std::min(at, size));
            if (ok) hook();
        }
        send_upto(size);
        if (ok) SSL_shutdown(ssl);
        SSL_free(ssl);
        ERR_clear_error();
    }

    Handler handler_;
    SSL_CTX* ctx_ = nullptr;
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Connection> connections_;  // only the accepting thread touches it
    mutable std::mutex mu_;
    std::vector<HttpsRequest> requests_;
};

}  // namespace zelmapp::test_support
