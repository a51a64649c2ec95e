// The delivery of a finished dictation into the target application: the
// one entry `deliver_text`, the type mode, and the paste mode with its
// chord, restore, check and settling waits. Log target "zelmapp_lib::inject".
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
inline constexpr auto KEYSTROKE_SETTLE = std::chrono::milliseconds(10);
inline constexpr auto DIALOG_QUERY = std::chrono::milliseconds(100);
inline constexpr auto REPLACE_SEND = std::chrono::milliseconds(2000);
inline constexpr auto CLIPBOARD_WAIT = std::chrono::seconds(3);
inline constexpr auto AFTER_WRITE = std::chrono::milliseconds(25);
inline constexpr auto CHORD_STEP = std::chrono::milliseconds(20);
inline constexpr auto CHECK_WINDOW = std::chrono::milliseconds(2500);
// How long after the chord a paste may still be read before it counts as not
// arrived. Our own windows get longer: their page handles the chord only
// after the work the dictation's own events just gave it (the new History
// row, the statistics, the pill), and on a busy machine that took over 2 s
// while the page was still going to read the paste.
inline constexpr auto READ_BOUND = std::chrono::seconds(2);
inline constexpr auto OWN_WINDOW_READ_BOUND = std::chrono::seconds(10);
// How long typing waits for held modifier keys to be released, and how often it looks.
inline constexpr auto MODIFIER_WAIT = std::chrono::seconds(2);
inline constexpr auto MODIFIER_POLL = std::chrono::milliseconds(20);

inline constexpr std::string_view UNANSWERED_SENTENCE =
    "The application didn't answer when ZelmApp sent it your text, so that text may not have arrived — check the "
    "document; it's saved in History.";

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
    // KeysHeld: typing stopped because modifier keys stayed down (or came
    // down under a keystroke).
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

// ---- type mode ----

SendOutcome type_text(App& app, const std::string& text, const TargetCheck& check, bool probe_focused_control);

struct SendCount {
    std::size_t sent = 0;
    bool stopped = false;
};
// Answers false when the character must not count as sent (the run stops there).
using CharSender = std::function<std::expected<bool, std::string>(const std::string& character)>;
std::expected<SendCount, std::string> send_each_character(const std::string& text, const CharSender& sender,
                                                          const std::function<void(platform::Duration)>& sleeper,
                                                          platform::Duration settle, const TargetCheck& check);

struct ReplaceResult {
    enum class Kind : uint8_t { Inserted, NotSent, Failed };
    Kind kind = Kind::Inserted;
    std::string reason;  // NotSent: "hung", "access denied", "invalid window"; Failed: the error code
    platform::Duration took{};
};
ReplaceResult replace_selection(App& app, platform::WindowId control, std::u16string text);

bool target_unchanged(App& app, const TargetCheck& check, platform::WindowId control);

// The UTF-16 of the single insertion: every CR LF, lone CR and lone LF as
// CR LF; NULs dropped; one terminating zero unit.
std::u16string insertion_units(const std::string& text);

// ---- the inject-error event ----
inline constexpr std::string_view INJECT_ERROR_EVENT = "zelmapp://inject-error";
void emit_inject_error(App& app, uint64_t session_id, const std::string& error);

// ---- paste mode ----

SendOutcome paste_text(App& app, const std::string& text, const TargetCheck& check, const PasteContext& paste);

using Probe = std::function<bool()>;
SendOutcome send_paste_chord(App& app, const TargetCheck& check, const Probe& probe_a, const Probe& probe_b);

std::optional<std::string> explain_clipboard_reader(const std::optional<clipboard::ReadRecord>& read,
                                                    std::optional<platform::MonoTime> chord_at);
platform::HeldKeys win_key_down(App& app);
void file_paste_check_outcome(App& app, uint64_t session_id, const std::string& row_id,
                              const std::optional<clipboard::ReadRecord>& read, platform::Duration bound = READ_BOUND);
// The read bound of the watched paste `paste_id` (READ_BOUND once it is gone).
platform::Duration read_bound(App& app, uint64_t paste_id);
std::expected<void, clipboard::ClipboardError> write_saved_clipboard(App& app,
                                                                     std::optional<platform::MonoTime> deadline,
                                                                     const std::optional<std::string>& text,
                                                                     bool check_sequence, uint32_t expected);

// ---- restore ----

enum class RestoreOutcomeKind : uint8_t {
    Restored, ClearedNothingToRestore, ClearedAfterFailedRestore, Stranded, Superseded, NotWritten, PutBackDeferred,
};
struct RestoreOutcome {
    RestoreOutcomeKind kind = RestoreOutcomeKind::Restored;
    bool had_saved_content = false;  // Stranded
};
std::string_view restore_outcome_name(RestoreOutcomeKind kind);

// ---- settling ----

platform::Duration await_paste_settled(App& app, uint8_t hint, uint64_t session_id);
void restore_clipboard_before_exit(App& app);

// With `flatten` on, every run of line breaks (and the white space around
// it) becomes one space; the text is copied unchanged otherwise.
std::string flatten_line_breaks(bool flatten, const std::string& text);

}  // namespace zelmapp::inject
