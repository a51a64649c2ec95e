// The program's entry on the Linux desktop: the real backend and the
// process's own command line, handed to the core's start-up sequence.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/platform.h"
#include "app/lib.h"

namespace {

[[noreturn]] void run(int argc, char** argv) {
    using namespace zelmapp;
    using namespace zelmapp::lib;
    platform::lnx::bound_allocator();
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::string cwd;
    if (char* here = ::getcwd(nullptr, 0)) {
        cwd = here;
        std::free(here);
    }
    // The platform is made first and goes last, after the state run_on made
    // (the page host goes with it). When a thread did not stop within the
    // end's bound, nothing is destroyed: the process ends as it is, with the
    // flush already done, and no thread can meet freed memory.
    auto desktop = std::make_unique<platform::lnx::LinuxPlatform>();
    StartupTrace trace;
    const int code = run_on(desktop->platform(), args, cwd, &trace);
    if (trace.threads_left.empty()) {
        // The desktop's own end (the clipboard handed to its manager, borrowed
        // keys given back, the single-instance socket removed) runs here.
        desktop.reset();
    } else {
        (void)desktop.release();
    }
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) { run(argc, argv); }
