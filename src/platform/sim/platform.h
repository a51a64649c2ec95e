// The whole simulated desktop in one object, for tests.
//
// How a test uses it:
//   sim::SimPlatform sim(temp_dir);        // temp_dir becomes System::local_data_root()
//   App app{sim.platform(), registry};     // the core gets the neutral interfaces
//   sim.clock().advance(500ms);            // and the test scripts each piece
//   sim.files().fail_next(sim::FileOp::RenameOver, 32);
// Each piece's header says how it is scripted. Members are built in the order
// declared (the clock first, as files and clipboard measure time on it) and
// destroyed in reverse; join the core's threads before the SimPlatform dies.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/platform.h"
#include "platform/sim/audio_host.h"
#include "platform/sim/clipboard.h"
#include "platform/sim/clock.h"
#include "platform/sim/desktop.h"
#include "platform/sim/files.h"
#include "platform/sim/focus_probe.h"
#include "platform/sim/framework.h"
#include "platform/sim/keyboard.h"
#include "platform/sim/system.h"
#include "platform/sim/threads.h"

namespace zelmapp::platform::sim {

class SimPlatform {
public:
    explicit SimPlatform(std::optional<std::filesystem::path> local_data_root = std::nullopt);
    ~SimPlatform();
    SimPlatform(const SimPlatform&) = delete;
    SimPlatform& operator=(const SimPlatform&) = delete;

    // What the core receives.
    Platform& platform() { return platform_; }

    // Lets every thread the core spawned end: moves the clock on in `step`s
    // and runs the main loop's tasks between them, until no spawned thread
    // runs. False, with the names of the threads left, when `real_bound`
    // passed first. Call it before the App those threads use goes away.
    std::vector<std::string> settle_threads(std::chrono::milliseconds real_bound = std::chrono::seconds(60),
                                            Duration step = std::chrono::milliseconds(100));

    SimClock& clock() { return clock_; }
    SimFiles& files() { return files_; }
    SimThreads& threads() { return threads_; }
    SimSystem& system() { return system_; }
    SimFramework& framework() { return framework_; }
    SimDesktop& desktop() { return desktop_; }
    SimKeyboard& keyboard() { return keyboard_; }
    SimClipboard& clipboard() { return clipboard_; }
    SimFocusProbe& focus() { return focus_; }
    SimAudioHost& audio() { return audio_; }

private:
    SimClock clock_;
    SimFiles files_;
    SimThreads threads_;
    SimSystem system_;
    SimFramework framework_;
    SimDesktop desktop_;
    SimKeyboard keyboard_;
    SimClipboard clipboard_;
    SimFocusProbe focus_;
    SimAudioHost audio_;
    Platform platform_;
};

}  // namespace zelmapp::platform::sim
