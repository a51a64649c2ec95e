// The program's clipboard access: the ordinary open and write with the
// three privacy formats, the save of the user's clipboard, the read record
// of a watched paste, and the sentences for clipboard failures.
//
// `clipboard_lock` (in `ClipboardMachinery`, clipboard_state.h) serialises
// every clipboard sequence of the program; the routines here never take it.
// Log targets: "zelmapp_lib::clipboard::win" for ordinary access,
// "zelmapp_lib::clipboard::watched" for the owner window and lane.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/desktop.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::clipboard {

inline constexpr std::string_view LOG_WIN = "zelmapp_lib::clipboard::win";
inline constexpr std::string_view LOG_WATCHED = "zelmapp_lib::clipboard::watched";
inline constexpr std::string_view LOG = "zelmapp_lib::clipboard";

using platform::PRIVACY_FORMATS;
inline constexpr std::array<std::string_view, 12> IMAGE_FORMAT_NAMES = {
    "PNG",       "GIF",        "JFIF",      "PNG+Office Art", "image/png",  "image/jpeg",
    "image/gif", "image/bmp",  "image/webp", "image/svg+xml", "image/avif", "image/tiff"};
inline constexpr std::array<uint32_t, 9> STANDARD_NON_TEXT_FORMATS = {2, 3, 6, 8, 11, 12, 14, 15, 17};

inline constexpr int OPEN_ATTEMPTS = 10;
inline constexpr auto OPEN_PAUSE = std::chrono::milliseconds(10);

enum class SaveCompleteness : uint8_t { Lossy = 0, Complete = 1, Unknown = 2 };

struct SavedClipboard {
    std::optional<std::string> text;
    SaveCompleteness completeness = SaveCompleteness::Complete;
};

struct ClipboardError {
    enum class Kind : uint8_t { Busy, NoAnswer, Failed, Changed, FailedAfterEmpty };
    Kind kind = Kind::Failed;
    std::string message;              // Failed, FailedAfterEmpty
    std::optional<uint32_t> sequence;  // FailedAfterEmpty: the number after the failure
};

struct ReadRecord {
    enum class Kind : uint8_t { NotYet, Target, Other, Unidentified };
    Kind kind = Kind::NotYet;
    platform::MonoTime at{};  // Target, Unidentified
    bool operator==(const ReadRecord&) const = default;
};

struct TargetMatch {
    enum class Kind : uint8_t { BeforeChord, Listed, ListedLenient, AnyReader };
    Kind kind = Kind::BeforeChord;
    std::vector<uint32_t> pids;
    // The chord went to one of this program's own windows: a read by this
    // process is then the target's own read.
    bool own_window = false;
};

// The paste being watched: published for delayed rendering, the first
// reader recorded.
struct WatchedPaste {
    TargetMatch targets;
    ReadRecord read;
    std::u16string text;  // with its final 0 unit
    platform::MonoTime published_at{};
    std::optional<platform::MonoTime> chord_at;
    uint64_t paste_id = 0;
};

struct WriteResult {
    enum class Kind : uint8_t { Ok, Failed, Abandoned, Changed, FailedAfterEmpty };
    Kind kind = Kind::Ok;
    std::string message;
    bool emptied = false;              // Abandoned
    std::optional<uint32_t> sequence;  // FailedAfterEmpty
};

// An open clipboard; closed by close().
struct OpenClipboardGuard {
    bool owns_window = false;
    platform::WindowId window = 0;
};

// The codes of the clipboard routines' failures; the message is the sentence
// the log shows.
inline constexpr std::string_view OPEN_FAILED = "clipboard_open_failed";
inline constexpr std::string_view EMPTY_FAILED = "clipboard_empty_failed";
inline constexpr std::string_view SET_FAILED = "clipboard_set_failed";
inline constexpr std::string_view REGISTER_FAILED = "clipboard_register_failed";

// The ordinary open: 10 attempts 10 ms apart, with `owner` as the owner window.
Result<OpenClipboardGuard> open_with_retry(App& app, platform::WindowId owner = 0);
void close(App& app, OpenClipboardGuard& guard);
Status empty(App& app);
Status set_data(App& app, uint32_t format, std::vector<uint8_t> bytes);
// The privacy format ids, stopping at the first name that fails.
Result<std::vector<uint32_t>> register_format(App& app);
// A clipboard sequence number, none for 0.
std::optional<uint32_t> sequence(App& app);

// The write routine: the text with the privacy formats, emptied first.
WriteResult run_lane_job(App& app, const std::string& text, bool check_sequence, uint32_t expected_sequence,
                         const std::function<bool()>& abandoned);
// The emptying write, with the same sequence check and probe.
WriteResult run_empty_job(App& app, bool check_sequence, uint32_t expected_sequence,
                          const std::function<bool()>& abandoned);
// Closes the clipboard, reads the sequence number and makes FailedAfterEmpty.
WriteResult sequence_number(App& app, OpenClipboardGuard& guard, std::string failure);
// The completeness test, with the clipboard open.
SaveCompleteness holds_unsaveable_content(App& app, bool has_text);
// The Read job's body: the clipboard's text and completeness.
SavedClipboard save_here(App& app, const std::function<bool()>& abandoned);

std::expected<SavedClipboard, ClipboardError> read_contents(App& app, platform::Duration timeout);
std::expected<void, ClipboardError> write_text(App& app, const std::string& text, bool paste_write);
std::string busy_message(const ClipboardError& error);
ClipboardError from_write_result(const WriteResult& result);

struct InFlight {
    std::optional<ReadRecord> live;
    std::optional<ReadRecord> record;
};
InFlight paste_in_flight(App& app, uint64_t paste_id);

}  // namespace zelmapp::clipboard
