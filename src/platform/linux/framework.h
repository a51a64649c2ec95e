// The desktop framework on Linux: a GLib main loop on a context of its own.
//
// What works now: the loop, post_to_main (thread-safe; "loop_gone" once the
// loop has ended), quit, SIGTERM and SIGINT ending the loop with code 0, the
// single-instance guard (see single_instance.h), storing the command and
// shortcut handlers, emit (a no-op while there are no windows), and global
// shortcuts through keybinder (see global_shortcuts.h).
// GTK is initialised when the framework is made: with a display, message_box
// is a GTK message dialog and the monitors are GDK's; without one, the
// message goes to standard error and monitors answer "unavailable". Folders
// open through the default handler of a file:// URI.
// With a display, each window is a GTK window with a WebKitGTK view serving
// our pages (see page_host.h); without one, windows answer "unavailable".
// The tray is an application indicator (see tray.h).
// Save As and the file manager are in file_dialogs.cpp.
#pragma once

#include <memory>

#include "platform/framework.h"
#include "platform/tray.h"

namespace zelmapp::platform::lnx {

class LinuxTray;

class LinuxFramework final : public Framework, public TrayHost {
public:
    // The constructing thread counts as the main thread until run_loop() runs.
    LinuxFramework();
    // Removes the single-instance socket; tasks still queued are dropped unrun.
    ~LinuxFramework() override;
    LinuxFramework(const LinuxFramework&) = delete;
    LinuxFramework& operator=(const LinuxFramework&) = delete;

    Result<InstanceClaim> claim_single_instance(const std::string& identifier, const std::vector<std::string>& args,
                                                const std::string& cwd, SecondLaunchHandler on_second_launch) override;
    // The single-instance socket goes now, for an end that destroys nothing.
    void remove_instance_socket();
    // Runs once; on a loop that has already ended it answers the last code at once.
    int run_loop(std::function<void()> on_ready) override;
    void quit(int code) override;
    Status post_to_main(std::function<void()> task) override;
    bool on_main_thread() const override;

    void set_command_handler(CommandHandler handler) override;
    void set_page_host(PageHostHooks hooks) override;
    Status emit(const std::string& event, const nlohmann::ordered_json& payload) override;
    Status emit_each(const std::string& event, std::span<const nlohmann::ordered_json> payloads) override;
    Status emit_readings(const std::string& event, std::span<const nlohmann::ordered_json> payloads) override;
    Status emit_to(const std::string& label, const std::string& event, const nlohmann::ordered_json& payload) override;

    Status build_window(const WindowSpec& shape) override;
    bool has_window(const std::string& label) const override;
    Status show_window(const std::string& label) override;
    Status hide_window(const std::string& label) override;
    Status focus_window(const std::string& label) override;
    Status unminimize_window(const std::string& label) override;
    Status run_script(const std::string& label, const std::string& script) override;
    Result<bool> window_visible(const std::string& label) const override;
    uint64_t native_handle(const std::string& label) const override;

    void message_box(const std::string& caption, const std::string& text, MessageIcon icon) override;
    // GtkFileChooserNative, run on the main thread; fails "unavailable" without a display.
    Result<SaveAsChoice> save_as(const SaveAsRequest& request) override;
    Result<SaveAsChoice> open_file(const OpenFileRequest& request) override;
    // GtkFileChooserNative in folder mode, run on the main thread.
    Result<FolderChoice> pick_folder() override;
    // org.freedesktop.FileManager1.ShowItems over the session bus.
    Status reveal_in_file_manager(const std::string& file) override;
    // The folder's default handler through GIO.
    Status open_in_file_manager(const std::string& folder) override;

    Status register_shortcut(const Shortcut& shortcut) override;
    Status unregister_shortcut(const Shortcut& shortcut) override;
    void set_shortcut_handler(std::function<void(const Shortcut& shortcut, bool pressed)> handler) override;

    void set_window_event_handler(WindowEventHandler handler) override;
    void set_run_event_handler(RunEventHandler handler) override;
    Result<bool> window_minimized(const std::string& label) const override;
    Result<bool> window_maximized(const std::string& label) const override;
    Result<PhysicalPoint> outer_position(const std::string& label) const override;
    Result<PhysicalSize> outer_size(const std::string& label) const override;
    Status set_outer_position(const std::string& label, PhysicalPoint position) override;
    Status set_outer_size(const std::string& label, PhysicalSize size) override;
    Result<double> scale_factor(const std::string& label) const override;
    Result<std::vector<MonitorInfo>> monitors() const override;
    // How many times monitors() read the list from GDK rather than kept it (for the tests).
    uint64_t monitor_reads() const;
    Result<std::optional<MonitorInfo>> primary_monitor() const override;
    Result<std::optional<MonitorInfo>> current_monitor(const std::string& label) const override;
    Status keep_above(const std::string& label) override;
    Status raise_window(const std::string& label) override;
    // Opens a file:// URI of the folder with the desktop's default handler.
    Status open_folder(const std::filesystem::path& folder) override;
    // The feed's key for this system, whose builds are Debian packages.
    std::string update_platform_key() const override { return "linux-x86_64"; }
    // Whether the desktop names a default handler for Debian packages (its
    // package installer); without one an install ends on the release page.
    bool has_installer_launch() const override;
    // Writes the verified package into a fresh private folder, hands the file
    // to that handler (started from an argument vector, never through a
    // shell) and ends the event loop with exit code 0; returns once both are
    // done. The file stays behind for the installer, which outlives us.
    Status launch_installer(const std::filesystem::path& file) override;

    Status create(const std::string& id, const std::string& tooltip, TrayMenu menu,
                  std::function<void(const std::string& row_id)> on_menu,
                  std::function<void(const TrayIconEvent&)> on_icon) override;
    bool exists(const std::string& id) const override;
    Status set_menu(const std::string& id, TrayMenu menu) override;

    // Whether GTK opened the display when the framework was made.
    bool gtk_ready() const;
    // For tests: the WebKitWebView of a built window, or null.
    void* web_view(const std::string& label) const;

    struct Impl;

private:
    // Main thread only. Keeps GTK's own context dispatched from the loop, as
    // a dialog needs once its own loop has returned: without it, a program
    // with no window yet would leave a closed dialog on the screen.
    void keep_gtk_dispatched();

    std::unique_ptr<Impl> impl_;
    // After impl_: destroyed first, while the loop's queue still exists.
    std::unique_ptr<LinuxTray> tray_;
};

}  // namespace zelmapp::platform::lnx
