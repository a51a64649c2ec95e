// The simulated desktop's focused controls: GUI-thread reports, edit
// controls that answer the messages of text delivery as Windows controls
// do, a foreground that changes at a scripted character, and programs that
// paste when the paste chord reaches them.
//
// How a test scripts it (any thread), on the SimDesktop:
//   - set_gui_thread(window, thread, {active, focus, caret}) names the GUI
//     thread of a window and what it reports; gui_unavailable(thread).
//   - add_control(control, SimEditControl{...}): an edit control with its
//     dialog code, style, text, selection and failures (a `dialog_error`,
//     `replace_error` of "1460", "5", "1400" or any other code, `post_refused`,
//     `unreadable`, `unanswering`).
//   - switch_foreground_at_char(n, window): after the nth character typed or
//     posted (counting from now), `window` comes to the front.
//   - set_paste_reader(window, SimPasteReader{...}): the program behind
//     `window` reads the clipboard `delay` after each paste chord, `reads`
//     times (0 never), and inserts what it read into its focused control.
//   - set_minimised(window), set_visible(window, false), refuse_front(true),
//     ignore_front(true) (the call succeeds, the window does not come).
//   - posted(control), replaced(control), control_text_of(control) read what arrived.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/desktop.h"

namespace zelmapp::platform::sim {

class SimClock;
class SimClipboard;

struct SimEditControl {
    uint32_t dialog_code = 0x89;               // DLGC_WANTARROWS | DLGC_HASSETSEL | DLGC_WANTCHARS
    std::optional<std::string> dialog_error;   // WM_GETDLGCODE fails with this code
    uint32_t style = 0;                        // ES_READONLY 0x0800, ES_PASSWORD 0x0020
    bool style_fails = false;
    std::optional<std::string> replace_error;  // EM_REPLACESEL answers 0 with this error
    bool post_refused = false;
    bool unreadable = false;                   // WM_GETTEXT / EM_GETSEL fail
    bool unanswering = false;                  // WM_NULL times out
    std::u16string text;
    uint32_t sel_start = 0;
    uint32_t sel_end = 0;
};

struct SimPasteReader {
    Duration delay{};
    int reads = 1;        // per chord: 0 never, 1, 2 twice
    uint32_t pid = 0;     // the process that asks (0: unidentified)
    WindowId window = 0;  // the window it opens the clipboard with
};

struct SimControlsState {
    std::map<WindowId, uint32_t> window_threads;
    std::map<uint32_t, GuiThreadInfo> threads;
    std::set<uint32_t> unavailable_threads;
    std::map<WindowId, SimEditControl> controls;
    std::map<WindowId, std::vector<char16_t>> posted;
    std::map<WindowId, std::vector<std::u16string>> replaced;
    std::set<WindowId> minimised;
    std::set<WindowId> hidden;
    std::map<WindowId, uint32_t> core_processes;
    bool refuse_front = false;
    bool ignore_front = false;
    std::optional<std::pair<uint64_t, WindowId>> switch_at;  // (characters left, window)
    std::map<WindowId, SimPasteReader> readers;
    std::vector<std::thread> reader_threads;
    std::atomic<int> readers_alive{0};
    bool stopping = false;
    std::condition_variable_any stop_cv;
    SimClock* clock = nullptr;
    SimClipboard* clipboard = nullptr;
};

}  // namespace zelmapp::platform::sim
