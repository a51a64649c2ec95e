// Fixtures of the updater tests: the test signer (update_signer.h), an
// application on the simulated desktop with the build's updater section
// replaced, and a loopback HTTPS update host.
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
#include "update_signer.h"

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

inline const std::string UPDATE_HOST = "updates.zelmapp.qerv.in";
inline const std::string OTHER_HOST = "elsewhere.example.net";

// An application on the simulated desktop with a test key in the updater section.
struct TestApp {
    // Members are built in this order and destroyed in reverse: sim needs root's path, app needs
    // sim and registry, and the folder goes last.
    test_support::TempDir root;
    platform::sim::SimPlatform sim{root.path()};
    Registry registry;
    App app{sim.platform(), registry};
    AppContext context;
    std::unique_ptr<tasks::Runtime> runtime;

    // Without a value the updater section has no pubkey entry at all, unlike an empty or blank
    // key, which is stored as given.
    explicit TestApp(std::optional<std::string> pubkey, updater::Feed feed = updater::Feed::production()) {
        lib::register_state(registry, std::move(feed));
        if (!registry.contains<SettingsSaveState>()) registry.emplace<SettingsSaveState>();
        context.updater = nlohmann::json::object();
        if (pubkey) context.updater["pubkey"] = *pubkey;
        // app keeps the address of a member, and the command handler below captures this, so the
        // object has to stay where it was built.
        app.context = &context;
        runtime = std::make_unique<tasks::Runtime>(sim.threads());
        app.tasks = runtime.get();
        sim.framework().set_command_handler(
            [this](platform::CommandCall call) { return lib::dispatch_command(app, std::move(call)); });
    }
    // Runs before any member is destroyed, so the tasks are shut down while app, registry and sim
    // still exist.
    ~TestApp() { runtime->shutdown(); }

    fs::path updates_dir() const { return root.path() / std::string(APP_IDENTIFIER) / "updates"; }
    UpdaterService& service() { return registry.get<UpdaterService>(); }

    // Reads the state through its serialized form, so tests see the JSON field names and not the
    // C++ types.
    nlohmann::json view() { return nlohmann::json::parse(updater::serialize_view(updater::current_view(app))); }
    std::string state() { return view()["state"].get<std::string>(); }

    // A command from `window`, its answer within `timeout` real time.
    platform::Reply call(const std::string& name, nlohmann::json args = nlohmann::json::object(),
                         const std::string& window = "main", std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        auto pending = sim.framework().call(name, std::move(args), window);
        auto reply = pending.wait(timeout);
        EXPECT_TRUE(reply.has_value()) << name << " did not answer";
        // Lets the test go on after the failure above; the payload is itself a quoted JSON string,
        // so a caller can still parse it.
        return reply.value_or(platform::Reply{platform::Reply::Kind::Rejection, "\"no answer\"", {}});
    }

    // Waits, in real time, until the state is `state` (or the time is up).
    bool wait_state(const std::string& state, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (this->state() == state) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // One last look, for a change that came during the final sleep; with a limit of zero it is
        // the only look.
        return this->state() == state;
    }
};

// A loopback stand-in for the update host and one other host.
class UpdateHost {
public:
    using Handler = test_support::HttpsServer::Handler;
    // The certificate has to cover the three names before the server is made with it; the routing
    // then points those names at the server and names the CA file. The routing is kept outside
    // this object, so two hosts alive together would get in each other's way.
    explicit UpdateHost(const fs::path& dir, Handler handler) {
        ca_ = test_support::TestCa::make(dir, "update", {UPDATE_HOST, OTHER_HOST, "a." + UPDATE_HOST});
        server_ = std::make_unique<test_support::HttpsServer>(ca_, std::move(handler));
        net::TestRouting routing;
        routing.ca_file = ca_.ca_file.string();
        for (const auto& h : {UPDATE_HOST, OTHER_HOST, "a." + UPDATE_HOST}) routing.connect_to.push_back(server_->route(h));
        net::set_test_routing(routing);
    }
    // Clears the routing while server_ still exists; the members go after this body.
    ~UpdateHost() { net::set_test_routing(std::nullopt); }
    bool ok() const { return ca_.ok(); }
    std::vector<test_support::HttpsRequest> requests() const { return server_->requests(); }

private:
    test_support::TestCa ca_;
    std::unique_ptr<test_support::HttpsServer> server_;
};

// key names the platform entry; an empty one leaves platforms as an empty object, a release with
// no build for any system.
inline std::string manifest(const std::string& version, const std::string& key, const std::string& url,
                            const std::string& signature, const std::string& notes = "Fixes.") {
    nlohmann::json m = {{"version", version}, {"notes", notes}, {"pub_date", "2026-12-01T00:00:00Z"}};
    m["platforms"] = nlohmann::json::object();
    if (!key.empty()) m["platforms"][key] = {{"url", url}, {"signature", signature}};
    return m.dump();
}

}  // namespace zelmapp::updater_test
