// Simulated other applications' windows.
//
// How a test scripts it (any thread): add_window(id, {...}) puts a window of
// another program on the desktop, set_foreground(id) brings it to the front
// (0 = nothing in front), set_image_path(pid, path) names a process's program
// file, set_hung(id, true) makes it stop answering. Unknown windows and
// processes fail with code "no_window" / "no_process", as the Windows calls do
// for a handle that is gone. brought_to_front() records bring_to_front calls.
//
// The overlay's surroundings (stacking.cpp): stack(id, {rect, pid}) puts a
// window on top of the z-order (our overlay too, with OWN_PID and its
// framework handle); set_cloaked, set_visible and set_minimised change it;
// set_cursor / set_cursor_unreadable and set_left_button play the pointer;
// extended styles start at 0 and style_writes() counts the writes;
// fail_stacking(true) makes the style, rectangle and z-order reads fail.
// hear_changes(true) gives change marks: every setter above moves the mark
// but warp_cursor, which moves the pointer unheard; cursor_reads() counts
// the pointer questions, and rest_wakes() the wakes of a rest on what is heard.
//
// Foreground identification (windows_table.cpp): this process is OWN_PID;
// set_children(parent, {ids}) lists a window's child windows (each child is
// also add_window'ed, with its own process and class, as the frame host's
// hosted core window is); set_process_id_unreadable(id) makes the process-id
// query of a window fail while the window stays. A window's GUI thread comes
// from set_gui_thread / gui_unavailable (edit_controls.h).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "platform/desktop.h"
#include "platform/surroundings.h"
#include "platform/sim/edit_controls.h"

namespace zelmapp::platform::sim {

struct SimDesktopWindow {
    WindowId root = 0;  // 0 = the window is its own root
    uint32_t process_id = 0;
    std::string class_name;
    bool hung = false;
};

class SimDesktop final : public Desktop, public Surroundings {
public:
    ~SimDesktop() override;
    WindowId foreground_window() const override;
    // A window not on the desktop is its own root.
    WindowId root_ancestor(WindowId window) const override;
    Result<uint32_t> process_id(WindowId window) const override;
    Result<std::string> class_name(WindowId window) const override;
    Result<std::string> image_path(uint32_t pid) const override;
    bool is_hung(WindowId window) const override;
    // Makes `window` the foreground window; fails with "no_window" for an unknown one.
    Status bring_to_front(WindowId window) override;

    // ---- test side ----
    void add_window(WindowId id, SimDesktopWindow window);
    void remove_window(WindowId id);
    void set_foreground(WindowId id);
    void set_hung(WindowId id, bool hung);
    void set_image_path(uint32_t pid, std::string path);
    std::vector<WindowId> brought_to_front() const;

    // ---- focused controls (edit_controls.cpp) ----
    Result<uint32_t> window_thread(WindowId window) const override;
    Result<GuiThreadInfo> gui_thread_info(uint32_t thread) const override;
    bool window_exists(WindowId window) const override;
    bool window_visible(WindowId window) const override;
    bool window_minimised(WindowId window) const override;
    Result<uint32_t> window_style(WindowId control) const override;
    Result<uint32_t> dialog_code(WindowId control, Duration timeout) override;
    Status replace_selection(WindowId control, const std::u16string& text, Duration timeout) override;
    Status post_char(WindowId control, char16_t unit) override;
    Result<std::u16string> control_text(WindowId control, Duration timeout) override;
    Result<std::pair<uint32_t, uint32_t>> selection(WindowId control, Duration timeout) override;
    Status ping(WindowId window, Duration timeout) override;
    std::optional<uint32_t> hosted_core_process(WindowId window) const override;
    Result<std::vector<WindowId>> child_windows(WindowId window) const override;
    uint32_t own_process_id() const override { return OWN_PID; }
    static constexpr uint32_t OWN_PID = 4242;

    // ---- the overlay's surroundings (stacking.cpp) ----
    Result<std::pair<double, double>> cursor_position() const override;
    bool left_button_down() const override;
    Result<uint32_t> extended_style(WindowId window) const override;
    Status set_extended_style(WindowId window, uint32_t style) override;
    Result<std::optional<WindowId>> window_above(WindowId window) const override;
    Result<bool> cloaked(WindowId window) const override;
    Result<Surroundings::ScreenRect> window_rect(WindowId window) const override;
    WindowId window_at_point(int32_t x, int32_t y) const override;
    std::optional<uint64_t> change_mark(WindowId window) const override;
    void stop_hearing() const override;
    void wake_rest() const override;
    struct Stacked {
        Surroundings::ScreenRect rect;
        uint32_t process_id = 0;
    };
    void stack(WindowId id, Stacked window);
    void set_cloaked(WindowId id, bool cloaked);
    void set_cursor(double x, double y);
    void set_cursor_unreadable();
    void set_left_button(bool down);
    void fail_stacking(bool fail);
    std::size_t style_writes() const;
    void hear_changes(bool hear);
    void warp_cursor(double x, double y);
    std::size_t cursor_reads() const;
    std::size_t rest_wakes() const;

    void attach(SimClock& clock, SimClipboard& clipboard);
    void set_gui_thread(WindowId window, uint32_t thread, GuiThreadInfo info);
    void gui_unavailable(uint32_t thread);
    void add_control(WindowId control, SimEditControl control_state);
    void update_control(WindowId control, const std::function<void(SimEditControl&)>& change);
    void switch_foreground_at_char(uint64_t n, WindowId window);
    void set_paste_reader(WindowId window, SimPasteReader reader);
    void set_minimised(WindowId window, bool minimised);
    void set_visible(WindowId window, bool visible);
    void set_core_process(WindowId window, uint32_t pid);
    void set_children(WindowId parent, std::vector<WindowId> children);
    void set_process_id_unreadable(WindowId id, bool unreadable = true);
    void refuse_front(bool refuse);
    void ignore_front(bool ignore);
    std::vector<char16_t> posted(WindowId control) const;
    std::vector<std::u16string> replaced(WindowId control) const;
    std::u16string control_text_of(WindowId control) const;
    // One character reached the focused program (a keystroke batch or a posted character).
    void note_character();
    // The paste chord reached the foreground program.
    void paste_chord_pressed();
    // Ends the programs' paste threads, read or not (the desktop's end).
    void stop_readers();
    // The programs' paste threads that have not ended: each waits on the
    // clock for its moment, or is reading; a test that moves the clock waits
    // until every one of them sleeps on it again.
    int paste_readers_alive() const { return controls_.readers_alive.load(); }

private:
    SimControlsState controls_;
    void insert_into_focus(WindowId window, const std::string& text);

    // Foreground identification's part of the table, apart from the rest.
    struct IdentityTable {
        std::map<WindowId, std::vector<WindowId>> children;
        std::set<WindowId> pid_unreadable;
    };
    IdentityTable identity_;

    struct StackingTable {
        std::vector<WindowId> order;  // bottom first
        std::map<WindowId, Stacked> windows;
        std::set<WindowId> cloaked;
        std::map<WindowId, uint32_t> styles;
        std::size_t style_writes = 0;
        std::optional<std::pair<double, double>> cursor;
        bool left_button = false;
        bool failing = false;
        bool hearing = false;
        mutable WindowId heard = 0;
        uint64_t changes = 0;
        mutable std::size_t cursor_reads = 0;
        mutable std::size_t rest_wakes = 0;
    };
    StackingTable stacking_;

    mutable std::mutex mu_;
    std::map<WindowId, SimDesktopWindow> windows_;
    std::map<uint32_t, std::string> images_;
    WindowId foreground_ = 0;
    std::vector<WindowId> brought_;
};

}  // namespace zelmapp::platform::sim
