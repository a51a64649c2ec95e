/*
 * Keeps a slot with the last window worth returning to, and a generation that tells readers
 * whether the foreground has moved since they looked. A watcher thread asks the desktop for the
 * window in front, classifies it or reuses its last classification, and passes the result to the
 * slot update, which other threads may also call. The slot's mutex covers its value, exe, root,
 * generation and thread handle. Starting seeds the slot on the calling thread before the watcher
 * exists; stopping sets a shared word, wakes the watcher and joins it.
 */
#include "transforms/aim.h"

#include <limits>

#include "base/guarded.h"
#include "shell/app.h"
#include "shell/diag.h"

namespace zelmapp::aim {
namespace {

using Value = LastForegroundSlot::Value;
using powermode::TargetKindTag;
using powermode::WindowRelation;

void bump(LastForegroundSlot& slot) {
    // Stays at the maximum instead of wrapping, so an old generation number never comes round
    // again.
    if (slot.generation != std::numeric_limits<uint64_t>::max()) ++slot.generation;
}

// A window's classification takes a dozen round trips to X; the watcher
// keeps the last one and asks again only when another window is in front, and
// every REREAD_PASSES passes anyway.
constexpr int REREAD_PASSES = 20;

struct LastClassified {
    platform::WindowId window = 0;
    powermode::WindowClassification c = powermode::nothing_in_front();
    int passes = 0;
};

void remember_window_in_front(App& app, LastClassified* last = nullptr) {
    platform::WindowId fg = app.platform.desktop.foreground_window();
    powermode::WindowClassification c;
    // The count rises only while the same window stays in front: after a fresh classification 19
    // passes reuse it and the 20th asks again, about every 10 seconds at 500 ms a pass.
    if (last && fg && fg == last->window && ++last->passes < REREAD_PASSES) {
        c = last->c;
    } else {
        c = fg ? powermode::classify_window(app, fg) : powermode::nothing_in_front();
        if (last) *last = LastClassified{fg, c, 0};
    }
    std::optional<platform::WindowId> root;
    if (fg) root = c.root;
    remember_foreground(app, c.kind, root, c.relation);
}

}  // namespace

Remembered remember_foreground(App& app, const powermode::TargetKind& kind, std::optional<platform::WindowId> root,
                               WindowRelation relation) {
    auto& slot = app.get<LastForegroundSlot>();
    std::lock_guard lock(slot.mu);
    const bool has_root = root && *root != 0;
    if (kind.tag == TargetKindTag::OurPill || kind.tag == TargetKindTag::Taskbar) {
        // Nothing to learn: the pill and the taskbar are never a target.
    } else if (kind.tag == TargetKindTag::OurWindow && relation == WindowRelation::OurOtherWindow && has_root) {
        if (!(slot.value == Value::OurWindow && slot.root == *root)) {
            slot.value = Value::OurWindow;
            slot.exe.clear();
            slot.root = *root;
            bump(slot);
        }
    } else if (kind.tag == TargetKindTag::AnotherApp && relation == WindowRelation::AnotherApplication && has_root) {
        if (!(slot.value == Value::Application && slot.exe == kind.exe && slot.root == *root)) {
            slot.value = Value::Application;
            slot.exe = kind.exe;
            slot.root = *root;
            bump(slot);
        }
    } else {
        // Anything else, including a window without a usable root, keeps the remembered target but
        // raises the generation on every call, even when nothing changed since the last one.
        bump(slot);
    }
    return Remembered{slot.value, slot.exe, slot.root, slot.generation};
}

void start_foreground_memory(App& app) {
    auto& slot = app.get<LastForegroundSlot>();
    if (slot.started.exchange(true)) return;
    remember_window_in_front(app);
    // The thread's own reference keeps the stop word alive; `app` is captured by reference and
    // must outlive the thread.
    auto stop = slot.stop;
    auto thread = app.platform.threads.spawn(WATCHER_THREAD, 0, [&app, stop] { run_foreground_memory(app, stop); });
    if (!thread) {
        ZLOG_WARN(TARGET,
                  "aim: could not start the foreground watcher ({}) — only the window in front at launch will be "
                  "available to recover a session opened from the pill",
                  thread.error().code);
        return;
    }
    std::lock_guard lock(slot.mu);
    slot.watcher = std::move(*thread);
}

void run_foreground_memory(App& app, std::shared_ptr<std::atomic<uint32_t>> stop) {
    auto& clock = app.platform.clock;
    LastClassified last;
    while (stop->load() == 0) {
        clock.wait_word_until(*stop, 0, clock.now() + WATCH_PERIOD);
        if (stop->load() != 0) break;
        remember_window_in_front(app, &last);
    }
}

void stop_foreground_memory(App& app) {
    auto& slot = app.get<LastForegroundSlot>();
    // Stored before the wake, since a watcher that wakes and still reads 0 carries on with another
    // pass.
    slot.stop->store(1);
    app.platform.clock.wake_word(*slot.stop);
    std::unique_ptr<platform::ThreadHandle> watcher;
    // The handle is taken out first and joined outside the guard: the watcher's last pass may need
    // `slot.mu`, so joining under it could deadlock. A second call finds no handle and skips the
    // join.
    watcher = Guarded(slot).with([](auto& s) { return std::move(s.watcher); });
    if (watcher) watcher->join();
}

}  // namespace zelmapp::aim
