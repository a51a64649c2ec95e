// The program's end (lib::end_program) as a test's fixture runs it, for the
// fixtures that build the App as lib::run_on does: time goes on passing on
// the simulated clock meanwhile, as it does for the program, so a thread that
// waits on the clock reaches its end, and a loaded machine has the bound a
// test needs rather than the program's.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/program_end.h"
#include "platform/sim/platform.h"
#include "shell/app.h"

namespace zelmapp::test_support {

// Answers the threads still running when the end gave up on them.
inline std::vector<std::string> end_as_the_program_does(platform::sim::SimPlatform& sim, App& app,
                                                        std::vector<std::unique_ptr<platform::ThreadHandle>>& threads) {
    std::atomic<bool> ended{false};
    std::thread time_passes([&] {
        while (!ended.load()) {
            if (sim.clock().sleepers() > 0) sim.clock().advance(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    auto left = lib::end_program(app, threads, std::chrono::seconds(30));
    ended = true;
    time_passes.join();
    return left;
}

}  // namespace zelmapp::test_support
