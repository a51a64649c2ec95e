#include "app/program_end.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/setup.h"
#include "delivery/clipboard_state.h"
#include "delivery/inject.h"
#include "delivery/verdict.h"
#include "dictation/chunk_queue.h"
#include "dictation/machine.h"
#include "dictation/state.h"
#include "history/persist.h"
#include "history/recordings.h"
#include "history/stats.h"
#include "pill/links.h"
#include "pill/pill.h"
#include "recognition/transcribe.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/ending.h"
#include "shell/tasks.h"
#include "transforms/aim.h"
#include "updater/updates.h"

namespace zelmapp::lib {
namespace {

constexpr const char* TARGET = "zelmapp_lib";

// The threads that carry the flush and the log: they end after the others,
// once nothing can hand them more work.
constexpr std::string_view FLUSH_THREADS[] = {"history-saver", stats::SAVER_THREAD, recordings::WRITER_THREAD,
                                              "zelmapp-clipboard-owner", "zelm-diagnostic"};

bool flushes(const std::string& name) {
    return std::find(std::begin(FLUSH_THREADS), std::end(FLUSH_THREADS), name) != std::end(FLUSH_THREADS);
}

std::vector<std::string> working_threads(App& app) {
    auto names = app.platform.threads.live_names();
    std::erase_if(names, flushes);
    return names;
}

// The session's part of the end: a recording is cancelled and filed, a later
// stage is left to file itself, and the log says which.
void end_session(App& app) {
    const AppState state = machine::current_state(app);
    // What a Live dictation already sent on is filed as cancelled, not typed.
    if (state == AppState::Listening) machine::remember_cancelled(app, app.get<SessionId>().value.load());
    if (app.get<PillLinks>().cancel_recording_for_quit(app)) {
        ZLOG_INFO(TARGET, "exit: a recording was under way — cancelled");
        return;
    }
    switch (state) {
        case AppState::Idle: return;
        case AppState::Listening:
            ZLOG_INFO(TARGET, "exit: a dictation was starting and nothing was recorded yet — nothing to file");
            return;
        case AppState::Thinking:
            ZLOG_INFO(TARGET, "exit: a dictation was being transcribed — its decode stops, and it is filed, not typed");
            return;
        case AppState::Typing:
            ZLOG_INFO(TARGET, "exit: a dictation was being typed — nothing more is typed, and History says so");
            return;
    }
}

// Tells every thread to stop; none of these requests waits for the thread it stops.
void ask_threads_to_stop(App& app) {
    if (app.state.contains<ChunkChannel>()) {
        auto& channel = app.get<ChunkChannel>();
        std::lock_guard lock(channel.mu);
        channel.sender.reset();
    }
    if (app.tasks) app.tasks->stop();
    verdict::stop_activity_announcer(app);
    pill::stop_keepers(app);
    updater::stop_launch_check();
    aim::stop_foreground_memory(app);
    transcribe::forget_unfinished_load(app);
    // The tray's microphone listing may be waiting on a sound server that
    // answers late or never (one under memory pressure can take seconds).
    app.platform.audio.stop_queries();
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
}

}  // namespace

void begin_end(App& app) {
    auto& end = app.get<ProgramEnd>();
    if (end.begun.load()) return;
    mark_end_begun(app);
    // A decode under way would hold the end for as long as it runs.
    transcribe::stop_decodes(app);
    // Intake: no page loads from here; the loop that ran shortcuts, page
    // commands and posted work has ended.
    app.platform.framework.set_page_host({});
    end_session(app);
    verdict::drain_reports(app);
    // The user's clipboard comes back first: the history save can take a
    // while, and a clipboard still holding dictated text would outlive us.
    inject::restore_clipboard_before_exit(app);
    (void)history::save(app);
}

std::vector<std::string> end_program(App& app, std::vector<std::unique_ptr<platform::ThreadHandle>>& setup_threads,
                                     std::chrono::milliseconds bound) {
    const auto started = std::chrono::steady_clock::now();
    begin_end(app);
    ask_threads_to_stop(app);

    const auto deadline = started + bound;
    auto left = working_threads(app);
    while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        left = working_threads(app);
    }

    if (left.empty()) {
        // Every join below meets a thread that has ended or is about to.
        end_setup(app, setup_threads);
        if (app.tasks) app.tasks->shutdown();
        (void)history::save(app);
        history::stop_saver(app);
        app.get<ClipboardMachinery>().shutdown();
    } else {
        ZLOG_WARN(TARGET, "exit: {} thread(s) did not stop within {} ms: {} — the program ends without freeing its state",
                  left.size(), bound.count(), joined(left));
        // Their handles are let go; what they use stays for the process's end.
        for (auto& t : setup_threads) t->detach();
        setup_threads.clear();
        (void)history::save(app);
        stats::flush(app);
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    ZLOG_INFO(TARGET, "exit: ended in {} ms", took.count());
    return left;
}

}  // namespace zelmapp::lib
