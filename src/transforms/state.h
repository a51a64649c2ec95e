// Shared state objects of the text transforms and the prompt library. The
// rule records the transform lists are made of are settings values
// (settings/values.h). These locks are held only to read or replace a value,
// never together with another lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/threads.h"
#include "settings/values.h"

namespace zelmapp {

// Recently seen foreground applications: lower-cased program file names, newest first.
struct RecentApps {
    std::mutex mu;
    std::vector<std::string> apps;
};

// What was last seen in front that can be a dictation's target, kept by the
// foreground watcher. `generation` counts the updates that changed the value
// or saw nothing rememberable, and saturates. Its lock is held only while one
// update compares, copies and replaces the value.
struct LastForegroundSlot {
    enum class Value : uint8_t { Empty, OurWindow, Application };

    std::mutex mu;
    Value value = Value::Empty;
    std::string exe;  // Application only
    uint64_t root = 0;
    uint64_t generation = 0;

    // The watcher is started once per App and stopped at exit: `stop` set
    // and woken on the clock ends its wait at once, on either clock. It rests
    // on the word itself, which costs less per wake than a condition variable.
    std::atomic<bool> started{false};
    std::shared_ptr<std::atomic<uint32_t>> stop = std::make_shared<std::atomic<uint32_t>>(0);
    std::unique_ptr<platform::ThreadHandle> watcher;
};

// Whether a page has read the settings in this run. Until then the whole-list
// setters refuse, so a page that never saw the saved lists cannot overwrite
// them with its own empty ones. Set by get_settings; nothing clears it.
struct WholeListTokenStore {
    std::mutex mu;
    bool loaded = false;

    // The check every whole-list setter makes first, before it locks
    // anything else; on false the setter rejects with WHOLE_LIST_REFUSAL.
    bool require() {
        std::lock_guard lock(mu);
        return loaded;
    }
};

inline constexpr const char* WHOLE_LIST_REFUSAL = "saved transform lists have not been loaded; save refused";

// The prompt library in use.
struct PromptStore {
    std::mutex mu;
    std::vector<Prompt> custom;
    std::vector<std::string> order;
    std::vector<Prompt> set_aside;
    std::optional<std::string> default_id;
};

}  // namespace zelmapp
