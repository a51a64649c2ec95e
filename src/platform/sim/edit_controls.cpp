/*
 * Plays the receiving end of text delivery: controls whose text and selection change as
 * characters, replacements and pastes arrive, with scripted failures returned as system error
 * codes. State lives in controls_ under the desktop's mu_, and a window leads to its GUI thread,
 * then to the focused control. Posted characters also drive the scripted foreground switch through
 * note_character. A paste chord starts a thread that waits on the simulated clock, reads the
 * clipboard and inserts the text, so attach must come before the chord, and stop_readers joins
 * those threads before the desktop goes away.
 */
#include <chrono>

#include "base/utf16.h"
#include "platform/sim/clipboard.h"
#include "platform/sim/clock.h"
#include "platform/sim/desktop.h"

namespace zelmapp::platform::sim {
namespace {

std::unexpected<Error> os_error(const std::string& code) { return fail(code, "The system call failed (" + code + ")."); }

// Replaces the selection and leaves an empty one after the new text; the caller holds mu_. Both
// ends are clamped to the text, so a stale selection cannot make replace throw: with "hello"
// selected 2 to 9, a is 2 and b is 5, and inserting "y" gives "hey" with the caret at 3. A start
// beyond the end counts as an empty selection at the start.
void replace_sel(SimEditControl& c, const std::u16string& text) {
    uint32_t a = std::min<uint32_t>(c.sel_start, c.text.size());
    uint32_t b = std::min<uint32_t>(std::max(c.sel_start, c.sel_end), c.text.size());
    c.text.replace(a, b - a, text);
    c.sel_start = c.sel_end = a + static_cast<uint32_t>(text.size());
}

}  // namespace

// The paste threads use mu_ and controls_, so they must be joined while those members still exist;
// destroying a joinable std::thread would also terminate the program.
SimDesktop::~SimDesktop() { stop_readers(); }

Result<uint32_t> SimDesktop::window_thread(WindowId window) const {
    std::lock_guard lock(mu_);
    auto it = controls_.window_threads.find(window);
    if (it == controls_.window_threads.end()) return os_error(DESKTOP_INVALID_WINDOW);
    return it->second;
}

Result<GuiThreadInfo> SimDesktop::gui_thread_info(uint32_t thread) const {
    std::lock_guard lock(mu_);
    // The mark wins over a stored report, which stays in the map until set_gui_thread replaces it
    // and lifts the mark.
    if (controls_.unavailable_threads.contains(thread)) return os_error("87");
    auto it = controls_.threads.find(thread);
    if (it == controls_.threads.end()) return os_error("87");
    return it->second;
}

bool SimDesktop::window_exists(WindowId window) const {
    std::lock_guard lock(mu_);
    return windows_.contains(window) || controls_.controls.contains(window);
}

bool SimDesktop::window_visible(WindowId window) const {
    std::lock_guard lock(mu_);
    // An unknown id is not visible, even though it is absent from the hidden set.
    return (windows_.contains(window) || controls_.controls.contains(window)) && !controls_.hidden.contains(window);
}

bool SimDesktop::window_minimised(WindowId window) const {
    std::lock_guard lock(mu_);
    return controls_.minimised.contains(window);
}

Result<uint32_t> SimDesktop::window_style(WindowId control) const {
    std::lock_guard lock(mu_);
    auto it = controls_.controls.find(control);
    if (it == controls_.controls.end()) return os_error(DESKTOP_INVALID_WINDOW);
    if (it->second.style_fails) return os_error(DESKTOP_ACCESS_DENIED);
    return it->second.style;
}

Result<uint32_t> SimDesktop::dialog_code(WindowId control, Duration) {
    std::lock_guard lock(mu_);
    auto it = controls_.controls.find(control);
    if (it == controls_.controls.end()) return os_error(DESKTOP_INVALID_WINDOW);
    // The hung flag belongs to windows_, so a control can hang here only if it was also added as a
    // window. A hang takes precedence over a scripted dialog_error.
    if (windows_.contains(control) && windows_[control].hung) return os_error(DESKTOP_TIMEOUT);
    if (it->second.dialog_error) return os_error(*it->second.dialog_error);
    // A stored code of 0 comes back as an error with code "0", not as a success holding zero.
    if (it->second.dialog_code == 0) return os_error("0");
    return it->second.dialog_code;
}

Status SimDesktop::replace_selection(WindowId control, const std::u16string& text, Duration) {
    std::lock_guard lock(mu_);
    auto it = controls_.controls.find(control);
    if (it == controls_.controls.end()) return os_error(DESKTOP_INVALID_WINDOW);
    // Recorded before the scripted failure and before trimming, so replaced() shows failed
    // attempts as well, with any terminating null still in the text.
    controls_.replaced[control].push_back(text);
    if (it->second.replace_error) return os_error(*it->second.replace_error);
    std::u16string body = text;
    // One trailing null is dropped, so a terminator passed along with the text does not end up in
    // the control.
    if (!body.empty() && body.back() == 0) body.pop_back();
    replace_sel(it->second, body);
    return {};
}

Status SimDesktop::post_char(WindowId control, char16_t unit) {
    {
        // The lock ends with this block because note_character takes mu_ itself and would
        // deadlock. For a pair such as 0xD83D, 0xDE00, both units are inserted, but just the
        // second one reaches note_character, so the pair counts as one character.
        std::lock_guard lock(mu_);
        auto it = controls_.controls.find(control);
        if (it == controls_.controls.end()) return os_error(DESKTOP_INVALID_WINDOW);
        // A refused unit leaves no trace in posted() and does not move the foreground countdown,
        // unlike a failed replacement, which is recorded.
        if (it->second.post_refused) return os_error("1816");
        controls_.posted[control].push_back(unit);
        replace_sel(it->second, std::u16string(1, unit));
    }
    // A character is whole once its last unit is posted.
    if (unit < 0xD800 || unit >= 0xDC00) note_character();
    return {};
}

Result<std::u16string> SimDesktop::control_text(WindowId control, Duration) {
    std::lock_guard lock(mu_);
    auto it = controls_.controls.find(control);
    if (it == controls_.controls.end()) return os_error(DESKTOP_INVALID_WINDOW);
    // The flag blocks this call and selection(), while control_text_of() still lets a test see the
    // text.
    if (it->second.unreadable) return os_error(DESKTOP_TIMEOUT);
    return it->second.text;
}

Result<std::pair<uint32_t, uint32_t>> SimDesktop::selection(WindowId control, Duration) {
    std::lock_guard lock(mu_);
    auto it = controls_.controls.find(control);
    if (it == controls_.controls.end()) return os_error(DESKTOP_INVALID_WINDOW);
    if (it->second.unreadable) return os_error(DESKTOP_TIMEOUT);
    // Returned as stored, without the clamping that replace_sel applies.
    return std::pair{it->second.sel_start, it->second.sel_end};
}

Status SimDesktop::ping(WindowId window, Duration) {
    std::lock_guard lock(mu_);
    if (!windows_.contains(window) && !controls_.controls.contains(window)) return os_error(DESKTOP_INVALID_WINDOW);
    if (windows_.contains(window) && windows_[window].hung) return os_error(DESKTOP_TIMEOUT);
    if (auto it = controls_.controls.find(window); it != controls_.controls.end() && it->second.unanswering)
        return os_error(DESKTOP_TIMEOUT);
    return {};
}

std::optional<uint32_t> SimDesktop::hosted_core_process(WindowId window) const {
    std::lock_guard lock(mu_);
    auto it = controls_.core_processes.find(window);
    if (it == controls_.core_processes.end()) return std::nullopt;
    return it->second;
}

void SimDesktop::attach(SimClock& clock, SimClipboard& clipboard) {
    std::lock_guard lock(mu_);
    // Raw pointers, not owned: the clock and clipboard must outlive the paste threads. Until both
    // are set, paste_chord_pressed does nothing.
    controls_.clock = &clock;
    controls_.clipboard = &clipboard;
}

void SimDesktop::set_gui_thread(WindowId window, uint32_t thread, GuiThreadInfo info) {
    std::lock_guard lock(mu_);
    controls_.window_threads[window] = thread;
    controls_.threads[thread] = info;
    controls_.unavailable_threads.erase(thread);
}

void SimDesktop::gui_unavailable(uint32_t thread) {
    std::lock_guard lock(mu_);
    controls_.unavailable_threads.insert(thread);
}

void SimDesktop::add_control(WindowId control, SimEditControl control_state) {
    std::lock_guard lock(mu_);
    controls_.controls.insert_or_assign(control, std::move(control_state));
}

void SimDesktop::update_control(WindowId control, const std::function<void(SimEditControl&)>& change) {
    std::lock_guard lock(mu_);
    // The callback runs with mu_ held, so it must not call methods of this desktop that lock. An
    // unknown control is skipped silently.
    if (auto it = controls_.controls.find(control); it != controls_.controls.end()) change(it->second);
}

void SimDesktop::switch_foreground_at_char(uint64_t n, WindowId window) {
    std::lock_guard lock(mu_);
    // Overwrites a switch that is still pending.
    controls_.switch_at = std::pair{n, window};
}

void SimDesktop::set_paste_reader(WindowId window, SimPasteReader reader) {
    std::lock_guard lock(mu_);
    controls_.readers.insert_or_assign(window, reader);
}

void SimDesktop::set_minimised(WindowId window, bool minimised) {
    std::lock_guard lock(mu_);
    if (minimised) controls_.minimised.insert(window);
    else controls_.minimised.erase(window);
}

void SimDesktop::set_visible(WindowId window, bool visible) {
    std::lock_guard lock(mu_);
    if (visible) controls_.hidden.erase(window);
    else controls_.hidden.insert(window);
}

void SimDesktop::set_core_process(WindowId window, uint32_t pid) {
    std::lock_guard lock(mu_);
    controls_.core_processes[window] = pid;
}

void SimDesktop::ignore_front(bool ignore) {
    std::lock_guard lock(mu_);
    controls_.ignore_front = ignore;
}

void SimDesktop::refuse_front(bool refuse) {
    std::lock_guard lock(mu_);
    controls_.refuse_front = refuse;
}

std::vector<char16_t> SimDesktop::posted(WindowId control) const {
    std::lock_guard lock(mu_);
    auto it = controls_.posted.find(control);
    return it == controls_.posted.end() ? std::vector<char16_t>{} : it->second;
}

std::vector<std::u16string> SimDesktop::replaced(WindowId control) const {
    std::lock_guard lock(mu_);
    auto it = controls_.replaced.find(control);
    return it == controls_.replaced.end() ? std::vector<std::u16string>{} : it->second;
}

std::u16string SimDesktop::control_text_of(WindowId control) const {
    std::lock_guard lock(mu_);
    auto it = controls_.controls.find(control);
    return it == controls_.controls.end() ? std::u16string{} : it->second.text;
}

void SimDesktop::note_character() {
    std::lock_guard lock(mu_);
    if (!controls_.switch_at) return;
    auto& [left, window] = *controls_.switch_at;
    // The guard keeps the unsigned count from wrapping, so n of 0 and n of 1 both switch at the
    // next character; n of 3 goes 2, 1, 0 and switches at the third.
    if (left > 0) --left;
    if (left == 0) {
        foreground_ = window;
        // Makes the switch happen once; later characters leave the foreground alone. It comes
        // after the assignment because window refers into the optional.
        controls_.switch_at.reset();
    }
}

// Follows window, GUI thread, focus and control, and drops the text if a link is missing. It takes
// mu_ itself, so the caller must not hold it. The insertion is neither recorded as posted or
// replaced nor counted as a character.
void SimDesktop::insert_into_focus(WindowId window, const std::string& text) {
    std::lock_guard lock(mu_);
    auto thread = controls_.window_threads.find(window);
    if (thread == controls_.window_threads.end()) return;
    auto info = controls_.threads.find(thread->second);
    if (info == controls_.threads.end()) return;
    auto control = controls_.controls.find(info->second.focus);
    if (control == controls_.controls.end()) return;
    replace_sel(control->second, utf16::from_utf8(text));
}

void SimDesktop::paste_chord_pressed() {
    std::unique_lock lock(mu_);
    WindowId front = foreground_;
    auto it = controls_.readers.find(front);
    if (it == controls_.readers.end() || it->second.reads == 0 || !controls_.clock || !controls_.clipboard) return;
    // Copied, since the thread runs without the lock and a later set_paste_reader may overwrite
    // the entry.
    SimPasteReader reader = it->second;
    SimClock* clock = controls_.clock;
    SimClipboard* clipboard = controls_.clipboard;
    // Fixed at the moment of the chord, so repeated reads share one due time: with a delay of 50
    // from time 1000, both of two reads are due at 1050.
    MonoTime at = clock->now() + reader.delay;
    // Raised before the thread exists, so a test polling paste_readers_alive() cannot see zero
    // between the chord and the thread's start.
    ++controls_.readers_alive;
    controls_.reader_threads.emplace_back([this, reader, clock, clipboard, at, front] {
        // Lowers the count on either way out, the stop as well as the last read.
        struct Alive {
            std::atomic<int>& count;
            ~Alive() { --count; }
        } alive{controls_.readers_alive};
        for (int i = 0; i < reader.reads; ++i) {
            {
                // Held for the wait alone; the clipboard read happens unlocked, and
                // insert_into_focus locks again.
                std::unique_lock l(mu_);
                clock->wait_until(l, controls_.stop_cv, at, [&] { return controls_.stopping; });
                if (controls_.stopping) return;
            }
            // With no window of its own the reader asks as the window that was in front at the
            // chord, even if the foreground has changed since.
            auto text = clipboard->read_as(reader.window ? reader.window : front, reader.pid);
            if (text) insert_into_focus(front, *text);
        }
    });
}

void SimDesktop::stop_readers() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mu_);
        controls_.stopping = true;
        controls_.stop_cv.notify_all();
        // The threads are moved out and joined after the lock is released, because a waking reader
        // needs mu_ to see stopping and finish; joining under the lock would deadlock. A second
        // call finds nothing left to join.
        threads.swap(controls_.reader_threads);
    }
    for (auto& t : threads) t.join();
}

}  // namespace zelmapp::platform::sim
