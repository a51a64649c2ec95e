// Runs the core on the simulated desktop behind the loopback page host, for
// the browser tests. Prints one line "url <address>" once the core is set up;
// then answers one line per line read from standard input:
//
//   invoke <window> <command> [json args]  -> "reply <kind> <json>"
//   text_focus                             -> "text_focus true|false"
//   calls                                  -> "calls <json list of {window, name, args, kind, reply}>",
//                                             in the order the page sent them; a call the core
//                                             is still running has an empty kind
//   emit <event> [json payload]            -> "emitted" (the core's emit, to every window)
//   refused                                -> "refused <json list of "METHOD path">"
//   pick_file <path>                       -> "ok": the next file-open dialog answers <path>
//   pick_folder [path]                     -> "ok": the next folder picker answers the path,
//                                             or is cancelled without one
//   scripts                                -> "scripts <json list of "label: script">"
//   clipboard                              -> "clipboard <json text, or null>"
//   save_as [path]                         -> "save_as queued": the next Save As
//                                             answers the path, or is cancelled without one
//   undelivered <words>                    -> "undelivered <row id>": a dictation of <words>
//                                             filed in History and then not typed for want
//                                             of a text box, reported as its worker reports
//                                             it (the pending notice), and the failure
//                                             window asked for from that thread
//   dictated <count> <words>               -> "dictated <count>": <count> dictations of <words>
//                                             filed in History one after another, with
//                                             nothing said about their delivery (a held
//                                             notice stays)
//   recent_app <exe>                       -> "ok": <exe> is the newest of the programs
//                                             dictated into lately, as a session that
//                                             opened in front of it leaves it
//   visible <window>                       -> "visible true|false"
//   add_mic <name>                         -> "ok": a microphone of that name is plugged in
//   refuse_remove <file name>              -> "refusing": the next removal of a file of that
//                                             name fails as access denied, once
//   update_release                         -> "released": the paused installer
//                                             body (see below) goes on
//   opened                                 -> "opened <json list of the links the
//                                             link opener let through>"
//   installers                             -> "installers <json list of the byte
//                                             counts of the installers launched>"
//   quit (or the end of the input)         -> ends the core and leaves
//
// ZELMAPP_LOOPBACK_DATA_ROOT, when set, names the local data root on disk, so
// a test can write a settings file or drop a model file where the core looks.
// ZELMAPP_LOOPBACK_BUILTIN_MODEL, when set, names a whisper model file whose
// bytes stand for a built-in model, as a build that carries one hands them to
// the core; without it the core runs as a build without one.
// ZELMAPP_LOOPBACK_UPDATE_HOST, when set, names a folder for a loopback
// update host: a throwaway certificate authority, the update host's name
// routed to a local HTTPS server and a signing key of the host's own in
// place of the build's. Its manifest offers 99.0.0 for the simulated
// desktop's platform; halfway through the installer's body one simulated
// second passes, and 64 KiB later the body stops until "update_release".
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/lib.h"
#include "context/page_permissions.h"
#include "https_server.h"
#include "net/https.h"
#include "platform/sim/platform.h"
#include "recognition/transcribe.h"
#include "transforms/injection_gate.h"
#include "shell/app.h"
#include "transforms/state.h"
#include "update_signer.h"
#include "updater/feed.h"

#include "loopback_bridge.h"
#include "undelivered_dictation.h"

using namespace zelmapp;

namespace {

std::string read_text(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

const char* kind_name(platform::Reply::Kind kind) {
    switch (kind) {
        case platform::Reply::Kind::Success: return "success";
        case platform::Reply::Kind::Rejection: return "rejection";
        case platform::Reply::Kind::Bytes: return "bytes";
    }
    return "?";
}

constexpr const char* UPDATE_HOST = "updates.zelmapp.qerv.in";
constexpr std::size_t INSTALLER_BYTES = 4u << 20;

// The loopback update host of the browser tests.
class UpdateHost {
public:
    UpdateHost(const std::filesystem::path& dir, platform::sim::SimPlatform& sim) : sim_(sim) {
        ca_ = test_support::TestCa::make(dir, "update", {UPDATE_HOST});
        installer_ = std::make_shared<std::string>(INSTALLER_BYTES, '\0');
        uint32_t x = 7;
        for (auto& c : *installer_) {
            x = x * 1664525u + 1013904223u;
            c = char(x >> 24);
        }
        const std::string url = std::string("https://") + UPDATE_HOST + "/zelmapp-99.0.0.bin";
        nlohmann::json manifest = {{"version", "99.0.0"}, {"notes", "Faster start-up.\nFewer dropped words."},
                                   {"pub_date", "2026-12-01T00:00:00Z"}};
        manifest["platforms"][sim.framework().update_platform_key()] = {
            {"url", url}, {"signature", signer_.sign_version(*installer_, "99.0.0")}};
        manifest_ = manifest.dump();
        server_ = std::make_unique<test_support::HttpsServer>(ca_, [this](const test_support::HttpsRequest& request) {
            test_support::HttpsReply reply;
            if (request.path == "/stable/latest.json") {
                reply.headers = {{"Content-Type", "application/json"}};
                reply.body = manifest_;
            } else if (request.path == "/zelmapp-99.0.0.bin") {
                reply.headers = {{"Content-Type", "application/octet-stream"}};
                reply.shared_body = installer_;
                const std::size_t half = installer_->size() / 2;
                reply.after_bytes = {{half, [this] { tick(); }}, {half + 65536, [this] { pause(); }}};
            } else {
                reply.status = 404;
            }
            return reply;
        });
        net::set_test_routing(net::TestRouting{{server_->route(UPDATE_HOST)}, ca_.ca_file.string()});
        updater::set_test_public_key(signer_.public_key());
    }
    bool ok() const { return ca_.ok(); }
    void release() {
        std::lock_guard lock(mu_);
        released_ = true;
        cv_.notify_all();
    }

private:
    // Halfway through the body, once the client has read what was sent, a
    // simulated second passes, so the next bytes report the progress.
    void tick() {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sim_.clock().advance(std::chrono::seconds(1));
    }
    // 64 KiB later the body waits for the test.
    void pause() {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, std::chrono::seconds(60), [this] { return released_; });
        released_ = false;
    }

    platform::sim::SimPlatform& sim_;
    test_support::TestCa ca_;
    updater_test::Signer signer_;
    std::shared_ptr<std::string> installer_;
    std::string manifest_;
    std::unique_ptr<test_support::HttpsServer> server_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool released_ = false;
};

}  // namespace

int main() {
    std::string script = read_text(ZELMAPP_LOOPBACK_BRIDGE_JS);
    if (script.empty()) {
        std::fprintf(stderr, "loopback_host: no bridge script at %s\n", ZELMAPP_LOOPBACK_BRIDGE_JS);
        return 2;
    }
    std::optional<std::filesystem::path> data_root;
    if (const char* root = std::getenv("ZELMAPP_LOOPBACK_DATA_ROOT"); root != nullptr && *root != '\0') data_root = root;
    std::string builtin_model;
    if (const char* file = std::getenv("ZELMAPP_LOOPBACK_BUILTIN_MODEL"); file != nullptr && *file != '\0') {
        builtin_model = read_text(file);
        if (builtin_model.empty()) {
            std::fprintf(stderr, "loopback_host: no built-in model at %s\n", file);
            return 2;
        }
        transcribe::provide_builtin_model(std::as_bytes(std::span(builtin_model.data(), builtin_model.size())));
    }
    platform::sim::SimPlatform sim(data_root);
    auto& fw = sim.framework();
    std::unique_ptr<UpdateHost> update_host;
    if (const char* dir = std::getenv("ZELMAPP_LOOPBACK_UPDATE_HOST"); dir != nullptr && *dir != '\0') {
        update_host = std::make_unique<UpdateHost>(dir, sim);
        if (!update_host->ok()) {
            std::fprintf(stderr, "loopback_host: the update host's certificates could not be made\n");
            return 2;
        }
    }

    // Posted before the loop runs, so it runs once setup is done.
    std::promise<void> set_up;
    (void)fw.post_to_main([&set_up] { set_up.set_value(); });
    int code = 0;
    lib::StartupTrace trace;
    std::thread core([&] { code = lib::run_on(sim.platform(), {}, "/", &trace); });
    set_up.get_future().wait();
    App& app = *trace.app;

    const PagePermissions permissions = build_page_permissions();
    loopback::LoopbackBridge bridge(fw, permissions, std::move(script));
    if (!bridge.start()) {
        std::fprintf(stderr, "loopback_host: no socket on 127.0.0.1\n");
        fw.quit(2);
        core.join();
        return 2;
    }
    std::cout << "url " << bridge.start_url() << std::endl;

    std::string line;
    // Each filed dictation its own session, so no two group together; 1 is the undelivered one's.
    uint64_t next_session = 2;
    int mics_added = 0;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        if (verb == "quit") break;
        if (verb == "invoke") {
            std::string window, name, rest;
            words >> window >> name;
            std::getline(words, rest);
            nlohmann::json args = rest.find_first_not_of(' ') == std::string::npos
                                      ? nlohmann::json::object()
                                      : nlohmann::json::parse(rest, nullptr, false);
            auto reply = fw.invoke(name, args, window).wait(std::chrono::seconds(30));
            if (!reply)
                std::cout << "reply none null" << std::endl;
            else
                std::cout << "reply " << kind_name(reply->kind) << " " << (reply->json.empty() ? "null" : reply->json)
                          << std::endl;
        } else if (verb == "text_focus") {
            std::cout << "text_focus " << (lib::MAIN_WINDOW_TEXT_FIELD.load() ? "true" : "false") << std::endl;
        } else if (verb == "calls") {
            nlohmann::json list = nlohmann::json::array();
            for (const auto& c : bridge.calls())
                list.push_back({{"window", c.window},
                                {"name", c.name},
                                {"args", c.args},
                                {"kind", c.reply_kind},
                                {"reply", c.reply}});
            std::cout << "calls " << list.dump() << std::endl;
        } else if (verb == "emit") {
            std::string event, rest;
            words >> event;
            std::getline(words, rest);
            auto payload = rest.find_first_not_of(' ') == std::string::npos ? nlohmann::ordered_json()
                                                                             : nlohmann::ordered_json::parse(rest, nullptr, false);
            (void)fw.emit(event, payload);
            std::cout << "emitted" << std::endl;
        } else if (verb == "pick_file") {
            std::string path;
            std::getline(words >> std::ws, path);
            fw.script_open_file(platform::Framework::SaveAsChoice{platform::Framework::SaveAsChoice::Kind::Path, path});
            std::cout << "ok" << std::endl;
        } else if (verb == "pick_folder") {
            std::string path;
            std::getline(words >> std::ws, path);
            using Choice = platform::Framework::FolderChoice;
            fw.script_pick_folder(path.empty() ? Choice{Choice::Kind::Cancelled, ""} : Choice{Choice::Kind::Path, path});
            std::cout << "ok" << std::endl;
        } else if (verb == "scripts") {
            std::cout << "scripts " << nlohmann::json(fw.scripts_run()).dump() << std::endl;
        } else if (verb == "clipboard") {
            auto text = sim.clipboard().contents();
            std::cout << "clipboard " << (text ? nlohmann::json(*text).dump() : std::string("null")) << std::endl;
        } else if (verb == "save_as") {
            std::string path;
            std::getline(words >> std::ws, path);
            using Choice = platform::Framework::SaveAsChoice;
            fw.script_save_as(path.empty() ? Choice{Choice::Kind::Cancelled, ""} : Choice{Choice::Kind::Path, path});
            std::cout << "save_as queued" << std::endl;
        } else if (verb == "undelivered") {
            std::string said;
            std::getline(words >> std::ws, said);
            const std::string row = test_support::file_undelivered_dictation(app, 1, said);
            std::cout << "undelivered " << row << std::endl;
        } else if (verb == "dictated") {
            uint64_t count = 0;
            std::string said;
            words >> count;
            std::getline(words >> std::ws, said);
            for (uint64_t i = 0; i < count; ++i) (void)test_support::file_dictation(app, next_session++, said);
            std::cout << "dictated " << count << std::endl;
        } else if (verb == "recent_app") {
            std::string exe;
            std::getline(words >> std::ws, exe);
            auto& recent = app.get<RecentApps>();
            {
                std::lock_guard lock(recent.mu);
                recent.apps.insert(recent.apps.begin(), exe);
            }
            std::cout << "ok" << std::endl;
        } else if (verb == "add_mic") {
            std::string name;
            std::getline(words >> std::ws, name);
            platform::sim::SimMic mic;
            mic.key = "added-" + std::to_string(++mics_added);
            mic.name = name;
            sim.audio().add_mic(std::move(mic));
            std::cout << "ok" << std::endl;
        } else if (verb == "refuse_remove") {
            std::string name;
            words >> name;
            (void)sim.files().fail_next(platform::sim::FileOp::RemoveFile, platform::fs_code::ACCESS_DENIED, 1, name);
            std::cout << "refusing" << std::endl;
        } else if (verb == "visible") {
            std::string label;
            words >> label;
            const auto window = fw.window(label);
            std::cout << "visible " << (window && window->visible ? "true" : "false") << std::endl;
        } else if (verb == "update_release") {
            if (update_host) update_host->release();
            std::cout << "released" << std::endl;
        } else if (verb == "opened") {
            std::cout << "opened " << nlohmann::json(bridge.opened_links()).dump() << std::endl;
        } else if (verb == "installers") {
            nlohmann::json sizes = nlohmann::json::array();
            for (const auto& bytes : fw.launched_installers()) sizes.push_back(bytes.size());
            std::cout << "installers " << sizes.dump() << std::endl;
        } else if (verb == "refused") {
            std::cout << "refused " << nlohmann::json(bridge.refused_requests()).dump() << std::endl;
        } else {
            std::cout << "unknown " << verb << std::endl;
        }
    }
    bridge.stop();
    fw.quit(0);
    core.join();
    std::cout.flush();
    // The core's workers on the simulated desktop may outlive the loop; the process ends with them.
    std::_Exit(code);
}
