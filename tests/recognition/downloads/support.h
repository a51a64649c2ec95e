// Fixtures of the download tests: the loopback model hosts behind the HTTPS
// client's test routing, the answers they give, entries pinned to bytes.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include <fmt/format.h>
#include <sodium.h>

#include "https_server.h"
#include "net/https.h"
#include "recognition/download.h"
#include "test_support.h"

namespace zelmapp::downloads_test {

namespace fs = std::filesystem;
using test_support::HttpsReply;
using test_support::HttpsRequest;
using test_support::HttpsServer;
using test_support::TestCa;

inline std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out.push_back(DIGITS[b >> 4]);
        out.push_back(DIGITS[b & 15]);
    }
    return out;
}

// Bytes that differ from file to file.
inline std::string model_bytes(std::size_t n, unsigned seed = 1) {
    std::string out(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : out) {
        x = x * 1664525u + 1013904223u;
        c = char(x >> 24);
    }
    return out;
}

// The hosts every download test may name: the model host and the hubs on one
// server whose authority the client trusts, and "foreign.hf.co" on a server
// whose certificate another authority signed. Answers are looked up by
// "host/path"; anything else answers 404.
class Hosts {
public:
    static Hosts& get() {
        static Hosts hosts;
        return hosts;
    }

    void serve(const std::string& host_path, HttpsReply reply) {
        std::lock_guard lock(mu_);
        routes_[host_path] = std::move(reply);
    }
    void reset() {
        {
            std::lock_guard lock(mu_);
            routes_.clear();
        }
        good_->clear_requests();
        foreign_->clear_requests();
    }
    // "host/path" of every request the trusted server answered, in order.
    std::vector<std::string> asked() const {
        std::vector<std::string> out;
        for (const auto& r : good_->requests()) out.push_back(r.host + r.path);
        return out;
    }
    bool ready() const { return ok_; }
    // The trusted server's routing entry for `host`, and its authority, for a
    // process of the test's own that is to reach it.
    std::string route(const std::string& host) const { return good_->route(host); }
    std::string ca_file() const { return ca_file_; }

private:
    Hosts() {
        TestCa good = TestCa::make(dir_.path(), "good", {"models.zelmapp.app", "huggingface.co", "*.huggingface.co", "hf.co"});
        TestCa foreign = TestCa::make(dir_.path(), "foreign", {"foreign.hf.co"});
        ok_ = good.ok() && foreign.ok();
        ca_file_ = good.ca_file.string();
        auto handler = [this](const HttpsRequest& r) {
            std::lock_guard lock(mu_);
            auto it = routes_.find(r.host + r.path);
            if (it == routes_.end()) return HttpsReply{404, {}, "not here"};
            return it->second;
        };
        good_ = std::make_unique<HttpsServer>(good, handler);
        foreign_ = std::make_unique<HttpsServer>(foreign, handler);
        net::TestRouting routing;
        for (const char* host : {"models.zelmapp.app", "huggingface.co", "cdn.huggingface.co", "hf.co"})
            routing.connect_to.push_back(good_->route(host));
        routing.connect_to.push_back(foreign_->route("foreign.hf.co"));
        routing.connect_to.push_back("down.huggingface.co:443:127.0.0.1:1");
        routing.ca_file = good.ca_file.string();
        net::set_test_routing(routing);
    }

    test_support::TempDir dir_;
    bool ok_ = false;
    std::string ca_file_;
    std::unique_ptr<HttpsServer> good_, foreign_;
    mutable std::mutex mu_;
    std::map<std::string, HttpsReply> routes_;
};

// A one-file entry pinned to `bytes`, at https://models.zelmapp.app/<path>.
inline models::ModelCatalogEntry pinned_entry(const std::string& id, std::string_view bytes, const std::string& path) {
    models::ModelCatalogEntry e;
    e.id = id;
    e.label = id;
    e.url = "https://models.zelmapp.app/" + path;
    e.sha256 = sha256_hex(bytes);
    e.exact_size_bytes = bytes.size();
    e.size_bytes = bytes.size();
    return e;
}

inline HttpsReply ok_reply(std::string body) {
    HttpsReply r;
    r.body = std::move(body);
    r.headers = {{"Content-Type", "application/octet-stream"}};
    return r;
}

inline HttpsReply redirect_reply(std::string location, int status = 302) {
    HttpsReply r;
    r.status = status;
    r.headers = {{"Location", std::move(location)}};
    return r;
}

}  // namespace zelmapp::downloads_test
