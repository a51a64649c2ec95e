// A program made the way zelmapp is: its built-in model comes from the fetch
// step and the assembler, and its entry hands it to the core before the
// application exists. It loads the model on the simulated desktop (data in
// the folder given as its argument) and prints the log and the status.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/state_registration.h"
#include "platform/linux/builtin_model.h"
#include "platform/sim/platform.h"
#include "recognition/transcribe.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/registry.h"

int main(int argc, char** argv) {
    using namespace zelmapp;
    if (argc != 2) return 2;
    transcribe::provide_builtin_model(platform::lnx::builtin_model());
    diag::add_sink([](diag::Level, std::string_view, std::string_view message) {
        std::printf("%.*s\n", int(message.size()), message.data());
        std::fflush(stdout);
    });
    platform::sim::SimPlatform sim{argv[1]};
    Registry registry;
    App app{sim.platform(), registry};
    lib::register_state(registry, updater::Feed::production());
    if (!registry.contains<transcribe::Transcriber>()) registry.emplace<transcribe::Transcriber>();
    auto& t = registry.get<transcribe::Transcriber>();
    if (!transcribe::spawn_model_load(app, t, 0, std::nullopt)) return 3;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!transcribe::model_status(t) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto status = transcribe::model_status(t);
    if (!status) return 4;
    std::printf("status: %s\n", transcribe::to_json(*status).dump().c_str());
    // The load thread hands its last share of the cells back before the platform goes.
    while (t.status.use_count() > 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return 0;
}
