// The process-wide records of the clipboard machinery, one state object.
//
// Lock order: `clipboard_lock`; then `saved_clipboard`'s lock; then
// `written_text`'s and `left_on_clipboard`'s (written text first). The
// watched paste's lock before the retired reads' lock. Every other lock
// here (queue, running_since, cells, LastOwnWrite, last_paste,
// unconfirmed_paste) is taken alone and briefly.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "delivery/clipboard.h"
#include "delivery/clipboard_lane.h"
#include "delivery/clock_lock.h"
#include "platform/clipboard.h"
#include "platform/threads.h"

namespace zelmapp {

struct PasteCheckState;

namespace clipboard_lane {

// Shared by the caller and the owner thread.
struct JobCell {
    Job job;
    std::mutex mu;
    std::condition_variable_any cv;
    std::optional<Answer> answer;
    bool abandoned = false;
};

}  // namespace clipboard_lane

namespace inject {

struct LastPaste {
    std::string row_id;
    std::shared_ptr<PasteCheckState> state;
    uint64_t session_id = 0;
};

struct UnconfirmedPaste {
    bool pending = false;
    uint64_t session = 0;
};

}  // namespace inject

struct ClipboardMachinery {
    ClipboardMachinery() = default;
    ClipboardMachinery(const ClipboardMachinery&) = delete;
    ~ClipboardMachinery();

    // ---- clipboard ----
    ClockLock clipboard_lock;

    // ---- the owner and its lane ----
    std::once_flag owner_once;
    std::mutex owner_mu;
    std::condition_variable owner_cv;
    bool owner_reported = false;
    std::unique_ptr<platform::ClipboardOwnerWindow> owner_window;  // none: `owner_failure` says why
    std::string owner_failure;
    std::unique_ptr<platform::ThreadHandle> owner_thread;

    std::mutex queue_mu;
    std::deque<std::shared_ptr<clipboard_lane::JobCell>> queue;
    std::mutex running_mu;
    std::optional<platform::MonoTime> running_since;
    bool draining = false;  // owner thread only
    std::atomic<bool> owner_stalled{false};

    std::mutex last_own_write_mu;
    // Set: the number after an abandoned paste write (none when it read 0).
    std::optional<std::optional<uint32_t>> last_own_write;

    // ---- the watched paste ----
    std::mutex watched_mu;
    std::condition_variable_any watched_paste_changed;
    std::optional<clipboard::WatchedPaste> watched;
    std::atomic<uint64_t> next_paste_id{1};
    std::mutex retired_mu;
    std::deque<std::pair<uint64_t, clipboard::ReadRecord>> retired;  // RetiredReads, at most 32

    // ---- the paste slots ----
    std::atomic<uint64_t> paste_serial{0};
    std::atomic<uint64_t> restored_serial{0};
    std::mutex saved_mu;
    std::optional<std::string> saved_clipboard;
    std::mutex written_mu;
    std::optional<std::string> written_text;
    std::mutex left_mu;
    std::optional<std::string> left_on_clipboard;
    std::mutex last_paste_mu;
    std::optional<inject::LastPaste> last_paste;
    std::mutex unconfirmed_mu;
    inject::UnconfirmedPaste unconfirmed_paste;
    std::atomic<bool> lossy_notice_shown{false};
    std::atomic<bool> unknown_notice_shown{false};

    // ---- the restore threads, joined at the end ----
    std::mutex restores_mu;
    std::vector<std::unique_ptr<platform::ThreadHandle>> restores;
    std::atomic<int> restores_running{0};

    // Joins the restore threads and ends the owner thread; the destructor
    // does it too, for whoever has not. Nothing may paste afterwards.
    void shutdown();
};

namespace clipboard {

inline constexpr std::size_t RETIRED_READS = 32;

// Ends the watched paste, filing its read record. The watched lock is held.
void retire_watched_paste(ClipboardMachinery& m);

}  // namespace clipboard

}  // namespace zelmapp
