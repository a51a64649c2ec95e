// The paste check: whether a pasted text arrived, from who read it off the
// clipboard and, where armed, from the control's own text before and after
// the chord; one second chord under strict conditions.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "delivery/clipboard.h"
#include "delivery/inject.h"
#include "delivery/links.h"
#include "platform/desktop.h"

namespace zelmapp {
struct App;
}

namespace zelmapp {

struct ControlSnapshot {
    std::array<uint8_t, 32> digest{};
    uint32_t sel_start = 0;
    uint32_t sel_end = 0;
    uint32_t length = 0;
    uint32_t occurrences = 0;
    uint32_t pasted_length = 0;
};

struct CheckedControl {
    platform::WindowId control = 0;
    platform::WindowId window = 0;
    uint32_t control_pid = 0;
    uint32_t window_pid = 0;
    ControlSnapshot before;
};

enum class ContentOutcome : uint8_t { NoContentVerdict = 0, InControl = 1, NotInControl = 2, Inconclusive = 3 };

// How far the paste's write got (`PasteCheckState::write_stage`).
inline constexpr uint8_t WRITE_DONE = 0;
inline constexpr uint8_t WRITE_NEVER_REACHED = 1;  // the clipboard never had it
inline constexpr uint8_t WRITE_ABANDONED = 2;      // given up on, it may still land

// One per paste; its lock is held only for a few field reads or writes.
struct PasteCheckState {
    std::mutex mu;
    bool watched = false;
    uint64_t paste_id = 0;
    bool content_armed = false;
    CheckedControl checked;
    bool sequence_known = false;
    uint32_t sequence_after_write = 0;
    std::optional<platform::MonoTime> chord_time;
    std::optional<platform::MonoTime> repeat_window_end;
    bool chord_failed = false;
    bool outcome_filed = false;
    uint8_t write_stage = WRITE_DONE;
    ContentOutcome content_outcome = ContentOutcome::NoContentVerdict;
    // The instant probe A recorded for probe B.
    std::optional<platform::MonoTime> pending_chord;
};

struct RestoreContext;

namespace paste_check {

enum class SnapshotChange : uint8_t { Unchanged, Arrived, ChangedOtherwise, Unreadable };

std::optional<ControlSnapshot> read_control_text(App& app, platform::WindowId control, const std::string& pasted);
SnapshotChange compare_snapshots(const ControlSnapshot& before, const std::optional<ControlSnapshot>& after);
bool window_process(App& app, const CheckedControl& checked);
bool control_alive(App& app, const CheckedControl& checked);
bool same_control(App& app, platform::WindowId control, platform::WindowId window);
// Whether the caller files the paste's outcome: once per paste, and never
// after a failed chord (that failure is filed on its own).
bool claim_outcome_filing(PasteCheckState& st);

}  // namespace paste_check

namespace inject {

// The paste check of one paste, run on its restore thread before the restore.
void check_paste(RestoreContext& ctx);

}  // namespace inject

}  // namespace zelmapp
