// The notification-area icon on Linux: an Ayatana application indicator
// (the StatusNotifierItem protocol) with a GTK menu, rebuilt whole on the
// GTK loop. The protocol offers no click, double click or hover on the icon:
// the desktop's secondary activation (a middle click on most panels) stands
// for the click, and the menu's own rows for the rest. Without a session bus
// there is no icon, and create() says "unavailable". An icon that has not
// registered a while after the panel's watcher is there is made again.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/framework.h"
#include "platform/tray.h"

namespace zelmapp::platform::lnx {

class LinuxTray {
public:
    // `warn` writes one line to the program's log (main thread).
    LinuxTray(Framework& framework, std::function<void(const std::string& line)> warn);
    ~LinuxTray();
    LinuxTray(const LinuxTray&) = delete;
    LinuxTray& operator=(const LinuxTray&) = delete;

    // Main thread.
    Status create(const std::string& id, const std::string& tooltip, TrayMenu menu,
                  std::function<void(const std::string& row_id)> on_menu,
                  std::function<void(const TrayIconEvent&)> on_icon);
    bool exists(const std::string& id) const;
    // Any thread: off the main thread the rebuild is posted.
    Status set_menu(const std::string& id, TrayMenu menu);

    // Whether a session bus can be reached without starting one.
    static bool session_bus_reachable();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace zelmapp::platform::lnx
