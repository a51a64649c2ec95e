// The page host on Linux: one GTK 3 window with a WebKitGTK view per label.
//
// Pages load from "zelm://app/<path>", a scheme served only from the core's
// file server (PageHostHooks::serve) with the headers it names, the
// content-security policy among them. The bridge (page_bridge.h) runs in the
// top frame before any page script; its requests reach the host through one
// script message handler per window, so every command carries the label of
// the window it came from, and every reply goes back to the calling page
// alone. Events go only into the windows they are addressed to, and only to
// those listening for them, through the program's web process extension
// where it is loaded (page_events.h) and as a script where not. A
// navigation to anything but our own scheme, and every new window, is
// refused. Sound cues are played by the host itself
// (cue_player.h), for the pages granted PLAY_CUE_OPERATION; the sound
// server's connection is made as the first such window is built.
//
// GTK and WebKit run on GTK's default main context, which the framework's
// loop dispatches through a source of its own, under lock_for_main_thread()
// (the accessibility library's events are dispatched there too). Every
// method is for the main thread unless it says otherwise.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "platform/framework.h"

namespace zelmapp::platform::lnx {

// Our pages' scheme and the one host they are served under.
inline constexpr const char* PAGE_SCHEME = "zelm";
inline constexpr const char* PAGE_HOST = "app";

// A monitor as GDK describes it, in physical pixels.
MonitorInfo describe_monitor(GdkMonitor* monitor);

class PageHost {
public:
    using Post = std::function<Status(std::function<void()>)>;
    using OnMain = std::function<bool()>;

    // `loop_context` is the framework's own; `post` queues a task on its loop.
    PageHost(GMainContext* loop_context, Post post, OnMain on_main);
    ~PageHost();
    PageHost(const PageHost&) = delete;
    PageHost& operator=(const PageHost&) = delete;

    void set_command_handler(CommandHandler handler);
    void set_window_event_handler(WindowEventHandler handler);
    void set_hooks(PageHostHooks hooks);
    // One line to the program's log through the hooks' `warn`, when set. Any thread.
    void warn(const std::string& line);

    // Any thread.
    Status emit(const std::string& event, const nlohmann::ordered_json& payload);
    // The events of `payloads` in order, carried to each window together.
    Status emit_each(const std::string& event, std::span<const nlohmann::ordered_json> payloads);
    // Readings (Framework::emit_readings): straight from the calling thread
    // to each page whose web process takes a stream of them, through the
    // main thread to any other.
    Status emit_readings(const std::string& event, std::span<const nlohmann::ordered_json> payloads);
    Status emit_to(const std::string& label, const std::string& event, const nlohmann::ordered_json& payload);

    Status build_window(const WindowSpec& shape);
    // Starts dispatching GTK's context from the framework's loop, for users
    // of GTK's context other than the windows (the tray). Main thread.
    void dispatch_gtk();
    bool has_window(const std::string& label) const;
    Status show_window(const std::string& label);
    Status hide_window(const std::string& label);
    Status focus_window(const std::string& label);
    Status unminimize_window(const std::string& label);
    Status run_script(const std::string& label, const std::string& script);
    Result<bool> window_visible(const std::string& label) const;
    uint64_t native_handle(const std::string& label) const;

    Result<bool> window_minimized(const std::string& label) const;
    Result<bool> window_maximized(const std::string& label) const;
    Result<PhysicalPoint> outer_position(const std::string& label) const;
    Result<PhysicalSize> outer_size(const std::string& label) const;
    Status set_outer_position(const std::string& label, PhysicalPoint position);
    Status set_outer_size(const std::string& label, PhysicalSize size);
    Result<double> scale_factor(const std::string& label) const;
    Result<std::optional<MonitorInfo>> current_monitor(const std::string& label) const;
    // Any thread.
    Status keep_above(const std::string& label);
    Status raise_window(const std::string& label);

    // For tests: the view of a window, or null.
    void* web_view(const std::string& label) const;

    struct Window;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zelmapp::platform::lnx
