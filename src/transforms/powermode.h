// Whose window is it: the pill, another window of this program, the taskbar,
// or another application named by its program file. Only window handles,
// class names, process ids and program paths are used; no window's text is
// ever read, and no message is sent to another program, so nothing here waits
// on it. Any thread; no lock is held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::powermode {

using platform::WindowId;

inline constexpr const char* TARGET = "zelmapp_lib::powermode";

enum class TargetKindTag : uint8_t { AnotherApp, OurPill, OurWindow, Taskbar, Unknown };

// One classified window. `exe` (lower-cased program file name) only for
// AnotherApp; `root` only for the program's own windows.
struct TargetKind {
    TargetKindTag tag = TargetKindTag::Unknown;
    std::string exe;
    WindowId root = 0;

    bool operator==(const TargetKind&) const = default;
};

// "another-app", "our-pill", "our-window", "taskbar", "unknown".
std::string_view target_kind_name(TargetKindTag tag);
inline std::string_view target_kind_name(const TargetKind& kind) { return target_kind_name(kind.tag); }

enum class WindowRelation : uint8_t {
    PillTopLevel = 0,
    InsidePill = 1,
    OurOtherWindow = 2,
    AnotherApplication = 3,
    NoForeground = 4,
    NotRecorded = 5,
};

std::string_view relation_text(WindowRelation relation);

struct WindowClassification {
    TargetKind kind;
    // The class of the classified window itself, only for this program's own
    // windows (relations 0 to 2); never for another program.
    std::optional<std::string> window_class;
    WindowId window = 0;
    WindowId root = 0;
    WindowRelation relation = WindowRelation::AnotherApplication;
};

enum class GuiState : uint8_t { Read, Unavailable };

struct GuiThreadSnapshot {
    bool present = false;
    WindowId window = 0;
    std::optional<uint32_t> thread;
    GuiState state = GuiState::Unavailable;
    std::optional<WindowId> active;
    std::optional<WindowId> focus;
    std::optional<WindowId> caret;
    uint32_t flags = 0;
    std::optional<WindowId> focus_root;
};

struct ForegroundSnapshot {
    WindowClassification classification;
    bool found = false;
    WindowId root = 0;
    bool focus_inside_root = false;
    std::optional<WindowId> focus;
    std::optional<uint32_t> process_id;
};

// The program's own windows are compared with the pill's handle from the
// injection gate; before the setup step records it there is no pill.
WindowClassification classify_window(App& app, WindowId window);
std::optional<std::string> app_identity(App& app, WindowId window);
std::optional<std::string> process_image_name(App& app, uint32_t pid);
// The child-window test of app_identity's frame-host walk: a child of another
// process (known id, not the frame host's) whose class is the hosted core window's.
bool find_core_window(App& app, WindowId child, uint32_t frame_host_pid);
GuiThreadSnapshot focused_window(App& app, std::optional<WindowId> window);
ForegroundSnapshot foreground_snapshot(App& app);
// What nothing in front classifies as: Unknown, relation 4.
WindowClassification nothing_in_front();

// A log line's account of a window: never another program's class or name.
std::string describe_window_for_log(const WindowClassification& c);

// The lower-cased, trimmed final component of a program path; none when empty.
std::optional<std::string> file_name_of(std::string_view path);

// Most names kept, and the longest name kept, in characters.
inline constexpr std::size_t MAX_APPS = 50;
inline constexpr std::size_t MAX_APP_NAME_CHARS = 128;

// The cleaned list, in input order: each entry trimmed, cut to its part after
// the last slash or backslash, trimmed again and lower-cased; an entry that is
// then empty, longer than MAX_APP_NAME_CHARS or holds a control character is
// dropped, and so is a repeat of an earlier kept entry; at most MAX_APPS are
// kept, later ones discarded.
std::vector<std::string> clamp_app_list(const std::vector<std::string>& apps);

// How a dictation's text is written, decided once as its session opens.
struct TextStyle {
    bool no_punctuation = false;  // leave the model's punctuation out
    bool operator==(const TextStyle&) const = default;
};

// Punctuation goes when it is switched off, or when the target's program
// (lower-cased, whole name) is on the no-punctuation list; a target whose
// program cannot be named keeps it.
TextStyle session_text_style(bool punctuation_on, const std::vector<std::string>& no_punctuation_apps,
                             std::optional<std::string_view> exe);
// The same from Punctuation and NoPunctuationApps, each read on its own.
TextStyle session_text_style(App& app, std::optional<std::string_view> exe);

}  // namespace zelmapp::powermode
