// The program's entry on the Linux desktop: the real backend and the
// process's own command line, handed to the core's start-up sequence.
#include <gdk/gdk.h>
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/builtin_model.h"
#include "platform/linux/platform.h"
#include "recognition/transcribe.h"
#include "app/lib.h"
#include "context/identity.h"

namespace {

[[noreturn]] void run(int argc, char** argv) {
    using namespace zelmapp;
    using namespace zelmapp::lib;
    platform::lnx::bound_allocator();
    transcribe::provide_builtin_model(platform::lnx::builtin_model());
    // The windows' class, by which the desktop ties them to the installed
    // desktop entry (its StartupWMClass) and its icon.
    const std::string app_id(APP_IDENTIFIER);
    g_set_prgname(app_id.c_str());
    gdk_set_program_class(app_id.c_str());
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::error_code cwd_error;
    const std::string cwd = std::filesystem::current_path(cwd_error).string();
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
        // A next launch must not find a socket that no one answers.
        desktop->framework().remove_instance_socket();
        (void)desktop.release();
    }
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) { run(argc, argv); }
