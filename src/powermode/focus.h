// Whether the foreground window has a control that takes text: the checks
// that answer it from the window system alone, and the editability probe
// that asks the accessibility service on a short-lived thread when the
// window system cannot tell. Nothing here reads or changes the other
// program's text; the one message sent is WM_GETDLGCODE, limited to 100 ms.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop.h"
#include "platform/focus_probe.h"
#include "transforms/powermode.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::powermode {

// GuiThreadSnapshot and focused_window are the window classification's
// (transforms/powermode.h): one reading of a thread's GUI state serves both.

// The answer about the focused control of a snapshot.
struct FocusCheck {
    enum Code : uint8_t {
        CaretInFocus = 0,       // the focused control is the target
        EditControl = 1,        // answered with DLGC_HASSETSEL; the target; value = the dialog code
        NoWindow = 2,
        ThreadUnknown = 3,
        StateUnavailable = 4,
        NoCaretNoFocus = 5,
        CaretNoFocus = 6,
        CaretElsewhere = 7,
        FocusUnderOtherRoot = 8,
        FocusRootUnknown = 9,
        NotAnEdit = 10,         // value = the dialog code
        Hung = 11,
        DialogCodeTimeout = 12,
        DialogCodeDenied = 13,
        DialogCodeError = 14,   // value = the error code
    };
    Code code = NoWindow;
    uint32_t value = 0;
    platform::WindowId control = 0;  // codes 0 and 1
    bool operator==(const FocusCheck&) const = default;
    bool has_target() const { return code == CaretInFocus || code == EditControl; }
};

inline constexpr uint32_t DLGC_HASSETSEL = 0x8;
inline constexpr auto DIALOG_CODE_LIMIT = std::chrono::milliseconds(100);

FocusCheck is_responsive(App& app, const GuiThreadSnapshot& snapshot);

// A window's focus described for reports: program and class names only.
struct FocusDescription {
    std::optional<std::string> program;  // lower-cased executable file name
    std::optional<std::string> window_class;
    std::optional<std::string> focus_class;
    std::optional<std::string> caret_class;
    // For the focused control and the caret window: 0 owned by the snapshot's
    // thread, 1 by another, 2 unknown, 255 no such control or no GUI state.
    uint8_t focus_thread = 255;
    uint8_t caret_thread = 255;
    bool operator==(const FocusDescription&) const = default;
};

FocusDescription window_class_and_pid(App& app, const GuiThreadSnapshot& snapshot);

// The editability verdict: the pair selects the sentence for the log.
struct EditabilityVerdict {
    enum Verdict : uint8_t { Editable = 0, NotEditable = 1, CannotTell = 2, NotAsked = 3 };
    Verdict verdict = CannotTell;
    uint8_t reason = 0;
    bool operator==(const EditabilityVerdict&) const = default;
    std::string_view sentence() const;
};

// The probe thread's name and how long a caller waits for its answer.
inline constexpr std::string_view PROBE_THREAD = "uia-focus-probe";
inline constexpr auto PROBE_WAIT = std::chrono::milliseconds(250);

// At most one probe thread at a time: set by the caller that starts one,
// cleared by that thread when it ends.
std::atomic<bool>& probe_in_flight();

// Asks whether the foreground's focused element takes text; waits 250 ms at
// most and never joins the probe thread.
EditabilityVerdict start_focus_probe(App& app, bool matched_app_group, TargetKindTag target_kind);

// The probe's answer: the outcome byte and the details word.
struct ProbeAnswer {
    enum Outcome : uint8_t { Document = 0, Edit = 1, List = 2, ListItem = 3, Other = 4, NoElement = 5, Failed = 8 };
    uint8_t outcome = Failed;
    uint64_t details = 0;
    bool operator==(const ProbeAnswer&) const = default;
};

inline constexpr uint64_t DETAIL_TEXT_PATTERN = uint64_t(1) << 32;
inline constexpr uint64_t DETAIL_SAME_PROCESS = uint64_t(1) << 40;
inline constexpr uint64_t DETAIL_VALUE_READ_ONLY = uint64_t(1) << 48;
inline constexpr uint64_t DETAIL_VALUE_ABSENT = uint64_t(1) << 49;
inline constexpr unsigned DETAIL_FRAMEWORK_SHIFT = 56;

// "Chrome" 0, "Win32" 1, "DirectUI" 2 (whole, case-sensitive), anything else 3.
uint8_t framework_kind(std::string_view framework_id);

// One answer from the service's reply about the focused element.
ProbeAnswer probe_answer(const Result<std::optional<platform::FocusedElement>>& element, int64_t expected_pid);

// The verdict a probe's answer gives (the last step of start_focus_probe).
EditabilityVerdict verdict_of(const ProbeAnswer& answer);

// The one-answer channel between a probe thread and its caller.
struct ProbeChannel;

// An editing control, with its dialog code when it was asked.
struct EditingControl {
    platform::WindowId control = 0;
    std::optional<uint32_t> dialog_code;
};
// The control a check names as the target for delivery to write to; none
// when it names none.
std::optional<EditingControl> editing_control(const FocusCheck& check);

}  // namespace zelmapp::powermode

namespace zelmapp::worker {

// Body of the probe thread: asks once, sends exactly one answer (dropped when
// the caller stopped waiting), then clears the in-flight flag.
void uia_probe_thread(platform::FocusProbe& probe, std::shared_ptr<powermode::ProbeChannel> channel,
                      int64_t expected_pid);

}  // namespace zelmapp::worker
