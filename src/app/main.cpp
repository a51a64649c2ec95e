// The program's entry on the Linux desktop: the real backend and the
// process's own command line, handed to the core's start-up sequence.
#include <gdk/gdk.h>
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/platform.h"
#include "app/lib.h"
#include "context/identity.h"

namespace {

[[noreturn]] void run(int argc, char** argv) {
    using namespace zelmapp;
    using namespace zelmapp::lib;
    platform::lnx::bound_allocator();
    // The windows' class, by which the desktop ties them to the installed
    // desktop entry (its StartupWMClass) and its icon.
    const std::string app_id(APP_IDENTIFIER);
    g_set_prgname(app_id.c_str());
    gdk_set_program_class(app_id.c_str());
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
