// The delivery of a finished dictation into the target application: the
// one entry `deliver_text`, the paste mode's entry, the inject-error event
// and the settling waits. What only delivery's own files and tests use (the
// type mode's parts, the chord, the check's helpers) is in inject_internal.h.
// Log target "zelmapp_lib::inject".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "delivery/break_kind.h"
#include "delivery/clipboard.h"
#include "delivery/state.h"
#include "platform/desktop.h"
#include "platform/keyboard.h"

namespace zelmapp {
struct App;
struct PasteCheckState;
}

namespace zelmapp::inject {

using InjectMode = InjectMethod;

inline constexpr std::string_view LOG = "zelmapp_lib::inject";

struct DeliveryPlan {
    InjectMode mode = InjectMode::Paste;
    bool flatten_lines = false;
    bool trailing_space = false;
    std::optional<std::string> profile;
    uint64_t session_id = 0;
};

// What became of sending one text into the window in front by typing or
// pasting; the session's own verdict (worker::DeliveryOutcome) is built on it.
struct SendOutcome {
    // KeysHeld: typing stopped because keys stayed down (or came down under a
    // keystroke), or the paste was not sent because they stayed down.
    enum class Kind : uint8_t { Delivered, ClipboardHeld, TargetChanged, Unanswered, Failed, KeysHeld };
    Kind kind = Kind::Delivered;
    bool repeat = false;   // ClipboardHeld
    std::string failure;   // Failed
    std::size_t typed = 0;  // TargetChanged, KeysHeld: the characters that went out before the stop
    bool operator==(const SendOutcome&) const = default;
    static SendOutcome failed(std::string why) { return SendOutcome{Kind::Failed, false, std::move(why)}; }
};

using TargetCheck = std::function<bool()>;

// What the paste check needs of the session's target.
struct ContentCheckArm {
    std::string pasted_text;     // filled by the paste flow
    std::string target_program;  // as captured when the session started
    std::function<bool()> target_probe;
};

// What the paste delivery needs beyond the text; type mode ignores it.
struct PasteContext {
    uint64_t session_id = 0;
    std::string row_id;  // empty: the delivery has no History row
    std::optional<ContentCheckArm> arm;
};

SendOutcome deliver_text(App& app, const std::string& text, const DeliveryPlan& plan, BreakKind lead,
                         BreakKind trailing, const TargetCheck& check, const PasteContext& paste);

// ---- the inject-error event ----
inline constexpr std::string_view INJECT_ERROR_EVENT = "zelmapp://inject-error";
void emit_inject_error(App& app, uint64_t session_id, const std::string& error);

// ---- paste mode ----

SendOutcome paste_text(App& app, const std::string& text, const TargetCheck& check, const PasteContext& paste);

// ---- settling ----

platform::Duration await_paste_settled(App& app, uint8_t hint, uint64_t session_id);
void restore_clipboard_before_exit(App& app);

}  // namespace zelmapp::inject
