/*
 * Decides whether the foreground window can take text, in two stages. The window system is asked
 * first, about caret, focus and dialog code. If that names no target, a detached thread asks the
 * accessibility service, packs the reply into an outcome and a details word, and the caller draws
 * a verdict from them. Caller and thread share a channel, and a process-wide flag keeps a second
 * probe from starting while one is still out.
 */
#include "powermode/focus.h"

#include <array>
#include <charconv>
#include <condition_variable>
#include <mutex>

#include "shell/app.h"
#include "transforms/unicode.h"

namespace zelmapp::powermode {

// Both sides hold it through a shared_ptr, so a probe that answers after its caller gave up still
// has a channel to write to. The answer is read and written under mu.
struct ProbeChannel {
    std::mutex mu;
    std::condition_variable_any cv;
    std::optional<ProbeAnswer> answer;
};

namespace {

// Accepts the code only when the whole string is a decimal number that fits 32 bits: "1400" gives
// 1400, while "12x", an empty string or an overflowing number gives 0.
uint32_t error_number(const std::string& code) {
    uint32_t n = 0;
    auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), n);
    return ec == std::errc() && end == code.data() + code.size() ? n : 0;
}

// A missing thread on either side gives 2, so 1 is reported only when both threads are known and
// differ.
uint8_t owner_relation(App& app, const GuiThreadSnapshot& s, platform::WindowId control) {
    auto owner = app.platform.desktop.window_thread(control);
    if (!owner || !s.thread) return 2;
    return *owner == *s.thread ? 0 : 1;
}

std::optional<std::string> class_of(App& app, platform::WindowId window) {
    auto cls = app.platform.desktop.class_name(window);
    if (!cls) return std::nullopt;
    return *cls;
}

}  // namespace

// The first check that fails gives the code, and the dereferences further down rely on the returns
// above them.
FocusCheck is_responsive(App& app, const GuiThreadSnapshot& s) {
    using C = FocusCheck;
    auto& desktop = app.platform.desktop;
    if (!s.present || s.window == 0) return {C::NoWindow};
    if (!s.thread) return {C::ThreadUnknown};
    if (s.state != GuiState::Read) return {C::StateUnavailable};
    // A caret names the control outright: no message is sent.
    if (s.caret) {
        if (!s.focus) return {C::CaretNoFocus};
        if (*s.caret != *s.focus) return {C::CaretElsewhere};
        return {C::CaretInFocus, 0, *s.focus};
    }
    if (!s.focus) return {C::NoCaretNoFocus};
    if (!s.focus_root) return {C::FocusRootUnknown};
    if (*s.focus_root != desktop.root_ancestor(s.window)) return {C::FocusUnderOtherRoot};
    // Asked before the dialog code, so a control already known to be hung returns at once instead
    // of using up the 100 ms limit.
    if (desktop.is_hung(*s.focus)) return {C::Hung};
    auto code = desktop.dialog_code(*s.focus, DIALOG_CODE_LIMIT);
    if (!code) {
        const auto& e = code.error().code;
        if (e == platform::DESKTOP_TIMEOUT) return {C::DialogCodeTimeout};
        if (e == platform::DESKTOP_ACCESS_DENIED) return {C::DialogCodeDenied};
        return {C::DialogCodeError, error_number(e)};
    }
    // A code of 0x89 has the bit and passes; 0x81 lacks it and is refused. The code is kept in
    // value either way.
    if ((*code & DLGC_HASSETSEL) == 0) return {C::NotAnEdit, *code};
    return {C::EditControl, *code, *s.focus};
}

FocusDescription window_class_and_pid(App& app, const GuiThreadSnapshot& s) {
    FocusDescription d;
    if (!s.present || s.window == 0) return d;
    if (auto name = app_identity(app, s.window); name && !name->empty()) d.program = *name;
    d.window_class = class_of(app, s.window);
    if (s.state == GuiState::Read && s.focus) {
        d.focus_class = class_of(app, *s.focus);
        d.focus_thread = owner_relation(app, s, *s.focus);
    }
    if (s.state == GuiState::Read && s.caret) {
        d.caret_class = class_of(app, *s.caret);
        d.caret_thread = owner_relation(app, s, *s.caret);
    }
    return d;
}

// The reason is an index into the verdict's own table, so the order of the rows must match the
// numbers that verdict_of and start_focus_probe return: CannotTell with 4 gives the sentence about
// the foreground application.
std::string_view EditabilityVerdict::sentence() const {
    static constexpr std::array<std::string_view, 3> EDITABLE = {
        "editable: the focused window is an editing control",
        "editable: the focused element's value is writable",
        "editable: the focused element is an edit control",
    };
    static constexpr std::array<std::string_view, 2> NOT_EDITABLE = {
        "not editable: a web page itself has the focus, read-only",
        "not editable: a desktop or file list has the focus",
    };
    static constexpr std::array<std::string_view, 6> CANNOT_TELL = {
        "cannot tell: UI Automation did not answer in time",
        "cannot tell: an earlier probe has not come back, so none was sent",
        "cannot tell: the UI Automation probe failed",
        "cannot tell: no focused element",
        "cannot tell: the focused element is not in the foreground application",
        "cannot tell: no rule for the focused element",
    };
    static constexpr std::array<std::string_view, 2> NOT_ASKED = {
        "not asked: a Power Mode profile matched",
        "not asked: the foreground is not a foreign application",
    };
    // A reason past the end of its table gives an empty text instead of an out-of-bounds read.
    auto pick = [&](const auto& table) { return reason < table.size() ? table[reason] : std::string_view(); };
    switch (verdict) {
        case Editable: return pick(EDITABLE);
        case NotEditable: return pick(NOT_EDITABLE);
        case CannotTell: return pick(CANNOT_TELL);
        case NotAsked: return pick(NOT_ASKED);
    }
    return {};
}

std::atomic<bool>& probe_in_flight() {
    static std::atomic<bool> flag{false};
    return flag;
}

uint8_t framework_kind(std::string_view id) {
    if (id == "Chrome") return 0;
    if (id == "Win32") return 1;
    if (id == "DirectUI") return 2;
    return 3;
}

ProbeAnswer probe_answer(const Result<std::optional<platform::FocusedElement>>& element, int64_t expected_pid) {
    using F = platform::FocusedElement;
    if (!element) return {ProbeAnswer::Failed};
    if (!*element) return {ProbeAnswer::NoElement};
    const F& e = **element;
    // Without this return, a value whose read failed would set neither value bit, and verdict_of
    // would take it for a writable one.
    if (e.value == F::Value::ReadFails || e.text == F::Text::QueryFails) return {ProbeAnswer::Failed};
    uint64_t details = e.control_type;
    if (e.value == F::Value::ReadOnly) details |= DETAIL_VALUE_READ_ONLY;
    if (e.value == F::Value::Absent) details |= DETAIL_VALUE_ABSENT;
    if (e.text == F::Text::Present) details |= DETAIL_TEXT_PATTERN;
    if (e.process_id >= 0 && e.process_id == expected_pid) details |= DETAIL_SAME_PROCESS;
    // The framework number fills the top byte, above the flags and the control type: "Win32" puts
    // 1 there, which verdict_of gets back by shifting right by 56.
    details |= uint64_t(framework_kind(e.framework)) << DETAIL_FRAMEWORK_SHIFT;
    uint8_t outcome = ProbeAnswer::Other;
    switch (e.control_type) {
        case platform::CONTROL_TYPE_DOCUMENT: outcome = ProbeAnswer::Document; break;
        case platform::CONTROL_TYPE_EDIT: outcome = ProbeAnswer::Edit; break;
        case platform::CONTROL_TYPE_LIST: outcome = ProbeAnswer::List; break;
        case platform::CONTROL_TYPE_LIST_ITEM: outcome = ProbeAnswer::ListItem; break;
        default: break;
    }
    return {outcome, details};
}

// The rules run in order, so a writable value decides before the kind of control is looked at. A
// Win32 list item of the expected process with no value and no text pattern passes the first rules
// by and ends as NotEditable, 1.
EditabilityVerdict verdict_of(const ProbeAnswer& a) {
    using V = EditabilityVerdict;
    if (a.outcome == ProbeAnswer::NoElement) return {V::CannotTell, 3};
    // NoElement is also greater than Other, so it has to be tested first to keep its own reason.
    if (a.outcome > ProbeAnswer::Other) return {V::CannotTell, 2};
    if ((a.details & DETAIL_SAME_PROCESS) == 0) return {V::CannotTell, 4};
    bool has_value = (a.details & DETAIL_VALUE_ABSENT) == 0;
    bool read_only = (a.details & DETAIL_VALUE_READ_ONLY) != 0;
    uint8_t framework = static_cast<uint8_t>(a.details >> DETAIL_FRAMEWORK_SHIFT);
    if (has_value && !read_only) return {V::Editable, 1};
    if (a.outcome == ProbeAnswer::Edit) return {V::Editable, 2};
    if (a.outcome == ProbeAnswer::Document && framework == 0 && read_only) return {V::NotEditable, 0};
    if ((a.outcome == ProbeAnswer::List || a.outcome == ProbeAnswer::ListItem) && (framework == 1 || framework == 2) &&
        (a.details & DETAIL_TEXT_PATTERN) == 0)
        return {V::NotEditable, 1};
    return {V::CannotTell, 5};
}

EditabilityVerdict start_focus_probe(App& app, bool matched_app_group, TargetKindTag target_kind) {
    using V = EditabilityVerdict;
    if (matched_app_group) return {V::NotAsked, 0};
    if (target_kind != TargetKindTag::AnotherApp) return {V::NotAsked, 1};
    auto& desktop = app.platform.desktop;
    platform::WindowId front = desktop.foreground_window();
    if (is_responsive(app, focused_window(app, front)).has_target()) return {V::Editable, 0};
    if (front == 0) return {V::CannotTell, 2};
    auto pid = desktop.process_id(front);
    if (!pid) return {V::CannotTell, 2};

    auto& flag = probe_in_flight();
    bool expected = false;
    // The exchange tests and claims the flag in one step, so of two callers arriving together only
    // one spawns a thread.
    if (!flag.compare_exchange_strong(expected, true)) return {V::CannotTell, 1};
    auto channel = std::make_shared<ProbeChannel>();
    auto& probe = app.platform.focus;
    int64_t expected_pid = static_cast<int64_t>(*pid);
    // The channel is captured by value to keep it alive, but the probe service only by reference:
    // it must outlive the detached thread.
    auto spawned = app.platform.threads.spawn(std::string(PROBE_THREAD), 0, [&probe, channel, expected_pid] {
        worker::uia_probe_thread(probe, channel, expected_pid);
    });
    if (!spawned) {
        // The body never ran, so no one else would clear the flag and later probes would be
        // refused with reason 1.
        flag.store(false);
        return {V::CannotTell, 2};
    }
    (*spawned)->detach();

    std::unique_lock lock(channel->mu);
    auto& clock = app.platform.clock;
    // The predicate also catches an answer stored before the wait began, whose notification has
    // already passed.
    bool answered = clock.wait_until(lock, channel->cv, clock.now() + PROBE_WAIT, [&] { return channel->answer.has_value(); });
    // After a timeout the flag stays set until the probe thread ends; calls made until then get
    // CannotTell, 1.
    if (!answered) return {V::CannotTell, 0};
    return verdict_of(*channel->answer);
}

std::optional<EditingControl> editing_control(const FocusCheck& check) {
    // No dialog code is passed on here, because a caret settles the check before any is asked for
    // and value is just 0.
    if (check.code == FocusCheck::CaretInFocus) return EditingControl{check.control, std::nullopt};
    if (check.code == FocusCheck::EditControl) return EditingControl{check.control, check.value};
    return std::nullopt;
}

}  // namespace zelmapp::powermode

namespace zelmapp::worker {

void uia_probe_thread(platform::FocusProbe& probe, std::shared_ptr<powermode::ProbeChannel> channel,
                      int64_t expected_pid) {
    // The service is asked before the lock is taken: the caller needs the mutex back to return
    // from its wait, and a slow reply must not hold it.
    auto answer = powermode::probe_answer(probe.focused_element(), expected_pid);
    {
        // A caller that stopped waiting never reads it: the answer is simply dropped.
        std::lock_guard lock(channel->mu);
        channel->answer = answer;
    }
    channel->cv.notify_all();
    // Cleared even when the caller has gone, or one late answer would block later probes for good.
    powermode::probe_in_flight().store(false);
}

}  // namespace zelmapp::worker
