// The program's entry on the Linux desktop: the real backend and the
// process's own command line, handed to the core's start-up sequence.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/builtin_model.h"
#include "platform/linux/platform.h"
#include "recognition/transcribe.h"
#include "app/lib.h"

namespace {

[[noreturn]] void run(int argc, char** argv) {
    using namespace zelmapp;
    using namespace zelmapp::lib;
    platform::lnx::bound_allocator();
    transcribe::provide_builtin_model(platform::lnx::builtin_model());
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::string cwd;
    if (char* here = ::getcwd(nullptr, 0)) {
        cwd = here;
        std::free(here);
    }
    int code;
    {
        platform::lnx::LinuxPlatform platform;
        code = run_on(platform.platform(), args, cwd, nullptr, StateAtEnd::KeptForTheProcessEnd);
        // The desktop's own end (the clipboard handed to its manager, borrowed
        // keys given back, the single-instance socket removed) runs here.
    }
    // Threads of a transcription or a model load may still be running on the
    // program's state: the process ends now, without running the destructors
    // of what they use.
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) { run(argc, argv); }
