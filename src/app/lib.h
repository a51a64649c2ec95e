// The program's entry: the start-up sequence, and the hooks it hands the
// desktop framework.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/platform.h"

namespace zelmapp {
struct App;
struct AppContext;
}  // namespace zelmapp

namespace zelmapp::lib {

// What the start-up sequence reached; tests read it to see what started.
struct StartupTrace {
    bool processor_refused = false;
    bool logger_installed = false;
    bool state_registered = false;
    bool context_built = false;
    bool handed_over = false;
    bool loop_started = false;
    bool setup_ran = false;
    // The running program's state, from the moment it exists until run_on
    // returns; a test-only host reads it to script what a desktop cannot.
    App* app = nullptr;
    // The threads still running when the end gave up waiting for them: the
    // state stays for them, and the process must end without destroying the
    // platform they use either.
    std::vector<std::string> threads_left;
};

// The whole start-up sequence on `platform`, on the calling thread (which
// becomes the main thread). Answers the process's exit code: 3 on a processor
// without a required instruction set, 0 for a second launch that handed over,
// otherwise the event loop's code. `args` excludes the program name.
int run_on(platform::Platform& platform, const std::vector<std::string>& args, const std::string& cwd,
           StartupTrace* trace = nullptr);

// The single-instance callback in the running instance: raises the main window.
// The second launch's arguments and working folder are ignored.
void raise_existing_instance(App& app, const std::vector<std::string>& args, const std::string& cwd);

// Body of the 8 MiB context thread.
AppContext build_context_thread();

// The setup hook, run once when the event loop is ready.
Status setup(App& app, const std::vector<std::string>& args);

inline constexpr std::size_t CONTEXT_STACK_BYTES = 8388608;

}  // namespace zelmapp::lib
