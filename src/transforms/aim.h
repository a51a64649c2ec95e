// The memory of the last application in front. Clicking the pill or the tray
// brings our own window or the taskbar forward, so at that moment the
// foreground says nothing about the user's target; this memory, refreshed by
// the thread `zelmapp-foreground-memory` every 500 ms and at every session
// opening, says what the user was working in.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "transforms/powermode.h"
#include "transforms/state.h"

namespace zelmapp::aim {

inline constexpr const char* TARGET = "zelmapp_lib::aim";
inline constexpr const char* WATCHER_THREAD = "zelmapp-foreground-memory";
inline constexpr std::chrono::milliseconds WATCH_PERIOD{500};

// A copy of the slot after an update.
struct Remembered {
    LastForegroundSlot::Value value = LastForegroundSlot::Value::Empty;
    std::string exe;
    platform::WindowId root = 0;
    uint64_t generation = 0;
};

// Updates the slot with what is in front now and answers it. Any thread.
Remembered remember_foreground(App& app, const powermode::TargetKind& kind, std::optional<platform::WindowId> root,
                               powermode::WindowRelation relation);

// Seeds the slot with the current foreground and starts the watcher, once
// per process (a second call does nothing).
void start_foreground_memory(App& app);

// The watcher's body: every 500 ms, classify the window in front and remember it.
void run_foreground_memory(App& app, std::shared_ptr<std::atomic<uint32_t>> stop);

// Tests only: ends the watcher and waits for it.
void stop_foreground_memory(App& app);

}  // namespace zelmapp::aim
