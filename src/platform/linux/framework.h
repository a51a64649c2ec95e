// The desktop framework on Linux: a GLib main loop on a context of its own.
//
// What works now: the loop, post_to_main (thread-safe; "loop_gone" once the
// loop has ended), quit, SIGTERM and SIGINT ending the loop with code 0, the
// single-instance guard (see single_instance.h), storing the command and
// shortcut handlers, and emit (a no-op while there are no windows).
// Not yet: windows, tray and shortcuts answer code "unavailable", and
// message_box writes "caption: text" to standard error.
#pragma once

#include <memory>

#include "platform/framework.h"

namespace zelmapp::platform::lnx {

class LinuxFramework final : public Framework {
public:
    // The constructing thread counts as the main thread until run_loop() runs.
    LinuxFramework();
    // Removes the single-instance socket; tasks still queued are dropped unrun.
    ~LinuxFramework() override;
    LinuxFramework(const LinuxFramework&) = delete;
    LinuxFramework& operator=(const LinuxFramework&) = delete;

    Result<InstanceClaim> claim_single_instance(const std::string& identifier, const std::vector<std::string>& args,
                                                const std::string& cwd, SecondLaunchHandler on_second_launch) override;
    // Runs once; on a loop that has already ended it answers the last code at once.
    int run_loop(std::function<void()> on_ready) override;
    void quit(int code) override;
    Status post_to_main(std::function<void()> task) override;
    bool on_main_thread() const override;

    void set_command_handler(CommandHandler handler) override;
    Status emit(const std::string& event, const nlohmann::ordered_json& payload) override;
    Status emit_to(const std::string& label, const std::string& event, const nlohmann::ordered_json& payload) override;

    Status build_window(const WindowSpec& shape) override;
    bool has_window(const std::string& label) const override;
    Status show_window(const std::string& label) override;
    Status hide_window(const std::string& label) override;
    Status focus_window(const std::string& label) override;
    Status unminimize_window(const std::string& label) override;
    Result<bool> window_visible(const std::string& label) const override;
    uint64_t native_handle(const std::string& label) const override;

    void message_box(const std::string& caption, const std::string& text, MessageIcon icon) override;

    Status register_shortcut(const std::string& chord) override;
    Status unregister_shortcut(const std::string& chord) override;
    void set_shortcut_handler(std::function<void(const std::string& chord, bool pressed)> handler) override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace zelmapp::platform::lnx
