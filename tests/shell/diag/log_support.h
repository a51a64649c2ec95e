// A diagnostic log of its own for each test, on the simulated desktop.
#pragma once

#include <chrono>
#include <string>

#include "shell/diag/support.h"
#include "platform/sim/platform.h"
#include "shell/diag_file.h"

namespace zelmapp::diag_testing {

struct LogRig {
    TempDir tmp;
    platform::sim::SimPlatform sim{tmp.path()};
    fs::path data = tmp / "data";
    fs::path file = data / "zelmapp-diagnostic.log";
    bool salt = true;
    diag::DiagnosticLog log;

    explicit LogRig(diag::LogOptions options = {}) : log(prepare(std::move(options))) {
        fs::create_directories(data);
    }

    diag::LogOptions prepare(diag::LogOptions options) {
        options.clock = &sim.clock();
        options.salt_ready = [this] { return salt; };
        return options;
    }

    void line(diag::Level level, std::string_view message, std::string_view module = "zelmapp_lib") {
        log.log(diag::Record{level, module, module, message});
    }
    void info(std::string_view message) { line(diag::Level::Info, message); }
    void open() { log.open(data, sim.files(), sim.threads(), sim.clock()); }
    // Waits for the writer; the file as it is then.
    std::string contents() {
        EXPECT_TRUE(log.flush());
        return read_file(file);
    }
    // Wall time from now on: 2025-01-01 00:00:00 UTC plus `seconds`.
    void at(int seconds) {
        sim.clock().set_wall_now(platform::sim::SimClock::kWallStart + std::chrono::seconds(seconds));
    }
};

}  // namespace zelmapp::diag_testing
