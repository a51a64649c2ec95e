#include "pill/pill.h"
#include "delivery/verdict.h"
#include "transforms/aim.h"
#include "app/lib.h"

#include "updater/updates.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "dictation/listen.h"
#include "audio/state.h"
#include "context/identity.h"
#include "delivery/verdict.h"
#include "pill/summon.h"
#include "recognition/transcribe.h"
#include "dictation/machine.h"
#include "dictation/state.h"
#include "settings/cpu_floor.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/dispatch.h"
#include "shell/facts.h"
#include "app/page_host.h"
#include "app/program_end.h"
#include "app/setup.h"
#include "app/window_events.h"
#include "shell/packaged.h"
#include "shell/state.h"
#include "shell/sweep.h"
#include "shell/registry.h"
#include "app/state_registration.h"
#include "shell/tasks.h"
#include "updater/feed.h"

namespace zelmapp::lib {
namespace {

constexpr const char* TARGET = "zelmapp_lib";

// To stop is an immediate abnormal end after the message: none of these can
// follow from user input or a data file, only from a broken build or platform.
[[noreturn]] void stop(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace

AppContext build_context_thread() { return build_context(); }

void raise_existing_instance(App& app, const std::vector<std::string>&, const std::string&) {
    ZLOG_INFO(TARGET, "single-instance: a second launch handed over; raising the main window");
    auto posted = app.platform.framework.post_to_main([&app] {
        if (auto shown = summon::show_main_window(app); !shown)
            ZLOG_WARN(TARGET, "single-instance: the main window could not be shown: {}", shown.error().code);
    });
    if (!posted)
        ZLOG_WARN(TARGET, "single-instance: could not raise the existing window: {}", posted.error().code);
}

Status setup(App& app, const std::vector<std::string>& args) {
    SetupOptions options;
    options.launch_update_check = true;
    return setup(app, args, options);
}

namespace {

// Everything the running program's threads reach through the App. The state
// goes before the App that names it: a state's own end (a keeper's, a lane's)
// may still reach the platform through the App. The end destroys it only
// once every thread has stopped (app/program_end.h).
struct RunState {
    explicit RunState(platform::Platform& platform) : app{platform, *registry} {}
    ~RunState() {
        runtime.reset();
        registry.reset();
    }
    std::optional<Registry> registry{std::in_place};
    App app;
    std::optional<AppContext> context;
    std::optional<tasks::Runtime> runtime;
    // The threads setup started, joined by the end once every thread has stopped.
    std::vector<std::unique_ptr<platform::ThreadHandle>> setup_threads;
};

}  // namespace

int run_on(platform::Platform& platform, const std::vector<std::string>& args, const std::string& cwd,
           StartupTrace* trace) {
    StartupTrace local;
    StartupTrace& t = trace ? *trace : local;

    // 1. The processor check comes before anything else, so an unsupported
    // processor costs one log line and one message box.
    auto missing = cpu_floor::missing_features(platform.system);
    if (!missing.empty()) {
        t.processor_refused = true;
        cpu_floor::refuse_to_start(platform, missing);
        cpu_floor::show_message(platform.framework);
        return cpu_floor::EXIT_CODE;
    }

    // 2. The logger; its file is opened later by the setup step.
    diag::init_logger();
    t.logger_installed = true;

    // 3-5. State, then the update feed with the updater's state.
    auto state = std::make_unique<RunState>(platform);
    App& app = state->app;
    register_state(*state->registry, updater::Feed::production());
    t.state_registered = true;
    t.app = &app;

    // 6. Hooks.
    platform.framework.set_command_handler([&app](platform::CommandCall call) {
        return dispatch_command(app, std::move(call));
    });
    platform.framework.set_window_event_handler(
        [&app](const std::string& label, const platform::WindowEvent& event) {
            return on_window_event(app, label, event);
        });
    platform.framework.set_run_event_handler([&app](platform::RunEvent event) { on_run_event(app, event); });

    // 7. The context is built on a thread with an 8 MiB stack while this thread waits.
    std::optional<AppContext>& context = state->context;
    auto builder = platform.threads.spawn("zelmapp-context", CONTEXT_STACK_BYTES,
                                          [&context] { context.emplace(build_context_thread()); });
    if (!builder) stop("unable to create thread with 8MiB stack");
    (*builder)->join();
    if (!context) stop("unable to create thread with 8MiB stack");
    app.context = &*context;
    t.context_built = true;
    // The pages come from the compiled-in table, which the context now holds.
    platform.framework.set_page_host(page_host_hooks(*context));

    // 8. Building the application: a second launch hands over here and leaves.
    auto claim = platform.framework.claim_single_instance(
        context->identity.identifier, args, cwd,
        [&app](std::vector<std::string> second_args, std::string second_cwd) {
            raise_existing_instance(app, second_args, second_cwd);
        });
    if (!claim) stop("error while building ZelmApp: " + claim.error().code + " " + claim.error().message);
    if (*claim == platform::InstanceClaim::HandedOver) {
        t.handed_over = true;
        return 0;
    }

    // Background commands need their workers only once pages can call.
    app.tasks = &state->runtime.emplace(platform.threads);

    // 9. The event loop; its first ready event runs the setup step once.
    SetupOptions options;
    options.launch_update_check = true;
    options.threads = &state->setup_threads;
    t.loop_started = true;
    int code = platform.framework.run_loop([&app, &args, &t, &options] {
        t.setup_ran = true;
        if (auto ok = setup(app, args, options); !ok)
            stop("error while running the ZelmApp setup: " + ok.error().message);
    });
    // 10. The end, in its one order (app/program_end.h). The state goes only
    // when no thread is left to use it; otherwise it stays for the process's end.
    t.threads_left = end_program(app, state->setup_threads);
    // The log's writer uses the platform's files and clock, which end with the caller.
    diag::close_log();
    if (!t.threads_left.empty()) (void)state.release();
    t.app = nullptr;
    return code;
}

}  // namespace zelmapp::lib
