// Fixtures of the updater tests: a minisign signer on libsodium with keys the
// tests make, an application on the simulated desktop with the build's
// updater section replaced, and a loopback HTTPS update host.
#pragma once

#include <sodium.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "https_server.h"
#include "log_recorder.h"
#include "test_support.h"

#include "app/state_registration.h"
#include "context/identity.h"
#include "net/https.h"
#include "platform/sim/platform.h"
#include "settings/state.h"
#include "shell/app.h"
#include "shell/dispatch.h"
#include "shell/registry.h"
#include "shell/tasks.h"
#include "updater/state.h"
#include "updater/updates.h"

namespace zelmapp::updater_test {

namespace fs = std::filesystem;

inline std::string b64(std::string_view bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

// A minisign key pair of the tests' own.
struct Signer {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
    std::array<unsigned char, 8> id{};

    Signer() {
        if (sodium_init() < 0) std::abort();
        crypto_sign_keypair(pk.data(), sk.data());
        randombytes_buf(id.data(), id.size());
    }

    std::string raw(const unsigned char* p, std::size_t n) const { return std::string(reinterpret_cast<const char*>(p), n); }

    // The public key text as the build's configuration holds it.
    std::string public_key() const {
        std::string line = "Ed" + raw(id.data(), id.size()) + raw(pk.data(), pk.size());
        return b64("untrusted comment: minisign public key: TEST\n" + b64(line) + "\n");
    }

    std::string detached(std::string_view message) const {
        std::array<unsigned char, crypto_sign_BYTES> sig{};
        crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                             sk.data());
        return raw(sig.data(), sig.size());
    }

    // The signature text as the manifest names it.
    std::string sign(std::string_view bytes, std::string_view trusted_comment, bool prehashed = true) const {
        std::string sig;
        if (prehashed) {
            std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
            crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                               bytes.size(), nullptr, 0);
            sig = detached(raw(digest.data(), digest.size()));
        } else {
            sig = detached(bytes);
        }
        const std::string global = detached(sig + std::string(trusted_comment));
        const std::string line = std::string(prehashed ? "ED" : "Ed") + raw(id.data(), id.size()) + sig;
        return b64("untrusted comment: signature from minisign secret key\n" + b64(line) + "\ntrusted comment: " +
                   std::string(trusted_comment) + "\n" + b64(global) + "\n");
    }
    std::string sign_version(std::string_view bytes, std::string_view version) const {
        return sign(bytes, "timestamp:1700000000\tfile:zelmapp-setup.exe\tversion:" + std::string(version));
    }
};

inline const std::string UPDATE_HOST = "updates.zelmapp.qerv.in";
inline const std::string OTHER_HOST = "elsewhere.example.net";

// An application on the simulated desktop with a test key in the updater section.
struct TestApp {
    test_support::TempDir root;
    platform::sim::SimPlatform sim{root.path()};
    Registry registry;
    App app{sim.platform(), registry};
    AppContext context;
    std::unique_ptr<tasks::Runtime> runtime;

    explicit TestApp(std::optional<std::string> pubkey, updater::Feed feed = updater::Feed::production()) {
        lib::register_state(registry, std::move(feed));
        if (!registry.contains<SettingsSaveState>()) registry.emplace<SettingsSaveState>();
        context.updater = nlohmann::json::object();
        if (pubkey) context.updater["pubkey"] = *pubkey;
        app.context = &context;
        runtime = std::make_unique<tasks::Runtime>(sim.threads());
        app.tasks = runtime.get();
        sim.framework().set_command_handler(
            [this](platform::CommandCall call) { return lib::dispatch_command(app, std::move(call)); });
    }
    ~TestApp() { runtime->shutdown(); }

    fs::path updates_dir() const { return root.path() / std::string(APP_IDENTIFIER) / "updates"; }
    UpdaterService& service() { return registry.get<UpdaterService>(); }

    nlohmann::json view() { return nlohmann::json::parse(updater::serialize_view(updater::current_view(app))); }
    std::string state() { return view()["state"].get<std::string>(); }

    // A command from `window`, its answer within `timeout` real time.
    platform::Reply call(const std::string& name, nlohmann::json args = nlohmann::json::object(),
                         const std::string& window = "main", std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        auto pending = sim.framework().call(name, std::move(args), window);
        auto reply = pending.wait(timeout);
        EXPECT_TRUE(reply.has_value()) << name << " did not answer";
        return reply.value_or(platform::Reply{platform::Reply::Kind::Rejection, "\"no answer\"", {}});
    }

    // Waits, in real time, until the state is `state` (or the time is up).
    bool wait_state(const std::string& state, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (this->state() == state) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return this->state() == state;
    }
};

// A loopback stand-in for the update host and one other host.
class UpdateHost {
public:
    using Handler = test_support::HttpsServer::Handler;
    explicit UpdateHost(const fs::path& dir, Handler handler) {
        ca_ = test_support::TestCa::make(dir, "update", {UPDATE_HOST, OTHER_HOST, "a." + UPDATE_HOST});
        server_ = std::make_unique<test_support::HttpsServer>(ca_, std::move(handler));
        net::TestRouting routing;
        routing.ca_file = ca_.ca_file.string();
        for (const auto& h : {UPDATE_HOST, OTHER_HOST, "a." + UPDATE_HOST}) routing.connect_to.push_back(server_->route(h));
        net::set_test_routing(routing);
    }
    ~UpdateHost() { net::set_test_routing(std::nullopt); }
    bool ok() const { return ca_.ok(); }
    std::vector<test_support::HttpsRequest> requests() const { return server_->requests(); }

private:
    test_support::TestCa ca_;
    std::unique_ptr<test_support::HttpsServer> server_;
};

inline std::string manifest(const std::string& version, const std::string& key, const std::string& url,
                            const std::string& signature, const std::string& notes = "Fixes.") {
    nlohmann::json m = {{"version", version}, {"notes", notes}, {"pub_date", "2026-12-01T00:00:00Z"}};
    m["platforms"] = nlohmann::json::object();
    if (!key.empty()) m["platforms"][key] = {{"url", url}, {"signature", signature}};
    return m.dump();
}

}  // namespace zelmapp::updater_test
