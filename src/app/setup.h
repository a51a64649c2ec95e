// The setup step's process-wide cells and the pieces tests drive one by one.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/chunk.h"
#include "dictation/chunk_queue.h"
#include "base/result.h"
#include "platform/framework.h"
#include "platform/threads.h"

namespace zelmapp {
struct App;
struct AppContext;
}

namespace zelmapp::lib {

// The thread that ran setup (the main thread), written once.
std::optional<std::thread::id> main_thread();

// What a test changes about setup. The real program uses the defaults.
struct SetupOptions {
    // The diagnostic file is process-wide: a test on a simulated desktop
    // fixes the salt but must not open the file.
    bool open_log_file = true;
    // When given, the handles of the threads setup started are kept here
    // for the test to join; otherwise they run on unwatched.
    std::vector<std::unique_ptr<platform::ThreadHandle>>* threads = nullptr;
    // The update check 12 seconds after launch. The program's own start turns
    // it on; a test's setup leaves it off, so no test reaches the update host.
    bool launch_update_check = false;
};

Status setup(App& app, const std::vector<std::string>& args, const SetupOptions& options);

// The end of a setup for a caller that goes on afterwards (a test, a
// benchmark) and kept the started threads' handles. Every thread setup
// started is first told to stop, latest first (the chunk worker's channel is
// closed, the delivery announcer stopped), and only then are they joined, in
// the reverse order of their start: a join never waits on a thread that
// nothing has asked to end. A model load still under way is given a few
// seconds to finish; last go the history saver and the foreground watcher.
void end_setup(App& app, std::vector<std::unique_ptr<platform::ThreadHandle>>& threads);

// Whether the command line holds exactly "--silent".
bool started_silent(const std::vector<std::string>& args);

// Shrinks the notes window to its monitor's work area when it is larger, and
// centres it; leaves a window that fits alone.
void fit_notes_window(App& app);

}  // namespace zelmapp

namespace zelmapp {


}  // namespace zelmapp
