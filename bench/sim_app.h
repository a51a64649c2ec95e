// A benchmark's program over the simulated desktop, in a temporary folder of
// its own that goes when the benchmark ends, its state registered as the
// program registers it.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "app/state_registration.h"
#include "platform/sim/platform.h"
#include "shell/app.h"
#include "shell/registry.h"
#include "updater/feed.h"

namespace zelmapp::bench {

struct SimApp {
    std::filesystem::path root;
    std::unique_ptr<platform::sim::SimPlatform> sim;
    std::unique_ptr<Registry> registry;
    std::unique_ptr<App> app;

    // `name` names the folder, with the process's id.
    explicit SimApp(const std::string& name)
        : root(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(root);
        sim = std::make_unique<platform::sim::SimPlatform>(root);
        registry = std::make_unique<Registry>();
        lib::register_state(*registry, updater::Feed::production());
        app = std::make_unique<App>(App{sim->platform(), *registry});
    }
    ~SimApp() {
        app.reset();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    SimApp(const SimApp&) = delete;
    SimApp& operator=(const SimApp&) = delete;
};

}  // namespace zelmapp::bench
