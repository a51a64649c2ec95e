// What only delivery's own files and tests use of the delivery: the timings,
// the type mode's parts, the paste chord and the paste check's helpers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "delivery/clipboard.h"
#include "delivery/inject.h"
#include "platform/desktop.h"
#include "platform/keyboard.h"

namespace zelmapp::inject {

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
// How long a delivery waits for held keys to be released, and how often it looks.
inline constexpr auto MODIFIER_WAIT = std::chrono::seconds(2);
inline constexpr auto MODIFIER_POLL = std::chrono::milliseconds(20);

inline constexpr std::string_view UNANSWERED_SENTENCE =
    "The application didn't answer when ZelmApp sent it your text, so that text may not have arrived — check the "
    "document; it's saved in History.";

// The codes of a character that could not be sent; the message is the
// sentence the failure carries.
inline constexpr std::string_view KEYSTROKE_FAILED = "keystroke_failed";
inline constexpr std::string_view CHAR_POST_REFUSED = "char_post_refused";

// A key the user holds turns what is sent into a shortcut (and the
// program's own shortcut, while held, may take the keyboard), so each send
// waits for held keys to go up: a bounded time, watching the target
// meanwhile. `waited` becomes true when any wait was needed.
enum class KeysWait : uint8_t { Up, TargetChanged, StillHeld };
KeysWait wait_for_keys_up(App& app, const TargetCheck& check, bool& waited);

// ---- type mode ----

SendOutcome type_text(App& app, const std::string& text, const TargetCheck& check, bool probe_focused_control);

struct SendCount {
    std::size_t sent = 0;
    bool stopped = false;
};
// Answers false when the character must not count as sent (the run stops there).
using CharSender = std::function<Result<bool>(const std::string& character)>;
Result<SendCount> send_each_character(const std::string& text, const CharSender& sender,
                                      const std::function<void(platform::Duration)>& sleeper, platform::Duration settle,
                                      const TargetCheck& check);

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

// With `flatten` on, every run of line breaks (and the white space around
// it) becomes one space; the text is copied unchanged otherwise.
std::string flatten_line_breaks(bool flatten, const std::string& text);

// ---- the paste chord and the paste check's helpers ----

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

}  // namespace zelmapp::inject
